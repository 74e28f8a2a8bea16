// SPDX-License-Identifier: GPL-3.0-or-later
// The lines of hlsdemux2's debug log that place a segment on its timeline: what is read from
// them, and what is left alone.
#include "gst/GstLogTap.h"

#include <gtest/gtest.h>

#include <optional>

namespace wavlet
{
namespace
{

TEST(GstLogTap, ReadsTheSegmentLinesOfHlsdemux2AndNothingElse)
{
    constexpr std::int64_t s = 1'000'000'000;
    const struct
    {
        const char* name;
        const char* line;
        std::optional<GstLogTap::SegmentLine> expected;
    } cases[] = {
        {"the segment reached", "Current segment sn:16 stream_time:+0:00:16.000004000 uri:https://h/p1/seg_000016.ts",
         GstLogTap::SegmentLine{16, 16 * s + 4000, "https://h/p1/seg_000016.ts"}},
        {"the next one", "Advanced to segment sn:17 stream_time:+0:00:17.002671000 uri:https://h/p1/seg_000017.ts",
         GstLogTap::SegmentLine{17, 17 * s + 2'671'000, "https://h/p1/seg_000017.ts"}},
        {"hours into a long window", "Current segment sn:1234567 stream_time:+12:34:56.000000001 uri:u",
         GstLogTap::SegmentLine{1234567, ((12 * 60 + 34) * 60 + 56) * s + 1, "u"}},
        {"before the timeline's start", "Current segment sn:3 stream_time:-0:00:01.500000000 uri:u",
         GstLogTap::SegmentLine{3, -1'500'000'000, "u"}},
        {"no time known (GStreamer's 99:99:99)", "Current segment sn:3 stream_time:+99:99:99.999999999 uri:u",
         std::nullopt},
        {"another line of the same function", "Current segment stream_time +0:00:16.000004000", std::nullopt},
        {"a partial segment", "Advanced to partial segment sn:5 part 0 stream_time:+0:00:05.000000000 uri:u",
         std::nullopt},
        {"a cut line", "Current segment sn:16 stream_time:+0:00:16.0000", std::nullopt},
        {"no address", "Current segment sn:16 stream_time:+0:00:16.000004000", std::nullopt},
        {"no number", "Current segment sn: stream_time:+0:00:16.000004000 uri:u", std::nullopt},
        {"a number too long", "Current segment sn:99999999999999999999 stream_time:+0:00:16.000004000 uri:u",
         std::nullopt},
        {"the most hours 64 bits of nanoseconds hold",
         "Current segment sn:1 stream_time:+2562046:59:59.999999999 uri:u",
         GstLogTap::SegmentLine{1, std::int64_t{2562046} * 3600 * s + 3599 * s + 999'999'999, "u"}},
        {"hours that would overflow", "Current segment sn:1 stream_time:+2562047:00:00.000000000 uri:u", std::nullopt},
        {"the most hours written", "Current segment sn:1 stream_time:+9999999:59:59.999999999 uri:u", std::nullopt},
        {"a negative number", "Current segment sn:-5 stream_time:+0:00:16.000004000 uri:u", std::nullopt},
        {"a number with a blank before it", "Current segment sn: 5 stream_time:+0:00:16.000004000 uri:u", std::nullopt},
        {"nothing", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = GstLogTap::parseSegmentLine(c.line);
        ASSERT_EQ(got.has_value(), c.expected.has_value());
        if (got) {
            EXPECT_EQ(got->sequence, c.expected->sequence);
            EXPECT_EQ(got->start, c.expected->start);
            EXPECT_EQ(got->uri, c.expected->uri);
        }
    }
    EXPECT_FALSE(GstLogTap::parseSegmentLine(nullptr));
}

} // namespace
} // namespace wavlet
