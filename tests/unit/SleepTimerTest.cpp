// SPDX-License-Identifier: GPL-3.0-or-later
#include "playback/SleepTimer.h"
#include "fakes/FakeScheduler.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace wavlet
{
namespace
{

using namespace std::chrono_literals;

class SleepTimerTest : public ::testing::Test
{
  protected:
    SleepTimerTest()
    {
        timer.onMinutesLeftChange = [this] { minutesSeen.push_back(timer.minutesLeft()); };
        timer.onFade = [this](double factor) { fades.push_back(factor); };
        timer.onEnd = [this] {
            ++ends;
            runningAtEnd = timer.running();
        };
    }

    std::shared_ptr<fakes::FakeScheduler> clock = std::make_shared<fakes::FakeScheduler>();
    SleepTimer timer{clock};
    std::vector<int> minutesSeen;
    std::vector<double> fades;
    int ends = 0;
    bool runningAtEnd = true;
};

TEST_F(SleepTimerTest, CountsDownByTheMinuteThenFadesOverTheLastThirtySecondsAndEndsOnTime)
{
    timer.start(3min);
    EXPECT_EQ(timer.minutesLeft(), 3);
    EXPECT_EQ(timer.duration(), 3min);

    clock->advance(60s);
    EXPECT_EQ(minutesSeen, (std::vector<int>{2}));
    clock->advance(89s); // 31 s left: no fade yet
    EXPECT_EQ(minutesSeen, (std::vector<int>{2, 1}));
    EXPECT_TRUE(fades.empty());

    clock->advance(16s); // 15 s left
    ASSERT_FALSE(fades.empty());
    EXPECT_NEAR(fades.back(), 0.5, 0.01);
    for (std::size_t i = 1; i < fades.size(); ++i)
        EXPECT_LT(fades[i], fades[i - 1]);
    EXPECT_EQ(ends, 0);

    clock->advance(14900ms);
    EXPECT_EQ(ends, 0) << "ended early";
    clock->advance(100ms);
    EXPECT_EQ(ends, 1);
    EXPECT_FALSE(runningAtEnd);
    EXPECT_DOUBLE_EQ(fades.back(), 0.0);
    EXPECT_EQ(timer.duration(), 0min);
    EXPECT_EQ(clock->pending(), 0u);

    clock->advance(10min);
    EXPECT_EQ(ends, 1);
}

TEST_F(SleepTimerTest, ANewDurationOrCancelReplacesTheRunningTimer)
{
    timer.start(30min);
    clock->advance(10min);
    timer.start(15min);
    EXPECT_EQ(timer.minutesLeft(), 15);
    clock->advance(15min);
    EXPECT_EQ(ends, 1);

    timer.start(15min);
    clock->advance(14min + 50s); // inside the fade
    timer.cancel();
    const std::size_t fadesAtCancel = fades.size();
    clock->advance(1h);
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(fades.size(), fadesAtCancel);
    EXPECT_FALSE(timer.running());
    EXPECT_EQ(clock->pending(), 0u);

    timer.start(0min);
    EXPECT_FALSE(timer.running());
}

} // namespace
} // namespace wavlet
