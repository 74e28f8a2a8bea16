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
    EXPECT_TRUE(fake.hotkeys->log.empty());
    EXPECT_TRUE(fake.updaters->made.empty());
    EXPECT_TRUE(fake.notifications->requests.empty());
}

TEST_F(Startup, LaunchBuildsEverythingInOrder)
{
    std::size_t registrationsAtUpdater = 0, menusAtUpdater = 99;
    fake.updaters->onMake = [&] {
        registrationsAtUpdater = fake.hotkeys->registrations.size();
        menusAtUpdater = fake.statusBar->items.at(0)->menus.size();
    };
    launch();

    EXPECT_EQ(fake.statusBar->lengths, std::vector<double>{-1.0});
    EXPECT_EQ(delegate->statusItem(), fake.statusBar->items.at(0));
    ASSERT_TRUE(delegate->menuManager());
    EXPECT_EQ(delegate->audioPlayer()->onStateChange ? 1 : 0, 1);
    EXPECT_EQ(registrationsAtUpdater, 5u) << "hotkeys are registered before the updater exists";
    EXPECT_EQ(menusAtUpdater, 0u) << "the updater exists before the first menu";
    EXPECT_EQ(fake.updaters->made.size(), 1u);
    EXPECT_EQ(menusSet(), 1u);
    // start(): the look, then the defaults, then the first menu (which draws the look again).
    EXPECT_EQ(button().log, (std::vector<std::string>{"image", "title", "image", "title"}));
    EXPECT_EQ(button().titles, (std::vector<std::string>{"", ""}));
    EXPECT_EQ(storedBindings(), (std::vector<std::string>{"p1", "p2", "p3", "", ""}));
    EXPECT_EQ(fake.notifications->requests, std::vector<unsigned>{4u});
    EXPECT_EQ(fake.nowPlaying->events.size(), 0u);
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
        hotkeyManagerInstance.reset();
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
        hotkeyManagerInstance.reset();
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
