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

inline constexpr int kHotkeySlotCount = kHotkeyCount;
inline constexpr char kHotkeyChannelsKey[] = "hotkeyChannels";
// Whether a service that keeps the keys in the desktop's shortcut list may; on when missing.
inline constexpr char kDesktopShortcutsKey[] = "desktopShortcuts";

// Alt and the top-row key in the place of the slot's digit: slot 0 is Alt+1, whatever the layout.
constexpr HotkeyKey hotkeyKey(int slot)
{
    return HotkeyKey{slot + 1, kAltModifier};
}

class HotkeyManager
{
  public:
    // Binds the five slots to their keys; a key that is taken or refused leaves that slot silent.
    // The service's presses hold the manager weakly. channelName gives the name the listener
    // knows a channel id by (the id itself when absent); the service is told each slot's.
    using ChannelName = std::function<std::string(const std::string& id)>;
    static std::shared_ptr<HotkeyManager> create(std::shared_ptr<SettingsStore> settings,
                                                 std::shared_ptr<HotkeyService> hotkeys, ChannelName channelName = {});

    std::function<void(int slot)> onHotkeyPressed;

    // Passes a press on to onHotkeyPressed, when it is set. Slots are not range-checked here.
    void handleHotkey(int slot);
    std::optional<std::string> channelId(int slot);
    void setChannel(const std::optional<std::string>& id, int slot);
    std::optional<int> slot(const std::string& channelId);
    void setDefaults(const std::vector<std::string>& channelIds);

    // The listener's switch for keys kept in the desktop's shortcut list; only offered when the
    // service keeps them there.
    bool offersDesktopShortcuts() const { return hotkeys_->keepsDesktopShortcuts(); }
    bool desktopShortcutsEnabled();
    void setDesktopShortcutsEnabled(bool enabled);

  private:
    HotkeyManager(std::shared_ptr<SettingsStore> settings, std::shared_ptr<HotkeyService> hotkeys,
                  ChannelName channelName);
    std::vector<std::string> storedIds();
    void bindAllSlots();
    // Tells the service the channel of every slot, by name.
    void publishChannels();

    std::shared_ptr<SettingsStore> settings_;
    std::shared_ptr<HotkeyService> hotkeys_;
    ChannelName channelName_;
};

} // namespace wavlet
