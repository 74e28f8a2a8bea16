// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The streaming player on GStreamer: one playbin3 pipeline per player, audio only.
//
// Threads: every method runs on the main thread, whose loop runs the GLib default main context
// (the playback host's own loop, or Qt's). GStreamer posts bus messages from its streaming
// threads; the bus sync handler only hands each one to the main context, where messages of a
// pipeline that has since been replaced are dropped (Playbin.h). Pipelines are stopped and freed
// on a worker thread, so dropping a player never blocks the main loop.
//
// Staying on air is decided by StreamRecovery (playback/): this adapter tells it about faults
// (sorted in GstFaults.h), failed downloads (GstLogTap.h), the end of the stream and the position,
// and carries out what it answers: rebuild at the live edge now or after a wait, wait for play,
// or release the pipeline after a long pause. Where the listener is, is decided by
// PlaybackPosition (playback/): a released player keeps its position and its rewind window
// (which moves on with the clock); play builds the pipeline again and returns to that position,
// or to the window's start if the window has left it behind. The core never hears of any of it.
//
// The app runs these players in its playback host process (playhost/), so that a crash inside a
// GStreamer plugin ends that process only.

#include "platform/Player.h"

#include <memory>
#include <string>

namespace wavlet
{

struct GstRuntime;

class GstPlayerFactory : public PlayerFactory
{
  public:
    struct Options
    {
        // A gst-launch description that replaces the sound server's stream (WAVLET_AUDIO_SINK).
        std::string audioSink;
        // A PEM file of certificate authorities trusted besides the system's (WAVLET_CA_FILE).
        std::string extraCaFile;
    };

    // Must be made on the main thread. Initialises GStreamer and the TLS trust on a worker thread;
    // the first player waits for that if it must.
    explicit GstPlayerFactory(Options options);
    ~GstPlayerFactory() override;

    std::unique_ptr<Player> makePlayer(const std::string& url) override;

    // Options from WAVLET_AUDIO_SINK and WAVLET_CA_FILE.
    static Options optionsFromEnvironment();

  private:
    std::shared_ptr<GstRuntime> runtime_;
};

} // namespace wavlet
