// SPDX-License-Identifier: GPL-3.0-or-later
// What every player factory promises the core (platform/Player.h), checked against each of them:
// the recording fake the core's unit tests use, GStreamer itself, and GStreamer in the playback
// host, both the real host and the fake one of tests/fakes. A fake that drifts from the real
// players would let the core's tests pass on behaviour nothing else has.

#include "fakes/FakePlayer.h"
#include "gst/GstPlayer.h"
#include "playhost/HostedPlayerFactory.h"

#include "Origin.h"
#include "Waiting.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <memory>
#include <unistd.h>

namespace
{

using namespace wavlet;
using namespace wavlet::test;

test::Origin& origin()
{
    static test::Origin instance("p1", "60");
    return instance;
}

std::string originStream()
{
    return origin().base() + "/hls/live/2118698/p1/audio_64k.m3u8";
}

// The end of the player's window as read through it, in seconds; -1 without one.
double edgeOf(const Player& p)
{
    const auto ranges = p.currentItem()->seekableTimeRanges();
    return ranges.empty() ? -1 : ranges.back().end().seconds();
}

// Each kind of factory, with the stream it plays and whether its position moves by the clock.

struct FakeFactory
{
    static constexpr bool kPlaysByClock = false;
    static constexpr bool kWindowOldWhilePaused = false;
    fakes::FakePlayerFactory factory;
    std::string url() const { return "https://h.example/p1.m3u8"; }
    // The fake's stream is what the test says it is: a 60 s window, the position at its end.
    void made()
    {
        factory.last()->seekableRanges = {{MediaTime::make(1000, 1), MediaTime::make(60, 1)}};
        factory.last()->currentTime = MediaTime::make(1060, 1);
    }
};

struct GstFactory
{
    static constexpr bool kPlaysByClock = true;
    static constexpr bool kWindowOldWhilePaused = false;
    GstFactory() : factory(GstPlayerFactory::Options{"fakesink sync=true", origin().ca()}) {}
    GstPlayerFactory factory;
    std::string url() const { return originStream(); }
    void made() {}
};

struct HostedFactory
{
    static constexpr bool kPlaysByClock = true;
    // The host reports a paused player every 10 s; its pipeline reads the playlist all along.
    static constexpr bool kWindowOldWhilePaused = true;
    HostedFactory()
        : factory(HostedPlayerFactory::HostCommand{WAVLET_PLAYBACK_HOST,
                                                   {"wavlet-playback", std::to_string(::getpid()), WAVLET_VERSION}})
    {
    }
    HostedPlayerFactory factory;
    std::string url() const { return originStream(); }
    void made() {}
};

struct FakeHostFactory
{
    static constexpr bool kPlaysByClock = true;
    static constexpr bool kWindowOldWhilePaused = false; // reports every 0.1 s
    HostedPlayerFactory factory{HostedPlayerFactory::HostCommand{WAVLET_FAKE_HOST, {"wavlet-playback"}}};
    std::string url() const { return "https://h.example/p1.m3u8"; }
    void made() {}
};

template <typename Kind> class PlayerContract : public ::testing::Test
{
  protected:
    static void SetUpTestSuite()
    {
        app();
        if constexpr (std::is_same_v<Kind, GstFactory> || std::is_same_v<Kind, HostedFactory>) {
            ASSERT_TRUE(origin().up()) << "the HLS origin did not start";
            // The host reads these from the environment it inherits.
            ::setenv("WAVLET_AUDIO_SINK", "fakesink sync=true", 1);
            ::setenv("WAVLET_CA_FILE", origin().ca().c_str(), 1);
        }
    }
};

using Kinds = ::testing::Types<FakeFactory, GstFactory, HostedFactory, FakeHostFactory>;
class KindNames
{
  public:
    template <typename T> static std::string GetName(int)
    {
        if constexpr (std::is_same_v<T, FakeFactory>)
            return "Fake";
        else if constexpr (std::is_same_v<T, GstFactory>)
            return "GStreamer";
        else if constexpr (std::is_same_v<T, HostedFactory>)
            return "Hosted";
        else
            return "HostedOnFakeHost";
    }
};
TYPED_TEST_SUITE(PlayerContract, Kinds, KindNames);

TYPED_TEST(PlayerContract, PlaysPausesSeeksExactlyInsideItsWindowAndReportsItsRate)
{
    TypeParam kind;
    auto player = kind.factory.makePlayer(kind.url());
    kind.made();
    ASSERT_NE(player->currentItem(), nullptr) << "made with its item";
    EXPECT_EQ(player->rate(), 0.0f) << "made silent";

    player->play();
    EXPECT_EQ(player->rate(), 1.0f) << "the rate follows play at once";
    ASSERT_TRUE(
        runUntil([&] { return secondsOf(*player) > 0 && !player->currentItem()->seekableTimeRanges().empty(); }, 30));
    const MediaTimeRange window = player->currentItem()->seekableTimeRanges().back();
    EXPECT_GT(window.duration.seconds(), 30.0) << "the stream's backlog is the window";
    EXPECT_GE(secondsOf(*player), window.start.seconds() - 1);
    EXPECT_LE(secondsOf(*player), window.end().seconds() + 1);
    if (TypeParam::kPlaysByClock) {
        const double before = secondsOf(*player);
        runFor(1.5);
        EXPECT_GT(secondsOf(*player), before + 0.7) << "playing moves the position";
    }

    // An exact seek back inside the window reads the target at once and plays on from it.
    const MediaTime target = MediaTime::make(std::int64_t((secondsOf(*player) - 20) * 1000), 1000);
    player->seek(target, MediaTime::zero(), MediaTime::zero());
    EXPECT_NEAR(secondsOf(*player), target.seconds(), 0.01);
    EXPECT_EQ(player->rate(), 1.0f) << "seeking keeps the rate";
    runFor(1.5);
    EXPECT_GE(secondsOf(*player), target.seconds() - 0.1);
    EXPECT_LT(secondsOf(*player), target.seconds() + 4);

    player->pause();
    EXPECT_EQ(player->rate(), 0.0f);
    runFor(0.5);
    const double held = secondsOf(*player);
    runFor(1.5);
    EXPECT_NEAR(secondsOf(*player), held, 0.3) << "a paused player holds its position";

    player->play();
    EXPECT_EQ(player->rate(), 1.0f);
    if (TypeParam::kPlaysByClock) {
        EXPECT_TRUE(runUntil([&] { return secondsOf(*player) > held + 0.7; }, 10)) << "resumes";
    }
}

TYPED_TEST(PlayerContract, SeeksToTheLiveEdgeItFindsWhenItCarriesTheSeekOut)
{
    TypeParam kind;
    auto player = kind.factory.makePlayer(kind.url());
    kind.made();
    player->seekToLiveEdge(); // before the stream is known: harmless
    player->play();
    ASSERT_TRUE(runUntil([&] { return secondsOf(*player) > 0 && edgeOf(*player) > 0; }, 30));
    player->seek(MediaTime::make(std::int64_t((secondsOf(*player) - 30) * 1000), 1000), MediaTime::zero(),
                 MediaTime::zero());
    runFor(1.5);
    ASSERT_GT(edgeOf(*player) - secondsOf(*player), 20.0) << "well behind live";

    // Paused a while, the window read here may be older than the one the player goes by.
    player->pause();
    runFor(4);
    const double known = edgeOf(*player);
    player->seekToLiveEdge();
    EXPECT_EQ(player->rate(), 0.0f) << "seeking keeps the rate";
    EXPECT_NEAR(secondsOf(*player), known, 0.01) << "nothing behind live, at once";
    if (TypeParam::kWindowOldWhilePaused) {
        // The segments made while paused are in the player's window, not yet in the one read here.
        EXPECT_TRUE(runUntil([&] { return secondsOf(*player) > known + 2; }, 5))
            << "landed past the edge known here: " << secondsOf(*player) - known << " s";
    }
    // The window moves on a whole segment (1 s on the origin) at a time, paused or not.
    runFor(0.5);
    EXPECT_NEAR(secondsOf(*player), edgeOf(*player), 1.5) << "on the live edge the player reports";

    player->play();
    EXPECT_EQ(player->rate(), 1.0f);
    runFor(2);
    EXPECT_NEAR(secondsOf(*player), edgeOf(*player), 1.5) << "plays on from the live edge";
}

} // namespace
