// SPDX-License-Identifier: GPL-3.0-or-later
// The player controller's volume, sleep timer, sleep inhibitor, last channel and the remote
// capabilities it announces.

#include "PlayerFixture.h"

#include <cmath>
#include <limits>

namespace wavlet
{
namespace
{

using namespace std::chrono_literals;
using RC = RemoteCommand;

// Drives the player controller directly and reads the results from its fakes: the stream player
// made, the stored settings, what the desktop was told and the sleep inhibitor. play() only queues
// the stream lookup, which runs with runAll(), while playToEnd() hands back the stream player to
// inspect. Time passes only through the scheduler's advance(), so fades and timers can be stopped
// at an exact second. The fakes outlive the controller, which lets restart() show what a new one
// picks up from the settings.
class Listening : public PlayerFixture
{
  protected:
    // A new controller over the same fakes, as at the next start of the program.
    void restart()
    {
        player = AudioPlayer::create(fake.playback());
        // Observers belong to one controller, so the new one needs its own; the count itself goes
        // on from where it was.
        player->addStateObserver([this] { ++stateChanges; });
    }
    double storedVolume()
    {
        const SettingValue* value = fake.settings->value("volume");
        // -1 lies outside the range of 0 to 1, so a missing or non-numeric setting cannot pass for
        // an expected volume.
        return value && value->number() ? *value->number() : -1;
    }
};

TEST_F(Listening, StoredVolumeIsReadClampedAndGivenToEveryNewPlayer)
{
    const struct
    {
        const char* name;
        SettingValue stored;
        double expected;
    } cases[] = {
        {"within range", 0.3, 0.3},       {"above one", 1.7, 1.0},
        {"below zero", -2.0, 0.0},        {"not a number in the file", "loud", 1.0},
        {"missing", SettingValue(), 1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake.settings->values.clear();
        if (!std::holds_alternative<std::monostate>(c.stored.value))
            fake.settings->put("volume", c.stored);
        // After the settings are in place, because the controller reads the volume when it is
        // created.
        restart();
        EXPECT_DOUBLE_EQ(player->volume(), c.expected);
        // Checked before playing: the desktop learns the volume at creation, not with the first
        // stream.
        EXPECT_DOUBLE_EQ(fake.nowPlaying->volumes.back(), c.expected);
        const auto made = playToEnd(channel("p1"));
        // The stream player holds a float, so the expected double is narrowed before the
        // comparison.
        EXPECT_FLOAT_EQ(made->volume, float(c.expected));
        EXPECT_EQ(made->calls.back(), "play") << "the volume is set before the first sound";
    }
}

TEST_F(Listening, SettingTheVolumeReachesThePlayerTheSettingsAndTheDesktopWithoutANewStream)
{
    const auto p = playToEnd(channel("p2"));
    const int changesBefore = stateChanges;
    player->setVolume(0.3);
    EXPECT_FLOAT_EQ(p->volume, 0.3f);
    EXPECT_DOUBLE_EQ(storedVolume(), 0.3);
    EXPECT_DOUBLE_EQ(fake.nowPlaying->volumes.back(), 0.3);
    EXPECT_EQ(stateChanges, changesBefore + 1) << "the menu's check must move";
    // Still the one player from playToEnd(): a change of volume must not interrupt the sound.
    EXPECT_EQ(fake.players->made.size(), 1u);
    EXPECT_EQ(fake.tasks->started, 1) << "no new lookup";
    EXPECT_EQ(p->playCount, 1);

    // The desktop's slider: out of range is clamped, nonsense changes nothing.
    EXPECT_EQ(fake.remoteCommands->invoke(RC::ChangeVolume, std::nullopt, 1.5), CommandStatus::Success);
    EXPECT_DOUBLE_EQ(player->volume(), 1.0);
    fake.remoteCommands->invoke(RC::ChangeVolume, std::nullopt, -0.2);
    EXPECT_DOUBLE_EQ(player->volume(), 0.0);
    // Taken with the volume already at 0.0, so neither of the next two commands may add a write.
    const std::size_t writes = fake.settings->valueWrites.size();
    // Ordered comparisons with NaN are false, so clamping to a range does not catch it and it
    // needs a check of its own.
    fake.remoteCommands->invoke(RC::ChangeVolume, std::nullopt, std::numeric_limits<double>::quiet_NaN());
    fake.remoteCommands->invoke(RC::ChangeVolume, std::nullopt, 0.0);
    EXPECT_DOUBLE_EQ(player->volume(), 0.0);
    EXPECT_EQ(fake.settings->valueWrites.size(), writes) << "no write when nothing changed";

    restart();
    // A stored zero is a real volume and must not be taken for a missing one, which would give
    // 1.0.
    EXPECT_DOUBLE_EQ(player->volume(), 0.0);
}

TEST_F(Listening, ScrollNotchesMoveByFivePercentWithinBounds)
{
    // A notch adds 0.05 to the present value without snapping to a grid: 0.62 becomes 0.67. Three
    // down from 0.5 is 0.35, and the result stays within 0 and 1.
    const struct
    {
        const char* name;
        double from;
        int notches;
        double expected;
    } cases[] = {
        {"one up", 0.5, 1, 0.55},       {"three down", 0.5, -3, 0.35},         {"up at the top", 1.0, 2, 1.0},
        {"down at zero", 0.0, -1, 0.0}, {"twenty up from zero", 0.0, 20, 1.0}, {"from off-step", 0.62, 1, 0.67},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        player->setVolume(c.from);
        player->stepVolume(c.notches);
        EXPECT_NEAR(player->volume(), c.expected, 1e-9);
    }
    player->setVolume(0);
    // 0.05 has no exact binary form, so twenty additions can drift off 1.0. The comparison below
    // is exact, hence steps must not gather that error.
    for (int i = 0; i < 20; ++i)
        player->stepVolume(1);
    EXPECT_EQ(player->volume(), 1.0) << "notch by notch lands exactly on full";
}

TEST_F(Listening, SleepTimerFadesThenPausesAndRestoresTheVolume)
{
    player->setVolume(0.8);
    const auto p = playToEnd(channel("p3"));
    player->startSleepTimer(15);
    EXPECT_EQ(player->sleepTimerMinutes(), 15);
    EXPECT_EQ(player->sleepTimerMinutesLeft(), 15);

    const int changesBefore = stateChanges;
    // At one minute left the volume is still the full 0.8, so the fade falls within the last
    // minute.
    fake.scheduler->advance(14min);
    EXPECT_EQ(player->sleepTimerMinutesLeft(), 1);
    EXPECT_GE(stateChanges, changesBefore + 14) << "the menu shows the minutes left";
    EXPECT_FLOAT_EQ(p->volume, 0.8f);

    fake.scheduler->advance(45s); // 15 s left
    // Half of the listener's 0.8 with 15 s left.
    EXPECT_NEAR(p->volume, 0.4, 0.01);
    EXPECT_DOUBLE_EQ(player->volume(), 0.8) << "the fade is not the listener's volume";
    EXPECT_TRUE(player->isPlaying());

    fake.scheduler->advance(15s);
    EXPECT_FALSE(player->isPlaying());
    EXPECT_EQ(fake.nowPlaying->lastState(), PlaybackState::Paused);
    EXPECT_FLOAT_EQ(p->volume, 0.8f);
    EXPECT_EQ(player->sleepTimerMinutes(), 0);
    // Silent at the moment of the pause, restored after it.
    ASSERT_GE(p->volumes.size(), 2u);
    // The last volume set is the restored 0.8, so the one before it must be the silence at the end
    // of the fade. Restoring before the pause would let the sound jump back for a moment.
    EXPECT_FLOAT_EQ(p->volumes[p->volumes.size() - 2], 0.0f);
    EXPECT_EQ(p->calls.back(), "pause");
    EXPECT_FALSE(fake.inhibitor->held);
}

TEST_F(Listening, TheListenersPauseOrANewChoiceEndsTheFade)
{
    const auto p = playToEnd(channel("p1"));
    player->startSleepTimer(15);
    // 10 s before the end, in the middle of the fade.
    fake.scheduler->advance(14min + 50s);
    EXPECT_LT(p->volume, 0.5f);
    player->startSleepTimer(30); // replaces: full sound again
    EXPECT_FLOAT_EQ(p->volume, 1.0f);
    EXPECT_EQ(player->sleepTimerMinutesLeft(), 30);

    // Into the fade of the second timer, so that pause() has both a lowered volume and a running
    // timer to undo.
    fake.scheduler->advance(29min + 50s);
    player->pause();
    EXPECT_FLOAT_EQ(p->volume, 1.0f);
    EXPECT_EQ(player->sleepTimerMinutes(), 0);
    player->resume();
    // Far beyond the 10 s that were left when the listener paused.
    fake.scheduler->advance(1h);
    EXPECT_TRUE(player->isPlaying()) << "a cancelled timer must not pause later";

    player->startSleepTimer(15);
    // Zero minutes switches the timer off.
    player->startSleepTimer(0);
    fake.scheduler->advance(1h);
    EXPECT_TRUE(player->isPlaying());
}

TEST_F(Listening, InhibitorIsHeldExactlyWhileAChannelIsWantedPlaying)
{
    player->resume(); // nothing to play yet
    EXPECT_FALSE(fake.inhibitor->held);
    player->play(channel("p1"));
    EXPECT_TRUE(fake.inhibitor->held) << "held from the choice on, while the stream is found";
    // Completes the lookup, so the pause that follows meets a stream that has been found.
    fake.tasks->runAll();
    player->pause();
    EXPECT_FALSE(fake.inhibitor->held);
    player->resume();
    EXPECT_TRUE(fake.inhibitor->held);

    // Takes effect at once, in the middle of playing; switching it on again below takes hold just
    // as directly.
    player->setKeepAwake(false);
    EXPECT_FALSE(fake.inhibitor->held);
    EXPECT_EQ(*fake.settings->value("keepAwake")->flag(), false);
    player->play(channel("p2"));
    EXPECT_FALSE(fake.inhibitor->held);
    player->setKeepAwake(true);
    EXPECT_TRUE(fake.inhibitor->held);
    // The full history: the second channel, chosen while the option is off, adds no entry, and no
    // state is sent twice in a row.
    EXPECT_EQ(fake.inhibitor->changes, (std::vector<bool>{true, false, true, false, true}));

    fake.settings->put("keepAwake", false);
    restart();
    EXPECT_FALSE(player->keepAwake());
}

TEST_F(Listening, LastChannelIsWrittenWhenAChannelIsChosenAndCapabilitiesFollowTheFirst)
{
    // A new controller announces once that the commands are off, as there is no channel to play.
    EXPECT_EQ(fake.nowPlaying->commandsEnabled, (std::vector<bool>{false}));
    EXPECT_EQ(fake.remoteCommands->invoke(RC::Play), CommandStatus::CommandFailed);
    EXPECT_EQ(fake.settings->value("lastChannel"), nullptr);

    player->play(channel("p2"));
    // Written at the choice itself; the stream lookup has not run yet.
    EXPECT_EQ(*fake.settings->value("lastChannel")->text(), "p2");
    EXPECT_EQ(fake.nowPlaying->commandsEnabled, (std::vector<bool>{false, true}));
    player->play(channel("p4fyn"));
    EXPECT_EQ(*fake.settings->value("lastChannel")->text(), "p4fyn");
    const std::size_t writes = fake.settings->valueWrites.size();
    fake.remoteCommands->invoke(RC::Play); // restarts the same channel
    EXPECT_EQ(fake.settings->valueWrites.size(), writes);
    // Choosing a second channel does not announce the commands again.
    EXPECT_EQ(fake.nowPlaying->commandsEnabled.size(), 2u);
}

} // namespace
} // namespace wavlet
