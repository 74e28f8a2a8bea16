// SPDX-License-Identifier: GPL-3.0-or-later
#include "PlayerFixture.h"

namespace wavlet
{
namespace
{

constexpr std::int64_t kNs = 1000000000;

MediaTime s(std::int64_t seconds)
{
    return MediaTime::make(seconds, 1);
}
MediaTimeRange range(std::int64_t start, std::int64_t duration)
{
    return MediaTimeRange{s(start), s(duration)};
}

class Skip : public PlayerFixture
{
};

TEST_F(Skip, ClampsTheTargetToTheLastSeekableRange)
{
    const struct
    {
        const char* name;
        std::vector<MediaTimeRange> ranges;
        MediaTime current;
        double by;
        MediaTime expected;
    } cases[] = {
        {"inside the window", {range(100, 60)}, s(130), 15, s(145)},
        {"forward at the live edge lands on the end", {range(100, 60)}, s(160), 15, s(160)},
        {"back with little window behind lands on the start", {range(100, 60)}, s(110), -15, s(100)},
        {"a target exactly at the start is used", {range(100, 60)}, s(115), -15, s(100)},
        {"a target exactly at the end is used", {range(100, 60)}, s(145), 15, s(160)},
        {"only the last range bounds the skip", {range(0, 60), range(100, 60)}, s(30), -15, s(100)},
        {"an earlier range's end does not cap it", {range(0, 60), range(40, 200)}, s(50), 15, s(65)},
        {"an invalid position goes to the end", {range(100, 60)}, MediaTime::invalid(), -15, s(160)},
        {"a nanosecond position moves exactly",
         {range(100, 60)},
         MediaTime::make(130 * kNs + 1, kNs),
         15,
         MediaTime::make(145 * kNs + 1, kNs)},
        {"a nanosecond window end is reached exactly",
         {MediaTimeRange{s(100), MediaTime::make(60 * kNs - 1, kNs)}},
         s(150),
         15,
         MediaTime::make(160 * kNs - 1, kNs)},
    };
    const auto p = playToEnd(channel("p1"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        p->seeks.clear();
        p->seekableRanges = c.ranges;
        p->currentTime = c.current;
        player->skip(c.by);
        ASSERT_EQ(p->seeks.size(), 1u);
        EXPECT_EQ(p->seeks[0].to.kind, c.expected.kind);
        EXPECT_EQ(compare(p->seeks[0].to, c.expected), 0) << p->seeks[0].to.value << "/" << p->seeks[0].to.timescale;
        // Zero tolerances: land exactly, not on a cheaper nearby point.
        EXPECT_EQ(compare(p->seeks[0].toleranceBefore, MediaTime::zero()), 0);
        EXPECT_EQ(compare(p->seeks[0].toleranceAfter, MediaTime::zero()), 0);
    }
}

TEST_F(Skip, DoesNothingWithoutPlayerItemOrRange)
{
    player->skip(15); // no player yet

    const auto p = playToEnd(channel("p1"));
    p->currentTime = s(130);
    p->hasItem = false;
    p->seekableRanges = {range(100, 60)};
    player->skip(15);
    EXPECT_TRUE(p->seeks.empty()) << "no item";

    p->hasItem = true;
    p->seekableRanges.clear();
    player->skip(-15);
    EXPECT_TRUE(p->seeks.empty()) << "no seekable range";
}

TEST_F(Skip, NeitherPlaysNorPausesNorPublishes)
{
    const auto p = playToEnd(channel("p1"));
    player->pause();
    p->seekableRanges = {range(100, 60)};
    p->currentTime = s(130);
    const auto events = fake.nowPlaying->events.size();
    const int changes = stateChanges;

    player->skip(-15);
    EXPECT_EQ(p->calls, (std::vector<std::string>{"play", "pause", "seek"}));
    EXPECT_EQ(p->rate, 0) << "a paused player stays paused";
    EXPECT_EQ(fake.nowPlaying->events.size(), events);
    EXPECT_EQ(stateChanges, changes);
}

TEST_F(Skip, WhileALaterLookupRunsMovesThePreviousStream)
{
    const auto a = playToEnd(channel("p1"));
    a->seekableRanges = {range(100, 60)};
    a->currentTime = s(130);
    player->play(channel("p2"));
    player->skip(15);
    ASSERT_EQ(a->seeks.size(), 1u);
    EXPECT_EQ(compare(a->seeks[0].to, s(145)), 0);
}

// The desktop's SetPosition: the same clamp as a skip, an exact landing, and a position read
// from the current stream.
TEST_F(Skip, SeekToAPositionSharesTheSkipsClamp)
{
    EXPECT_FALSE(player->currentTime()) << "no stream yet";
    player->seek(s(130)); // no player: nothing happens

    const auto p = playToEnd(channel("p1"));
    p->seekableRanges = {range(0, 60), range(100, 60)};
    p->currentTime = s(130);
    ASSERT_TRUE(player->currentTime());
    EXPECT_EQ(compare(*player->currentTime(), s(130)), 0);

    const struct
    {
        const char* name;
        MediaTime to;
        std::optional<MediaTime> expected;
    } cases[] = {
        {"inside the window", s(120), s(120)},
        {"before the window lands on its start", s(30), s(100)},
        {"past the live edge lands on it", s(500), s(160)},
        {"+infinity is the live edge", MediaTime::positiveInfinity(), s(160)},
        {"an invalid time is ignored", MediaTime::invalid(), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        p->seeks.clear();
        player->seek(c.to);
        if (!c.expected) {
            EXPECT_TRUE(p->seeks.empty());
            continue;
        }
        ASSERT_EQ(p->seeks.size(), 1u);
        EXPECT_EQ(compare(p->seeks[0].to, *c.expected), 0);
        EXPECT_EQ(compare(p->seeks[0].toleranceBefore, MediaTime::zero()), 0);
        EXPECT_EQ(compare(p->seeks[0].toleranceAfter, MediaTime::zero()), 0);
    }
}

} // namespace
} // namespace wavlet
