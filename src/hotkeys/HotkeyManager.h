// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The five hotkey slots: their bindings in the settings store and the system-wide hotkeys.

#include "platform/HotkeyService.h"
#include "platform/SettingsStore.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace wavlet
{

inline constexpr int kHotkeySlotCount = 5;
inline constexpr char kHotkeyChannelsKey[] = "hotkeyChannels";
inline constexpr std::uint32_t kHotkeySignature = fourCharCode("WVLT");
// Physical positions of the keys 1 to 5; 22 would be the key 6.
inline constexpr std::array<std::uint32_t, kHotkeySlotCount> kHotkeyKeyCodes = {18, 19, 20, 21, 23};

class HotkeyManager
{
  public:
    // Becomes hotkeyManagerInstance, installs the event handler and registers the five hotkeys.
    static std::shared_ptr<HotkeyManager> create(std::shared_ptr<SettingsStore> settings,
                                                 std::shared_ptr<HotkeyService> hotkeys);

    std::function<void(int slot)> onHotkeyPressed;

    void handleHotkey(int slot);
    std::optional<std::string> channelId(int slot);
    void setChannel(const std::optional<std::string>& id, int slot);
    std::optional<int> slot(const std::string& channelId);
    void setDefaults(const std::vector<std::string>& channelIds);

    const std::array<std::optional<HotkeyRef>, kHotkeySlotCount>& hotKeyRefs() const { return hotKeyRefs_; }

  private:
    HotkeyManager(std::shared_ptr<SettingsStore> settings, std::shared_ptr<HotkeyService> hotkeys);
    std::vector<std::string> storedIds();
    void registerAllHotkeys();

    std::array<std::optional<HotkeyRef>, kHotkeySlotCount> hotKeyRefs_;
    std::shared_ptr<SettingsStore> settings_;
    std::shared_ptr<HotkeyService> hotkeys_;
};

// The one manager the hotkey event handler reaches; set by the manager's construction.
extern std::shared_ptr<HotkeyManager> hotkeyManagerInstance;

// Installed for hotkey-pressed events; runs on the main thread.
OSStatus hotkeyEventHandler(const void* nextHandler, const HotkeyEvent* event, void* userData);

} // namespace wavlet
