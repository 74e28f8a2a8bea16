// SPDX-License-Identifier: GPL-3.0-or-later
#include "onair/OnAirData.h"

#include "playback/StreamLookup.h"

#include <algorithm>
#include <cmath>

namespace wavlet
{
namespace
{

// These are compared byte for byte with the role field of the track data, so they are keys and not
// display text: translating them would make artistLine miss the roles.
constexpr std::string_view kComposerRole = "Komponist";
constexpr std::string_view kMainArtistRole = "Hovedkunstner";

// The names of the track's roles of one kind, each once, in order of appearance ("A, B").
std::string namesInRole(const Track& track, std::string_view kind)
{
    // Names go through plainText before the duplicate test, so two spellings that differ only in
    // spacing or control characters count as one.
    std::vector<std::string> names;
    for (const TrackRole& role : track.roles) {
        const std::string name = plainText(role.name);
        if (role.role == kind && !name.empty() && std::find(names.begin(), names.end(), name) == names.end())
            names.push_back(name);
    }
    std::string line;
    for (const std::string& name : names)
        line += (line.empty() ? "" : ", ") + name;
    // Each name was limited on its own; this second pass puts the joined line under the same
    // default limit.
    return plainText(line);
}

// The length of a credit's label at `at` ("KOMPONIST: ", "SOLIST/FEATURING: "): capitals, with
// spaces, slashes or hyphens between them, then ": "; 0 when there is none.
std::size_t creditLabelAt(std::string_view text, std::size_t at)
{
    // Bytes from 0x80 up are let through but not counted, so a label needs at least two plain
    // capitals. "KOR: C" has three, the colon is at 3, and the result is 5, the offset of "C".
    std::size_t capitals = 0;
    std::size_t i = at;
    for (; i < text.size() && text[i] != ':'; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 'A' && c <= 'Z')
            ++capitals;
        else if (!(c == ' ' || c == '/' || c == '-' || c >= 0x80)) // Æ, Ø, Å and the like
            return 0;
    }
    // A text that ends without a colon leaves i at its size and is refused here too, before text[i
    // + 1] is read.
    if (capitals < 2 || i + 1 >= text.size() || text[i + 1] != ' ')
        return 0;
    return i + 2 - at;
}

// DR's credits for classical music ("KOMPONIST: A. ORKESTER: B. KOR: C og D"): the first credit's
// names ("A"); none when the text is not such a list.
std::optional<std::string_view> firstCredit(std::string_view text)
{
    const std::size_t label = creditLabelAt(text, 0);
    if (label == 0)
        return std::nullopt;
    std::size_t end = text.size();
    // A full stop ends the names only when another label follows it, so initials survive: in
    // "KOMPONIST: J. S. Bach. ORKESTER: B" the first two stops are passed over and the names are
    // "J. S. Bach".
    for (std::size_t dot = text.find(". ", label); dot != std::string_view::npos; dot = text.find(". ", dot + 1))
        if (creditLabelAt(text, dot + 2) > 0) {
            end = dot;
            break;
        }
    std::string_view names = text.substr(label, end - label);
    // The last credit keeps its closing full stop until here. The result can become empty, which
    // artistLine checks for.
    while (!names.empty() && (names.back() == '.' || names.back() == ' '))
        names.remove_suffix(1);
    return names;
}

// Reads exactly `count` decimal digits, with no sign or spaces. `out` is written only on success,
// and a range past the end of the text is refused before any byte is read.
bool digits(std::string_view text, std::size_t at, std::size_t count, int& out)
{
    if (at + count > text.size())
        return false;
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        value = value * 10 + (text[i] - '0');
    }
    out = value;
    return true;
}

bool isLeap(int y)
{
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// `m` must be 1 to 12, as it indexes the table; parseIsoTime tests the month before it calls this.
int daysInMonth(int y, int m)
{
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeap(y) ? 29 : kDays[m - 1];
}

} // namespace

// Days from 1970-01-01 to the given date, negative before it. Years are counted from March, so the
// leap day comes last and shifts no other month. For 1970-01-01, y becomes 1969, era 4, yoe 369,
// doy 306 and doe 135080; 584388 + 135080 - 719468 is 0.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d)
{
    y -= m <= 2;
    // Division rounds toward zero, so negative years are moved down first: y = -1 gives era -1 and
    // yoe 399, which keeps yoe within 0 to 399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // March becomes month 0 and February 11. The -3 wraps in unsigned arithmetic and comes out
    // right for m > 2.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

std::optional<UnixMillis> parseIsoTime(std::string_view t)
{
    int year, month, day, hour, minute, second;
    // The length test must stay ahead of the indexed reads: with 19 characters present, t[4] to
    // t[16] exist.
    if (!digits(t, 0, 4, year) || t.size() < 19 || t[4] != '-' || !digits(t, 5, 2, month) || t[7] != '-' ||
        !digits(t, 8, 2, day) || (t[10] != 'T' && t[10] != 't' && t[10] != ' ') || !digits(t, 11, 2, hour) ||
        t[13] != ':' || !digits(t, 14, 2, minute) || t[16] != ':' || !digits(t, 17, 2, second))
        return std::nullopt;
    // Second 60 is let in for leap seconds and counts as the first second of the next minute.
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 || minute > 59 || second > 60)
        return std::nullopt;
    std::size_t i = 19;
    int millis = 0;
    if (i < t.size() && (t[i] == '.' || t[i] == ',')) {
        ++i;
        const std::size_t first = i;
        // Digits after the third add nothing because scale has reached 0, so fractions are cut and
        // not rounded: ".5" gives 500 and ".1239" gives 123.
        int scale = 100;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
            millis += (t[i] - '0') * scale;
            scale /= 10;
            ++i;
        }
        if (i == first)
            return std::nullopt;
    }
    int offsetMinutes = 0;
    if (i < t.size() && (t[i] == 'Z' || t[i] == 'z')) {
        ++i;
    } else if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
        const int sign = t[i] == '-' ? -1 : 1;
        int oh, om;
        if (!digits(t, i + 1, 2, oh))
            return std::nullopt;
        // Both "+01:00" and "+0100" are read; hours without minutes are refused.
        std::size_t at = i + 3;
        if (at < t.size() && t[at] == ':')
            ++at;
        if (!digits(t, at, 2, om) || oh > 23 || om > 59)
            return std::nullopt;
        offsetMinutes = sign * (oh * 60 + om);
        i = at + 2;
    } else {
        // Without an offset the text does not name one moment, so no time zone is assumed.
        return std::nullopt;
    }
    if (i != t.size())
        return std::nullopt;
    const std::int64_t days = daysFromCivil(year, unsigned(month), unsigned(day));
    // Local time east of UTC is ahead of it, so the offset is subtracted:
    // 1970-01-01T01:00:00+01:00 gives 3600 - 3600 = 0.
    const std::int64_t seconds = days * 86400 + hour * 3600 + minute * 60 + second - offsetMinutes * 60;
    return seconds * 1000 + millis;
}

UnixMillis listeningMoment(UnixMillis now, std::optional<double> secondsBehindLive)
{
    // A missing, non-finite, zero or negative distance counts as live. Otherwise 12.5 seconds
    // behind gives now - 12500.
    if (!secondsBehindLive || !std::isfinite(*secondsBehindLive) || *secondsBehindLive <= 0)
        return now;
    // A day behind is past any rewind window; the figure is then not a distance to trust.
    const double behind = std::min(*secondsBehindLive, 86400.0);
    return now - static_cast<UnixMillis>(std::llround(behind * 1000));
}

UnixMillis trackEnd(const std::vector<Track>& tracks, const Track& track)
{
    // A listed duration is taken as it is, even when the next track starts sooner, so tracks can
    // overlap; trackAt settles that.
    if (track.durationMs && *track.durationMs > 0)
        return track.playedAt + *track.durationMs;
    // With no usable duration, the track ends at the nearest later start or at the fixed limit,
    // whichever comes first. The whole list is scanned, so its order does not matter, and tracks
    // with the same start do not cut each other to nothing.
    UnixMillis end = track.playedAt + kLongestUnlistedDurationMs;
    for (const Track& other : tracks)
        if (other.playedAt > track.playedAt)
            end = std::min(end, other.playedAt);
    return end;
}

const Track* trackAt(const std::vector<Track>& tracks, UnixMillis moment)
{
    const Track* best = nullptr;
    for (const Track& track : tracks) {
        // The start belongs to the track and the end does not. Of overlapping tracks the latest to
        // start wins, and the first in the list on a tie. The returned pointer is into `tracks`
        // and lasts only as long as its elements stay put.
        if (track.playedAt > moment || moment >= trackEnd(tracks, track))
            continue;
        if (!best || track.playedAt > best->playedAt)
            best = &track;
    }
    return best;
}

std::optional<UnixMillis> nextTrackChange(const std::vector<Track>& tracks, UnixMillis moment)
{
    std::optional<UnixMillis> next;
    // Only moments strictly later count, so asking again at the returned moment moves on. Ends are
    // considered as well as starts, because a gap between tracks is also a change.
    const auto consider = [&](UnixMillis t) {
        if (t > moment && (!next || t < *next))
            next = t;
    };
    for (const Track& track : tracks) {
        consider(track.playedAt);
        consider(trackEnd(tracks, track));
    }
    return next;
}

const Programme* programmeAt(const std::vector<Programme>& programmes, UnixMillis moment)
{
    const Programme* best = nullptr;
    // Same rule as trackAt: start included, end excluded, latest start first, so a short programme
    // inside a longer one is chosen while it lasts.
    for (const Programme& p : programmes)
        if (p.start <= moment && moment < p.end && (!best || p.start > best->start))
            best = &p;
    return best;
}

std::string artistLine(const Track& track)
{
    // Other music trusts the description before the roles; classical tries the composer, the main
    // artist, the first credit and then the whole description. The result is empty when all of
    // these are.
    if (!track.classical) {
        if (std::string line = plainText(track.description); !line.empty())
            return line;
        return namesInRole(track, kMainArtistRole);
    }
    for (std::string_view kind : {kComposerRole, kMainArtistRole})
        if (std::string names = namesInRole(track, kind); !names.empty())
            return names;
    if (const auto credit = firstCredit(track.description))
        if (std::string line = plainText(*credit); !line.empty())
            return line;
    return plainText(track.description);
}

namespace
{

// The bytes of the escape sequence that starts at `at`, whose introducer (ESC and `kind`, or the
// C1 character standing for both) takes `introLength` bytes: a control sequence ('[') to its
// final byte, a string (OSC, DCS, SOS, PM, APC) to its terminator or the end of the text, any
// other (no kind) to its final byte.
std::size_t escapeLength(std::string_view t, std::size_t at, std::size_t introLength, char kind)
{
    // The result is never less than introLength, so plainText moves forward even on a broken
    // sequence.
    std::size_t j = at + introLength;
    const auto in = [&](unsigned lo, unsigned hi) {
        return j < t.size() && static_cast<unsigned char>(t[j]) >= lo && static_cast<unsigned char>(t[j]) <= hi;
    };
    if (kind == '[') {
        // For ESC "[31mHi" this passes "31", then takes "m" as the final byte and returns 5,
        // leaving "Hi". A byte that fits neither range is left in the text.
        while (in(0x20, 0x3F))
            ++j;
        if (in(0x40, 0x7E))
            ++j;
    } else if (kind == ']' || kind == 'P' || kind == 'X' || kind == '^' || kind == '_') {
        for (; j < t.size(); ++j) {
            if (t[j] == '\x07')
                return j + 1 - at;
            if (t[j] == '\x1b' && j + 1 < t.size() && t[j + 1] == '\\')
                return j + 2 - at;
            // compare shortens the range at the end of the text, so the last byte can be tested
            // without a bounds check.
            if (t.compare(j, 2, "\xc2\x9c") == 0)
                return j + 2 - at;
        }
    } else {
        while (in(0x20, 0x2F))
            ++j;
        if (in(0x30, 0x7E))
            ++j;
    }
    return j - at;
}

// Marks, joiners, selectors, skin tones and tags: they belong to the character before them.
bool extendsCharacter(std::uint32_t cp)
{
    return (cp >= 0x0300 && cp <= 0x036F) || (cp >= 0x0483 && cp <= 0x0489) || (cp >= 0x0591 && cp <= 0x05BD) ||
           (cp >= 0x0610 && cp <= 0x061A) || (cp >= 0x064B && cp <= 0x065F) || (cp >= 0x1AB0 && cp <= 0x1AFF) ||
           (cp >= 0x1DC0 && cp <= 0x1DFF) || cp == 0x200C || cp == 0x200D || (cp >= 0x20D0 && cp <= 0x20FF) ||
           (cp >= 0xFE00 && cp <= 0xFE0F) || (cp >= 0xFE20 && cp <= 0xFE2F) || (cp >= 0x1F3FB && cp <= 0x1F3FF) ||
           (cp >= 0xE0020 && cp <= 0xE007F) || (cp >= 0xE0100 && cp <= 0xE01EF);
}

bool isRegionalIndicator(std::uint32_t cp)
{
    return cp >= 0x1F1E6 && cp <= 0x1F1FF;
}

} // namespace

// Makes one trimmed line of well-formed text. The limit counts code points, while a cut removes a
// whole user-perceived character.
std::string plainText(std::string_view text, std::size_t maxCharacters)
{
    std::string out;
    out.reserve(std::min(text.size(), maxCharacters * 4));
    std::size_t count = 0;
    bool pendingSpace = false;
    bool cut = false;
    // Where the last user-perceived character began in `out`, and what joins the next one to it.
    std::size_t characterStart = 0;
    bool afterJoiner = false;
    bool oddRegionalIndicator = false;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t i = 0;
    while (i < text.size()) {
        // The length of a well-formed sequence here; 0 when it is not one.
        std::size_t len = 0;
        const unsigned char c = p[i];
        if (c < 0x80)
            len = 1;
        else if (c >= 0xC2 && c <= 0xDF)
            len = 2;
        else if (c >= 0xE0 && c <= 0xEF)
            len = 3;
        else if (c >= 0xF0 && c <= 0xF4)
            len = 4;
        // Only the one bad byte is skipped, so reading resumes at the very next one. The bounds
        // test here also covers the reads up to p[i + 3] below.
        if (len == 0 || i + len > text.size() || !isValidUTF8(text.substr(i, len))) {
            ++i;
            continue;
        }
        std::uint32_t cp = c;
        if (len == 2)
            cp = ((c & 0x1Fu) << 6) | (p[i + 1] & 0x3Fu);
        else if (len == 3)
            cp = ((c & 0x0Fu) << 12) | ((p[i + 1] & 0x3Fu) << 6) | (p[i + 2] & 0x3Fu);
        else if (len == 4)
            cp = ((c & 0x07u) << 18) | ((p[i + 1] & 0x3Fu) << 12) | ((p[i + 2] & 0x3Fu) << 6) | (p[i + 3] & 0x3Fu);
        // A colour or a title for a terminal: nothing of it is text.
        if (cp == 0x1B && i + 1 < text.size()) {
            const char next = text[i + 1];
            const bool introduced = std::string_view("[]PX^_").find(next) != std::string_view::npos;
            i += escapeLength(text, i, introduced ? 2 : 1, introduced ? next : '\0');
            continue;
        }
        if (cp == 0x9B || cp == 0x9D || cp == 0x90 || cp == 0x98 || cp == 0x9E || cp == 0x9F) {
            // These characters take two bytes in UTF-8, hence the length of 2. The last two share
            // '^' because escapeLength treats all string kinds alike.
            const char kind = cp == 0x9B ? '[' : cp == 0x9D ? ']' : cp == 0x90 ? 'P' : cp == 0x98 ? 'X' : '^';
            i += escapeLength(text, i, 2, kind);
            continue;
        }
        const bool isControl = cp < 0x20 || cp == 0x7F || (len == 2 && cp >= 0x80 && cp <= 0x9F);
        // Line and paragraph separators (U+2028, U+2029) break lines as well.
        const bool isBreak = len == 3 && c == 0xE2 && p[i + 1] == 0x80 && (p[i + 2] == 0xA8 || p[i + 2] == 0xA9);
        if (isControl || isBreak || cp == ' ') {
            // The space is only noted and is written when a visible character follows, so runs
            // shrink to one and none stands at either end.
            pendingSpace = !out.empty();
            i += len;
            continue;
        }
        // The pending space and the character must fit together. Trailing blanks never get here,
        // so they do not cause a cut mark.
        if (count + (pendingSpace ? 1 : 0) + 1 > maxCharacters) {
            cut = true;
            break;
        }
        if (pendingSpace) {
            out += ' ';
            ++count;
            pendingSpace = false;
            afterJoiner = false;
            oddRegionalIndicator = false;
        }
        const bool regional = isRegionalIndicator(cp);
        if (!extendsCharacter(cp) && !afterJoiner && !(regional && oddRegionalIndicator))
            characterStart = out.size();
        afterJoiner = cp == 0x200D;
        // Regional indicators pair up into flags: the second joins the first, and a third starts a
        // new character.
        oddRegionalIndicator = regional && !oddRegionalIndicator;
        out.append(text.substr(i, len));
        ++count;
        i += len;
    }
    if (cut && maxCharacters > 0) {
        // Room for the mark: drop the last character whole (it may also be the one cut apart).
        out.resize(characterStart);
        while (!out.empty() && out.back() == ' ')
            out.pop_back();
        out += "\u2026";
    }
    return out;
}

std::string channelIdInStreamAddress(std::string_view address)
{
    return streamChannelId(address);
}

const OnAirChannel* channelWithStreamId(const std::vector<OnAirChannel>& channels, std::string_view id)
{
    // An empty id must match nothing, or it would equal the result for an address that yields an
    // empty id.
    if (id.empty())
        return nullptr;
    // The first channel with a matching address wins, and the pointer is into `channels`, so it
    // must not outlive a change to that list.
    for (const OnAirChannel& channel : channels)
        for (const std::string& url : channel.hlsUrls)
            if (channelIdInStreamAddress(url) == id)
                return &channel;
    return nullptr;
}

} // namespace wavlet
