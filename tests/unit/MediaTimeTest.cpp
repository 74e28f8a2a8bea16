// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/MediaTime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace wavlet
{
namespace
{

// Checks the arithmetic, ordering and conversions of MediaTime, a value over a timescale with a
// kind for times that are not numbers. The tests are mostly tables of named rows run in a loop,
// with SCOPED_TRACE putting the row's name into a failure. Times are built with t() and compared
// with sameTime(), which asks for the same kind and the same numeric value but ignores how the
// fraction is written. Where the timescale itself matters, a test checks that field separately.
// Many rows sit at the edges of 64 bits, where a product or a sum no longer fits.
constexpr std::int64_t kNanoseconds = 1000000000;
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

MediaTime t(std::int64_t value, std::int64_t timescale)
{
    return MediaTime::make(value, timescale);
}

::testing::AssertionResult sameTime(const MediaTime& actual, const MediaTime& expected)
{
    // The kind is checked as well because compare() alone is not enough: it ranks a Numeric time
    // with timescale 0 as invalid, so the two could compare equal. Timescales may differ: 1/2 and
    // 500/1000 pass as the same time.
    if (actual.kind == expected.kind && compare(actual, expected) == 0)
        return ::testing::AssertionSuccess();
    // Prints the raw fields, so that two times differing only in kind or in a tick can be told
    // apart in the failure.
    return ::testing::AssertionFailure() << "got kind " << int(actual.kind) << " " << actual.value << "/"
                                         << actual.timescale << ", want kind " << int(expected.kind) << " "
                                         << expected.value << "/" << expected.timescale;
}

// The order tested is -inf, numbers, indefinite, +inf, invalid. Invalid ranks highest and equals
// itself, unlike NaN, so the order is total.
TEST(MediaTimeCompare, OrdersKindsAndNumericValues)
{
    const MediaTime ninf = MediaTime::negativeInfinity();
    const MediaTime pinf = MediaTime::positiveInfinity();
    const MediaTime indefinite = MediaTime::indefinite();
    const MediaTime invalid = MediaTime::invalid();
    // With timescale 1 the extremes of int64 are the widest finite times, which puts the special
    // kinds next to the numbers they must not mix with.
    const MediaTime huge = t(kMax, 1);
    const MediaTime tiny = t(std::numeric_limits<std::int64_t>::min(), 1);
    const struct
    {
        const char* name;
        MediaTime a, b;
        // The exact result, not just its sign. For 1/3 against 333333333/1e9 the cross products
        // are 1000000000 and 999999999, hence 1. For the two huge neighbours they differ by 1 at
        // about 2^126, which neither 64 bits nor a double could tell apart.
        int expected;
    } cases[] = {
        {"same value, other timescales", t(1, 2), t(500, 1000), 0},
        {"a third is above 333333333 ns", t(1, 3), t(333333333, kNanoseconds), 1},
        {"negative below zero", t(-1, 600), MediaTime::zero(), -1},
        {"products past 64 bits stay exact", t(kMax, kMax), t(kMax - 1, kMax - 1), 0},
        {"near values at huge timescales", t(kMax - 1, kMax), t(kMax - 2, kMax - 1), 1},
        {"-inf below the least number", ninf, tiny, -1},
        {"the greatest number below indefinite", huge, indefinite, -1},
        {"indefinite below +inf", indefinite, pinf, -1},
        {"+inf below invalid", pinf, invalid, -1},
        {"invalid above every number", invalid, huge, 1},
        {"invalid above -inf", invalid, ninf, 1},
        {"two invalid times are equal", invalid, MediaTime::invalid(), 0},
        {"two +inf are equal", pinf, MediaTime::positiveInfinity(), 0},
        {"a numeric time without a timescale is invalid", MediaTime{5, 0, MediaTime::Kind::Numeric}, pinf, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(compare(c.a, c.b), c.expected);
        // Swapping the operands must flip the sign, so each row also covers the opposite order.
        EXPECT_EQ(compare(c.b, c.a), -c.expected);
    }
}

TEST(MediaTimeAdd, NanosecondPositionPlusA600thStepIsExact)
{
    // A desktop player reports nanoseconds; the skip step is in 1/600 s. The common timescale,
    // 3e9, does not fit in 32 bits.
    const struct
    {
        const char* name;
        MediaTime position;
        MediaTime step;
        // Given in the shortest convenient form; sameTime() accepts the sum on another timescale.
        // The last row needs 3e9: 1 ns is 3 ticks and 1/600 s is 5000000, together 5000003.
        MediaTime expected;
    } cases[] = {
        {"forward", t(1234567891, kNanoseconds), t(9000, 600), t(16234567891, kNanoseconds)},
        {"back", t(1234567891, kNanoseconds), t(-9000, 600), t(-13765432109, kNanoseconds)},
        {"an hour into the window, off by one ns", t(3600000000001, kNanoseconds), t(9000, 600),
         t(3615000000001, kNanoseconds)},
        {"past 2^53 ns, where a double would round", t(9007199254740993, kNanoseconds), t(9000, 600),
         t(9007214254740993, kNanoseconds)},
        {"a step of one tick", t(1, kNanoseconds), t(1, 600), t(5000003, 3 * kNanoseconds)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const MediaTime sum = add(c.position, c.step);
        EXPECT_TRUE(sameTime(sum, c.expected));
        // Adding must not depend on the order of the operands, even though their timescales
        // differ.
        EXPECT_TRUE(sameTime(add(c.step, c.position), c.expected));
    }
    // sameTime() would accept any equal fraction, so the representation is pinned here. 1234567891
    // * 3 + 9000 * 5000000 = 48703703673 over 3e9. The sum stays on the common timescale although
    // it could be divided by 3.
    const MediaTime sum = add(t(1234567891, kNanoseconds), t(9000, 600));
    EXPECT_EQ(sum.timescale, 3 * kNanoseconds);
    EXPECT_EQ(sum.value, 48703703673);
}

// Invalid wins over all else, opposite infinities cancel to invalid, and an infinity or indefinite
// absorbs a number. A Numeric time with timescale 0 counts as invalid here too.
TEST(MediaTimeAdd, SpecialKindsAndOverflow)
{
    const MediaTime ninf = MediaTime::negativeInfinity();
    const MediaTime pinf = MediaTime::positiveInfinity();
    const MediaTime invalid = MediaTime::invalid();
    const struct
    {
        const char* name;
        MediaTime a, b, expected;
    } cases[] = {
        {"invalid plus a number", invalid, t(9000, 600), invalid},
        {"a number plus invalid", t(9000, 600), invalid, invalid},
        {"invalid plus +inf", invalid, pinf, invalid},
        {"a number without a timescale", MediaTime{5, 0, MediaTime::Kind::Numeric}, t(1, 1), invalid},
        {"+inf plus -inf", pinf, ninf, invalid},
        {"+inf plus a number", pinf, t(-9000, 600), pinf},
        {"-inf plus a number", t(9000, 600), ninf, ninf},
        {"indefinite plus a number", MediaTime::indefinite(), t(1, 1), MediaTime::indefinite()},
        // No 64-bit form holds the exact sum: refused rather than rounded or wrapped.
        {"sum past the largest value", t(kMax, 1), t(1, 1), invalid},
        {"timescale past 64 bits with nothing to reduce", t(1, kMax), t(1, kMax - 1), invalid},
        // 1/6e18 + 1/4e18 needs 12e18 as timescale, but the sum 5/12e18 reduces to 1/2.4e18.
        {"reduced into range", t(1, 6000000000000000000), t(1, 4000000000000000000), t(1, 2400000000000000000)},
        {"zero plus zero", MediaTime::zero(), MediaTime::zero(), MediaTime::zero()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(sameTime(add(c.a, c.b), c.expected));
    }
}

TEST(MediaTimeFromSeconds, RoundsToTheNearestTickAtTheTimescale)
{
    // At 600 ticks a second, 0.00125 s is 0.75 tick and becomes 1, while 0.0008 s is 0.48 tick and
    // becomes 0. A finite input too large for the value turns into +inf rather than wrapping.
    const struct
    {
        const char* name;
        double seconds;
        MediaTime expected;
    } cases[] = {
        {"+15 s", 15, t(9000, 600)},
        {"-15 s", -15, t(-9000, 600)},
        {"0.75 tick rounds up", 0.00125, t(1, 600)},
        {"0.48 tick rounds down", 0.0008, t(0, 600)},
        {"-0.75 tick rounds away from zero", -0.00125, t(-1, 600)},
        {"not a number", std::nan(""), MediaTime::invalid()},
        {"+inf", std::numeric_limits<double>::infinity(), MediaTime::positiveInfinity()},
        {"-inf", -std::numeric_limits<double>::infinity(), MediaTime::negativeInfinity()},
        {"past the value range", 1e300, MediaTime::positiveInfinity()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const MediaTime made = MediaTime::makeWithSeconds(c.seconds, 600);
        EXPECT_TRUE(sameTime(made, c.expected));
        // Only numbers must keep the timescale asked for; the special kinds make no promise about
        // theirs.
        if (made.isNumeric()) {
            EXPECT_EQ(made.timescale, 600);
        }
    }
}

TEST(MediaTimeRangeEnd, IsStartPlusDuration)
{
    // 10 s plus 30000/1000 s is 40 s: start and duration need not share a timescale. The rows
    // below show that an invalid or endless duration carries over to the end.
    EXPECT_TRUE(sameTime(MediaTimeRange{t(10, 1), t(30000, 1000)}.end(), t(40, 1)));
    EXPECT_TRUE(sameTime(MediaTimeRange{t(10, 1), MediaTime::invalid()}.end(), MediaTime::invalid()));
    EXPECT_TRUE(sameTime(MediaTimeRange{t(10, 1), MediaTime::positiveInfinity()}.end(), MediaTime::positiveInfinity()));
}

TEST(MediaTimeSeconds, ConvertsForDisplay)
{
    EXPECT_DOUBLE_EQ(t(9000, 600).seconds(), 15.0);
    EXPECT_TRUE(std::isnan(MediaTime::invalid().seconds()));
    EXPECT_TRUE(std::isinf(MediaTime::positiveInfinity().seconds()));
    // A zero timescale must give NaN, as an invalid time does, and not the infinity that 1/0
    // yields in floating point.
    EXPECT_TRUE(std::isnan(MediaTime{1, 0, MediaTime::Kind::Numeric}.seconds()));
}

} // namespace
} // namespace wavlet
