// SPDX-License-Identifier: GPL-3.0-or-later
#include "hotkeys/HotkeyManager.h"

#include "fakes/FakeHotkeyService.h"
#include "fakes/FakeSettingsStore.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace wavlet
{
namespace
{

using fakes::FakeHotkeyService;
using fakes::FakeSettingsStore;
using Texts = std::vector<std::string>;

// Each test gets a new store and a new service. A manager is made by the test itself, mostly after
// the store is filled, and several managers can share one store to stand for successive runs.
class Hotkeys : public ::testing::Test
{
  protected:
    // Gives no name lookup, so the service is told the identifiers themselves in place of channel
    // names.
    std::shared_ptr<HotkeyManager> make() { return HotkeyManager::create(settings, service); }

    // Reads what the store holds now; nothing stored gives an empty list. The value must be an
    // array of texts: std::get throws on another type, and each element's text is dereferenced
    // unchecked. Use it after putTexts or after the manager has written.
    Texts storedTexts() const
    {
        Texts texts;
        const SettingValue* value = settings->value(kHotkeyChannelsKey);
        if (!value)
            return texts;
        for (const SettingValue& element : std::get<SettingValue::Array>(value->value))
            texts.push_back(*element.text());
        return texts;
    }
    // Reads one entry of the write log and not the present value, so steps that a later write
    // replaced can still be checked. An index past the log throws.
    Texts writtenTexts(std::size_t index) const
    {
        Texts texts;
        for (const SettingValue& element : settings->writes.at(index).second)
            texts.push_back(*element.text());
        return texts;
    }
    // What the five slots read as.
    std::vector<std::optional<std::string>> slots(HotkeyManager& manager)
    {
        // Asks for exactly kHotkeySlotCount slots, so entries past the fifth do not show up here.
        std::vector<std::optional<std::string>> result;
        for (int slot = 0; slot < kHotkeySlotCount; ++slot)
            result.push_back(manager.channelId(slot));
        return result;
    }

    std::shared_ptr<FakeSettingsStore> settings = std::make_shared<FakeSettingsStore>();
    std::shared_ptr<FakeHotkeyService> service = std::make_shared<FakeHotkeyService>();
};

// Five empty optionals, what slots() gives when no channel is bound.
const std::vector<std::optional<std::string>> kAllUnbound(5);

// Slots count from 0 while the digits count from 1, so Alt+1 reports 0 and Alt+5 reports 4.
TEST_F(Hotkeys, AltAndTheTopRowKeysOneToFivePressTheFiveSlots)
{
    std::vector<int> pressed;
    const auto manager = make();
    manager->onHotkeyPressed = [&](int slot) { pressed.push_back(slot); };
    // By the keys' places, not their characters; the key 6 and other modifiers are no hotkeys.
    for (int digit = 1; digit <= 6; ++digit)
        service->pressAlt(digit);
    // The modifiers must match exactly: Alt with Shift on the first key, or Control on the second,
    // would add a 0 or a 1 to the list if they were taken for hotkeys.
    service->pressKey(HotkeyKey{1, kAltModifier | kShiftModifier});
    service->pressKey(HotkeyKey{2, kControlModifier});
    EXPECT_EQ(pressed, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST_F(Hotkeys, KeysAreBoundWhateverTheStoreHolds)
{
    // The store says which channel a key plays, never whether the key is bound.
    settings->put(kHotkeyChannelsKey, SettingValue(5));
    settings->put(kDesktopShortcutsKey, SettingValue("yes"));
    // The manager is dropped at once; the fake's record of bound keys remains and is what the test
    // reads.
    make();
    EXPECT_EQ(service->bound.size(), 5u);
}

TEST_F(Hotkeys, ATakenKeyLeavesOnlyItsSlotSilent)
{
    // Names the digit, not the slot, and has to be set before make(), since creating the manager
    // binds the keys.
    service->takenKeys = {3};
    std::vector<int> pressed;
    const auto manager = make();
    manager->onHotkeyPressed = [&](int slot) { pressed.push_back(slot); };
    for (int digit = 1; digit <= 5; ++digit)
        service->pressAlt(digit);
    // Slot 2 is missing and the others keep their numbers; Alt+4 is still 3 and does not move up.
    EXPECT_EQ(pressed, (std::vector<int>{0, 1, 3, 4}));
}

// Creating the manager is enough for the service to reach it, while the callback can be set later.
// A press before that is lost and not kept for the callback.
TEST_F(Hotkeys, PressesReachTheCallbackWhileItIsSetAndTheManagerLives)
{
    std::vector<int> pressed;
    auto manager = make();
    service->press(1); // no callback set yet: nothing happens

    manager->onHotkeyPressed = [&](int slot) { pressed.push_back(slot); };
    service->press(3);
    service->press(7); // the slot range is not checked here
    EXPECT_EQ(pressed, (std::vector<int>{3, 7}));

    manager.reset(); // the service holds the manager weakly
    service->press(0);
    EXPECT_EQ(pressed.size(), 2u);
}

// Calls the handler directly, without the service, to show that the check for a missing callback
// is in the manager.
TEST_F(Hotkeys, HandleHotkeyCallsTheCallbackWhenSet)
{
    const auto manager = make();
    manager->handleHotkey(2); // nothing set: nothing happens
    int got = -1;
    manager->onHotkeyPressed = [&](int slot) { got = slot; };
    manager->handleHotkey(4);
    EXPECT_EQ(got, 4);
}

// One element that is not a text makes the whole array unusable, so {"p1", 3, "p2"} binds nothing,
// not even p1. An empty text is an unbound slot. Identifiers are not checked against the catalogue
// or changed in case, so "nonexistent" and "P2" come back as stored.
TEST_F(Hotkeys, StoredValuesReadAsBindings)
{
    using Slots = std::vector<std::optional<std::string>>;
    const struct
    {
        const char* name;
        std::optional<SettingValue> stored;
        Slots expected;
    } cases[] = {
        {"nothing stored", std::nullopt, kAllUnbound},
        {"one entry is padded", SettingValue::Array{"p4fyn"}, Slots{"p4fyn", {}, {}, {}, {}}},
        {"a number among texts discards the whole array", SettingValue::Array{"p1", 3, "p2"}, kAllUnbound},
        {"a truth value among texts", SettingValue::Array{"p1", "p2", "p3", "p6", true}, kAllUnbound},
        {"an array inside the array", SettingValue::Array{"p1", SettingValue::Array{"p2"}}, kAllUnbound},
        {"a text where the array belongs", SettingValue("p1"), kAllUnbound},
        {"a number where the array belongs", SettingValue(5), kAllUnbound},
        {"five texts", SettingValue::Array{"p1", "", "p8", "nonexistent", "P2"},
         Slots{"p1", {}, "p8", "nonexistent", "P2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        settings->values.clear();
        if (c.stored)
            settings->put(kHotkeyChannelsKey, *c.stored);
        const auto manager = make();
        EXPECT_EQ(slots(*manager), c.expected);
        // put fills the fake store without being logged as a write, so an entry here could come
        // only from the manager.
        EXPECT_TRUE(settings->writes.empty()) << "reading never writes";
    }
}

// Only the padding is tied to five slots. channelId and slot work on the whole stored list: with
// seven entries, index 6 is valid and 7 is past the end.
TEST_F(Hotkeys, ChannelIdAndSlotSeeEntriesPastTheFifth)
{
    settings->putTexts(kHotkeyChannelsKey, {"", "p1", "", "p1", "", "", "p8"});
    const auto manager = make();
    EXPECT_EQ(manager->channelId(6), "p8");
    EXPECT_EQ(manager->channelId(7), std::nullopt);
    EXPECT_EQ(manager->channelId(-1), std::nullopt);
    // p1 stands at 1 and at 3, and the search runs from the front.
    EXPECT_EQ(manager->slot("p1"), 1) << "the lowest slot wins";
    EXPECT_EQ(manager->slot("p8"), 6);
    EXPECT_EQ(manager->slot("P1"), std::nullopt) << "exact text, case included";
    EXPECT_EQ(manager->slot("p2"), std::nullopt);
}

TEST_F(Hotkeys, EveryReadGoesToTheStore)
{
    const auto manager = make();
    // Set to 0 after creation so that reads made while starting do not count.
    settings->reads = 0;
    EXPECT_EQ(manager->channelId(0), std::nullopt);
    settings->putTexts(kHotkeyChannelsKey, {"p3"});
    EXPECT_EQ(manager->channelId(0), "p3");
    EXPECT_EQ(manager->slot("p3"), 0);
    // Two channelId calls and one slot call, one read each. The manager keeps no copy of the list,
    // which is why p3, put in the store behind its back, was seen at once.
    EXPECT_EQ(settings->reads, 3);
}

// A change reads the list, pads it to five entries, sets one and writes it all back. {"p6"} with
// p8 at slot 1 becomes {"p6", "p8", "", "", ""}, while a list of seven keeps its length and its
// last entries. Clearing stores an empty text so that the later slots do not shift. Binding the
// same channel again still writes.
TEST_F(Hotkeys, SetChannelRewritesTheWholeList)
{
    const struct
    {
        const char* name;
        std::optional<Texts> stored;
        std::optional<std::string> id;
        int slot;
        std::optional<Texts> written; // none: nothing written
    } cases[] = {
        {"bind on an empty store", std::nullopt, "p4fyn", 4, Texts{"", "", "", "", "p4fyn"}},
        {"clear a slot", Texts{"p1", "p2", "p3", "", ""}, std::nullopt, 2, Texts{"p1", "p2", "", "", ""}},
        {"rebind the same channel", Texts{"p1", "p2", "p3", "", ""}, "p1", 0, Texts{"p1", "p2", "p3", "", ""}},
        {"a short list is written padded", Texts{"p6"}, "p8", 1, Texts{"p6", "p8", "", "", ""}},
        {"a long list is written whole", Texts{"", "", "", "", "", "x", "y"}, "p2", 3,
         Texts{"", "", "", "p2", "", "x", "y"}},
        {"an unknown identifier is stored as it is", std::nullopt, "nonexistent", 0,
         Texts{"nonexistent", "", "", "", ""}},
        {"a slot past the list stores nothing", Texts{"p1", "p2", "p3", "", ""}, "p6", 5, std::nullopt},
        {"a negative slot stores nothing", Texts{"p1", "p2", "p3", "", ""}, "p6", -1, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        settings->values.clear();
        settings->writes.clear();
        if (c.stored)
            settings->putTexts(kHotkeyChannelsKey, *c.stored);
        const auto manager = make();
        manager->setChannel(c.id, c.slot);
        // A row without written must give stored, because the unchanged list is compared with it.
        if (!c.written) {
            EXPECT_TRUE(settings->writes.empty());
            EXPECT_EQ(storedTexts(), *c.stored) << "the store stays intact";
            continue;
        }
        ASSERT_EQ(settings->writes.size(), 1u);
        // The key is spelled out here and not taken from the constant, so renaming the constant's
        // value, which would lose users' bindings, fails the test.
        EXPECT_EQ(settings->writes[0].first, "hotkeyChannels");
        EXPECT_EQ(storedTexts(), *c.written);
    }
}

// A list that cannot be read counts as five unbound slots, so the p1 in front of the number is not
// rescued.
TEST_F(Hotkeys, SetChannelOverwritesAnUnusableValue)
{
    settings->put(kHotkeyChannelsKey, SettingValue::Array{"p1", 2});
    make()->setChannel("p2", 1);
    EXPECT_EQ(storedTexts(), (Texts{"", "p2", "", "", ""}));
}

// Seeding goes slot by slot, so three defaults leave three writes, each holding the ones before
// it. One bound entry anywhere, even the sixth, stops it without a write. An unreadable array
// counts as no binding and is replaced. Only the first five defaults are used, even when the
// stored list has seven entries.
TEST_F(Hotkeys, DefaultsSeedOnlyAStoreWithNoBinding)
{
    const struct
    {
        const char* name;
        std::optional<SettingValue> stored;
        Texts defaults;
        std::vector<Texts> writes;
    } cases[] = {
        {"empty store",
         std::nullopt,
         {"p1", "p2", "p3"},
         {{"p1", "", "", "", ""}, {"p1", "p2", "", "", ""}, {"p1", "p2", "p3", "", ""}}},
        {"one slot bound", SettingValue::Array{"p4fyn"}, {"p1", "p2", "p3"}, {}},
        {"bound only past the fifth entry", SettingValue::Array{"", "", "", "", "", "p2"}, {"p1", "p2", "p3"}, {}},
        {"a number inside the array",
         SettingValue::Array{"p6", 1.5},
         {"p1", "p2", "p3"},
         {{"p1", "", "", "", ""}, {"p1", "p2", "", "", ""}, {"p1", "p2", "p3", "", ""}}},
        {"seven empty entries keep their length",
         SettingValue::Array{"", "", "", "", "", "", ""},
         {"p1", "p2", "p3"},
         {{"p1", "", "", "", "", "", ""}, {"p1", "p2", "", "", "", "", ""}, {"p1", "p2", "p3", "", "", "", ""}}},
        {"seven identifiers use the first five",
         std::nullopt,
         {"a", "b", "c", "d", "e", "f", "g"},
         {{"a", "", "", "", ""},
          {"a", "b", "", "", ""},
          {"a", "b", "c", "", ""},
          {"a", "b", "c", "d", ""},
          {"a", "b", "c", "d", "e"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        settings->values.clear();
        settings->writes.clear();
        if (c.stored)
            settings->put(kHotkeyChannelsKey, *c.stored);
        make()->setDefaults(c.defaults);
        // An ASSERT, since the loop below looks up writes by the expected index.
        ASSERT_EQ(settings->writes.size(), c.writes.size());
        for (std::size_t i = 0; i < c.writes.size(); ++i)
            EXPECT_EQ(writtenTexts(i), c.writes[i]) << "write " << i;
    }
}

// Clearing leaves five empty texts in the store, not a missing value, and both count as having no
// binding. A user who unbinds every slot therefore gets the defaults again the next time they are
// set.
TEST_F(Hotkeys, AllSlotsClearedGetTheDefaultsBack)
{
    settings->putTexts(kHotkeyChannelsKey, {"p6", "", "", "", ""});
    const auto manager = make();
    manager->setChannel(std::nullopt, 0);
    manager->setDefaults({"p1", "p2", "p3"});
    EXPECT_EQ(storedTexts(), (Texts{"p1", "p2", "p3", "", ""}));
}

TEST_F(Hotkeys, TheServiceHearsEachSlotsChannelByNameAfterEveryChange)
{
    settings->putTexts(kHotkeyChannelsKey, {"p1", "", "unknown"});
    // Gives names for two identifiers and returns any other as it is, which is why "unknown"
    // reaches the service unchanged.
    const auto manager = HotkeyManager::create(settings, service, [](const std::string& id) {
        return id == "p1" ? std::string("DR P1") : id == "p6" ? std::string("DR P6") : id;
    });
    ASSERT_EQ(service->bound.size(), 5u) << "the keys are bound before the names are given";
    manager->setChannel("p6", 1);
    manager->setChannel(std::nullopt, 0);
    manager->setDefaults({"p1"}); // slot 1 is bound: no defaults, nothing new to say
    manager->setChannel(std::nullopt, 1);
    manager->setChannel(std::nullopt, 2);
    // Writes the store twice, once for each default, yet the service is told only once, with both
    // names in place.
    manager->setDefaults({"p1", "p6"});
    // The first list comes from creating the manager and the others from the calls above, in
    // order. The first setDefaults adds none, so there are six and not seven.
    const std::vector<Texts> expected{
        {"DR P1", "", "unknown", "", ""},
        {"DR P1", "DR P6", "unknown", "", ""},
        {"", "DR P6", "unknown", "", ""},
        {"", "", "unknown", "", ""},
        {"", "", "", "", ""},
        {"DR P1", "DR P6", "", "", ""},
    };
    EXPECT_EQ(service->channelNames, expected);
}

// Only a stored false switches the shortcuts off; a missing value or one of another type leaves
// them on.
TEST_F(Hotkeys, TheDesktopShortcutsSwitchIsTheListenersAndReachesTheServiceBeforeAnyKey)
{
    const struct
    {
        const char* name;
        std::optional<SettingValue> stored;
        bool enabled;
    } cases[] = {
        {"nothing stored: on", std::nullopt, true},
        {"switched off", SettingValue(false), false},
        {"switched on", SettingValue(true), true},
        {"not a truth value: on", SettingValue("off"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        settings->values.clear();
        // The fake adds to its list of switch settings, so each case needs a new one for the
        // comparison with a single entry to hold.
        service = std::make_shared<FakeHotkeyService>();
        service->keepsShortcuts = true;
        if (c.stored)
            settings->put(kDesktopShortcutsKey, *c.stored);
        // A service that wrote entries at its first bind would already be wrong when off.
        const auto manager = make();
        // Exactly one entry: the service hears the switch once while the manager is created.
        ASSERT_EQ(service->shortcutsEnabled, std::vector<bool>{c.enabled});
        EXPECT_TRUE(manager->offersDesktopShortcuts());
        EXPECT_EQ(manager->desktopShortcutsEnabled(), c.enabled);

        manager->setDesktopShortcutsEnabled(!c.enabled);
        EXPECT_EQ(service->shortcutsEnabled.back(), !c.enabled);
        // A second manager on the same store stands for the next start of the app and finds the
        // changed value there.
        EXPECT_EQ(make()->desktopShortcutsEnabled(), !c.enabled) << "kept for the next run";
    }
}

TEST_F(Hotkeys, SwitchedOnAgainTheServiceIsToldTheChannelsToWriteThemBack)
{
    settings->putTexts(kHotkeyChannelsKey, {"p3"});
    service->keepsShortcuts = true;
    const auto manager = make();
    manager->setDesktopShortcutsEnabled(false);
    // Counted after switching off, so that only what switching on sends is measured.
    const std::size_t told = service->channelNames.size();
    manager->setDesktopShortcutsEnabled(true);
    // The bindings did not change, but the full list is sent once more, because the service needs
    // the channels to write its entries again.
    ASSERT_EQ(service->channelNames.size(), told + 1);
    EXPECT_EQ(service->channelNames.back(), (Texts{"p3", "", "", "", ""}));
}

} // namespace
} // namespace wavlet
