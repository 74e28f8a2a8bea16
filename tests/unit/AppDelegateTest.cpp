// SPDX-License-Identifier: GPL-3.0-or-later
#include "ShellFixture.h"

namespace wavlet
{
namespace
{

class Startup : public ShellFixture
{
};

TEST_F(Startup, MakingTheDelegateMakesOnlyTheIdlePlayer)
{
    delegate = std::make_shared<AppDelegate>(fake.platform());
    ASSERT_TRUE(delegate->audioPlayer());
    EXPECT_FALSE(delegate->audioPlayer()->currentChannel());
    EXPECT_EQ(fake.remoteCommands->registrations.size(), 8u) << "the player's construction ends with them";
    EXPECT_FALSE(delegate->statusItem());
    EXPECT_FALSE(delegate->menuManager());
    EXPECT_TRUE(fake.statusBar->items.empty());
    EXPECT_FALSE(fake.hotkeys->listening());
    EXPECT_TRUE(fake.hotkeys->bound.empty());
    EXPECT_TRUE(fake.updaters->made.empty());
    EXPECT_TRUE(fake.notifications->requests.empty());
}

// What a desktop finds once launch has finished: one status item, idle and with no title,
// its menu with every channel and the default hotkeys, and every way in to the player working.
TEST_F(Startup, AfterLaunchTheMenuIsThereAndEveryWayInActs)
{
    launch();
    EXPECT_EQ(fake.statusBar->lengths, std::vector<double>{-1.0});
    EXPECT_EQ(delegate->statusItem(), fake.statusBar->items.at(0));
    ASSERT_FALSE(button().conditions.empty());
    EXPECT_EQ(button().conditions.back(), PlaybackCondition::Idle);
    EXPECT_EQ(button().titles.back(), "");
    EXPECT_EQ(fake.notifications->requests, std::vector<unsigned>{4u}) << "alerts, asked once";
    EXPECT_TRUE(fake.nowPlaying->events.empty()) << "nothing plays before a choice";

    // The first menu already has the channels and shows the seeded bindings.
    EXPECT_EQ(channelItems().size(), 24u);
    EXPECT_EQ(slotItem(0).title, kOption + "1: DR P1");
    EXPECT_EQ(slotItem(2).title, kOption + "3: DR P3");
    EXPECT_EQ(channelItem("DR P2").keyEquivalent, "2");
    EXPECT_EQ(storedBindings(), (std::vector<std::string>{"p1", "p2", "p3", "", ""}));

    // The update check in that first menu reaches the updater.
    choose(find(menu(), "[check_for_updates]"));
    ASSERT_EQ(fake.updaters->made.size(), 1u);
    EXPECT_EQ(fake.updaters->made[0]->checks(), 1);

    // A hotkey plays its channel, and the menu follows the player.
    EXPECT_EQ(fake.hotkeys->pressAlt(3), 2);
    fake.tasks->runAll();
    EXPECT_EQ(channelItem("DR P3").state, kStateOn);
    EXPECT_EQ(fake.nowPlaying->lastState(), PlaybackState::Playing);

    // The desktop's media keys reach the same player, and the menu follows again.
    const std::size_t menus = menusSet();
    EXPECT_EQ(fake.remoteCommands->invoke(RemoteCommand::TogglePlayPause), CommandStatus::Success);
    EXPECT_FALSE(player().isPlaying());
    EXPECT_EQ(fake.nowPlaying->lastState(), PlaybackState::Paused);
    EXPECT_GT(menusSet(), menus);
}

TEST_F(Startup, TheNotificationAnswerChangesNothing)
{
    std::string reference;
    {
        fakes::FakePlatform quiet;
        quiet.notifications->answerAtOnce = false;
        auto d = std::make_shared<AppDelegate>(quiet.platform());
        d->applicationDidFinishLaunching();
        reference = render(*quiet.statusBar->items.at(0)->menu());
    }
    const struct
    {
        const char* name;
        bool grant;
        std::optional<std::string> error;
    } cases[] = {
        {"granted", true, std::nullopt},
        {"refused", false, std::nullopt},
        {"failed", false, std::string("not allowed")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fakes::FakePlatform platform;
        platform.notifications->grant = c.grant;
        platform.notifications->error = c.error;
        auto d = std::make_shared<AppDelegate>(platform.platform());
        d->applicationDidFinishLaunching();
        EXPECT_EQ(platform.statusBar->items.at(0)->menus.size(), 1u);
        EXPECT_EQ(render(*platform.statusBar->items.at(0)->menu()), reference);
        EXPECT_TRUE(platform.nowPlaying->events.empty());
        EXPECT_EQ(platform.tasks->started, 0);
    }
}

TEST_F(Startup, RunApplicationInstallsTheDelegateRunsTheLoopAndReturnsZero)
{
    bool launchedBeforeLoopEnded = false;
    fake.app->whileRunning = [&] { launchedBeforeLoopEnded = !fake.statusBar->items.empty(); };
    EXPECT_EQ(runApplication(fake.platform()), 0);
    EXPECT_EQ(fake.app->delegatesSet, 1);
    EXPECT_EQ(fake.app->runs, 1);
    EXPECT_TRUE(launchedBeforeLoopEnded);
    EXPECT_NE(dynamic_cast<AppDelegate*>(fake.app->delegate.get()), nullptr);
}

} // namespace
} // namespace wavlet
