// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The menu's listening section, built from plain data: the tracks played in the last hour, the
// programme's start and the way back to live, each with where choosing it takes the listener.
// A moment in the broadcaster's time maps to a distance behind the live edge as the on-air line
// maps it the other way: distance = now − moment.

#include "onair/OnAirData.h"
#include "platform/Localizer.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace wavlet
{

// Recently played lists the tracks that started this long ago at most, and this many of them.
inline constexpr std::int64_t kRecentlyPlayedSpanMs = 60 * 60 * 1000;
inline constexpr std::size_t kRecentlyPlayedMost = 10;
// Closer to the live edge than this counts as live: no way back is offered.
inline constexpr double kLiveSlackSeconds = 10;

struct ListeningState
{
    std::vector<Track> tracks; // as the broadcaster lists them, in any order
    std::vector<Programme> programmes;
    UnixMillis now = 0;
    double secondsBehindLive = 0; // where the listener is
    double windowSeconds = 0;     // how far back from the live edge the window reaches
    // The listener's offset from UTC at a moment, in minutes; none: UTC.
    std::function<int(UnixMillis)> utcOffsetMinutes;
    // How long after its broadcast the live edge is heard, in seconds; `now` is its moment.
    double liveEdgeDelay = 0;
};

struct SectionEntry
{
    std::string title;
    bool enabled = false;
    bool checked = false;
    UnixMillis moment = 0; // where choosing it plays from; Back to Live: unused
    // What it stands for, the same while it stays the same thing (enabled or not, whatever its
    // title says): a track by DR's id and its start, Play From the Start by the programme,
    // Back to Live by its role.
    std::string identity;
};

struct ListeningSection
{
    std::string recentTitle;
    std::vector<SectionEntry> recent; // newest first; empty when no track is known
    std::string copyTitle;
    std::string copyText; // the entries' titles, a line each
    SectionEntry fromStart;
    SectionEntry backToLive;
};

ListeningSection buildListeningSection(const ListeningState& state, Localizer& texts);

// The distance behind the live edge that puts the listener at the moment; none when the moment
// has left the window or has not come yet.
std::optional<double> secondsBehindLiveFor(UnixMillis moment, UnixMillis now, double windowSeconds);

// A distance as m:ss, or h:mm:ss from an hour on; whole seconds, rounded.
std::string durationText(double seconds);

// The local clock at the moment as hh:mm.
std::string localClockText(UnixMillis moment, const std::function<int(UnixMillis)>& utcOffsetMinutes);

// The offset of the system's time zone from UTC at the moment, in minutes.
int systemUtcOffsetMinutes(UnixMillis moment);

} // namespace wavlet
