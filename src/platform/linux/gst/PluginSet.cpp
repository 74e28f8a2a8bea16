// SPDX-License-Identifier: GPL-3.0-or-later
#include "gst/PluginSet.h"

#include "Diagnostics.h"

#include <glib.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace wavlet
{
namespace
{

bool exists(const std::string& path)
{
    struct stat st = {};
    return ::stat(path.c_str(), &st) == 0;
}

std::string readLink(const std::string& path)
{
    char target[4096];
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
    return n > 0 ? std::string(target, std::size_t(n)) : std::string();
}

} // namespace

std::vector<std::string> playbackPlugins(bool faadInstalled)
{
    // playbin3, its source and typefinding; hlsdemux2 over libsoup; the containers and tags of
    // HLS audio (MPEG-TS, fragmented MP4, ID3, ICY) and its parsers; the codecs a radio stream
    // may carry besides AAC; conversion, volume and the outputs.
    std::vector<std::string> names = {"coreelements",
                                      "playback",
                                      "typefindfunctions",
                                      "adaptivedemux2",
                                      "soup",
                                      "mpegtsdemux",
                                      "isomp4",
                                      "id3demux",
                                      "icydemux",
                                      "audioparsers",
                                      "mpg123",
                                      "opus",
                                      "ogg",
                                      "vorbis",
                                      "audioconvert",
                                      "audioresample",
                                      "volume",
                                      "autodetect",
                                      "pulseaudio",
                                      "alsa",
                                      "udp"};
    names.push_back(faadInstalled ? "faad" : "libav");
    return names;
}

std::string usePlaybackPluginsOnly(const std::string& systemDir, const std::string& cacheDir)
{
    // A tracer asked for (a leak hunt, a latency trace) lives in a plugin of its own.
    for (const char* chosen :
         {"GST_PLUGIN_SYSTEM_PATH_1_0", "GST_PLUGIN_SYSTEM_PATH", "GST_REGISTRY_1_0", "GST_REGISTRY", "GST_TRACERS"})
        if (std::getenv(chosen))
            return {};
    if (systemDir.empty() || cacheDir.empty() || !exists(systemDir))
        return {};
    const std::string folder = cacheDir + "/wavlet/gst-plugins";
    if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) {
        note("gst: cannot make %s (%s): every installed plugin stays in the registry", folder.c_str(),
             std::strerror(errno));
        return {};
    }
    const auto file = [](const std::string& name) { return "libgst" + name + ".so"; };
    const auto names = playbackPlugins(exists(systemDir + "/" + file("faad")));
    // Links left by another release, or to plugins since removed, go; the rest point at the
    // system's files, so GStreamer sees an update by their times as usual.
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            const bool wanted = std::any_of(names.begin(), names.end(), [&](const auto& n) { return file(n) == name; });
            if (!wanted || !exists(folder + "/" + name))
                ::unlink((folder + "/" + name).c_str());
        }
        ::closedir(dir);
    }
    for (const auto& name : names) {
        const std::string target = systemDir + "/" + file(name);
        const std::string link = folder + "/" + file(name);
        if (!exists(target) || readLink(link) == target)
            continue;
        ::unlink(link.c_str());
        if (::symlink(target.c_str(), link.c_str()) != 0)
            note("gst: cannot link %s: %s", link.c_str(), std::strerror(errno));
    }
    ::setenv("GST_PLUGIN_SYSTEM_PATH_1_0", folder.c_str(), 1);
    ::setenv("GST_REGISTRY_1_0", (cacheDir + "/wavlet/gst-registry.bin").c_str(), 1);
    return folder;
}

std::string usePlaybackPluginsOnly()
{
    return usePlaybackPluginsOnly(WAVLET_GST_PLUGINS_DIR, g_get_user_cache_dir());
}

} // namespace wavlet
