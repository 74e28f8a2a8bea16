// SPDX-License-Identifier: GPL-3.0-or-later
// The lines of hlsdemux2's debug log that place a segment on its timeline: what is read from
// them, and what is left alone.
#include "gst/GstLogTap.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace wavlet
{
namespace
{

// Feeds GstLogTap text in the shape of hlsdemux2's debug log and checks what comes out. Single
// segment lines go through the stateless parseSegmentLine(); whole playlist dumps go line by line
// through a DumpReader, which keeps state between lines and hands out a Listing once a dump is
// complete. The dump tests share the text made by dump() and either read it whole or damage one
// line of it. In both paths a malformed line must give no value, not a partly filled one.
TEST(GstLogTap, ReadsTheSegmentLinesOfHlsdemux2AndNothingElse)
{
    // Nanoseconds in a second, the unit of every start below: "+0:00:16.000004000" is 16 * s +
    // 4000.
    constexpr std::int64_t s = 1'000'000'000;
    const struct
    {
        const char* name;
        const char* line;
        // nullopt where the line must be left alone. A 64-bit count of nanoseconds ends at about
        // 2562047:47:16, so 2562046 is the last hour that fits whole, and 2562047:00:00 is
        // expected to be refused. A minus sign covers the whole time, fraction included, even when
        // the hours are 0: "-0:00:01.500000000" is -1'500'000'000.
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
        // Must stop the test on a mismatch, since c.expected is dereferenced below whenever got
        // holds a value.
        ASSERT_EQ(got.has_value(), c.expected.has_value());
        if (got) {
            EXPECT_EQ(got->sequence, c.expected->sequence);
            EXPECT_EQ(got->start, c.expected->start);
            EXPECT_EQ(got->uri, c.expected->uri);
        }
    }
    EXPECT_FALSE(GstLogTap::parseSegmentLine(nullptr));
}

// A playlist dump as hlsdemux2 writes it after tying the playlist to the last one: GStreamer 1.22
// (Debian 12) writes the first form, 1.26 (Debian 13) adds "partial only" and "is gap" lines.
std::vector<std::string> dump(bool gst126, bool placed = true, bool dated = false)
{
    // Twelve header lines, indices 0 to 11, with the segment count last.
    // ADumpCutShortOrGarbledListsNothing replaces lines by index, so adding or moving a line here
    // means changing its numbers too.
    std::vector<std::string> lines = {
        "uri              : https://h/p1/audio_64k.m3u8",
        "base_uri         : https://h/p1/audio_64k.m3u8",
        "version          : 3",
        "targetduration   : 0:00:01.000000000",
        "media_sequence   : 16",
        "discont_sequence : 0",
        "endlist          : NOT present",
        "i_frame          : NO",
        "EXT-X-KEY        : NOT present",
        std::string("EXT-X-PROGRAM-DATE-TIME : ") + (dated ? "present" : "NOT present"),
        "duration         : 0:00:02.000000000",
        "Segments : 2",
    };
    // Without the optional lines a segment takes five: sequence, stream_time, duration, discont,
    // uri. The first fills indices 12 to 16, the second 17 to 21.
    for (int i = 0; i < 2; ++i) {
        const std::string n = std::to_string(16 + i);
        lines.push_back("  sequence:" + n + " discont_sequence:0");
        if (gst126)
            lines.push_back("    partial only: NO");
        // The 99:99:99 form is how GStreamer writes an unknown time, here for a playlist not yet
        // placed on the timeline.
        lines.push_back(placed ? "    stream_time : +0:00:" + n + ".000000000"
                               : "    stream_time : +99:99:99.999999999");
        lines.push_back("    duration    :  0:00:01.002667000");
        lines.push_back("    discont     : NO");
        if (dated)
            lines.push_back("    date/time    : 2026-12-18T14:32:0" + std::to_string(i) + ".500000+01");
        // The " 0 -1" after the address is not part of it: the reader is expected to give back the
        // address alone. In the 1.22 form this is the last line of the dump, so the listing cannot
        // wait for a line after it.
        lines.push_back("    uri         : https://h/p1/seg_0000" + n + ".ts 0 -1");
        if (gst126)
            lines.push_back("    is gap      : NO");
    }
    if (gst126)
        lines.push_back("Preload Hints: 0");
    return lines;
}

TEST(GstLogTap, ReadsEachPlaylistTheDemuxerDumpsOnGStreamer122And126)
{
    constexpr std::int64_t s = 1'000'000'000;
    // Milliseconds since the epoch, not nanoseconds like the starts. The "+01" offset makes
    // 14:32:00.5 local time 13:32:00.5 UTC.
    const std::int64_t dateOf16 = 1'797'600'720'500; // 14:32:00.5 in Copenhagen
    const struct
    {
        const char* name;
        bool gst126, placed, dated;
        bool listed;
    } cases[] = {
        {"1.22", false, true, false, true},
        {"1.26", true, true, false, true},
        {"1.22 with dates", false, true, true, true},
        {"1.26 with dates", true, true, true, true},
        // The parser's own dump comes before the playlist is tied to the last one.
        {"not yet on the timeline", false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GstLogTap::DumpReader reader;
        std::vector<GstLogTap::Listing> got;
        for (const std::string& line : dump(c.gst126, c.placed, c.dated))
            if (auto listing = reader.line(line))
                got.push_back(std::move(*listing));
        // Exactly one listing for each dump, also when 1.26 adds lines after the last uri. The
        // ASSERT guards got[0] below.
        ASSERT_EQ(got.size(), c.listed ? 1u : 0u);
        if (!c.listed)
            continue;
        EXPECT_EQ(got[0].uri, "https://h/p1/audio_64k.m3u8");
        EXPECT_EQ(got[0].firstSegmentUri, "https://h/p1/seg_000016.ts");
        ASSERT_EQ(got[0].segments.size(), 2u);
        for (int i = 0; i < 2; ++i) {
            const auto& seg = got[0].segments[std::size_t(i)];
            EXPECT_EQ(seg.sequence, 16 + i);
            // The starts are one second apart although each segment lasts 1.002667 s, so a reader
            // that added up durations instead of taking each stream_time would fail on the second
            // segment.
            EXPECT_EQ(seg.start, (16 + i) * s);
            EXPECT_EQ(seg.duration, 1'002'667'000);
            EXPECT_EQ(seg.date, c.dated ? std::optional(dateOf16 + i * 1000) : std::nullopt);
        }
    }
}

TEST(GstLogTap, ADumpCutShortOrGarbledListsNothing)
{
    // The plain 1.22 form has 22 lines, which the indices below count on.
    auto lines = dump(false);
    const struct
    {
        const char* name;
        // An index into lines: 11 is the segment count, 12 the first segment's sequence and 14 its
        // duration. lines.size() - 3 is 19, which cuts the last segment after its stream_time.
        std::size_t at;
        const char* replacement; // nullptr: the dump ends there
    } cases[] = {
        {"cut before its last segment", lines.size() - 3, nullptr},
        {"a sequence that is no number", 12, "  sequence:x discont_sequence:0"},
        {"a length that is no time", 14, "    duration    :  soon"},
        {"fewer segments than it said", 11, "Segments : 3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto changed = lines;
        if (c.replacement)
            changed[c.at] = c.replacement;
        else
            changed.resize(c.at);
        // A new reader for each case, so that nothing left over from one broken dump reaches the
        // next.
        GstLogTap::DumpReader reader;
        bool listed = false;
        // The compound assignment does not short-circuit, so the reader gets every line even after
        // a listing.
        for (const std::string& line : changed)
            listed |= reader.line(line).has_value();
        EXPECT_FALSE(listed);
    }
    // A new dump after a broken one reads as usual.
    GstLogTap::DumpReader reader;
    // Leaves the reader expecting nine segments that never come. The header of the next dump has
    // to clear that, or its two segments would not complete a listing.
    reader.line("Segments : 9");
    int listings = 0;
    for (const std::string& line : lines)
        listings += reader.line(line).has_value();
    EXPECT_EQ(listings, 1);
}

} // namespace
} // namespace wavlet
