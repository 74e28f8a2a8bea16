// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The five hotkey slots: their bindings in the settings store and the system-wide hotkeys.

#include "platform/HotkeyService.h"
#include "platform/SettingsStore.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace wavlet
{

inline constexpr int kHotkeySlotCount = 5;
inline constexpr char kHotkeyChannelsKey[] = "hotkeyChannels";

// Alt and the top-row key in the place of the slot's digit: slot 0 is Alt+1, whatever the layout.
constexpr HotkeyKey hotkeyKey(int slot)
{
    return HotkeyKey{slot + 1, kAltModifier};
}

class HotkeyManager
{
  public:
    // Binds the five slots to their keys; a key that is taken or refused leaves that slot silent.
    // The service's presses hold the manager weakly.
    static std::shared_ptr<HotkeyManager> create(std::shared_ptr<SettingsStore> settings,
                                                 std::shared_ptr<HotkeyService> hotkeys);

    std::function<void(int slot)> onHotkeyPressed;

    // Passes a press on to onHotkeyPressed, when it is set. Slots are not range-checked here.
    void handleHotkey(int slot);
    std::optional<std::string> channelId(int slot);
    void setChannel(const std::optional<std::string>& id, int slot);
    std::optional<int> slot(const std::string& channelId);
    void setDefaults(const std::vector<std::string>& channelIds);

  private:
    HotkeyManager(std::shared_ptr<SettingsStore> settings, std::shared_ptr<HotkeyService> hotkeys);
    std::vector<std::string> storedIds();
    void bindAllSlots();

    std::shared_ptr<SettingsStore> settings_;
    std::shared_ptr<HotkeyService> hotkeys_;
};

} // namespace wavlet
