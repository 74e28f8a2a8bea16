// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// When to ask the broadcaster again, for each kind of request: the channel list once, the
// programme when it ends, the tracks every 30 s, and after a failure not for 10 minutes; after a
// refusal (the key) in 30 s, doubling with each refusal in a row up to 10 minutes. One request of
// a kind at a time. Pure bookkeeping: the caller brings the time and only asks while
// a channel plays, so a paused player makes no request and needs no wake-up.

#include "onair/OnAirData.h"

#include <array>
#include <optional>

namespace wavlet
{

class RequestSchedule
{
  public:
    enum class Kind
    {
        Channels,
        Programme,
        Tracks,
    };

    static constexpr UnixMillis kTrackInterval = 30'000;
    static constexpr UnixMillis kRetryAfterFailure = 10 * 60'000;
    static constexpr UnixMillis kFirstRetryAfterRefusal = 30'000;
    // A programme that has ended by the broadcaster's clock but is still the one listed: asked
    // again after this long, not in a loop.
    static constexpr UnixMillis kProgrammeRecheck = 60'000;

    // Another channel: its programme and tracks are unknown. Waits after failures stay.
    void channelChanged();

    bool due(Kind kind, UnixMillis now) const;
    // When the kind becomes due; none while a request of it runs, or for the channel list once
    // it is known.
    std::optional<UnixMillis> dueAt(Kind kind) const;

    void started(Kind kind);
    // The programme's end, when the answer held the channel's programme.
    void succeeded(Kind kind, UnixMillis now, std::optional<UnixMillis> programmeEnd = std::nullopt);
    void failed(Kind kind, UnixMillis now);
    // The service refused the request (its key): asked again sooner, later with each refusal.
    void refused(Kind kind, UnixMillis now);
    // An answer for a channel that is no longer current: as if never asked.
    void dropped(Kind kind);

  private:
    struct State
    {
        bool running = false;
        bool done = false;              // the channel list: known for the rest of the run
        UnixMillis nextAfterAnswer = 0; // from the last answer
        UnixMillis nextAfterFailure = 0;
        UnixMillis refusalWait = 0; // the wait after the next refusal
    };
    State& at(Kind kind) { return states_[static_cast<std::size_t>(kind)]; }
    const State& at(Kind kind) const { return states_[static_cast<std::size_t>(kind)]; }

    std::array<State, 3> states_{};
};

} // namespace wavlet
