// SPDX-License-Identifier: GPL-3.0-or-later
// When the app starts, restarts and replaces its playback host, on a clock the test moves.

#include "playhost/HostSupervision.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace wavlet
{
namespace
{

using namespace std::chrono_literals;
using ms = std::chrono::milliseconds;

enum class Event
{
    Started,
    StartFailed, // answers the wait before the next try
    Ended,       // answers the wait before another host
    Refused,     // the host refused to serve: answers no other
    Wait,        // `span`
    // A report: a player has played for `span`; answers whether the host's size is taken now,
    // and if so it is `kib`.
    Report,
    // A player is dropped while the host is `kib`: answers whether the host is replaced.
    Drop,
};

struct Step
{
    Event event;
    ms span{0};
    long kib = 0;
    // The wait answered (none: no other host), or for Report and Drop yes (0) or no (none).
    std::optional<ms> expect{};
};

constexpr std::optional<ms> yes = 0ms;
constexpr std::optional<ms> no = std::nullopt;
constexpr long kSmall = 50'000;
constexpr long kGrowth = 24 * 1024;

TEST(HostSupervision, FollowsEachRule)
{
    const struct
    {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"another host at once, then after 0.5, 1, 2, 4 and 8 s at most",
         {{Event::Started},
          {Event::Ended, 0ms, 0, 0ms},
          {Event::Started},
          {Event::Ended, 0ms, 0, 500ms},
          {Event::Started},
          {Event::Ended, 0ms, 0, 1000ms},
          {Event::StartFailed, 0ms, 0, 2000ms},
          {Event::StartFailed, 0ms, 0, 4000ms},
          {Event::StartFailed, 0ms, 0, 8000ms},
          {Event::Started},
          {Event::Ended, 0ms, 0, 8000ms}}},
        {"a host that lived 30 s starts the count afresh",
         {{Event::Started},
          {Event::Ended, 0ms, 0, 0ms},
          {Event::Started},
          {Event::Ended, 0ms, 0, 500ms},
          {Event::Started},
          {Event::Wait, 30s},
          {Event::Ended, 0ms, 0, 0ms}}},
        {"one that lived 29.9 s does not",
         {{Event::Started},
          {Event::Ended, 0ms, 0, 0ms},
          {Event::Started},
          {Event::Wait, 29900ms},
          {Event::Ended, 0ms, 0, 500ms}}},
        {"a host that refuses to serve is not followed", {{Event::Started}, {Event::Refused, 0ms, 0, no}}},
        {"no replacement before the host's size was taken",
         {{Event::Started}, {Event::Report, 4900ms, kSmall, no}, {Event::Drop, 0ms, kSmall * 4, no}}},
        {"grown by 24 MB it stays; by a KiB more it is replaced, and the restart count starts afresh",
         {{Event::Started},
          {Event::Ended, 0ms, 0, 0ms},
          {Event::Started},
          {Event::Report, 5s, kSmall, yes},
          {Event::Drop, 0ms, kSmall + kGrowth, no},
          {Event::Drop, 0ms, kSmall + kGrowth + 1, yes},
          {Event::Started},
          {Event::Ended, 0ms, 0, 0ms}}},
        {"the size is taken at most every 5 s, and the smallest counts",
         {{Event::Started},
          {Event::Report, 5s, kSmall + 1000, yes},
          {Event::Wait, 4900ms},
          {Event::Report, 10s, kSmall, no},
          {Event::Wait, 100ms},
          {Event::Report, 10s, kSmall, yes},
          {Event::Wait, 5s},
          {Event::Report, 15s, kSmall + 5000, yes},
          {Event::Drop, 0ms, kSmall + kGrowth + 1, yes}}},
        {"a fresh host measures afresh",
         {{Event::Started}, {Event::Report, 5s, kSmall, yes}, {Event::Started}, {Event::Drop, 0ms, kSmall * 4, no}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HostSupervision::TimePoint now{std::chrono::hours(1000)};
        HostSupervision supervision([&] { return now; });
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE("step " + std::to_string(i + 1));
            const Step& s = c.steps[i];
            std::optional<ms> got;
            switch (s.event) {
            case Event::Started:
                supervision.started();
                continue;
            case Event::StartFailed:
                got = supervision.startFailed();
                break;
            case Event::Ended:
                got = supervision.ended(false);
                break;
            case Event::Refused:
                got = supervision.ended(true);
                break;
            case Event::Wait:
                now += s.span;
                continue;
            case Event::Report:
                if (supervision.measureNow(now - s.span)) {
                    supervision.measured(s.kib);
                    got = 0ms;
                }
                break;
            case Event::Drop:
                if (supervision.replaceOnDrop([&] { return s.kib; }))
                    got = 0ms;
                break;
            }
            ASSERT_EQ(got.has_value(), s.expect.has_value());
            if (got) {
                EXPECT_EQ(got->count(), s.expect->count());
            }
        }
    }
}

// The hang watch runs only while a host that has answered serves a player that plays.
TEST(HostSupervision, WatchesForAHangOnlyOnceTheHostHasAnswered)
{
    HostSupervision supervision([] { return HostSupervision::TimePoint(); });
    supervision.started();
    EXPECT_FALSE(supervision.watchesForHang(true, true)) << "before its first message";
    supervision.answered();
    EXPECT_TRUE(supervision.watchesForHang(true, true));
    EXPECT_FALSE(supervision.watchesForHang(true, false)) << "nothing plays";
    EXPECT_FALSE(supervision.watchesForHang(false, true)) << "no host runs";
    supervision.started();
    EXPECT_FALSE(supervision.watchesForHang(true, true)) << "a new host has not answered yet";
}

} // namespace
} // namespace wavlet
