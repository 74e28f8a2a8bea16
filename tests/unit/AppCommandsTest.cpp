// SPDX-License-Identifier: GPL-3.0-or-later
#include "ShellFixture.h"

namespace wavlet
{
namespace
{

// Exercises the application-level menu entries: the login item, the update check and the fixed
// tail of the menu. Each test launches the application on fakes, finds an entry by title in the
// current menu and chooses it, then compares the calls the fakes recorded and the menu that
// followed. The menu is rebuilt as a whole after a change, so items are looked up again before
// each check.
class AppCommands : public ShellFixture
{
  protected:
    // Searches the menu at each call, so a check made after a rebuild does not read an item found
    // before it.
    const MenuItem& launchItem() { return find(menu(), "[launch_at_login]"); }
};

TEST_F(AppCommands, LaunchAtLoginIsCheckedOnlyWhenEnabled)
{
    const struct
    {
        LoginItemStatus status;
        int state;
    } cases[] = {
        {LoginItemStatus::Enabled, kStateOn},
        {LoginItemStatus::NotRegistered, kStateOff},
        {LoginItemStatus::RequiresApproval, kStateOff},
        {LoginItemStatus::NotFound, kStateOff},
    };
    launch();
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.status));
        // A change made outside the application shows at the next rebuild.
        fake.loginItem->currentStatus = c.status;
        // Pausing with nothing playing still counts as a state change, and that makes the menu
        // rebuild with the new status.
        player().pause();
        EXPECT_EQ(launchItem().state, c.state);
    }
}

TEST_F(AppCommands, ToggleLaunchAtLogin)
{
    const struct
    {
        const char* name;
        LoginItemStatus before;
        bool succeeds;
        std::string call;
        int stateAfter;
    } cases[] = {
        {"enabled: unregisters", LoginItemStatus::Enabled, true, "unregister", kStateOff},
        {"not registered: registers", LoginItemStatus::NotRegistered, true, "register", kStateOn},
        {"awaiting approval: registers again", LoginItemStatus::RequiresApproval, true, "register", kStateOn},
        {"registration refused: silent, still off", LoginItemStatus::NotRegistered, false, "register", kStateOff},
        {"unregistration refused: still on", LoginItemStatus::Enabled, false, "unregister", kStateOn},
    };
    launch();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake.loginItem->currentStatus = c.before;
        // One value sets both outcomes, since a row takes just one of the two paths.
        fake.loginItem->registerSucceeds = fake.loginItem->unregisterSucceeds = c.succeeds;
        fake.loginItem->calls.clear();
        // Shows the row's starting status in the menu. It has to come before the count below is
        // taken, or its own rebuild would be counted too.
        player().pause();
        const std::size_t menus = menusSet();

        choose(launchItem());
        EXPECT_EQ(fake.loginItem->calls, std::vector<std::string>{c.call});
        EXPECT_EQ(menusSet(), menus + 1) << "rebuilt in every case";
        EXPECT_EQ(launchItem().state, c.stateAfter);
    }
}

TEST_F(AppCommands, CheckForUpdatesGoesToTheUpdaterWithTheItemAsSender)
{
    launch();
    choose(find(menu(), "[check_for_updates]"));
    const auto& updater = *fake.updaters->made.at(0);
    EXPECT_EQ(updater.checks(), 1);
    EXPECT_EQ(updater.senderTitles, std::vector<std::string>{"[check_for_updates]"});
    EXPECT_EQ(fake.updaters->made.size(), 1u) << "one updater for the controller's life";
}

TEST_F(AppCommands, TheMenuAlwaysEndsWithUpdatesOptionsSeparatorAndQuit)
{
    launch();
    const auto expectTail = [this] {
        const auto& items = menu().items;
        // Guards the subtractions below: with fewer than four items the unsigned index would wrap
        // round. A failed ASSERT returns from this lambda only, so the test itself goes on.
        ASSERT_GE(items.size(), 4u);
        const MenuItem& updates = items[items.size() - 4];
        EXPECT_EQ(items[items.size() - 3].title, "[options]");
        const MenuItem& separator = items[items.size() - 2];
        const MenuItem& quit = items[items.size() - 1];
        EXPECT_EQ(updates.action, MenuAction::CheckForUpdates);
        EXPECT_TRUE(separator.isSeparator);
        EXPECT_EQ(quit.action, MenuAction::Terminate);
        EXPECT_EQ(quit.keyEquivalent, "q");
        EXPECT_TRUE(quit.target.expired()) << "the application object gets it";
        for (const MenuItem* item : {&updates, &quit})
            EXPECT_EQ(item->tag, 0);
    };
    expectTail();
    send(MenuAction::ChannelSelected, 3);
    expectTail();
    send(MenuAction::AssignHotkey, 300004);
    expectTail();
    choose(find(menu(), "[launch_at_login]"));
    expectTail();
}

} // namespace
} // namespace wavlet
