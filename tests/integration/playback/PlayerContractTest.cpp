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

// Each kind of factory, with the stream it plays and whether its position moves by the clock.

struct FakeFactory
{
    static constexpr bool kPlaysByClock = false;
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
    GstFactory() : factory(GstPlayerFactory::Options{"fakesink sync=true", origin().ca()}) {}
    GstPlayerFactory factory;
    std::string url() const { return originStream(); }
    void made() {}
};

struct HostedFactory
{
    static constexpr bool kPlaysByClock = true;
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

} // namespace
