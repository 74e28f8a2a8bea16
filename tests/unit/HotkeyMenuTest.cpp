// SPDX-License-Identifier: GPL-3.0-or-later
#include "ShellFixture.h"

namespace wavlet
{
namespace
{

using Texts = std::vector<std::string>;

// Drives the launched shell's menu over fakes: a test may put settings in first, calls launch(),
// then chooses items or sends raw tags and reads back the rebuilt menu, the stored bindings and
// what the hotkey service heard. The helpers boil the menu down to lists of texts, so that one
// comparison covers a whole state, including entries that should not be there. Slots count from 0
// in the helpers and from 1 in titles and keys, so slot 4 is the one shown as 5. A derived fixture
// adds the switch in the options submenu.
class HotkeyMenu : public ShellFixture
{
  protected:
    // Channel items that carry a key equivalent, as "name=digit".
    Texts keyedChannels()
    {
        // Follows the order of the channel items, not of the slots: with DR P2 in slot 0 and DR P3
        // in slot 2 the result is "DR P2=1", "DR P3=3".
        Texts result;
        for (const MenuItem& item : channelItems())
            if (!item.keyEquivalent.empty()) {
                // Checked here so that the tests comparing digits also cover the modifier. It has
                // to be an EXPECT, because ASSERT macros need a function that returns void.
                EXPECT_EQ(item.keyEquivalentModifierMask, kModifierOption) << item.title;
                result.push_back(item.title + "=" + item.keyEquivalent);
            }
        return result;
    }
    Texts slotTitles()
    {
        Texts result;
        for (const MenuItem& item : slotMenu().items)
            result.push_back(item.title);
        return result;
    }
    // Titles of the items that are on in the slot's submenu.
    Texts checkedIn(int slot)
    {
        // A list rather than a single title, so that no check, one check and two checks can be
        // told apart.
        Texts result;
        for (const MenuItem& item : assignMenu(slot).items)
            if (item.state == kStateOn)
                result.push_back(item.title);
        return result;
    }
    // Looked up anew for each choice, since a choice sets a new menu.
    const MenuItem& assignItem(int slot, const std::string& title) { return find(assignMenu(slot), title); }
};

TEST_F(HotkeyMenu, FirstStartShowsTheDefaultBindings)
{
    launch();
    // Texts in brackets are localizer keys that the fake has no translation for.
    EXPECT_EQ(slotTitles(), (Texts{kOption + "1: DR P1", kOption + "2: DR P2", kOption + "3: DR P3",
                                   kOption + "4: [hotkey_none]", kOption + "5: [hotkey_none]"}));
    EXPECT_EQ(keyedChannels(), (Texts{"DR P1=1", "DR P2=2", "DR P3=3"}));
}

TEST_F(HotkeyMenu, AssignmentTagsRunFromZeroTo400024)
{
    launch();
    // A tag is slot * 100000 plus the item's position in the submenu, so the 25 items of slot 4
    // run from 400000 to 400024.
    EXPECT_EQ(assignMenu(0).items.front().tag, 0);
    EXPECT_EQ(assignMenu(4).items.front().tag, 400000);
    EXPECT_EQ(assignMenu(4).items.back().tag, 400024);
    // The bytes C3 98 are Ø in UTF-8; the following "s" is no hex digit, so the escape ends there.
    EXPECT_EQ(assignMenu(4).items.back().title, "DR P5 \xC3\x98stjylland");
    for (const MenuItem& item : slotMenu().items) {
        EXPECT_TRUE(item.keyEquivalent.empty());
        for (const MenuItem& inner : item.submenu->items)
            EXPECT_TRUE(inner.keyEquivalent.empty()) << "no item of the section has a key equivalent";
    }
}

TEST_F(HotkeyMenu, ChoosingAChannelForASlotBindsItAndShowsItAtOnce)
{
    launch();
    // Counted after launch(), so that the difference is the menus set by this one choice.
    const std::size_t menus = menusSet();
    choose(assignItem(4, "DR P4 Fyn"));
    // The stored list is positional: a free slot keeps its place as an empty text, here the
    // fourth.
    EXPECT_EQ(storedBindings(), (Texts{"p1", "p2", "p3", "", "p4fyn"}));
    EXPECT_EQ(menusSet(), menus + 1);
    EXPECT_EQ(slotItem(4).title, kOption + "5: DR P4 Fyn");
    EXPECT_EQ(checkedIn(4), Texts{"DR P4 Fyn"});
    EXPECT_EQ(channelItem("DR P4 Fyn").keyEquivalent, "5");
    EXPECT_EQ(channelItem("DR P4 Fyn").keyEquivalentModifierMask, kModifierOption);
}

TEST_F(HotkeyMenu, AChannelBoundTwiceShowsTheLowerDigit)
{
    launch();
    // DR P2 now sits in slots 1 and 3, and the lower one gives the digit 2.
    choose(assignItem(3, "DR P2"));
    EXPECT_EQ(storedBindings(), (Texts{"p1", "p2", "p3", "p2", ""}));
    EXPECT_EQ(channelItem("DR P2").keyEquivalent, "2");
    // This overwrites DR P1's only binding, so DR P1 drops out of the keyed items, while DR P2 is
    // now in slots 0, 1 and 3 and moves to digit 1.
    choose(assignItem(0, "DR P2"));
    EXPECT_EQ(keyedChannels(), (Texts{"DR P2=1", "DR P3=3"}));
    EXPECT_EQ(slotItem(3).title, kOption + "4: DR P2");
}

TEST_F(HotkeyMenu, ChoosingTheItemThatIsOnStoresItAgain)
{
    launch();
    const std::size_t writes = fake.settings->writes.size();
    const std::size_t menus = menusSet();
    // DR P2 is already the default of slot 1, so the bindings stay equal and only the counts show
    // that the choice was carried out.
    choose(assignItem(1, "DR P2"));
    EXPECT_EQ(fake.settings->writes.size(), writes + 1);
    EXPECT_EQ(menusSet(), menus + 1);
    EXPECT_EQ(checkedIn(1), Texts{"DR P2"}) << "it does not unbind";
}

TEST_F(HotkeyMenu, TheClearItemUnbindsTheSlot)
{
    launch();
    choose(assignItem(0, "[hotkey_none]"));
    EXPECT_EQ(storedBindings(), (Texts{"", "p2", "p3", "", ""}));
    EXPECT_EQ(slotItem(0).title, kOption + "1: [hotkey_none]");
    EXPECT_EQ(checkedIn(0), Texts{"[hotkey_none]"});
    EXPECT_EQ(keyedChannels(), (Texts{"DR P2=2", "DR P3=3"}));

    // The channel keeps its key equivalent while another slot holds it.
    choose(assignItem(4, "DR P3"));
    // DR P3 is in slots 2 and 4 at this point; with slot 2 cleared its digit becomes 5.
    choose(assignItem(2, "[hotkey_none]"));
    EXPECT_EQ(keyedChannels(), (Texts{"DR P2=2", "DR P3=5"}));
}

TEST_F(HotkeyMenu, AnIdentifierNamingNoChannelShowsAsNoneWithNothingChecked)
{
    // Must be stored before launch(). One filled entry is enough to keep the defaults out of the
    // empty ones, which is why only DR P1 has a key below.
    fake.settings->putTexts("hotkeyChannels", {"p1", "", "", "", "nonexistent"});
    launch();
    EXPECT_EQ(slotItem(4).title, kOption + "5: [hotkey_none]");
    EXPECT_TRUE(checkedIn(4).empty()) << "neither a channel nor the clear item";
    EXPECT_EQ(keyedChannels(), Texts{"DR P1=1"});
    // The slot can still be bound, and the new identifier replaces the unknown one.
    choose(assignItem(4, "DR P6"));
    EXPECT_EQ(storedBindings(), (Texts{"p1", "", "", "", "p6"}));
}

TEST_F(HotkeyMenu, AMatchPastTheFifthEntryGivesItsPositionAsKey)
{
    fake.settings->putTexts("hotkeyChannels", {"", "", "", "", "", "p8"});
    launch();
    EXPECT_EQ(storedBindings(), (Texts{"", "", "", "", "", "p8"})) << "a binding past the fifth blocks the defaults";
    // The digit is the position plus one, so index 5 gives 6, although the menu offers just five
    // slots.
    EXPECT_EQ(keyedChannels(), Texts{"DR P8=6"});
    EXPECT_EQ(slotTitles().size(), 5u);
}

TEST_F(HotkeyMenu, TagsNamingNoChannelStoreNothing)
{
    launch();
    const auto bindings = storedBindings();
    const std::size_t menus = menusSet();
    // 25 is one past the last item of slot 0 and 100025 the same for slot 1. The negative tags
    // catch arithmetic that would turn them into a slot or an item.
    for (std::int64_t tag : {std::int64_t(-1), std::int64_t(25), std::int64_t(100025), std::int64_t(-99999)}) {
        SCOPED_TRACE(tag);
        send(MenuAction::AssignHotkey, tag);
    }
    EXPECT_EQ(storedBindings(), bindings);
    EXPECT_EQ(menusSet(), menus);
}

TEST_F(HotkeyMenu, ASlotPartPastTheIntRangeNeverWrapsOntoARealSlot)
{
    launch();
    // The bindings before sending; neither tag below may change them.
    const auto bindings = storedBindings();
    // 2^32 * 100000 + 6: the slot part would wrap to 0 if narrowed, binding P8 to Alt+1.
    send(MenuAction::AssignHotkey, (std::int64_t(1) << 32) * 100000 + 5);
    // Slot part 5, item 1: the first slot past the last one, with an item number that does exist.
    send(MenuAction::AssignHotkey, 500001);
    EXPECT_EQ(storedBindings(), bindings);
}

class DesktopShortcutsOption : public HotkeyMenu
{
  protected:
    // Gives a pointer because a missing item is an expected result here. It searches the current
    // menu at each call, so call it again after a choice instead of keeping the pointer.
    const MenuItem* option()
    {
        for (const MenuItem& item : find(menu(), "[options]").submenu->items)
            if (item.title == "[hotkeys_in_desktop_settings]")
                return &item;
        return nullptr;
    }
};

TEST_F(DesktopShortcutsOption, IsNotOfferedWhereTheKeysAreNotInTheDesktopsList)
{
    launch();
    EXPECT_EQ(option(), nullptr) << "X grabs and portals have nothing to switch off";
}

TEST_F(DesktopShortcutsOption, SwitchesTheServiceAndTheServiceHearsTheChannels)
{
    // Set before launch(), as the first menu must already offer the option.
    fake.hotkeys->keepsShortcuts = true;
    launch();
    // Fatal on purpose: the next lines dereference the pointer.
    ASSERT_NE(option(), nullptr);
    EXPECT_EQ(option()->state, kStateOn);
    ASSERT_FALSE(fake.hotkeys->channelNames.empty());
    // The service gets titles rather than identifiers, one per slot, with an empty text for a free
    // slot.
    EXPECT_EQ(fake.hotkeys->channelNames.back(), (Texts{"DR P1", "DR P2", "DR P3", "", ""}));

    choose(*option());
    EXPECT_EQ(option()->state, kStateOff);
    EXPECT_EQ(fake.hotkeys->shortcutsEnabled.back(), false);
    choose(*option());
    EXPECT_EQ(option()->state, kStateOn);
    EXPECT_EQ(fake.hotkeys->shortcutsEnabled.back(), true);

    // A changed binding is passed on without a restart, and only the entry of slot 1 differs.
    choose(assignItem(1, "DR P6"));
    EXPECT_EQ(fake.hotkeys->channelNames.back(), (Texts{"DR P1", "DR P6", "DR P3", "", ""}));
}

} // namespace
} // namespace wavlet
