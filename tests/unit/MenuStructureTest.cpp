// SPDX-License-Identifier: GPL-3.0-or-later
#include "ShellFixture.h"

namespace wavlet
{
namespace
{

// Compares the status menu of the launched app, item by item, with tables of expected rows.
// ShellFixture starts the app on fakes; find(), slotMenu() and assignMenu() pick out submenus, and
// expectItems() checks one level of a menu against a list of Expected rows. A row gives the number
// of items in a submenu, whose content is then checked by a separate call. Target names the object
// that must receive an item's action, since its address is known only once the app runs. Titles in
// brackets are text keys, which the fake localizer returns when its table has no entry.
enum class Target
{
    None,
    Manager,
    Updater,
};

// One expected menu item. The defaults describe a plain item without action, target, tick or
// shortcut, so a row spells out no more than what differs.
struct Expected
{
    // Not explicit on purpose: the tables rely on braced rows such as {"---"} turning into an
    // Expected. To reach submenuItems, the last parameter, a row has to fill in all those before
    // it.
    Expected(std::string title, MenuAction action = MenuAction::None, Target target = Target::None,
             std::int64_t tag = 0, int state = kStateOff, std::string key = "", std::uint64_t mask = kModifierCommand,
             std::size_t submenuItems = 0)
        : title(std::move(title)), action(action), target(target), tag(tag), state(state), key(std::move(key)),
          mask(mask), submenuItems(submenuItems)
    {
    }

    std::string title; // "---" for a separator
    MenuAction action;
    Target target;
    std::int64_t tag;
    int state;
    std::string key;
    // Compared only when key is set, so the 0 in the submenu rows has no effect.
    std::uint64_t mask;
    // Counts the direct items, separators included. 0 also stands for an item with no submenu at
    // all.
    std::size_t submenuItems;
};

class MenuStructure : public ShellFixture
{
  protected:
    // Order and number of items must match exactly. ASSERT_EQ returns from this helper alone, not
    // from the test, so a caller goes on to its next check after a mismatch in size.
    void expectItems(const Menu& actual, const std::vector<Expected>& expected)
    {
        // Has to stop here: the loop below indexes actual.items by the length of the expected
        // list.
        ASSERT_EQ(actual.items.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            const MenuItem& item = actual.items[i];
            const Expected& e = expected[i];
            SCOPED_TRACE("item " + std::to_string(i) + " " + e.title);
            // For a separator the flag is all that counts; its other fields are left unchecked.
            if (e.title == "---") {
                EXPECT_TRUE(item.isSeparator);
                continue;
            }
            EXPECT_FALSE(item.isSeparator);
            EXPECT_EQ(item.title, e.title);
            EXPECT_EQ(item.action, e.action);
            // Items hold their target weakly. The lock gives a null pointer for an item without
            // one and keeps the object alive while its address is compared.
            const auto target = item.target.lock();
            switch (e.target) {
            case Target::None:
                EXPECT_EQ(target, nullptr);
                break;
            case Target::Manager:
                // Cast to MenuTarget first, so that both sides are addresses of the same base; in
                // a class with several bases that part may lie at an offset.
                EXPECT_EQ(target.get(), static_cast<MenuTarget*>(&manager()));
                break;
            case Target::Updater:
                // The first updater the app made. at() throws if none was made, where [] would
                // read past the end.
                EXPECT_EQ(target.get(), static_cast<MenuTarget*>(fake.updaters->made.at(0).get()));
                break;
            }
            EXPECT_EQ(item.tag, e.tag);
            EXPECT_EQ(item.state, e.state);
            EXPECT_EQ(item.keyEquivalent, e.key);
            // Without a key the modifiers mean nothing, so a channel without a shortcut may carry
            // any mask.
            if (!e.key.empty()) {
                EXPECT_EQ(item.keyEquivalentModifierMask, e.mask);
            }
            EXPECT_EQ(item.submenu ? item.submenu->items.size() : 0u, e.submenuItems);
        }
    }

    // A row for a channel in the main menu or a regional submenu. The tag is the channel's index
    // in the catalogue, which is how the manager tells which one was chosen. Shortcuts use Option,
    // unlike the Command default of Expected.
    static Expected channel(const char* name, std::int64_t tag, std::string key = "")
    {
        return Expected(name, MenuAction::ChannelSelected, Target::Manager, tag, kStateOff, std::move(key),
                        kModifierOption);
    }
};

TEST_F(MenuStructure, FirstMenuAfterStart)
{
    launch();
    // Nothing plays yet, so the channels come first and none is ticked. Tags 0 to 4 go to the five
    // national channels; the counts 10 and 9 are the regional channels that take the tags from 5
    // up.
    expectItems(menu(), {
                            channel("DR P1", 0, "1"),
                            channel("DR P2", 1, "2"),
                            channel("DR P3", 2, "3"),
                            {"---"},
                            channel("DR P6", 3),
                            channel("DR P8", 4),
                            {"[p4_regional]", MenuAction::None, Target::None, 0, kStateOff, "", 0, 10},
                            {"[p5_regional]", MenuAction::None, Target::None, 0, kStateOff, "", 0, 9},
                            {"---"},
                            {"[volume]", MenuAction::None, Target::None, 0, kStateOff, "", 0, 5},
                            {"[sleep_timer]", MenuAction::None, Target::None, 0, kStateOff, "", 0, 6},
                            {"---"},
                            {"[launch_at_login]", MenuAction::ToggleLaunchAtLogin, Target::Manager},
                            {"[keyboard_shortcuts]", MenuAction::None, Target::None, 0, kStateOff, "", 0, 5},
                            {"[check_for_updates]", MenuAction::CheckForUpdates, Target::Updater},
                            {"[options]", MenuAction::None, Target::None, 0, kStateOff, "", 0, 2},
                            {"---"},
                            // No modifier mask of its own: the desktop's default modifier applies.
                            {"[quit]", MenuAction::Terminate, Target::None, 0, kStateOff, "q", kModifierCommand},
                        });
}

TEST_F(MenuStructure, RegionalSubmenusHoldTheirChannelsWithCatalogueTags)
{
    launch();
    // Tags run on from the main menu: 5 to 14 here, then 15 to 23 for P5. The name with \xB8 is
    // split into two literals because a hex escape takes in as many hex digits as follow, and the
    // "be" of "benhavn" would be read as part of it. After \xA6 and \x98 comes a letter that is no
    // hex digit, so those names need no split.
    expectItems(*find(menu(), "[p4_regional]").submenu, {
                                                            channel("DR P4 K\xC3\xB8"
                                                                    "benhavn",
                                                                    5),
                                                            channel("DR P4 Sj\xC3\xA6lland", 6),
                                                            channel("DR P4 Bornholm", 7),
                                                            channel("DR P4 Fyn", 8),
                                                            channel("DR P4 Midtvest", 9),
                                                            channel("DR P4 Nordjylland", 10),
                                                            channel("DR P4 Syd", 11),
                                                            channel("DR P4 Trekanten", 12),
                                                            channel("DR P4 \xC3\x98stjylland", 13),
                                                            channel("DR P4 Esbjerg", 14),
                                                        });
    expectItems(*find(menu(), "[p5_regional]").submenu, {
                                                            channel("DR P5 K\xC3\xB8"
                                                                    "benhavn",
                                                                    15),
                                                            channel("DR P5 Sj\xC3\xA6lland", 16),
                                                            channel("DR P5 Bornholm", 17),
                                                            channel("DR P5 Fyn", 18),
                                                            channel("DR P5 Midtvest", 19),
                                                            channel("DR P5 Nordjylland", 20),
                                                            channel("DR P5 Syd", 21),
                                                            channel("DR P5 Trekanten", 22),
                                                            channel("DR P5 \xC3\x98stjylland", 23),
                                                        });
}

// Five slots, of which the first start fills three with P1 to P3. Each slot's submenu has 26
// items: the entry for none, a separator and the 24 channels.
TEST_F(MenuStructure, KeyboardShortcutsSectionAfterFirstStart)
{
    launch();
    const char* titles[] = {"1: DR P1", "2: DR P2", "3: DR P3", "4: [hotkey_none]", "5: [hotkey_none]"};
    std::vector<Expected> slots;
    for (const char* title : titles)
        slots.push_back({kOption + title, MenuAction::None, Target::None, 0, kStateOff, "", 0, 26});
    expectItems(slotMenu(), slots);

    for (int slot = 0; slot < 5; ++slot) {
        SCOPED_TRACE("slot " + std::to_string(slot));
        // The tag packs slot and choice into one number: slot * 100000 is "none" for that slot,
        // and a channel adds its index plus 1. P2, index 1, in slot 1 is 100002; "none" in slot 4
        // is 400000. The plus 1 keeps the first channel apart from "none", and the step leaves
        // room for far more channels than there are.
        const std::int64_t base = slot * std::int64_t(100000);
        std::vector<Expected> items;
        // Ticked exactly in the two slots left empty, 3 and 4, so that each slot shows one tick.
        items.push_back({"[hotkey_none]", MenuAction::AssignHotkey, Target::Manager, base, slot >= 3 ? 1 : 0});
        items.push_back({"---"});
        for (std::size_t i = 0; i < DRChannel::allChannels.size(); ++i) {
            // On first start slot n holds catalogue entry n, so index and slot can be compared
            // directly. A channel bound to one slot must stay unticked in the others.
            const bool bound = int(i) == slot && slot < 3; // p1, p2, p3 in slots 0 to 2
            items.push_back({std::string(DRChannel::allChannels[i].name), MenuAction::AssignHotkey, Target::Manager,
                             base + std::int64_t(i) + 1, bound ? kStateOn : kStateOff});
        }
        expectItems(assignMenu(slot), items);
    }
}

TEST_F(MenuStructure, VolumeSleepTimerAndOptionsSubmenus)
{
    launch();
    const auto item = [](const char* title, MenuAction action, std::int64_t tag, int state) {
        return Expected(title, action, Target::Manager, tag, state);
    };
    // The tag is the volume in percent, with 0 for mute. A fresh start is at full volume.
    expectItems(*find(menu(), "[volume]").submenu, {
                                                       item("[volume_mute]", MenuAction::SetVolume, 0, kStateOff),
                                                       item("25 %", MenuAction::SetVolume, 25, kStateOff),
                                                       item("50 %", MenuAction::SetVolume, 50, kStateOff),
                                                       item("75 %", MenuAction::SetVolume, 75, kStateOff),
                                                       item("100 %", MenuAction::SetVolume, 100, kStateOn),
                                                   });
    // The tag is the number of minutes, 0 for off. The five timed rows share a title, because the
    // fake localizer returns the bare key with no number in it, so the tag alone tells them apart.
    expectItems(*find(menu(), "[sleep_timer]").submenu,
                {
                    item("[sleep_timer_off]", MenuAction::SetSleepTimer, 0, kStateOn),
                    item("[sleep_timer_minutes]", MenuAction::SetSleepTimer, 15, kStateOff),
                    item("[sleep_timer_minutes]", MenuAction::SetSleepTimer, 30, kStateOff),
                    item("[sleep_timer_minutes]", MenuAction::SetSleepTimer, 45, kStateOff),
                    item("[sleep_timer_minutes]", MenuAction::SetSleepTimer, 60, kStateOff),
                    item("[sleep_timer_minutes]", MenuAction::SetSleepTimer, 90, kStateOff),
                });
    // Both tags are 0: here the action says which option is meant. Keeping awake is on from the
    // start, playing the last channel is not.
    expectItems(*find(menu(), "[options]").submenu,
                {
                    item("[play_last_channel_at_start]", MenuAction::TogglePlayLastChannelAtStart, 0, kStateOff),
                    item("[keep_awake]", MenuAction::ToggleKeepAwake, 0, kStateOn),
                });
}

TEST_F(MenuStructure, EveryRebuildMakesANewMenuWithTheSameContent)
{
    launch();
    player().pause(); // each state change rebuilds
    player().pause();
    const auto& menus = statusItem().menus;
    // One menu from the launch and one for each pause, even though nothing was playing.
    ASSERT_EQ(menus.size(), 3u);
    // A new object each time, so a menu that is still held elsewhere is not changed under its
    // holder. render() then shows that the two differ in identity only.
    EXPECT_NE(menus[1], menus[2]);
    EXPECT_EQ(render(*menus[1]), render(*menus[2]));
    // The status item must hold the newest menu, not one of those replaced.
    EXPECT_EQ(statusItem().menu(), menus[2]);
}

} // namespace
} // namespace wavlet
