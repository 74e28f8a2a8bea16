// SPDX-License-Identifier: GPL-3.0-or-later
#include "ShellFixture.h"

namespace wavlet
{
namespace
{

// Launches the whole app on fakes before each test, so whatever a test puts in the settings
// afterwards is seen only because bindings are read at the time of a press.
class HotkeyDispatch : public ShellFixture
{
  protected:
    void SetUp() override { launch(); }
    void press(int slot) { fake.hotkeys->press(slot); }
    // No channel reads as an empty text, which lets a test compare directly without checking
    // first.
    std::string current() { return player().currentChannel() ? std::string(player().currentChannel()->id) : ""; }
};

TEST_F(HotkeyDispatch, UnboundSlotsAndUnknownChannelsDoNothing)
{
    fake.settings->putTexts("hotkeyChannels", {"p1", "p2", "p3", "", "nonexistent"});
    const std::size_t menus = menusSet();
    // Slot 3 is empty, 4 names no known channel, and 5, 9 and -1 lie outside the stored list.
    for (int slot : {3, 4, 5, 9, -1}) {
        SCOPED_TRACE(slot);
        press(slot);
    }
    EXPECT_EQ(current(), "");
    EXPECT_EQ(menusSet(), menus);
    EXPECT_TRUE(fake.nowPlaying->events.empty());
    EXPECT_EQ(fake.tasks->started, 0);
}

TEST_F(HotkeyDispatch, RebindingChangesWhatTheNextPressPlays)
{
    // The item's label holds the default binding of the first slot, so this also relies on the
    // defaults having been set at launch.
    choose(find(*find(*find(menu(), "[keyboard_shortcuts]").submenu, kOption + "1: DR P1").submenu, "DR P6"));
    EXPECT_EQ(fake.hotkeys->pressAlt(1), 0);
    EXPECT_EQ(current(), "p6");
}

TEST_F(HotkeyDispatch, APressAfterTheMenuControllerIsGoneDoesNothing)
{
    // Taken before the delegate goes, so the player can still be asked afterwards.
    const auto audio = delegate->audioPlayer();
    delegate.reset(); // the service holds the hotkey manager weakly, the manager the controller
    fake.hotkeys->pressAlt(1);
    EXPECT_FALSE(audio->currentChannel());
}

class TakenHotkey : public ShellFixture
{
};

TEST_F(TakenHotkey, StaysWithItsHolderWhileTheMenuAndTheOtherKeysWorkAsBefore)
{
    // Rendered from a second app on a platform where no key is taken.
    std::string reference;
    {
        fakes::FakePlatform free;
        auto d = std::make_shared<AppDelegate>(free.platform());
        d->applicationDidFinishLaunching();
        reference = render(*free.statusBar->items.at(0)->menu());
    }
    // Must come before launch, which is when the keys are bound.
    fake.hotkeys->takenKeys = {3};
    launch();
    EXPECT_EQ(render(menu()), reference) << "the menu still shows the binding of the third slot";
    EXPECT_FALSE(fake.hotkeys->pressAlt(3)) << "the holder keeps Alt+3";
    EXPECT_FALSE(player().currentChannel());
    EXPECT_EQ(fake.hotkeys->pressAlt(1), 0);
    ASSERT_TRUE(player().currentChannel());
    EXPECT_EQ(player().currentChannel()->id, "p1");
}

} // namespace
} // namespace wavlet
