// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Media times as exact rationals: value / timescale seconds, plus the special kinds.
// The timescale is 64-bit so that nanosecond positions (10^9) and 1/600 s steps add exactly;
// a sum whose exact value has no 64-bit form is invalid rather than rounded.

#include <cstdint>

namespace wavlet
{

// Nanoseconds in a second: the timescale of the media times the players report.
constexpr std::int64_t kNanosecondsPerSecond = 1000000000;

struct MediaTime
{
    enum class Kind : std::uint8_t
    {
        Numeric,
        Invalid,
        PositiveInfinity,
        NegativeInfinity,
        Indefinite,
    };

    std::int64_t value = 0;
    std::int64_t timescale = 1; // ticks per second, > 0 for numeric times
    Kind kind = Kind::Invalid;

    static constexpr MediaTime make(std::int64_t value, std::int64_t timescale)
    {
        if (timescale <= 0)
            return invalid();
        return MediaTime{value, timescale, Kind::Numeric};
    }
    static constexpr MediaTime zero() { return make(0, 1); }
    static constexpr MediaTime invalid() { return MediaTime{0, 1, Kind::Invalid}; }
    static constexpr MediaTime positiveInfinity() { return MediaTime{0, 1, Kind::PositiveInfinity}; }
    static constexpr MediaTime negativeInfinity() { return MediaTime{0, 1, Kind::NegativeInfinity}; }
    static constexpr MediaTime indefinite() { return MediaTime{0, 1, Kind::Indefinite}; }
    // seconds * preferredTimescale rounded to the nearest integer tick (NaN: invalid, ±inf: ±infinity).
    static MediaTime makeWithSeconds(double seconds, std::int64_t preferredTimescale);

    // A numeric time needs a positive timescale; one built without it counts as invalid.
    constexpr bool isNumeric() const { return kind == Kind::Numeric && timescale > 0; }
    constexpr bool isValid() const { return kind != Kind::Invalid && (kind != Kind::Numeric || timescale > 0); }
    double seconds() const;
};

// -1, 0 or 1. Numeric times compare by exact value; -inf < numeric < indefinite < +inf < invalid.
int compare(const MediaTime& a, const MediaTime& b);
// Exact sum; invalid when either is invalid, or for +inf + -inf.
MediaTime add(const MediaTime& a, const MediaTime& b);

inline bool operator<(const MediaTime& a, const MediaTime& b)
{
    return compare(a, b) < 0;
}
inline bool operator>(const MediaTime& a, const MediaTime& b)
{
    return compare(a, b) > 0;
}
inline MediaTime operator+(const MediaTime& a, const MediaTime& b)
{
    return add(a, b);
}

struct MediaTimeRange
{
    MediaTime start;
    MediaTime duration;
    MediaTime end() const { return add(start, duration); }
};

} // namespace wavlet
