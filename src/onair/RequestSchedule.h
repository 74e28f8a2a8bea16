// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// When to ask the broadcaster again, for each kind of request and each channel: the channel list
// once, a channel's programme when it ends, its tracks every 30 s, and after a failure not for 10
// minutes; after a refusal (the key) in 30 s, doubling with each refusal in a row up to 10
// minutes. A failure holds back only the request that failed: that kind for that channel, never
// the other channels or the other kinds. One request of a kind for a channel at a time. Pure
// bookkeeping: the caller brings the time and only asks while a channel plays, so a paused player
// makes no request and needs no wake-up.

#include "onair/OnAirData.h"

#include <map>
#include <optional>
#include <string>
#include <utility>

namespace wavlet
{

class RequestSchedule
{
  public:
    enum class Kind
    {
        Channels,  // one for all channels: ask with the empty channel
        Programme, // per channel
        Tracks,    // per channel
    };

    static constexpr UnixMillis kTrackInterval = 30'000;
    static constexpr UnixMillis kRetryAfterFailure = 10 * 60'000;
    static constexpr UnixMillis kFirstRetryAfterRefusal = 30'000;
    // A programme that has ended by the broadcaster's clock but is still the one listed: asked
    // again after this long, not in a loop.
    static constexpr UnixMillis kProgrammeRecheck = 60'000;

    // The channel is chosen (again): its programme and tracks are unknown, and asked for at once
    // unless a failure or refusal of its own holds them back.
    void channelChosen(const std::string& channel);

    bool due(Kind kind, const std::string& channel, UnixMillis now) const;
    // When the request becomes due; none while it runs, or for the channel list once it is known.
    std::optional<UnixMillis> dueAt(Kind kind, const std::string& channel) const;

    void started(Kind kind, const std::string& channel);
    // The programme's end, when the answer held the channel's programme.
    void succeeded(Kind kind, const std::string& channel, UnixMillis now,
                   std::optional<UnixMillis> programmeEnd = std::nullopt);
    void failed(Kind kind, const std::string& channel, UnixMillis now);
    // The service refused the request (its key): asked again sooner, later with each refusal.
    void refused(Kind kind, const std::string& channel, UnixMillis now);
    // An answer no longer wanted (the listener has moved on): as if never asked.
    void dropped(Kind kind, const std::string& channel);

  private:
    struct State
    {
        bool running = false;
        bool done = false;              // the channel list: known for the rest of the run
        UnixMillis nextAfterAnswer = 0; // from the last answer
        UnixMillis nextAfterFailure = 0;
        UnixMillis refusalWait = 0; // the wait after the next refusal
    };
    using Key = std::pair<Kind, std::string>;
    State& at(Kind kind, const std::string& channel) { return states_[Key(kind, channel)]; }
    const State* find(Kind kind, const std::string& channel) const;

    // A few dozen channels at most: one entry per kind and channel asked for in this run.
    std::map<Key, State> states_;
};

} // namespace wavlet
