// SPDX-License-Identifier: GPL-3.0-or-later
#include "playback/StreamTimeline.h"

#include <algorithm>
#include <cstdlib>

namespace wavlet
{
namespace
{

// Keeps the latest valid list of segments and translates between stream positions in nanoseconds
// and wall clock moments in milliseconds. listed() replaces the list and notes when each sequence
// number first showed up; window() derives the playable range from it. momentAt() and positionOf()
// convert by the nearest dated segment, or without dates by the time the newest segment appeared,
// and edgeDelay() builds on them. parseProgramDate() keeps no state and turns a date text into
// milliseconds since 1970.
constexpr std::int64_t kNsPerMs = 1'000'000;
// A player starts no nearer the newest segment's end than the end of the third-last segment, as
// HLS asks of a client and demuxers do.
constexpr std::size_t kHoldBackSegments = 3;

// Rounds towards minus infinity where plain division rounds towards zero: -1'500'000 ns gives -2
// ms, not -1. Moments before a reference point so round the same way as those after it.
std::int64_t floorDiv(std::int64_t a, std::int64_t b)
{
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d)
{
    // Years run from March here, so a leap day comes last, and January and February count to the
    // year before. 1970-01-01 becomes day 306 of year 1969 and gives 0 in the end.
    y -= m <= 2;
    const std::int64_t era = floorDiv(y, 400);
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

} // namespace

void StreamTimeline::reset()
{
    segments_.clear();
    firstSeen_.clear();
}

void StreamTimeline::listed(std::vector<Segment> segments)
{
    if (segments.empty())
        return;
    // One bad segment rejects the whole list before anything is changed, so the former list stays
    // in use.
    for (std::size_t i = 0; i < segments.size(); ++i) {
        if (segments[i].duration <= 0)
            return;
        if (i > 0 && (segments[i].sequence <= segments[i - 1].sequence || segments[i].start < segments[i - 1].start))
            return;
    }
    const std::int64_t now = clock_();
    // emplace leaves known numbers their first time. After 10 to 14, a list of 12 to 16 gives only
    // 15 and 16 the current time, and the erase below drops 10 and 11.
    for (const Segment& s : segments)
        firstSeen_.emplace(s.sequence, now);
    firstSeen_.erase(firstSeen_.begin(), firstSeen_.lower_bound(segments.front().sequence));
    segments_ = std::move(segments);
}

std::optional<StreamTimeline::Window> StreamTimeline::window() const
{
    if (segments_.empty())
        return std::nullopt;
    // Ten segments put the window's end at the end of the eighth, four or three at the second, and
    // one or two at the last, so a short list still has a window.
    const std::size_t back = std::clamp<std::size_t>(segments_.size() - 1, 1, kHoldBackSegments);
    const Segment& edge = segments_[segments_.size() - back];
    return Window{segments_.front().start, edge.start + edge.duration};
}

std::optional<std::int64_t> StreamTimeline::newestEnd() const
{
    if (segments_.empty())
        return std::nullopt;
    return segments_.back().start + segments_.back().duration;
}

std::int64_t StreamTimeline::appeared(std::int64_t sequence) const
{
    const auto it = firstSeen_.find(sequence);
    return it != firstSeen_.end() ? it->second : clock_();
}

std::optional<std::int64_t> StreamTimeline::momentAt(std::int64_t position) const
{
    if (segments_.empty())
        return std::nullopt;
    // The dated segment nearest the position: its own when it has a date.
    const Segment* dated = nullptr;
    std::int64_t distance = 0;
    for (const Segment& s : segments_) {
        if (!s.date)
            continue;
        // The distance is 0 inside the segment. Its end is exclusive and counts 1, so a position
        // where one dated segment ends and the next starts goes to the later one.
        const std::int64_t d = position < s.start                 ? s.start - position
                               : position >= s.start + s.duration ? position - (s.start + s.duration) + 1
                                                                  : 0;
        if (!dated || d < distance) {
            dated = &s;
            distance = d;
        }
    }
    if (dated)
        return *dated->date + floorDiv(position - dated->start, kNsPerMs);
    const Segment& newest = segments_.back();
    // Without dates the newest segment's end is taken as the moment it appeared: a position 12 s
    // before that end lies 12'000 ms earlier.
    return appeared(newest.sequence) - floorDiv(newest.start + newest.duration - position, kNsPerMs);
}

std::optional<std::int64_t> StreamTimeline::positionOf(std::int64_t moment) const
{
    const auto w = window();
    if (!w)
        return std::nullopt;
    std::optional<std::int64_t> at;
    const Segment* nearest = nullptr;
    std::int64_t distance = 0;
    for (const Segment& s : segments_) {
        if (!s.date)
            continue;
        const std::int64_t end = *s.date + s.duration / kNsPerMs;
        if (moment >= *s.date && moment < end) {
            nearest = &s;
            break;
        }
        const std::int64_t d = moment < *s.date ? *s.date - moment : moment - end + 1;
        if (!nearest || d < distance) {
            nearest = &s;
            distance = d;
        }
    }
    if (nearest) {
        at = nearest->start + (moment - *nearest->date) * kNsPerMs;
    } else {
        const Segment& newest = segments_.back();
        at = newest.start + newest.duration - (appeared(newest.sequence) - moment) * kNsPerMs;
    }
    // A moment outside the window gives its nearer edge, not none.
    return std::clamp(*at, w->start, w->end);
}

std::optional<std::int64_t> StreamTimeline::edgeDelay() const
{
    const auto w = window();
    if (!w)
        return std::nullopt;
    // A window means there are segments, so momentAt() has a value too. Dates ahead of the local
    // clock would make the delay negative, hence the 0.
    return std::max<std::int64_t>(0, clock_() - *momentAt(w->end));
}

bool StreamTimeline::disagrees(const Window& hint) const
{
    const auto w = window();
    if (!w)
        return false;
    std::int64_t longest = 0;
    for (const Segment& s : segments_)
        longest = std::max(longest, s.duration);
    // With 6 s as the longest segment, edges exactly 6 s apart still agree.
    return std::llabs(hint.end - w->end) > longest || std::llabs(hint.start - w->start) > longest;
}

bool StreamTimeline::stalled() const
{
    if (segments_.empty())
        return false;
    const Segment& newest = segments_.back();
    // For a 6 s segment this turns true more than 18'000 ms after it was first listed.
    return clock_() - appeared(newest.sequence) > 3 * newest.duration / kNsPerMs;
}

std::optional<std::int64_t> parseProgramDate(std::string_view text)
{
    std::size_t i = 0;
    auto digits = [&](std::size_t count) -> std::optional<std::int64_t> {
        if (i + count > text.size())
            return std::nullopt;
        std::int64_t v = 0;
        for (std::size_t k = 0; k < count; ++k, ++i) {
            const char c = text[i];
            if (c < '0' || c > '9')
                return std::nullopt;
            v = v * 10 + (c - '0');
        }
        return v;
    };
    auto expect = [&](char c) {
        if (i < text.size() && text[i] == c) {
            ++i;
            return true;
        }
        return false;
    };
    const auto year = digits(4);
    if (!year || !expect('-'))
        return std::nullopt;
    const auto month = digits(2);
    if (!month || !expect('-'))
        return std::nullopt;
    const auto day = digits(2);
    if (!day || !expect('T'))
        return std::nullopt;
    const auto hour = digits(2);
    if (!hour || !expect(':'))
        return std::nullopt;
    const auto minute = digits(2);
    if (!minute || !expect(':'))
        return std::nullopt;
    const auto second = digits(2);
    if (!second)
        return std::nullopt;
    std::int64_t millis = 0;
    if (expect('.') || expect(',')) {
        std::int64_t scale = 100;
        std::size_t count = 0;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++count) {
            // scale reaches 0 after three digits, so .5 gives 500 and .12345 gives 123.
            millis += (text[i] - '0') * scale;
            scale /= 10;
        }
        if (count == 0)
            return std::nullopt;
    }
    if (*month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour > 23 || *minute > 59 || *second > 60)
        return std::nullopt;
    std::int64_t offsetMinutes = 0;
    if (expect('Z')) {
    } else if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        const bool negative = text[i++] == '-';
        const auto oh = digits(2);
        if (!oh)
            return std::nullopt;
        std::int64_t om = 0;
        if (i < text.size()) {
            // The colon is optional: +02, +0200 and +02:00 all give 120 minutes.
            expect(':');
            const auto m = digits(2);
            if (!m)
                return std::nullopt;
            om = *m;
        }
        if (*oh > 23 || om > 59)
            return std::nullopt;
        offsetMinutes = (negative ? -1 : 1) * (*oh * 60 + om);
    } else {
        return std::nullopt; // a date without a zone names no moment
    }
    if (i != text.size())
        return std::nullopt;
    const std::int64_t days = daysFromCivil(*year, unsigned(*month), unsigned(*day));
    // The offset is how far local time runs ahead of UTC, so it is subtracted: 12:00 at +02:00 is
    // 10:00 UTC.
    const std::int64_t seconds = days * 86400 + *hour * 3600 + *minute * 60 + *second - offsetMinutes * 60;
    return seconds * 1000 + millis;
}

} // namespace wavlet
