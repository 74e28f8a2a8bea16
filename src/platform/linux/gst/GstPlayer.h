#pragma once
// The streaming player on GStreamer: one playbin3 pipeline per player, audio only.
//
// Threads: every method runs on the main (Qt) thread. GStreamer posts bus messages from its
// streaming threads; the bus sync handler only hands each one to the main thread, where messages
// of a pipeline that has since been replaced are dropped. Pipelines are stopped and freed on a
// worker thread, so dropping a player never blocks the main loop.
//
// Staying on air is this adapter's own job: on a transient failure (server gone, errors from
// playlists or segments, a dropped connection, a playlist that stops advancing) the player
// rebuilds its pipeline at the live edge after a capped, growing back-off that resets after
// stable playback. Permanent failures (no decoder, certificate rejected) are not retried until
// play() is asked for again. The core never hears of any of it.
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
        // A gst-launch description that replaces autoaudiosink (WAVLET_AUDIO_SINK).
        std::string audioSink;
        // A PEM file of certificate authorities trusted besides the system's (WAVLET_CA_FILE).
        std::string extraCaFile;
    };

    // Must be made on the main thread, after the QCoreApplication. Initialises GStreamer and the TLS
    // trust on a worker thread; the first player waits for that if it must.
    explicit GstPlayerFactory(Options options);
    ~GstPlayerFactory() override;

    std::unique_ptr<Player> makePlayer(const std::string& url) override;

    // Options from WAVLET_AUDIO_SINK and WAVLET_CA_FILE.
    static Options optionsFromEnvironment();

  private:
    std::shared_ptr<GstRuntime> runtime_;
};

} // namespace wavlet
