// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A launched application on fakes, and helpers to read and click its menu.

#include "fakes/FakePlatform.h"
#include "shell/AppDelegate.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace wavlet
{

inline const std::string kOption = "\xE2\x8C\xA5"; // ⌥ U+2325

class ShellFixture : public ::testing::Test
{
  protected:
    void launch()
    {
        delegate = std::make_shared<AppDelegate>(fake.platform());
        delegate->applicationDidFinishLaunching();
    }

    fakes::FakeStatusItem& statusItem() { return *fake.statusBar->items.at(0); }
    fakes::FakeStatusButton& button() { return statusItem().buttonImpl; }
    const Menu& menu()
    {
        const auto latest = statusItem().menu();
        if (!latest)
            throw std::logic_error("no menu yet");
        return *latest;
    }
    std::size_t menusSet() { return statusItem().menus.size(); }
    AudioPlayer& player() { return *delegate->audioPlayer(); }
    MenuManager& manager() { return *delegate->menuManager(); }

    // The first item with the title in the menu or, one level down, in its submenus.
    static const MenuItem& find(const Menu& in, const std::string& title)
    {
        for (const MenuItem& item : in.items)
            if (!item.isSeparator && item.title == title)
                return item;
        for (const MenuItem& item : in.items)
            if (item.submenu)
                for (const MenuItem& inner : item.submenu->items)
                    if (!inner.isSeparator && inner.title == title)
                        return inner;
        throw std::logic_error("no item titled " + title);
    }
    // A channel item of the channel sections (never the keyboard-shortcuts section).
    MenuItem channelItem(const std::string& name)
    {
        for (const MenuItem& item : channelItems())
            if (item.title == name)
                return item;
        throw std::logic_error("no channel item " + name);
    }
    std::vector<MenuItem> channelItems()
    {
        std::vector<MenuItem> result;
        for (const MenuItem& item : menu().items) {
            if (item.action == MenuAction::ChannelSelected)
                result.push_back(item);
            if (item.submenu && (item.title == "[p4_regional]" || item.title == "[p5_regional]"))
                for (const MenuItem& inner : item.submenu->items)
                    result.push_back(inner);
        }
        return result;
    }
    const Menu& slotMenu() { return *find(menu(), "[keyboard_shortcuts]").submenu; }
    const MenuItem& slotItem(int slot) { return slotMenu().items.at(static_cast<std::size_t>(slot)); }
    const Menu& assignMenu(int slot) { return *slotItem(slot).submenu; }

    // Sends the item's action to its target with the item as sender, as the desktop does.
    static void choose(const MenuItem& item)
    {
        const MenuItem sender = item; // the menu may be replaced while the action runs
        const auto target = sender.target.lock();
        if (!target)
            throw std::logic_error("item has no live target: " + sender.title);
        target->performAction(sender.action, sender);
    }
    // Sends an action with a made-up tag straight to the menu controller.
    void send(MenuAction action, std::int64_t tag)
    {
        MenuItem sender;
        sender.action = action;
        sender.tag = tag;
        manager().performAction(action, sender);
    }

    std::vector<std::string> storedBindings()
    {
        std::vector<std::string> texts;
        if (const SettingValue* value = fake.settings->value("hotkeyChannels"))
            for (const SettingValue& element : std::get<SettingValue::Array>(value->value))
                texts.push_back(element.text() ? *element.text() : "<not text>");
        return texts;
    }

    fakes::FakePlatform fake;
    std::shared_ptr<AppDelegate> delegate;
};

// One line per item, nested menus indented: enough to compare two menus or spot a change.
inline void render(const Menu& menu, std::string& out, int depth = 0)
{
    for (const MenuItem& item : menu.items) {
        out.append(std::size_t(depth) * 2, ' ');
        if (item.isSeparator) {
            out += "---\n";
            continue;
        }
        out += item.title + " action=" + std::to_string(int(item.action)) + " tag=" + std::to_string(item.tag) +
               " state=" + std::to_string(item.state) + " key=" + item.keyEquivalent +
               " mask=" + std::to_string(item.keyEquivalentModifierMask) +
               " target=" + (item.target.expired() ? "none" : "set") + "\n";
        if (item.submenu)
            render(*item.submenu, out, depth + 1);
    }
}
inline std::string render(const Menu& menu)
{
    std::string out;
    render(menu, out);
    return out;
}

} // namespace wavlet
