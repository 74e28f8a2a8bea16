// SPDX-License-Identifier: GPL-3.0-or-later
// Players in the playback host process: the real wavlet-playback as the host, real GStreamer
// playing the live HTTPS origin of tests/fixtures into a fakesink. Guards what the move out of
// process must not lose (position, window, exact seeks, pause) and what it is for: a host that
// crashes or is killed costs the player a moment, never the player itself; no host outlives the app.

#include "playhost/HostedPlayerFactory.h"
#include "playhost/PlaybackHost.h"

#include "Origin.h"
#include "Waiting.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <memory>

namespace
{

using namespace wavlet;
using namespace wavlet::test;

test::Origin& origin()
{
    static test::Origin instance("p1", "60");
    return instance;
}

class HostedPlayer : public ::testing::Test
{
  protected:
    static void SetUpTestSuite()
    {
        app();
        ASSERT_TRUE(origin().up()) << "the HLS origin did not start";
        // Read by the host, which inherits the environment.
        ::setenv("WAVLET_AUDIO_SINK", "fakesink sync=true", 1);
        ::setenv("WAVLET_CA_FILE", origin().ca().c_str(), 1);
    }

    std::unique_ptr<HostedPlayerFactory> factory(const std::string& version = WAVLET_VERSION) const
    {
        return std::make_unique<HostedPlayerFactory>(HostedPlayerFactory::HostCommand{
            WAVLET_PLAYBACK_HOST, {"wavlet-playback", std::to_string(::getpid()), version}});
    }

    std::string stream() const { return origin().base() + "/hls/live/2118698/p1/audio_64k.m3u8"; }
};

TEST_F(HostedPlayer, PlaysReportsItsWindowSeeksExactlyAndHoldsWhenPaused)
{
    auto players = factory();
    auto player = players->makePlayer(stream());
    EXPECT_EQ(player->rate(), 0.0f);
    player->play();
    EXPECT_EQ(player->rate(), 1.0f);
    ASSERT_TRUE(
        runUntil([&] { return secondsOf(*player) > 0 && !player->currentItem()->seekableTimeRanges().empty(); }, 30));
    EXPECT_TRUE(advances(*player));

    const MediaTimeRange window = player->currentItem()->seekableTimeRanges().back();
    EXPECT_GT(window.duration.seconds(), 30.0) << "the 60 s backlog is the rewind window";

    // Exact landing 20 s back: the position reads the target at once, then runs on from it.
    const MediaTime target = MediaTime::make(std::int64_t((secondsOf(*player) - 20) * 1000), 1000);
    player->seek(target, MediaTime::zero(), MediaTime::zero());
    EXPECT_NEAR(secondsOf(*player), target.seconds(), 0.01);
    runFor(1.5);
    EXPECT_TRUE(advances(*player));
    EXPECT_LT(secondsOf(*player), window.end().seconds() - 10);

    player->pause();
    EXPECT_EQ(player->rate(), 0.0f);
    runFor(0.5);
    const double held = secondsOf(*player);
    runFor(2.0);
    EXPECT_NEAR(secondsOf(*player), held, 0.3);
    player->play();
    runFor(1.0);
    EXPECT_TRUE(advances(*player));
}

TEST_F(HostedPlayer, AHostThatCrashesIsReplacedAndThePlayerPlaysOn)
{
    auto players = factory();
    auto player = players->makePlayer(stream());
    player->play();
    ASSERT_TRUE(runUntil([&] { return secondsOf(*player) > 0; }, 30));

    // Three faults in a row, as a plugin that crashes again and again would make: the restarts
    // back off (0, 0.5, 1 s) but never give up on the player.
    for (int signal : {SIGSEGV, SIGABRT, SIGKILL}) {
        SCOPED_TRACE(strsignal(signal));
        const int crashed = players->hostPid();
        ASSERT_GT(crashed, 0);
        ASSERT_EQ(::kill(crashed, signal), 0);
        ASSERT_TRUE(runUntil([&] { return players->hostPid() > 0 && players->hostPid() != crashed; }, 10));
        EXPECT_EQ(::kill(crashed, 0), -1) << "the crashed host was reaped";
        EXPECT_EQ(player->rate(), 1.0f);
        runFor(3.0);
        EXPECT_TRUE(advances(*player)) << "the new host plays the same player";
    }
}

TEST_F(HostedPlayer, APausedPlayerStaysPausedInTheNewHost)
{
    auto players = factory();
    auto player = players->makePlayer(stream());
    player->play();
    ASSERT_TRUE(runUntil([&] { return secondsOf(*player) > 0; }, 30));
    player->pause();
    const int crashed = players->hostPid();
    ::kill(crashed, SIGSEGV);
    ASSERT_TRUE(runUntil([&] { return players->hostPid() > 0 && players->hostPid() != crashed; }, 10));
    // Made again in the new host and reporting, but silent.
    ASSERT_TRUE(runUntil([&] { return secondsOf(*player) > 0; }, 30));
    runFor(2.0);
    EXPECT_EQ(player->rate(), 0.0f);
    const double held = secondsOf(*player);
    runFor(1.5);
    EXPECT_NEAR(secondsOf(*player), held, 0.3);
}

TEST_F(HostedPlayer, NoHostOutlivesTheFactory)
{
    int host = 0;
    {
        auto players = factory();
        auto player = players->makePlayer(stream());
        player->play();
        ASSERT_TRUE(runUntil([&] { return secondsOf(*player) > 0; }, 30));
        host = players->hostPid();
        ASSERT_GT(host, 0);
    }
    // Ended and reaped by the time the factory is gone.
    EXPECT_EQ(::kill(host, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

// The host serves its own release's app only, and nobody who starts it by hand.
TEST_F(HostedPlayer, TheHostRefusesAnotherVersionAndAStartByHandAndIsNotStartedAgain)
{
    EXPECT_EQ(std::system(WAVLET_PLAYBACK_HOST " >/dev/null 2>&1"), kHostStartedByHand << 8);
    EXPECT_EQ(std::system(WAVLET_PLAYBACK_HOST " --version >/dev/null"), 0);

    auto players = factory("0.0.0-another");
    auto player = players->makePlayer(stream());
    player->play();
    runFor(2.0);
    EXPECT_EQ(players->hostPid(), 0) << "refused, and not started again";
    EXPECT_FALSE(player->currentTime().isNumeric());
}

} // namespace
