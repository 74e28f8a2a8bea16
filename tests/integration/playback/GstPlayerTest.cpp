// SPDX-License-Identifier: GPL-3.0-or-later
// The GStreamer player in this process, on the GLib main loop as in the playback host: real
// GStreamer playing the live HTTPS origin of tests/fixtures into a fakesink. Guards what a long
// pause must do: release the pipeline, and come back on play exactly where the listener paused,
// or at the window's start once the window has moved past that place.

#include "gst/GstPlayer.h"

#include "Origin.h"
#include "Waiting.h"

#include <gtest/gtest.h>

#include <glib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace
{

using namespace wavlet;
using namespace wavlet::test;

std::optional<MediaTimeRange> windowOf(const Player& p)
{
    const auto ranges = p.currentItem()->seekableTimeRanges();
    if (ranges.empty())
        return std::nullopt;
    return ranges.back();
}

int threadCount()
{
    int n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        ++n;
    return n;
}

void seekTo(Player& p, double seconds)
{
    p.seek(MediaTime::make(std::int64_t(seconds * 1000), 1000), MediaTime::zero(), MediaTime::zero());
}

class PausedPlayer : public ::testing::Test
{
  protected:
    // A window of 30 s, so that a pause of 11 s can leave a place behind it.
    static test::Origin& origin()
    {
        static test::Origin instance("p1", "40", "30");
        return instance;
    }

    static void SetUpTestSuite() { ASSERT_TRUE(origin().up()) << "the HLS origin did not start"; }

    std::unique_ptr<Player> playing()
    {
        factory_ = std::make_unique<GstPlayerFactory>(GstPlayerFactory::Options{"fakesink sync=true", origin().ca()});
        auto player = factory_->makePlayer(origin().base() + "/hls/live/2118698/p1/audio_64k.m3u8");
        player->play();
        EXPECT_TRUE(runUntil([&] { return secondsOf(*player) > 0 && windowOf(*player); }, 30));
        runFor(1.0);
        return player;
    }

    // Plays on from `from` after play(): reads it until the audio runs, then moves on from it.
    static void expectResumesFrom(Player& player, double from)
    {
        EXPECT_NEAR(secondsOf(player), from, 0.01) << "reads the kept place while it rebuilds";
        ASSERT_TRUE(runUntil([&] { return secondsOf(player) > from + 0.05; }, 20)) << "never played on";
        EXPECT_NEAR(secondsOf(player), from, 0.5) << "did not land on the kept place";
        const double before = secondsOf(player);
        runFor(2.0);
        EXPECT_NEAR(secondsOf(player) - before, 2.0, 0.8) << "does not play on";
    }

    std::unique_ptr<GstPlayerFactory> factory_;
};

TEST_F(PausedPlayer, IsReleasedAfterTenSecondsAndResumesWhereItPaused)
{
    auto player = playing();
    const MediaTimeRange window = *windowOf(*player);
    // Away from the live edge, so that landing there would show.
    seekTo(*player, window.end().seconds() - 8.5);
    runFor(1.5);
    player->pause();
    runFor(0.5);
    const double held = secondsOf(*player);
    const int threadsWhilePaused = threadCount();

    runFor(11.0);
    EXPECT_LE(threadCount(), threadsWhilePaused - 3) << "the pipeline's threads still run";
    EXPECT_EQ(player->rate(), 0.0f);
    EXPECT_NEAR(secondsOf(*player), held, 0.01) << "the position is kept";
    const auto later = windowOf(*player);
    ASSERT_TRUE(later) << "the window is still known";
    EXPECT_NEAR(later->end().seconds() - window.end().seconds(), 13.5, 2.0) << "the live window moves on";

    player->play();
    EXPECT_EQ(player->rate(), 1.0f);
    expectResumesFrom(*player, held);
}

TEST_F(PausedPlayer, ResumesAtTheWindowsStartOnceTheWindowHasLeftThePlaceBehind)
{
    auto player = playing();
    seekTo(*player, windowOf(*player)->start.seconds() + 3);
    runFor(1.0);
    player->pause();
    runFor(12.0);
    const double held = secondsOf(*player);
    // Skipping while released moves the kept place, inside the window as it stands now.
    seekTo(*player, held - 5);
    const double start = windowOf(*player)->start.seconds();
    EXPECT_NEAR(secondsOf(*player), start, 0.01);
    EXPECT_GT(start, held + 5) << "the window has moved past the paused place";

    player->play();
    ASSERT_TRUE(runUntil([&] { return secondsOf(*player) > start + 0.5; }, 20));
    const MediaTimeRange now = *windowOf(*player);
    EXPECT_LT(secondsOf(*player), now.start.seconds() + 2.5) << "not back at the window's start";
}

// What the player says of its stream's trouble: a retry pending after a fault that may pass (a
// playlist the origin does not have), giving up on one no retry mends (a certificate nobody
// trusts), and each said once however long it lasts. Play is a new try. (The certificate comes
// first: a second factory in one process misses the rejection and retries it as transient.)
TEST_F(PausedPlayer, TellsOfEachChangeInTrouble)
{
    const struct
    {
        const char* name;
        std::string ca;
        std::string path;
        StreamTrouble expected;
    } cases[] = {
        {"an untrusted certificate", "", "/hls/live/2118698/p1/audio_64k.m3u8", StreamTrouble::Failed},
        {"no such playlist", origin().ca(), "/hls/live/2118698/p1/missing.m3u8", StreamTrouble::Retrying},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        factory_ = std::make_unique<GstPlayerFactory>(GstPlayerFactory::Options{"fakesink sync=true", c.ca});
        auto player = factory_->makePlayer(origin().base() + c.path);
        std::vector<StreamTrouble> heard;
        player->onTrouble = [&](StreamTrouble t) { heard.push_back(t); };
        player->play();
        ASSERT_TRUE(runUntil([&] { return !heard.empty(); }, 20));
        runFor(3.0); // a retry or two, or nothing at all
        EXPECT_EQ(heard, std::vector<StreamTrouble>{c.expected});
        player->pause();
        player->play();
        EXPECT_EQ(heard.back(), StreamTrouble::None);
        // The new try fails alike, and says so again.
        ASSERT_TRUE(runUntil([&] { return heard.size() == 3; }, 20));
        EXPECT_EQ(heard.back(), c.expected);
    }
}

} // namespace
