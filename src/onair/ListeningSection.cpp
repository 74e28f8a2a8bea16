// SPDX-License-Identifier: GPL-3.0-or-later
#include "onair/ListeningSection.h"

#include <algorithm>
#include <cmath>
#include <ctime>

namespace wavlet
{
namespace
{

constexpr char kLineSeparator[] = " \u2014 "; // "Title — Artist", as the on-air line
constexpr char kClockGap[] = "  ";            // "14:32  Title — Artist"

// Replaces the first %1 only; a text without the placeholder comes back unchanged.
std::string filled(std::string text, const std::string& value)
{
    if (const auto at = text.find("%1"); at != std::string::npos)
        text.replace(at, 2, value);
    return text;
}

// Rounds towards minus infinity where C++ division rounds towards zero: -1 by 60,000 gives -1, not
// 0. This puts moments before 1970 in the right minute or second.
std::int64_t floorDiv(std::int64_t a, std::int64_t b)
{
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

std::string twoDigits(std::int64_t n)
{
    return (n < 10 ? "0" : "") + std::to_string(n);
}

// Counts the calendar fields as seconds without applying any time zone, so the difference between
// two readings of one instant is the zone's offset.
std::int64_t secondsOf(const std::tm& t)
{
    return daysFromCivil(t.tm_year + 1900, static_cast<unsigned>(t.tm_mon + 1), static_cast<unsigned>(t.tm_mday)) *
               86400 +
           t.tm_hour * 3600 + t.tm_min * 60 + t.tm_sec;
}

} // namespace

// Both ends count as reachable: with a window of 3600 s, a moment exactly 3600 s back gives 3600
// and one a millisecond older gives none.
std::optional<double> secondsBehindLiveFor(UnixMillis moment, UnixMillis now, double windowSeconds)
{
    const double behind = double(now - moment) / 1000;
    if (behind < 0 || behind > windowSeconds)
        return std::nullopt;
    return behind;
}

std::string durationText(double seconds)
{
    // Rounded before it is split, so 59.6 reads 1:00 and not 0:60; a negative distance reads 0:00.
    const std::int64_t whole = std::max<std::int64_t>(0, std::llround(seconds));
    const std::int64_t h = whole / 3600, m = whole / 60 % 60, s = whole % 60;
    if (h > 0)
        return std::to_string(h) + ":" + twoDigits(m) + ":" + twoDigits(s);
    return std::to_string(m) + ":" + twoDigits(s);
}

std::string localClockText(UnixMillis moment, const std::function<int(UnixMillis)>& utcOffsetMinutes)
{
    const std::int64_t offset = utcOffsetMinutes ? utcOffsetMinutes(moment) : 0;
    const std::int64_t minutes = floorDiv(moment, 60'000) + offset;
    // The second remainder keeps the result in 0 to 1439 when the offset crosses midnight: minute
    // 0 with an offset of -60 gives -60, then 1380, shown as 23:00.
    const std::int64_t ofDay = ((minutes % 1440) + 1440) % 1440;
    return twoDigits(ofDay / 60) + ":" + twoDigits(ofDay % 60);
}

int systemUtcOffsetMinutes(UnixMillis moment)
{
    // Standard C only: the difference between the local and the UTC reading of the same second.
    // Main thread only (std::localtime shares its result).
    const auto t = static_cast<std::time_t>(floorDiv(moment, 1000));
    const std::tm* local = std::localtime(&t);
    if (!local)
        return 0;
    // Reduced to a number before std::gmtime is called, since that call may overwrite the std::tm
    // that std::localtime returned.
    const std::int64_t localSeconds = secondsOf(*local);
    const std::tm* utc = std::gmtime(&t);
    if (!utc)
        return 0;
    return static_cast<int>((localSeconds - secondsOf(*utc)) / 60);
}

// Works from the state alone. state.now is the broadcast moment of the live edge, so subtracting
// the listener's distance gives the moment being heard, which picks both the checked track and the
// programme.
ListeningSection buildListeningSection(const ListeningState& state, Localizer& texts)
{
    ListeningSection section;
    const double behind = std::max(0.0, state.secondsBehindLive);
    const UnixMillis moment = listeningMoment(state.now, behind);

    // Newest first; a track listed twice with the same start shows once.
    std::vector<const Track*> recent;
    // Leaves out tracks that start after the live edge's moment, ones older than the span and ones
    // whose plain title is empty. The pointers refer into state.tracks, which must stay unchanged
    // while they are used.
    for (const Track& t : state.tracks)
        if (t.playedAt <= state.now && state.now - t.playedAt <= kRecentlyPlayedSpanMs && !plainText(t.title).empty())
            recent.push_back(&t);
    // std::unique compares neighbours only, so the sort has to come first; being stable, it keeps
    // the listed order among equal starts.
    std::stable_sort(recent.begin(), recent.end(),
                     [](const Track* a, const Track* b) { return a->playedAt > b->playedAt; });
    recent.erase(
        std::unique(recent.begin(), recent.end(),
                    [](const Track* a, const Track* b) { return a->playedAt == b->playedAt && a->title == b->title; }),
        recent.end());
    // Cut after the duplicates are gone, so that a repeated track does not use up one of the ten
    // places.
    if (recent.size() > kRecentlyPlayedMost)
        recent.resize(kRecentlyPlayedMost);

    // Searched in the full list, so the track heard may be missing from the recent ones; then no
    // entry is checked.
    const Track* heard = trackAt(state.tracks, moment);
    section.recentTitle = texts.text("recently_played");
    section.copyTitle = texts.text("copy_list");
    for (const Track* t : recent) {
        SectionEntry entry;
        const std::string title = plainText(t->title);
        const std::string artist = artistLine(*t);
        entry.title = localClockText(t->playedAt, state.utcOffsetMinutes) + kClockGap + title +
                      (artist.empty() ? std::string() : kLineSeparator + artist);
        entry.moment = t->playedAt;
        entry.identity = "track " + t->drId + " " + std::to_string(t->playedAt);
        // A track beyond the window is still listed and copied, but cannot be chosen.
        entry.enabled = secondsBehindLiveFor(t->playedAt, state.now, state.windowSeconds).has_value();
        // Compared by start and title, not by pointer, because the duplicate that was kept may be
        // a different record from the one found.
        entry.checked = heard && heard->playedAt == t->playedAt && heard->title == t->title;
        if (!section.copyText.empty())
            section.copyText += "\n";
        section.copyText += entry.title;
        section.recent.push_back(std::move(entry));
    }

    section.fromStart.title = texts.text("play_from_start");
    section.fromStart.identity = "play from start";
    // The programme at the listening moment, not at the live edge: a listener rewound past a
    // change gets the earlier one. With none found, the entry stays disabled under its general
    // identity.
    if (const Programme* p = programmeAt(state.programmes, moment)) {
        section.fromStart.moment = p->start;
        section.fromStart.identity = "programme " + p->channelSlug + " " + std::to_string(p->start);
        section.fromStart.enabled = secondsBehindLiveFor(p->start, state.now, state.windowSeconds).has_value();
        // An unknown window (just tuned in) reaches nowhere yet: no "only 0:00 back".
        if (!section.fromStart.enabled && state.windowSeconds > 0)
            section.fromStart.title = filled(texts.text("play_from_start_reach"), durationText(state.windowSeconds));
    }

    section.backToLive.identity = "back to live";
    // Offered when the player can come nearer; the distance is counted from the broadcast.
    section.backToLive.enabled = behind > kLiveSlackSeconds;
    // The delay enters the text but not the test above: 155 s behind with a delay of 20 s reads
    // 2:55, while 8 s behind offers nothing, whatever the delay.
    section.backToLive.title =
        section.backToLive.enabled
            ? filled(texts.text("back_to_live_behind"), durationText(behind + std::max(0.0, state.liveEdgeDelay)))
            : texts.text("back_to_live");
    return section;
}

} // namespace wavlet
