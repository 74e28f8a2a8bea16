// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/MediaTime.h"

#include <cmath>
#include <limits>
#include <numeric>

namespace wavlet
{
namespace
{

// Builds, orders and adds media times without losing precision. Products of 64-bit values and
// timescales are formed in 128 bits, and add() narrows its result back to 64 bits after checking
// the range. Special kinds are settled before any arithmetic, so the numeric paths can rely on
// positive timescales.
__extension__ using Wide = __int128; // GCC and Clang; exact products of two 64-bit numbers

constexpr Wide kInt64Min = std::numeric_limits<std::int64_t>::min();
constexpr Wide kInt64Max = std::numeric_limits<std::int64_t>::max();

Wide wideGcd(Wide a, Wide b)
{
    // The remainder takes the sign of the dividend, so signs are stripped here and in the loop to
    // give a divisor that is not negative. A zero sum gives the other argument, which reduces it
    // to 0/1.
    if (a < 0)
        a = -a;
    while (b != 0) {
        Wide t = a % b;
        a = b;
        b = t < 0 ? -t : t;
    }
    return a;
}

// Rank of each kind in the order of times; numeric times share a rank and compare by value.
int rank(const MediaTime& time)
{
    // Catches a numeric time with a timescale of zero or less, which the switch would rank by its
    // kind alone.
    if (!time.isValid())
        return 4;
    switch (time.kind) {
    case MediaTime::Kind::NegativeInfinity:
        return 0;
    case MediaTime::Kind::Numeric:
        return 1;
    case MediaTime::Kind::Indefinite:
        return 2;
    case MediaTime::Kind::PositiveInfinity:
        return 3;
    case MediaTime::Kind::Invalid:
        return 4;
    }
    return 4;
}

} // namespace

MediaTime MediaTime::makeWithSeconds(double seconds, std::int64_t preferredTimescale)
{
    // Tested before the infinities, so infinite seconds with a bad timescale are invalid too.
    if (std::isnan(seconds) || preferredTimescale <= 0)
        return invalid();
    if (std::isinf(seconds))
        return seconds > 0 ? positiveInfinity() : negativeInfinity();
    // Round half away from zero, as the media clock does.
    const long double exact = static_cast<long double>(seconds) * preferredTimescale;
    // The limits themselves already count as infinite, which keeps llroundl within 64 bits. In
    // range, 1.5 s at timescale 600 becomes 900 ticks.
    if (exact >= static_cast<long double>(kInt64Max))
        return positiveInfinity();
    if (exact <= static_cast<long double>(kInt64Min))
        return negativeInfinity();
    return make(static_cast<std::int64_t>(std::llroundl(exact)), preferredTimescale);
}

double MediaTime::seconds() const
{
    if (!isValid())
        return std::numeric_limits<double>::quiet_NaN();
    switch (kind) {
    case Kind::Numeric:
        return static_cast<double>(static_cast<long double>(value) / timescale);
    case Kind::PositiveInfinity:
        return std::numeric_limits<double>::infinity();
    case Kind::NegativeInfinity:
        return -std::numeric_limits<double>::infinity();
    // Indefinite ends here: it is valid but has no number of seconds.
    default:
        return std::numeric_limits<double>::quiet_NaN();
    }
}

int compare(const MediaTime& a, const MediaTime& b)
{
    const int ra = rank(a);
    const int rb = rank(b);
    if (ra != rb)
        return ra < rb ? -1 : 1;
    // Two times of the same special kind are equal, even two invalid ones, unlike NaN.
    if (!a.isNumeric())
        return 0;
    // Cross-multiplied in 128 bits: exact for any pair of 64-bit values and timescales.
    const Wide lhs = Wide(a.value) * b.timescale;
    // Positive timescales keep the direction of the comparison: 1/2 against 300/600 gives 600 on
    // both sides.
    const Wide rhs = Wide(b.value) * a.timescale;
    return lhs < rhs ? -1 : (lhs > rhs ? 1 : 0);
}

MediaTime add(const MediaTime& a, const MediaTime& b)
{
    using K = MediaTime::Kind;
    if (!a.isValid() || !b.isValid())
        return MediaTime::invalid();
    const bool aPos = a.kind == K::PositiveInfinity, bPos = b.kind == K::PositiveInfinity;
    const bool aNeg = a.kind == K::NegativeInfinity, bNeg = b.kind == K::NegativeInfinity;
    if ((aPos && bNeg) || (aNeg && bPos))
        return MediaTime::invalid();
    // Comes before the single infinities, so indefinite plus an infinity stays indefinite.
    if (a.kind == K::Indefinite || b.kind == K::Indefinite)
        return MediaTime::indefinite();
    if (aPos || bPos)
        return MediaTime::positiveInfinity();
    if (aNeg || bNeg)
        return MediaTime::negativeInfinity();

    // Common timescale: the least common multiple, then reduce the exact sum as far as it goes.
    const Wide g = std::gcd(a.timescale, b.timescale);
    // For 1/600 + 1/10^9 the divisor is 200 and the scale 3*10^9, so the sum is 5000000 + 3 ticks.
    const Wide scale = Wide(a.timescale) / g * b.timescale;
    Wide sum = Wide(a.value) * (scale / a.timescale) + Wide(b.value) * (scale / b.timescale);
    Wide outScale = scale;
    // Reduced just when something does not fit; otherwise the common scale stays, and 1/2 + 1/2 is
    // 2/2.
    if (outScale > kInt64Max || sum > kInt64Max || sum < kInt64Min) {
        const Wide r = wideGcd(sum, outScale);
        if (r > 1) {
            sum /= r;
            outScale /= r;
        }
    }
    if (outScale > kInt64Max || sum > kInt64Max || sum < kInt64Min)
        return MediaTime::invalid();
    return MediaTime::make(static_cast<std::int64_t>(sum), static_cast<std::int64_t>(outScale));
}

} // namespace wavlet
