// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What is on air, as the broadcaster's radio data describes it, and the pure rules that pick what
// the listener hears: the listening moment, the track at that moment, the artist line, plain
// text. Times are milliseconds since the Unix epoch.

#include "platform/OnAirTypes.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wavlet
{

// What the listener is told about a track.
struct TrackShown
{
    std::string title;
    std::string artist;
    UnixMillis playedAt = 0;
    bool operator==(const TrackShown&) const = default;
};

// ISO 8601 date and time with seconds, optional fraction, and "Z" or a ±hh:mm offset; none for
// anything else (a time without offset names no moment).
std::optional<UnixMillis> parseIsoTime(std::string_view text);

// Days from 1970-01-01 to the civil date (proleptic Gregorian).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d);

// The time the listener hears: now, less the distance from the play position to the live edge.
// A negative or unknown distance counts as none.
UnixMillis listeningMoment(UnixMillis now, std::optional<double> secondsBehindLive);

// A track without a duration lasts until the next track starts, and this long at most.
inline constexpr std::int64_t kLongestUnlistedDurationMs = 10 * 60 * 1000;

// When the track ends: playedAt + duration, or as above when the duration is missing.
UnixMillis trackEnd(const std::vector<Track>& tracks, const Track& track);

// The track heard at the moment: of those with playedAt <= moment < end, the one that started
// last; none in a gap. The list may come in any order.
const Track* trackAt(const std::vector<Track>& tracks, UnixMillis moment);

// The first time after the moment at which trackAt() may answer differently; none when nothing
// starts or ends later.
std::optional<UnixMillis> nextTrackChange(const std::vector<Track>& tracks, UnixMillis moment);

// The programme on air at the moment; none when no known programme spans it.
const Programme* programmeAt(const std::vector<Programme>& programmes, UnixMillis moment);

// The artist line. Classical music: the composers from the roles, each once, in order of
// appearance ("A, B"); without a composer the main artists ("Hovedkunstner"); without either the
// description, cut to its first credit's names when it is a credits list ("KOMPONIST: A. KOR: B"
// gives "A"). Other music: the description, else the main artists.
std::string artistLine(const Track& track);

// Text from the network as plain text for one line: terminal escape sequences are dropped whole
// (ESC or C1 introducer to its final byte or string terminator), other control characters (line
// breaks included) become spaces, runs of spaces shrink to one, ends are trimmed, invalid UTF-8
// is dropped, and at most maxCharacters code points are kept, cut between user-perceived
// characters (never inside an accented letter or a joined emoji; "…" marks a cut).
std::string plainText(std::string_view text, std::size_t maxCharacters = 160);

// The channel id in an HLS master address: the path segment before the file name
// ("…/2118698/p4kobenhavn/masterab.m3u8" -> "p4kobenhavn"); empty when there is none.
std::string channelIdInStreamAddress(std::string_view address);

// The broadcaster's channel whose HLS address names the channel id; none when none does.
const OnAirChannel* channelWithStreamId(const std::vector<OnAirChannel>& channels, std::string_view id);

} // namespace wavlet
