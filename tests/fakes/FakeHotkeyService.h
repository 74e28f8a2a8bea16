// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A keyboard of its own: binds slots to keys, keeps chosen keys for "another application", and
// turns a press of a key into the slot bound to it, as a desktop would.

#include "platform/HotkeyService.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace wavlet::fakes
{

class FakeHotkeyService : public HotkeyService
{
  public:
    void setSlotPressed(std::function<void(int slot)> slotPressed) override { slotPressed_ = std::move(slotPressed); }

    HotkeyBinding bind(int slot, HotkeyKey key) override
    {
        if (key.topRowKey < 1 || key.topRowKey > 5 || bound.count(slot))
            return HotkeyBinding::Refused;
        for (const auto& [other, otherKey] : bound)
            if (otherKey == key)
                return HotkeyBinding::Refused;
        if (takenKeys.count(key.topRowKey))
            return HotkeyBinding::Taken;
        bound[slot] = key;
        return HotkeyBinding::Bound;
    }

    // A press of the key: the slot bound to it hears it; a key that is taken or unbound does
    // nothing here. Answers the slot that heard it.
    std::optional<int> pressKey(HotkeyKey key)
    {
        for (const auto& [slot, boundKey] : bound) {
            if (boundKey == key) {
                press(slot);
                return slot;
            }
        }
        return std::nullopt;
    }
    // Alt and the top-row key in the place of the digit.
    std::optional<int> pressAlt(int digit) { return pressKey(HotkeyKey{digit, kAltModifier}); }

    // Reports a press of the slot as it stands, as a service that got it wrong might.
    void press(int slot)
    {
        if (slotPressed_)
            slotPressed_(slot);
    }
    bool listening() const { return bool(slotPressed_); }

    void setSlotChannels(const std::vector<std::string>& names) override { channelNames.push_back(names); }
    bool keepsDesktopShortcuts() const override { return keepsShortcuts; }
    void setDesktopShortcutsEnabled(bool enabled) override { shortcutsEnabled.push_back(enabled); }

    // Top-row keys (1 to 5) that another application holds.
    std::set<int> takenKeys;
    std::map<int, HotkeyKey> bound; // slot -> key
    // Every list of the slots' channel names the service was given, in order.
    std::vector<std::vector<std::string>> channelNames;
    // As a service that keeps the keys in the desktop's own shortcut list; and every switch it got.
    bool keepsShortcuts = false;
    std::vector<bool> shortcutsEnabled;

  private:
    std::function<void(int slot)> slotPressed_;
};

} // namespace wavlet::fakes
