// SPDX-License-Identifier: GPL-3.0-or-later
// The app's link to its playback host, against the fake host of tests/fakes: a host that hangs,
// one that talks garbage, one that keeps crashing, a report that was on its way before a seek.
// No GStreamer, so each runs in a few seconds.

#include "playhost/HostedPlayerFactory.h"
#include "playhost/PlaybackHost.h"

#include "Waiting.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace
{

using namespace wavlet;
using namespace wavlet::test;
using namespace std::chrono_literals;

class PlaybackLink : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        app();
        char pattern[] = "/tmp/wavlet-link-test-XXXXXX";
        dir_ = ::mkdtemp(pattern);
        log_ = dir_ + "/host.log";
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // Players in fake hosts started with these options, hung after the given silence.
    std::unique_ptr<HostedPlayerFactory> factory(std::vector<std::string> options,
                                                 std::chrono::milliseconds hangAfter = 1000ms)
    {
        std::vector<std::string> arguments = {"wavlet-playback", "--log", log_};
        arguments.insert(arguments.end(), options.begin(), options.end());
        return std::make_unique<HostedPlayerFactory>(
            HostedPlayerFactory::HostCommand{WAVLET_FAKE_HOST, std::move(arguments)}, hangAfter);
    }

    // The log's lines that start with the word.
    std::vector<std::string> logged(const std::string& word) const
    {
        std::ifstream in(log_);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            if (line.rfind(word + " ", 0) == 0)
                lines.push_back(line);
        return lines;
    }

    std::string dir_;
    std::string log_;
};

TEST_F(PlaybackLink, AHungHostIsReplacedAndTheNewOneIsToldToPlayTheSamePlayer)
{
    auto players = factory({"--hang-on-play"});
    auto player = players->makePlayer("https://h.example/a.m3u8");
    ASSERT_TRUE(runUntil([&] { return secondsOf(*player) > 0; }, 5)) << "reports come while paused";
    const int hung = players->hostPid();
    player->play();
    ASSERT_TRUE(runUntil([&] { return players->hostPid() > 0 && players->hostPid() != hung; }, 10));
    EXPECT_NE(::kill(hung, 0), 0) << "the hung host was ended";
    ASSERT_TRUE(runUntil([&] { return logged("play").size() >= 2; }, 5));
    const auto makes = logged("make");
    ASSERT_GE(makes.size(), 2u);
    // Same player id, new sequence number: "make <seq> <id> <url>".
    std::istringstream first(makes[0]), second(makes[1]);
    std::string verb, seq1, seq2, id1, id2, url1, url2;
    first >> verb >> seq1 >> id1 >> url1;
    second >> verb >> seq2 >> id2 >> url2;
    EXPECT_EQ(id1, id2);
    EXPECT_EQ(url2, "https://h.example/a.m3u8");
    EXPECT_GT(std::stoull(seq2), std::stoull(seq1));
    EXPECT_EQ(player->rate(), 1.0f);
}

TEST_F(PlaybackLink, GarbageIsIgnoredButAHostThatSendsNothingElseIsHung)
{
    struct Case
    {
        const char* name;
        const char* garbage;
        bool replaced;
    };
    for (const Case c : {Case{"garbage between reports", "mixed", false}, Case{"garbage only", "only", true}}) {
        SCOPED_TRACE(c.name);
        auto players = factory({"--garbage", c.garbage}, 2000ms);
        auto player = players->makePlayer("https://h.example/a.m3u8");
        player->play();
        const int first = players->hostPid();
        const bool replaced = runUntil([&] { return players->hostPid() != first; }, 6);
        EXPECT_EQ(replaced, c.replaced);
        if (!c.replaced) {
            const double before = secondsOf(*player);
            runFor(1.0);
            EXPECT_GT(secondsOf(*player), before + 0.5) << "the reports between the garbage still count";
        }
    }
}

// A host that dies at once, again and again: started at once, then after 0.5, 1 and 2 s; never
// sooner, or a crashing plugin would keep a core busy. (Qt's coarse timers may fire 5 % early.)
TEST_F(PlaybackLink, AHostThatKeepsCrashingIsRestartedWithBackOff)
{
    auto players = factory({"--exit-at-once"});
    auto player = players->makePlayer("https://h.example/a.m3u8");
    player->play();
    ASSERT_TRUE(runUntil([&] { return logged("start").size() >= 5; }, 15));
    std::vector<long long> at;
    for (const std::string& line : logged("start"))
        at.push_back(std::stoll(line.substr(line.rfind(' ') + 1)));
    const double least[] = {0.0, 0.47, 0.94, 1.89};
    for (std::size_t i = 0; i < std::size(least); ++i) {
        SCOPED_TRACE(i);
        EXPECT_GE(double(at[i + 1] - at[i]) / 1000, least[i]);
    }
    EXPECT_EQ(player->rate(), 1.0f) << "the player is never given up";
}

// A host of another release says so and ends; another start would only say so again.
TEST_F(PlaybackLink, AHostThatRefusesToServeIsNotStartedAgain)
{
    auto players = factory({"--exit-at-once", "--exit-code", std::to_string(kHostVersionMismatch)});
    auto player = players->makePlayer("https://h.example/a.m3u8");
    player->play();
    runFor(2.0);
    EXPECT_EQ(logged("start").size(), 1u);
    EXPECT_EQ(players->hostPid(), 0);
}

TEST_F(PlaybackLink, AReportTakenBeforeASeekDoesNotMoveThePositionBack)
{
    auto players = factory({"--stale-on-seek"});
    auto player = players->makePlayer("https://h.example/a.m3u8");
    player->play();
    ASSERT_TRUE(runUntil([&] { return !player->currentItem()->seekableTimeRanges().empty(); }, 5));
    runFor(0.3);
    const double live = secondsOf(*player);
    const MediaTime target = MediaTime::make(std::int64_t((live - 20) * 1000), 1000);
    player->seek(target, MediaTime::zero(), MediaTime::zero());
    for (int i = 0; i < 10; ++i) {
        runFor(0.1);
        ASSERT_LT(secondsOf(*player), target.seconds() + 2) << "moved back to where the seek left";
        ASSERT_GE(secondsOf(*player), target.seconds() - 0.01);
    }
}

// The host repeats a stream's trouble in every report; the player passes on only each change.
TEST_F(PlaybackLink, TheHostsTroubleReachesThePlayerOncePerChange)
{
    for (const auto& [kind, trouble] :
         {std::pair{"retrying", StreamTrouble::Retrying}, std::pair{"failed", StreamTrouble::Failed}}) {
        SCOPED_TRACE(kind);
        auto players = factory({"--trouble", kind});
        auto player = players->makePlayer("https://h.example/a.m3u8");
        std::vector<StreamTrouble> heard;
        player->onTrouble = [&](StreamTrouble t) { heard.push_back(t); };
        ASSERT_TRUE(runUntil([&] { return secondsOf(*player) > 0; }, 5));
        EXPECT_TRUE(heard.empty()) << "a paused stream is in no trouble";
        player->play();
        ASSERT_TRUE(runUntil([&] { return !heard.empty(); }, 5));
        runFor(0.5); // several reports more
        EXPECT_EQ(heard, std::vector<StreamTrouble>{trouble});
        player->pause();
        ASSERT_TRUE(runUntil([&] { return heard.size() == 2; }, 5));
        EXPECT_EQ(heard.back(), StreamTrouble::None);
    }
}

} // namespace
