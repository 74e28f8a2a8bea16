// SPDX-License-Identifier: GPL-3.0-or-later
#include "onair/RequestSchedule.h"

#include <algorithm>

namespace wavlet
{

void RequestSchedule::channelChanged()
{
    at(Kind::Programme).nextAfterAnswer = 0;
    at(Kind::Tracks).nextAfterAnswer = 0;
}

bool RequestSchedule::due(Kind kind, UnixMillis now) const
{
    const std::optional<UnixMillis> when = dueAt(kind);
    return when && now >= *when;
}

std::optional<UnixMillis> RequestSchedule::dueAt(Kind kind) const
{
    const State& s = at(kind);
    if (s.running || s.done)
        return std::nullopt;
    return std::max(s.nextAfterAnswer, s.nextAfterFailure);
}

void RequestSchedule::started(Kind kind)
{
    at(kind).running = true;
}

void RequestSchedule::succeeded(Kind kind, UnixMillis now, std::optional<UnixMillis> programmeEnd)
{
    State& s = at(kind);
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

void RequestSchedule::failed(Kind kind, UnixMillis now)
{
    State& s = at(kind);
    s.running = false;
    s.nextAfterFailure = now + kRetryAfterFailure;
}

void RequestSchedule::refused(Kind kind, UnixMillis now)
{
    State& s = at(kind);
    s.running = false;
    if (s.refusalWait == 0)
        s.refusalWait = kFirstRetryAfterRefusal;
    s.nextAfterFailure = now + s.refusalWait;
    s.refusalWait = std::min(s.refusalWait * 2, kRetryAfterFailure);
}

void RequestSchedule::dropped(Kind kind)
{
    at(kind).running = false;
}

} // namespace wavlet
