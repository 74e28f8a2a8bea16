// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One player's pipeline and what is done with it; main thread only. Queued bus messages and timers
// hold it weakly. It carries out what its StreamRecovery and PlaybackPosition decide and keeps no
// rule of its own. Its work is in four files: the commands and the carrying out (GstPlayerCore.cpp),
// the bus messages (GstBusDispatch.cpp), buffering (GstBuffering.cpp) and the stall watch
// (GstStallWatch.cpp).

#include "gst/GlibMain.h"
#include "gst/GstRuntime.h"
#include "gst/Playbin.h"
#include "platform/Player.h"
#include "playback/PlaybackPosition.h"
#include "playback/StreamRecovery.h"
#include "playback/StreamTimeline.h"

#include <gst/gst.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace wavlet
{

class GstPlayerCore : public std::enable_shared_from_this<GstPlayerCore>
{
  public:
    using Clock = GstRuntime::Clock;

    GstPlayerCore(std::shared_ptr<GstRuntime> runtime, std::string url);
    ~GstPlayerCore();

    void start();

    // Told of each change of trouble; the player forwards it to its owner.
    std::function<void(StreamTrouble)> onTrouble;

    void play();
    void pause();
    float rate() const { return recovery_.playing() ? 1.0f : 0.0f; }

    // Cubic, as desktop mixers are; playbin3's own "volume" is the linear amplitude. Set on the
    // pipeline as it stands: no rebuild, no flush.
    void setVolume(float volume);
    float volume() const { return volume_; }
    double linearVolume() const { return double(volume_) * volume_ * volume_; }

    MediaTime currentTime() const;
    std::vector<MediaTimeRange> seekableTimeRanges() const;
    void seek(MediaTime to, MediaTime toleranceBefore, MediaTime toleranceAfter);
    void seekToLiveEdge();
    std::optional<double> liveEdgeDelay() const;
    std::optional<std::int64_t> playlistEdgeDelay() const;

    void onMessage(std::uint64_t generation, GstMessage* message);

    // Some demuxer failed a download; it will simply ask again. Not known whose: every player
    // with a pipeline hears of it (the app plays one stream at a time).
    void onDownloadFailed();

    // Some demuxer of the process reached a segment; this pipeline's own, when it lies beside the
    // stream's playlist.
    void onSegmentReached(std::int64_t sequence, std::int64_t start, const std::string& uri);

    void onCertificateRejected(std::uint64_t generation);

    // Some HLS demuxer of the process read a media playlist; this pipeline's own, when its
    // segments lie beside the stream's playlist.
    void onPlaylistListed(const GstLogTap::Listing& listing);

  private:
    // The window on the pipeline's own timeline: the playlists' when the demuxer has read one,
    // else its seeking query.
    std::optional<PlaybackPosition::Window> pipelineWindow() const;
    // A place the demuxer's own window does not reach (it may have stopped moving): a new
    // pipeline, which knows the playlist as it is now, returns there.
    void seekByRebuild(std::int64_t target, bool toLiveEdge);
    // Seeks to `target` (the listener's timeline), by the pipeline or by a new one.
    void seekTo(std::int64_t target, bool exact, bool toLiveEdge);
    void apply(const RecoveryDecision& decision);
    void onAsyncDone();
    void build();
    void setTrouble(StreamTrouble trouble);
    // Drops the pipeline: silent at once, stopped and freed on the worker.
    void teardown();
    void onBuffering(int percent);
    // The demuxer runs low: play on what is already on its way to the sink, pause once that is
    // nearly out, play again when the demuxer has enough.
    void pauseWhenDrained();
    void startWatch();
    void watch();
    void checkTap();

    std::shared_ptr<GstRuntime> runtime_;
    std::string url_;
    std::string urlFolder_; // where the stream's segments are looked for
    StreamRecovery recovery_;
    std::unique_ptr<Playbin> playbin_;
    bool buffering_ = false;
    float volume_ = 1; // cubic, 0 to 1
    bool missingPlugin_ = false;
    bool certificateRejected_ = false;
    PlaybackPosition position_;
    StreamTimeline timeline_;
    std::int64_t lastListed_ = -1;          // the newest segment handed to position_
    std::optional<std::int64_t> edgeDelay_; // ms; kept while released
    bool toldDisagreement_ = false;
    bool toldStall_ = false;
    std::optional<std::int64_t> extraHoldBack_; // ns the demuxer holds back beyond the playlists' edge
    int tapTicks_ = 0;
    StreamTrouble trouble_ = StreamTrouble::None;
    MainContextTimer watchdog_;
    MainContextTimer timer_;
    MainContextTimer settle_;
    MainContextTimer drain_;
};

} // namespace wavlet
