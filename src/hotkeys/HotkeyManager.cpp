// SPDX-License-Identifier: GPL-3.0-or-later
#include "hotkeys/HotkeyManager.h"

#include <utility>

namespace wavlet
{

std::shared_ptr<HotkeyManager> HotkeyManager::create(std::shared_ptr<SettingsStore> settings,
                                                     std::shared_ptr<HotkeyService> hotkeys, ChannelName channelName)
{
    std::shared_ptr<HotkeyManager> manager(
        new HotkeyManager(std::move(settings), std::move(hotkeys), std::move(channelName)));
    std::weak_ptr<HotkeyManager> weak = manager;
    manager->hotkeys_->setSlotPressed([weak](int slot) {
        if (auto self = weak.lock())
            self->handleHotkey(slot);
    });
    // Before the first bind, so that a listener who switched the desktop's list off never has
    // entries written there, not even for a moment.
    manager->hotkeys_->setDesktopShortcutsEnabled(manager->desktopShortcutsEnabled());
    manager->bindAllSlots();
    manager->publishChannels();
    return manager;
}

HotkeyManager::HotkeyManager(std::shared_ptr<SettingsStore> settings, std::shared_ptr<HotkeyService> hotkeys,
                             ChannelName channelName)
    : settings_(std::move(settings)), hotkeys_(std::move(hotkeys)), channelName_(std::move(channelName))
{
}

void HotkeyManager::publishChannels()
{
    std::vector<std::string> names;
    for (const std::string& id : storedIds()) {
        if (id.empty() || !channelName_)
            names.push_back(id);
        else
            names.push_back(channelName_(id));
    }
    names.resize(kHotkeySlotCount);
    hotkeys_->setSlotChannels(names);
}

bool HotkeyManager::desktopShortcutsEnabled()
{
    const auto stored = settings_->valueForKey(kDesktopShortcutsKey);
    const bool* flag = stored ? stored->flag() : nullptr;
    return !flag || *flag;
}

void HotkeyManager::setDesktopShortcutsEnabled(bool enabled)
{
    settings_->setValue(kDesktopShortcutsKey, enabled);
    hotkeys_->setDesktopShortcutsEnabled(enabled);
    // Switched on again, the service writes the entries from what the slots play.
    if (enabled)
        publishChannels();
}

void HotkeyManager::bindAllSlots()
{
    // A key that is taken or refused leaves its slot silent and the others working; the menu
    // shows the bindings all the same, and the adapter says which key in its log.
    for (int slot = 0; slot < kHotkeySlotCount; ++slot)
        hotkeys_->bind(slot, hotkeyKey(slot));
}

void HotkeyManager::handleHotkey(int slot)
{
    if (onHotkeyPressed)
        onHotkeyPressed(slot);
}

std::vector<std::string> HotkeyManager::storedIds()
{
    std::vector<std::string> ids;
    if (auto array = settings_->arrayForKey(kHotkeyChannelsKey)) {
        ids.reserve(array->size());
        for (const SettingValue& element : *array) {
            const std::string* text = element.text();
            if (!text) {
                // One foreign element discards the whole array.
                ids.clear();
                break;
            }
            ids.push_back(*text);
        }
    }
    if (ids.size() < kHotkeySlotCount)
        ids.resize(kHotkeySlotCount);
    return ids;
}

std::optional<std::string> HotkeyManager::channelId(int slot)
{
    const std::vector<std::string> ids = storedIds();
    if (slot < 0 || static_cast<std::size_t>(slot) >= ids.size() || ids[slot].empty())
        return std::nullopt;
    return ids[slot];
}

void HotkeyManager::setChannel(const std::optional<std::string>& id, int slot)
{
    std::vector<std::string> ids = storedIds();
    // No caller passes a slot outside the list; the store stays untouched if one does.
    if (slot < 0 || static_cast<std::size_t>(slot) >= ids.size())
        return;
    ids[slot] = id.value_or(std::string());
    settings_->setArray(kHotkeyChannelsKey, SettingValue::Array(ids.begin(), ids.end()));
    publishChannels();
}

std::optional<int> HotkeyManager::slot(const std::string& channelId)
{
    const std::vector<std::string> ids = storedIds();
    for (std::size_t i = 0; i < ids.size(); ++i)
        if (ids[i] == channelId)
            return static_cast<int>(i);
    return std::nullopt;
}

void HotkeyManager::setDefaults(const std::vector<std::string>& channelIds)
{
    for (const std::string& id : storedIds())
        if (!id.empty())
            return;
    for (std::size_t i = 0; i < channelIds.size() && i < kHotkeySlotCount; ++i) {
        std::vector<std::string> ids = storedIds();
        ids[i] = channelIds[i];
        settings_->setArray(kHotkeyChannelsKey, SettingValue::Array(ids.begin(), ids.end()));
    }
    if (!channelIds.empty())
        publishChannels();
}

} // namespace wavlet
