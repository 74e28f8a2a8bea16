// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What keeps a live stream on air, apart from the machinery that plays it. The player adapter
// tells it what happened (a fault, a failed download, the end of the stream, where the position
// stands, what the user asked for) and carries out the answer; it holds no rule of its own.
//
// The rules: a transient fault (network, server, a playlist that stops advancing) rebuilds the
// stream after a capped, doubling wait that resets after steady play; a permanent fault (missing
// decoder, rejected certificate) is not retried until the user asks for play again. An origin
// that keeps answering a client error (404, 403: the stream is gone) is retried as a transient
// fault for 30 s; after that the channel cannot play, and it is tried again after 1, 2, 4, then
// every 5 minutes, or at once on play; sound at any point ends all of that. A position
// that stops moving while playing is a stall, and so are repeated failed downloads. A stream
// paused for a while is released, to be rebuilt on play. A demuxer that runs low pauses the
// stream only once the audio already on its way is nearly out. Main thread only.

#include "playback/Backoff.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>

namespace wavlet
{

struct RecoveryDecision
{
    enum class Action
    {
        None,
        // Build the stream now (a stream that exists is replaced).
        RebuildNow,
        // Drop the stream; build it again after the delay unless another decision comes first.
        RebuildAfter,
        // Drop the stream; build it again only when the user asks for play.
        GiveUpUntilPlay,
        // Keep the stream; ask timerDue() after the delay.
        ReleaseAfter,
        // Drop the stream, keeping its position; build it again on play.
        Release,
        // Drop the stream: it cannot play. Build it again after the delay, or on play, and tell
        // it can play only once it does.
        CannotPlayRetryAfter,
    };
    Action action = Action::None;
    std::chrono::milliseconds delay{0};

    bool operator==(const RecoveryDecision&) const = default;
};

class StreamRecovery
{
  public:
    using TimePoint = std::chrono::steady_clock::time_point;
    using Clock = std::function<TimePoint()>;

    struct Rules
    {
        // 0.5, 1, 2, 2, ... s. The cap is what a listener waits at most once the origin is back.
        Backoff::Steps retry{std::chrono::milliseconds(500), std::chrono::milliseconds(2000), false};
        // Client errors without a moment of sound between them for this long: the stream is gone.
        std::chrono::milliseconds goneAfter = std::chrono::seconds(30);
        // Then tried again after 1, 2, 4, 5, 5, ... minutes.
        Backoff::Steps goneRetry{std::chrono::minutes(1), std::chrono::minutes(5), false};
        std::chrono::milliseconds stableAfter = std::chrono::seconds(30);
        // The stall limit once the position has moved, and before (playlist, segments, preroll).
        std::chrono::milliseconds stallAfterProgress = std::chrono::seconds(6);
        std::chrono::milliseconds stallBeforeProgress = std::chrono::seconds(20);
        // A position that stands still this long ends a stretch of steady play.
        std::chrono::milliseconds unsteadyAfter = std::chrono::seconds(2);
        std::size_t downloadErrorLimit = 3;
        std::chrono::milliseconds downloadErrorWindow = std::chrono::seconds(3);
        std::chrono::milliseconds releaseAfterPause = std::chrono::seconds(10);
        // Audio left ahead of the sink when a stream whose demuxer runs low is paused: enough to
        // go on seamlessly, and to absorb a late look on a busy machine.
        std::chrono::milliseconds bufferingReserve{300};
    };

    explicit StreamRecovery(Clock clock);
    StreamRecovery(Clock clock, Rules rules);

    // The stream was (re)built and starts now, paused or playing as the user last asked.
    RecoveryDecision streamStarted();
    // The user moved the position: the stall clock starts again.
    void seeked();

    RecoveryDecision play();
    RecoveryDecision pause();
    RecoveryDecision transientFault();
    RecoveryDecision permanentFault();
    // The origin answered a client error (404, 403) for the stream.
    RecoveryDecision goneFault();
    RecoveryDecision endOfStream();
    // One failed segment or playlist download, which the stream retries on its own.
    RecoveryDecision downloadError();
    // The stream's position, polled while playing; none while it is not known (e.g. seeking).
    RecoveryDecision position(std::optional<std::int64_t> nanoseconds);
    // A delay given by ReleaseAfter has passed.
    RecoveryDecision timerDue();
    // The demuxer reports its own store low while `queued` audio is already on its way to the
    // sink (none: not known). It does so also when it has just handed a whole segment on, right
    // after the start: pausing then would stop the sound it just started. Pause now (none), or
    // play on that audio and ask again after the delay.
    std::optional<std::chrono::milliseconds> playOnWhileBuffering(std::optional<std::chrono::nanoseconds> queued) const;

    bool playing() const { return playing_; }
    bool hasStream() const { return phase_ == Phase::Running; }
    // Given up as gone, and tried again now and then in the background.
    bool gone() const { return goneRetrying_; }
    // Whether the position has moved since the stream was last (re)built.
    bool progressed() const { return everProgressed_; }
    unsigned failures() const { return backoff_.attempts(); }

  private:
    enum class Phase
    {
        Running,
        Waiting, // for a rebuild after a delay
        Stopped, // given up, or released, until play
    };

    RecoveryDecision fail();
    RecoveryDecision cannotPlay();
    void onAirAgain();
    void restartStallClock();

    Clock clock_;
    Rules rules_;
    Backoff backoff_;
    Phase phase_ = Phase::Stopped;
    bool playing_ = false;
    TimePoint pausedAt_;
    TimePoint lastProgress_;
    std::optional<std::int64_t> lastPosition_;
    std::optional<TimePoint> steadySince_;
    bool everProgressed_ = false;
    std::deque<TimePoint> downloadErrors_;
    Backoff goneBackoff_;
    std::optional<TimePoint> goneSince_; // the first client error since there was sound
    bool goneRetrying_ = false;
};

} // namespace wavlet
