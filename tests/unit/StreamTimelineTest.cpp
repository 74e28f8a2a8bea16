// SPDX-License-Identifier: GPL-3.0-or-later
// The stream's own time: the window, the live edge and the broadcaster's clock read from the
// playlists the demuxer parsed, whatever its seeking query says.
#include "playback/StreamTimeline.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace wavlet
{
namespace
{

constexpr std::int64_t kSecond = 1'000'000'000;
constexpr std::int64_t kT0 = 1'797'000'000'000; // ms since the epoch, a December 2026 afternoon

// A live playlist of `count` one-second segments from `first`, as a 1 s origin writes it; dated
// from `dateOfFirst` when given.
std::vector<StreamTimeline::Segment> playlist(std::int64_t first, int count,
                                              std::optional<std::int64_t> dateOfFirst = std::nullopt)
{
    std::vector<StreamTimeline::Segment> out;
    for (int i = 0; i < count; ++i) {
        StreamTimeline::Segment s;
        s.sequence = first + i;
        s.start = (first + i) * kSecond;
        s.duration = kSecond;
        if (dateOfFirst)
            s.date = *dateOfFirst + i * 1000;
        out.push_back(s);
    }
    return out;
}

struct TimelineFixture : ::testing::Test
{
    std::int64_t now = kT0;
    StreamTimeline timeline{[this] { return now; }};

    // The origin adds a segment each second and drops the oldest; the demuxer reads each.
    void play(std::int64_t& first, int count, int seconds, bool dated = false)
    {
        for (int s = 0; s < seconds; ++s) {
            now += 1000;
            ++first;
            timeline.listed(playlist(first, count, dated ? std::optional(now - count * 1000) : std::nullopt));
        }
    }
};

TEST_F(TimelineFixture, TheLiveEdgeHoldsBackThreeSegmentsAsDemuxersDo)
{
    struct Case
    {
        const char* name;
        int count;
        std::int64_t end; // seconds
    } cases[] = {
        {"one segment: its end", 1, 1},
        {"two: the newest's end", 2, 2},
        {"three: the second's end", 3, 2},
        {"many: the third-last's end", 30, 28},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        timeline.reset();
        timeline.listed(playlist(0, c.count));
        ASSERT_TRUE(timeline.window());
        EXPECT_EQ(timeline.window()->start, 0);
        EXPECT_EQ(timeline.window()->end, c.end * kSecond);
    }
}

TEST_F(TimelineFixture, AStaleSeekingQueryDisagreesAndTheTimelineMovesOn)
{
    // GStreamer 1.26.2's hlsdemux2 keeps answering its first playlist's window.
    std::int64_t first = 0;
    timeline.listed(playlist(first, 40));
    const StreamTimeline::Window hint = *timeline.window();
    EXPECT_FALSE(timeline.disagrees(hint));
    play(first, 40, 12);
    EXPECT_EQ(timeline.window()->start, 12 * kSecond);
    EXPECT_EQ(timeline.window()->end, 50 * kSecond);
    EXPECT_TRUE(timeline.disagrees(hint));
    EXPECT_FALSE(timeline.disagrees(*timeline.window()));
}

TEST_F(TimelineFixture, WithoutDatesTheNewestSegmentEndedWhenItAppeared)
{
    std::int64_t first = 0;
    timeline.listed(playlist(first, 40));
    play(first, 40, 3);
    // The newest ends at 43 s and appeared now; the edge (41 s) is 2 s behind the broadcast.
    EXPECT_EQ(timeline.momentAt(43 * kSecond), now);
    EXPECT_EQ(timeline.edgeDelay(), 2000);
    // Half a second later nothing new: the edge is heard half a second later still.
    now += 500;
    EXPECT_EQ(timeline.edgeDelay(), 2500);
    // The way back: the moment 20 s before the newest appeared plays from 23 s.
    EXPECT_EQ(timeline.positionOf(now - 500 - 20'000), 23 * kSecond);
    // Outside the window: clamped to it.
    EXPECT_EQ(timeline.positionOf(now + 60'000), timeline.window()->end);
    EXPECT_EQ(timeline.positionOf(now - 3'600'000), timeline.window()->start);
}

TEST_F(TimelineFixture, DatesTieTheBroadcastToAPositionExactly)
{
    // Dates 7 s older than the appearance tells: the origin publishes late, the dates know.
    std::int64_t first = 100;
    const std::int64_t dateOfFirst = kT0 - 47'000;
    timeline.listed(playlist(first, 40, dateOfFirst));
    EXPECT_EQ(timeline.momentAt(100 * kSecond), dateOfFirst);
    EXPECT_EQ(timeline.momentAt(110 * kSecond + kSecond / 2), dateOfFirst + 10'500);
    EXPECT_EQ(timeline.positionOf(dateOfFirst + 25'250), 125 * kSecond + kSecond / 4);
    // The edge (138 s) was broadcast at dateOfFirst + 38 s, 9 s ago.
    EXPECT_EQ(timeline.edgeDelay(), 9000);
}

TEST_F(TimelineFixture, ADiscontinuityIsCrossedByEachSegmentsOwnDate)
{
    // The origin was gone for a minute between 104 and 105: the stream's time runs on, the
    // broadcast's jumps.
    auto segments = playlist(100, 10, kT0);
    for (std::size_t i = 5; i < segments.size(); ++i)
        *segments[i].date += 60'000;
    timeline.listed(segments);
    EXPECT_EQ(timeline.momentAt(104 * kSecond + kSecond / 2), kT0 + 4'500);
    EXPECT_EQ(timeline.momentAt(105 * kSecond), kT0 + 65'000);
    EXPECT_EQ(timeline.positionOf(kT0 + 66'000), 106 * kSecond);
    EXPECT_EQ(timeline.positionOf(kT0 + 3'000), 103 * kSecond);
}

TEST_F(TimelineFixture, AStalledPlaylistKeepsItsWindowAndFallsBehindTheClock)
{
    std::int64_t first = 0;
    timeline.listed(playlist(first, 40));
    play(first, 40, 5);
    const auto window = *timeline.window();
    EXPECT_FALSE(timeline.stalled());
    for (int i = 0; i < 5; ++i) {
        now += 1000;
        timeline.listed(playlist(first, 40)); // the same playlist again
    }
    EXPECT_EQ(*timeline.window(), window);
    EXPECT_EQ(timeline.edgeDelay(), 7000);
    EXPECT_TRUE(timeline.stalled());
}

TEST_F(TimelineFixture, APausedListenerFallsBehindAsTheWindowSlides)
{
    // Paused at 30 s: the demuxer goes on reading the playlist.
    std::int64_t first = 0;
    timeline.listed(playlist(first, 40));
    const std::int64_t paused = 30 * kSecond;
    const std::int64_t heard = *timeline.momentAt(paused);
    play(first, 40, 20);
    EXPECT_EQ(timeline.window()->start, 20 * kSecond);
    EXPECT_EQ(timeline.window()->end, 58 * kSecond);
    // What was heard stays what it was; the edge moved 20 s away from it.
    EXPECT_EQ(timeline.momentAt(paused), heard);
    EXPECT_EQ(timeline.window()->end - paused, 28 * kSecond);
}

TEST_F(TimelineFixture, APlaylistThatCannotBeAStreamIsIgnored)
{
    timeline.listed(playlist(0, 10));
    const auto window = *timeline.window();
    auto backwards = playlist(10, 3);
    std::swap(backwards[0], backwards[2]);
    auto empty = std::vector<StreamTimeline::Segment>{};
    auto zero = playlist(10, 3);
    zero[1].duration = 0;
    for (auto* bad : {&backwards, &empty, &zero})
        timeline.listed(*bad);
    EXPECT_EQ(*timeline.window(), window);
}

TEST(ProgramDate, ReadsTheFormsOriginsWriteAcrossADaylightSavingChange)
{
    struct Case
    {
        const char* text;
        std::optional<std::int64_t> ms;
    } cases[] = {
        {"1970-01-01T00:00:00Z", 0},
        {"1970-01-01T00:00:01.5Z", 1500},
        {"1970-01-01T01:00:00+01:00", 0},
        {"1970-01-01T01:00:00+0100", 0},
        {"1970-01-01T01:00:00+01", 0},
        {"1969-12-31T23:00:00.250-01:00", 250},
        {"2026-12-18T14:32:00.000000+01", 1'797'600'720'000},
        // Copenhagen, the last Sunday of October: 02:59:59 summer time, then 02:00:00 winter time
        // one second later.
        {"2026-10-25T02:59:59.000+02:00", 1'792'889'999'000},
        {"2026-10-25T02:00:00.000+01:00", 1'792'890'000'000},
        {"2026-10-25T02:00:00", std::nullopt}, // no zone: no moment
        {"2026-13-01T00:00:00Z", std::nullopt},
        {"2026-10-25 02:00:00Z", std::nullopt},
        {"2026-10-25T02:00:00.Z", std::nullopt},
        {"2026-10-25T02:00:00Zjunk", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseProgramDate(c.text), c.ms);
    }
}

} // namespace
} // namespace wavlet
