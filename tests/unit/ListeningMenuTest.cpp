// SPDX-License-Identifier: GPL-3.0-or-later
// The Volume, Sleep timer and Options submenus, and playing the last channel at start.

#include "ShellFixture.h"

namespace wavlet
{
namespace
{

using namespace std::chrono_literals;

// Works the launched shell through menu choices, raw tags, scroll notches and a scheduler that
// moves only when told to, and then compares the player, the settings and the menu's titles and
// checks. SetUp() translates just the keys whose titles carry numbers or change with the state;
// other keys show up in brackets. Stream lookups wait in the fake task queue until runAll(), so a
// test that needs sound has to run it after choosing a channel.
class ListeningMenu : public ShellFixture
{
  protected:
    void SetUp() override
    {
        fake.localizer->table = {{"volume", "Volume"},
                                 {"volume_percent", "Volume: %1 %"},
                                 {"sleep_timer", "Sleep Timer"},
                                 {"sleep_timer_left", "Sleep Timer: %1 min left"},
                                 {"sleep_timer_minutes", "%1 Minutes"},
                                 {"sleep_timer_off", "Off"}};
    }
    // Found by position because the title changes with the volume; a new menu item above it shifts
    // this index and the next one. at() throws if the menu is shorter.
    const MenuItem& volumeItem() { return menu().items.at(9); }
    const MenuItem& sleepItem() { return menu().items.at(10); }
    std::vector<std::string> checked(const MenuItem& top)
    {
        std::vector<std::string> titles;
        for (const MenuItem& item : top.submenu->items)
            if (item.state == kStateOn)
                titles.push_back(item.title);
        return titles;
    }
};

TEST_F(ListeningMenu, VolumeCheckFollowsTheStepAndTheTitleShowsAValueBetweenSteps)
{
    launch();
    choose(find(menu(), "50 %"));
    EXPECT_DOUBLE_EQ(player().volume(), 0.5);
    EXPECT_EQ(volumeItem().title, "Volume");
    EXPECT_EQ(checked(volumeItem()), std::vector<std::string>{"50 %"});

    // Two notches of 5 % take 0.5 to 0.6. There is no step for 60 %, so the check goes away and
    // the title carries the value.
    statusItem().scroll(2);
    EXPECT_DOUBLE_EQ(player().volume(), 0.6);
    EXPECT_EQ(volumeItem().title, "Volume: 60 %");
    EXPECT_TRUE(checked(volumeItem()).empty());

    // Set on the player directly, not through the menu, and the title must follow all the same.
    player().setVolume(0.62);
    EXPECT_EQ(volumeItem().title, "Volume: 62 %");
    choose(find(menu(), "[volume_mute]"));
    EXPECT_DOUBLE_EQ(player().volume(), 0.0);
    EXPECT_EQ(checked(volumeItem()), std::vector<std::string>{"[volume_mute]"});

    // Values out of range are dropped, not clamped: clamping 101 or 1000 would leave the volume at
    // 1.0 instead of 0.0.
    for (std::int64_t tag : {-1, 101, 1000})
        send(MenuAction::SetVolume, tag);
    EXPECT_DOUBLE_EQ(player().volume(), 0.0);
}

TEST_F(ListeningMenu, SleepTimerTitleCountsDownAndOffOrAnotherDurationReplacesIt)
{
    launch();
    choose(channelItem("DR P1"));
    // Runs the queued lookup, so that the channel really plays and the last expectation means
    // something.
    fake.tasks->runAll();
    choose(find(menu(), "15 Minutes"));
    EXPECT_EQ(sleepItem().title, "Sleep Timer: 15 min left");
    EXPECT_EQ(checked(sleepItem()), std::vector<std::string>{"15 Minutes"});
    // 15 min less 61 s leaves 13:59, which is rounded up to 14.
    fake.scheduler->advance(61s);
    EXPECT_EQ(sleepItem().title, "Sleep Timer: 14 min left") << "rebuilt as the minutes pass";

    // The new duration replaces the rest of the old one; nothing is added up.
    choose(find(menu(), "90 Minutes"));
    EXPECT_EQ(sleepItem().title, "Sleep Timer: 90 min left");
    // 20 and 91 are positive but no durations the menu offers, so the tag is checked against the
    // offered ones.
    for (std::int64_t tag : {-15, 20, 91})
        send(MenuAction::SetSleepTimer, tag);
    EXPECT_EQ(player().sleepTimerMinutes(), 90);

    choose(find(menu(), "Off"));
    EXPECT_EQ(sleepItem().title, "Sleep Timer");
    EXPECT_EQ(checked(sleepItem()), std::vector<std::string>{"Off"});
    // Longer than both the 15 and the 90 minutes, so a timer left over from either would have
    // paused by now.
    fake.scheduler->advance(2h);
    EXPECT_TRUE(player().isPlaying());
}

TEST_F(ListeningMenu, OptionsAreToggledAndKept)
{
    launch();
    choose(find(menu(), "[play_last_channel_at_start]"));
    EXPECT_EQ(find(menu(), "[play_last_channel_at_start]").state, kStateOn);
    EXPECT_EQ(*fake.settings->value("playLastChannelAtStart")->flag(), true);
    // Unlike the option above, this one is on without a stored value, so the first choice switches
    // it off.
    choose(find(menu(), "[keep_awake]"));
    EXPECT_EQ(find(menu(), "[keep_awake]").state, kStateOff);
    EXPECT_EQ(*fake.settings->value("keepAwake")->flag(), false);
    choose(find(menu(), "[play_last_channel_at_start]"));
    EXPECT_EQ(*fake.settings->value("playLastChannelAtStart")->flag(), false);
}

TEST_F(ListeningMenu, StartPlaysTheLastChannelOnlyWhenAskedAndKnown)
{
    const struct
    {
        const char* name;
        // An empty SettingValue stands for a key that is not stored.
        SettingValue option;
        SettingValue last;
        const char* expected; // nullptr: nothing plays
    } cases[] = {
        {"on", true, "p2", "p2"},
        {"off", false, "p2", nullptr},
        {"never set", SettingValue(), "p2", nullptr},
        {"unknown channel", true, "p9", nullptr},
        {"no last channel", true, SettingValue(), nullptr},
        {"last channel not a text", true, 2, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one fixture, so without this "never set" would still find the option of
        // the case before.
        fake.settings->values.clear();
        // Drops the status item of the previous launch, so that the helpers read the menu of the
        // new one.
        fake.statusBar->items.clear();
        // Leaves the key out altogether instead of storing an empty value under it.
        if (!std::holds_alternative<std::monostate>(c.option.value))
            fake.settings->put("playLastChannelAtStart", c.option);
        if (!std::holds_alternative<std::monostate>(c.last.value))
            fake.settings->put("lastChannel", c.last);
        launch();
        const auto& current = player().currentChannel();
        if (c.expected) {
            // Fatal, because the next line dereferences the optional.
            ASSERT_TRUE(current);
            EXPECT_EQ(current->id, c.expected);
            EXPECT_EQ(channelItem("DR P2").state, kStateOn);
        } else {
            EXPECT_FALSE(current);
        }
    }
}

} // namespace
} // namespace wavlet
