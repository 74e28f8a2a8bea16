// SPDX-License-Identifier: GPL-3.0-or-later
#include "onair/RequestSchedule.h"

#include <algorithm>

namespace wavlet
{

// Keeps one state per kind and channel and works out from it when a request may go out next. The
// caller asks due() or dueAt(), reports started(), then ends the request with succeeded(),
// failed(), refused() or dropped(), each of which clears the running flag that makes dueAt()
// empty. Answers and failures set separate earliest times, and the later one decides.
const RequestSchedule::State* RequestSchedule::find(Kind kind, const std::string& channel) const
{
    const auto it = states_.find(Key(kind, channel));
    return it == states_.end() ? nullptr : &it->second;
}

void RequestSchedule::channelChosen(const std::string& channel)
{
    // Clears just the wait set by an answer; a request still running and the wait after a failure
    // stay as they are.
    for (Kind kind : {Kind::Programme, Kind::Tracks})
        if (auto it = states_.find(Key(kind, channel)); it != states_.end())
            it->second.nextAfterAnswer = 0;
}

bool RequestSchedule::due(Kind kind, const std::string& channel, UnixMillis now) const
{
    const std::optional<UnixMillis> when = dueAt(kind, channel);
    return when && now >= *when;
}

std::optional<UnixMillis> RequestSchedule::dueAt(Kind kind, const std::string& channel) const
{
    const State* s = find(kind, channel);
    // Nothing recorded yet: time 0 is the epoch, so the request is due at once.
    if (!s)
        return 0;
    if (s->running || s->done)
        return std::nullopt;
    return std::max(s->nextAfterAnswer, s->nextAfterFailure);
}

void RequestSchedule::started(Kind kind, const std::string& channel)
{
    at(kind, channel).running = true;
}

void RequestSchedule::succeeded(Kind kind, const std::string& channel, UnixMillis now,
                                std::optional<UnixMillis> programmeEnd)
{
    State& s = at(kind, channel);
    s.running = false;
    s.nextAfterFailure = 0;
    s.refusalWait = 0;
    switch (kind) {
    case Kind::Channels:
        s.done = true;
        break;
    case Kind::Programme:
        // No programme listed for the channel is treated like a failure: asked again much later.
        s.nextAfterAnswer = programmeEnd ? std::max(*programmeEnd, now + kProgrammeRecheck) : now + kRetryAfterFailure;
        break;
    case Kind::Tracks:
        s.nextAfterAnswer = now + kTrackInterval;
        break;
    }
}

void RequestSchedule::failed(Kind kind, const std::string& channel, UnixMillis now)
{
    State& s = at(kind, channel);
    s.running = false;
    s.nextAfterFailure = now + kRetryAfterFailure;
}

void RequestSchedule::refused(Kind kind, const std::string& channel, UnixMillis now)
{
    State& s = at(kind, channel);
    s.running = false;
    // Refusals in a row wait 30, 60, 120, 240, 480 and then 600 s, as 960 is capped; succeeded()
    // starts the row afresh, failed() does not.
    if (s.refusalWait == 0)
        s.refusalWait = kFirstRetryAfterRefusal;
    s.nextAfterFailure = now + s.refusalWait;
    s.refusalWait = std::min(s.refusalWait * 2, kRetryAfterFailure);
}

void RequestSchedule::dropped(Kind kind, const std::string& channel)
{
    // Both waiting times stay, so a request that was due before is due again at once.
    at(kind, channel).running = false;
}

} // namespace wavlet
