// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// When the app starts, restarts and replaces its playback host, apart from the processes and the
// socket. The link tells it what happened and carries out the answer.
//
// The rules: a host that died, hung or could not be started is followed by another after 0, 0.5,
// 1, 2, 4, then 8 s at most; a host that lived 30 s resets that count. A host that refuses to
// serve is not followed: another would refuse alike. A host that has answered once and then
// falls silent while a player plays is hung. GStreamer 1.22.0 keeps some memory of pipelines torn
// down while starting up, so a host grown 24 MB beyond the smallest it was while a stream had
// settled (played 5 s) is replaced when a player is dropped; its size is taken at most every 5 s.
// Main thread only; the clock is injected.

#include "playback/Backoff.h"

#include <chrono>
#include <functional>
#include <optional>

namespace wavlet
{

class HostSupervision
{
  public:
    using TimePoint = std::chrono::steady_clock::time_point;
    using Clock = std::function<TimePoint()>;

    struct Rules
    {
        Backoff::Steps restart{std::chrono::milliseconds(500), std::chrono::milliseconds(8000), true};
        std::chrono::milliseconds healthyAfter = std::chrono::seconds(30);
        long recycleGrowthKiB = 24 * 1024;
        std::chrono::milliseconds settledAfter = std::chrono::seconds(5);
    };

    explicit HostSupervision(Clock clock);
    HostSupervision(Clock clock, Rules rules);

    // A host runs from now.
    void started();
    // No host could be started: the wait before the next try.
    std::chrono::milliseconds startFailed();
    // The host ended (died, hung, closed its end): the wait before another; none when it refused
    // to serve.
    std::optional<std::chrono::milliseconds> ended(bool refused);

    // The host sent a message: from the first one on, silence while a player plays is a hang.
    void answered() { answered_ = true; }
    bool hasAnswered() const { return answered_; }
    // Whether the hang watch runs now.
    bool watchesForHang(bool hostRuns, bool somethingPlays) const { return hostRuns && answered_ && somethingPlays; }

    // A report says a player has played without a break since `playingSince`: whether to take
    // the host's size now; measured() with it next.
    bool measureNow(TimePoint playingSince);
    void measured(long residentKiB);
    // A player is dropped; `resident` reads the host's size (KiB, 0 when unknown). Whether to
    // replace the host now (the restart count starts afresh).
    bool replaceOnDrop(const std::function<long()>& resident);
    // The smallest size seen while a stream had settled; 0 before any.
    long smallestKiB() const { return smallest_; }

  private:
    Clock clock_;
    Rules rules_;
    Backoff restarts_;
    TimePoint startedAt_;
    std::optional<TimePoint> lastMeasured_;
    bool answered_ = false;
    long smallest_ = 0;
};

} // namespace wavlet
