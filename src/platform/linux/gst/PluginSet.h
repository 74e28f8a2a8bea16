// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The GStreamer plugins the playback host may load: those of an HLS radio stream and its audio
// output, not every plugin installed. GStreamer keeps the registry of all it may load in memory
// for the life of the process (~2 MB of heap for a desktop's 250 plugins); a registry of these
// few is a tenth of that.

#include <string>
#include <vector>

namespace wavlet
{

// The plugins' base names (as in libgst<name>.so). AAC comes from faad, or from libav where faad
// is not installed; the outputs are those autoaudiosink chooses from, and the elements a test
// or a developer names in WAVLET_AUDIO_SINK (fakesink, filesink, udpsink, audioconvert).
std::vector<std::string> playbackPlugins(bool faadInstalled);

// Points GStreamer at a folder under the user's cache with links to those plugins of
// systemDir, and at a registry of its own beside it. Before gst_init and before any other
// thread reads the environment. Does nothing when the environment already chooses the plugins
// or the registry (GST_PLUGIN_SYSTEM_PATH(_1_0), GST_REGISTRY(_1_0)), or when the folder cannot
// be made (then GStreamer reads the whole system). Returns the folder, or empty.
std::string usePlaybackPluginsOnly(const std::string& systemDir, const std::string& cacheDir);

// The same with the plugin folder GStreamer was built with and the user's cache folder.
std::string usePlaybackPluginsOnly();

} // namespace wavlet
