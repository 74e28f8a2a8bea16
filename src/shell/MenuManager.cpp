// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/MenuManager.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace wavlet
{
namespace
{
// The text with its "%1" replaced.
std::string filled(std::string text, const std::string& value)
{
    // Only the first "%1" is replaced, and a text without one comes back as it is: "%1 min" filled
    // with "30" gives "30 min".
    if (const auto at = text.find("%1"); at != std::string::npos)
        text.replace(at, 2, value);
    return text;
}
} // namespace

std::shared_ptr<MenuManager> MenuManager::create(std::shared_ptr<StatusItem> statusItem,
                                                 std::shared_ptr<AudioPlayer> audioPlayer, ShellServices services)
{
    // The constructor is private, so std::make_shared cannot reach it. The callbacks are wired
    // only once the shared_ptr owns the manager, because weak_from_this() called in the
    // constructor would give an empty pointer and no callback would ever find the manager.
    std::shared_ptr<MenuManager> manager(
        new MenuManager(std::move(statusItem), std::move(audioPlayer), std::move(services)));
    manager->wireCallbacks();
    return manager;
}

MenuManager::MenuManager(std::shared_ptr<StatusItem> statusItem, std::shared_ptr<AudioPlayer> audioPlayer,
                         ShellServices services)
    : services_(std::move(services))
{
    // Filled first, because the name lookup handed to the hotkey manager below searches it.
    // Nothing changes the list afterwards, so an index into it stays valid as a menu item's tag.
    channels_.assign(DRChannel::allChannels.begin(), DRChannel::allChannels.end());
    // The hotkeys are registered before the rest of the controller exists. The manager is ours,
    // so its lookups of a channel's name may reach back here.
    hotkeyManager_ = HotkeyManager::create(services_.settings, services_.hotkeys, [this](const std::string& id) {
        const auto it =
            std::find_if(channels_.begin(), channels_.end(), [&](const DRChannel& c) { return c.id == id; });
        return it == channels_.end() ? id : std::string(it->name);
    });
    statusItem_ = std::move(statusItem);
    audioPlayer_ = std::move(audioPlayer);
    updaterController_ = services_.updaters->makeStartedUpdater();
}

void MenuManager::wireCallbacks()
{
    // The manager holds the player, the hotkey manager and the status item, and these hold the
    // callbacks; a strong pointer captured here would close a cycle. Each callback locks the
    // pointer for its own run and does nothing once the manager is gone.
    std::weak_ptr<MenuManager> weak = weak_from_this();
    audioPlayer_->addStateObserver([weak] {
        if (auto self = weak.lock())
            self->rebuildMenu();
    });
    hotkeyManager_->onHotkeyPressed = [weak](int slot) {
        if (auto self = weak.lock())
            self->hotkeyTriggered(slot);
    };
    statusItem_->setScrollHandler([weak](int notches) {
        if (auto self = weak.lock())
            self->stepVolume(notches);
    });
    statusItem_->setPlayPauseHandler([weak] {
        if (auto self = weak.lock())
            self->togglePlayback();
    });
}

void MenuManager::setOnAir(std::shared_ptr<NowOnAir> onAir)
{
    onAir_ = std::move(onAir);
    // Null takes the on-air part out again, but a menu-shown handler set earlier stays on the
    // status item. That handler therefore tests onAir_ each time it runs.
    if (!onAir_)
        return;
    std::weak_ptr<MenuManager> weak = weak_from_this();
    onAir_->onChange = [weak] {
        if (auto self = weak.lock())
            self->rebuildMenu();
    };
    // Opened, the menu shows the distance behind live of that moment and keeps it current.
    statusItem_->setMenuShownHandler([weak](bool shown) {
        auto self = weak.lock();
        if (!self || !self->onAir_)
            return;
        // The rebuild comes before the on-air part hears of the opening; closing brings no
        // rebuild, only the notice.
        if (shown)
            self->rebuildMenu();
        self->onAir_->menuShown(shown);
    });
}

void MenuManager::start()
{
    if (StatusButton* button = statusItem_->button())
        button->setTitle("");
    // These go in before the first rebuild, which reads the slots for the channels' key
    // equivalents and for the shortcuts submenu.
    hotkeyManager_->setDefaults({"p1", "p2", "p3"});
    rebuildMenu();
}

// Builds a complete new Menu from the present state and hands it to the status item as the last
// step. No item is altered in place, so an action that changes something the menu shows has to
// lead to a rebuild, either by its own call or through the player's state observer.
void MenuManager::rebuildMenu()
{
    updateStatusIcon();
    auto menu = std::make_shared<Menu>();
    if (onAir_) {
        menu->items = onAir_->menuHead();
        // The listening section sits right under the on-air line.
        for (MenuItem& item : onAir_->listeningSection())
            menu->items.push_back(std::move(item));
    }

    const auto inCategory = [this](ChannelCategory category) {
        std::vector<DRChannel> found;
        std::copy_if(channels_.begin(), channels_.end(), std::back_inserter(found),
                     [category](const DRChannel& c) { return c.category == category; });
        return found;
    };
    for (const DRChannel& channel : inCategory(ChannelCategory::national))
        menu->items.push_back(channelMenuItem(channel));
    // The separator is added together with the group, so a list without extra channels gets no
    // stray line here.
    if (const auto extra = inCategory(ChannelCategory::extra); !extra.empty()) {
        menu->items.push_back(MenuItem::separator());
        for (const DRChannel& channel : extra)
            menu->items.push_back(channelMenuItem(channel));
    }
    const auto regional = [&](ChannelCategory category, std::string_view key) {
        const auto group = inCategory(category);
        // A category without channels adds no item, rather than one with an empty submenu.
        if (group.empty())
            return;
        MenuItem item;
        item.title = services_.localizer->text(key);
        auto submenu = std::make_shared<Menu>();
        for (const DRChannel& channel : group)
            submenu->items.push_back(channelMenuItem(channel));
        item.submenu = std::move(submenu);
        menu->items.push_back(std::move(item));
    };
    regional(ChannelCategory::p4regional, "p4_regional");
    regional(ChannelCategory::p5regional, "p5_regional");

    // What a listener reaches for while listening sits right under the channels.
    menu->items.push_back(MenuItem::separator());
    menu->items.push_back(volumeItem());
    menu->items.push_back(sleepTimerItem());

    menu->items.push_back(MenuItem::separator());
    MenuItem launchAtLogin;
    launchAtLogin.title = services_.localizer->text("launch_at_login");
    launchAtLogin.action = MenuAction::ToggleLaunchAtLogin;
    launchAtLogin.target = self();
    launchAtLogin.state = services_.loginItem->status() == LoginItemStatus::Enabled ? kStateOn : kStateOff;
    menu->items.push_back(std::move(launchAtLogin));

    menu->items.push_back(keyboardShortcutsItem());

    MenuItem checkForUpdates;
    checkForUpdates.title = services_.localizer->text("check_for_updates");
    checkForUpdates.action = MenuAction::CheckForUpdates;
    // The updater is the target itself, so this choice does not pass through performAction() here,
    // which has no case for it. Quit, further down, names no target at all.
    checkForUpdates.target = updaterController_;
    menu->items.push_back(std::move(checkForUpdates));
    menu->items.push_back(optionsItem());
    menu->items.push_back(MenuItem::separator());

    MenuItem quit;
    quit.title = services_.localizer->text("quit");
    quit.action = MenuAction::Terminate;
    quit.keyEquivalent = "q";
    menu->items.push_back(std::move(quit));

    statusItem_->setMenu(std::move(menu));
}

MenuItem MenuManager::channelMenuItem(const DRChannel& channel)
{
    const auto& current = audioPlayer_->currentChannel();
    const bool isCurrent = current && current->id == channel.id;

    MenuItem item;
    item.title = std::string(channel.name);
    item.action = MenuAction::ChannelSelected;
    item.target = self();
    // The tag is the channel's index in channels_, not its place in the menu, because
    // channelSelected() uses it to index that list. The sixth channel in the list has tag 5 even
    // when it comes first in a submenu.
    const auto it =
        std::find_if(channels_.begin(), channels_.end(), [&](const DRChannel& c) { return c.id == channel.id; });
    item.tag = it == channels_.end() ? 0 : static_cast<std::int64_t>(it - channels_.begin());
    item.state = isCurrent ? kStateOn : kStateOff;
    // Slots count from 0 and the keys from 1: a channel in slot 0 shows the option modifier with
    // "1", and one without a slot shows no key.
    if (const auto slot = hotkeyManager_->slot(std::string(channel.id))) {
        item.keyEquivalent = std::to_string(*slot + 1);
        item.keyEquivalentModifierMask = kModifierOption;
    }
    return item;
}

MenuItem MenuManager::keyboardShortcutsItem()
{
    const std::string none = services_.localizer->text("hotkey_none");
    MenuItem top;
    top.title = services_.localizer->text("keyboard_shortcuts");
    auto slotMenu = std::make_shared<Menu>();

    for (int slot = 0; slot < kHotkeySlotCount; ++slot) {
        const std::optional<std::string> boundId = hotkeyManager_->channelId(slot);
        // A bound id that matches no channel shows the "none" text in the slot's title too. The
        // check marks tell the cases apart: the clearing item is checked only when nothing is
        // bound, so with an unmatched id no item in the submenu is checked.
        std::string boundName = none;
        if (boundId) {
            const auto it =
                std::find_if(channels_.begin(), channels_.end(), [&](const DRChannel& c) { return c.id == *boundId; });
            if (it != channels_.end())
                boundName = std::string(it->name);
        }
        MenuItem slotItem;
        slotItem.title = services_.hotkeys->altKeyName() + std::to_string(slot + 1) + ": " + boundName;
        auto submenu = std::make_shared<Menu>();

        MenuItem clear;
        clear.title = none;
        clear.action = MenuAction::AssignHotkey;
        clear.target = self();
        // A tag that is an exact multiple of the factor means "no channel" for that slot: 0 clears
        // slot 0 and 200000 clears slot 2.
        clear.tag = slot * kAssignTagSlotFactor;
        clear.state = boundId ? kStateOff : kStateOn;
        submenu->items.push_back(std::move(clear));
        submenu->items.push_back(MenuItem::separator());

        for (std::size_t index = 0; index < channels_.size(); ++index) {
            MenuItem item;
            item.title = std::string(channels_[index].name);
            item.action = MenuAction::AssignHotkey;
            item.target = self();
            // One is added to the index so that the first channel does not collide with the
            // clearing item. Slot 2 with index 4 gives 200005, which assignHotkey() takes apart
            // into 2 and 5. The scheme holds while there are fewer channels than the factor.
            item.tag = slot * kAssignTagSlotFactor + static_cast<std::int64_t>(index) + 1;
            item.state = boundId && *boundId == channels_[index].id ? kStateOn : kStateOff;
            submenu->items.push_back(std::move(item));
        }
        slotItem.submenu = std::move(submenu);
        slotMenu->items.push_back(std::move(slotItem));
    }
    top.submenu = std::move(slotMenu);
    return top;
}

MenuItem MenuManager::volumeItem()
{
    // Rounded because the product can fall just short of a whole number: 0.29 * 100 is slightly
    // below 29 as a double, and truncation would show 28.
    const long percent = std::lround(audioPlayer_->volume() * 100);
    const bool onStep = std::find(std::begin(kVolumeStepPercents), std::end(kVolumeStepPercents), percent) !=
                        std::end(kVolumeStepPercents);
    MenuItem top;
    // At 50 % the title is plain and the 50 item carries the mark. At 30 %, a level the scroll
    // wheel can reach, no item is marked, so the title has to carry the number.
    top.title = onStep ? services_.localizer->text("volume")
                       : filled(services_.localizer->text("volume_percent"), std::to_string(percent));
    auto submenu = std::make_shared<Menu>();
    for (const std::int64_t step : kVolumeStepPercents) {
        MenuItem item;
        item.title = step == 0 ? services_.localizer->text("volume_mute") : std::to_string(step) + " %";
        item.action = MenuAction::SetVolume;
        item.target = self();
        item.tag = step;
        item.state = step == percent ? kStateOn : kStateOff;
        submenu->items.push_back(std::move(item));
    }
    top.submenu = std::move(submenu);
    return top;
}

MenuItem MenuManager::sleepTimerItem()
{
    // This is the duration picked, not the time left, and 0 means the timer is off. With 60 picked
    // and 42 minutes left, the title is filled with 42 while the 60 item keeps its mark.
    const int chosen = audioPlayer_->sleepTimerMinutes();
    MenuItem top;
    top.title = chosen > 0 ? filled(services_.localizer->text("sleep_timer_left"),
                                    std::to_string(audioPlayer_->sleepTimerMinutesLeft()))
                           : services_.localizer->text("sleep_timer");
    auto submenu = std::make_shared<Menu>();
    MenuItem off;
    off.title = services_.localizer->text("sleep_timer_off");
    off.action = MenuAction::SetSleepTimer;
    off.target = self();
    off.tag = 0;
    off.state = chosen == 0 ? kStateOn : kStateOff;
    submenu->items.push_back(std::move(off));
    const std::string minutes = services_.localizer->text("sleep_timer_minutes");
    for (const std::int64_t duration : kSleepTimerMinutes) {
        MenuItem item;
        item.title = filled(minutes, std::to_string(duration));
        item.action = MenuAction::SetSleepTimer;
        item.target = self();
        item.tag = duration;
        item.state = duration == chosen ? kStateOn : kStateOff;
        submenu->items.push_back(std::move(item));
    }
    top.submenu = std::move(submenu);
    return top;
}

MenuItem MenuManager::optionsItem()
{
    MenuItem top;
    top.title = services_.localizer->text("options");
    auto submenu = std::make_shared<Menu>();
    MenuItem lastChannel;
    lastChannel.title = services_.localizer->text("play_last_channel_at_start");
    lastChannel.action = MenuAction::TogglePlayLastChannelAtStart;
    lastChannel.target = self();
    lastChannel.state = playLastChannelAtStart() ? kStateOn : kStateOff;
    submenu->items.push_back(std::move(lastChannel));
    MenuItem keepAwake;
    keepAwake.title = services_.localizer->text("keep_awake");
    keepAwake.action = MenuAction::ToggleKeepAwake;
    keepAwake.target = self();
    keepAwake.state = audioPlayer_->keepAwake() ? kStateOn : kStateOff;
    submenu->items.push_back(std::move(keepAwake));
    if (onAir_)
        submenu->items.push_back(onAir_->notificationsItem());
    if (hotkeyManager_->offersDesktopShortcuts()) {
        MenuItem desktopShortcuts;
        desktopShortcuts.title = services_.localizer->text("hotkeys_in_desktop_settings");
        desktopShortcuts.action = MenuAction::ToggleDesktopShortcuts;
        desktopShortcuts.target = self();
        desktopShortcuts.state = hotkeyManager_->desktopShortcutsEnabled() ? kStateOn : kStateOff;
        submenu->items.push_back(std::move(desktopShortcuts));
    }
    top.submenu = std::move(submenu);
    return top;
}

bool MenuManager::playLastChannelAtStart()
{
    // A missing value, or one that holds no flag, reads as off, so the option is off until the
    // first toggle stores true.
    const auto stored = services_.settings->valueForKey(playLastChannelAtStartKey);
    const bool* flag = stored ? stored->flag() : nullptr;
    return flag && *flag;
}

void MenuManager::setVolume(const MenuItem& sender)
{
    // The tag is a percentage, and one outside 0 to 100 is dropped, not clamped. 75 reaches the
    // player as 0.75.
    if (sender.tag < 0 || sender.tag > 100)
        return;
    audioPlayer_->setVolume(double(sender.tag) / 100);
}

void MenuManager::stepVolume(int notches)
{
    audioPlayer_->stepVolume(notches);
}

void MenuManager::setSleepTimer(const MenuItem& sender)
{
    // Only 0, which means off, and the durations the submenu offers get through; a tag of 20 is
    // ignored. The test also bounds the value before it is narrowed to int.
    const bool known = sender.tag == 0 || std::find(std::begin(kSleepTimerMinutes), std::end(kSleepTimerMinutes),
                                                    sender.tag) != std::end(kSleepTimerMinutes);
    if (known)
        audioPlayer_->startSleepTimer(static_cast<int>(sender.tag));
}

void MenuManager::togglePlayLastChannelAtStart()
{
    services_.settings->setValue(playLastChannelAtStartKey, !playLastChannelAtStart());
    // Nothing here observes the settings, so the rebuild has to be called for directly.
    rebuildMenu();
}

void MenuManager::toggleKeepAwake()
{
    // The player controller tells its listener, which rebuilds the menu.
    audioPlayer_->setKeepAwake(!audioPlayer_->keepAwake());
}

void MenuManager::toggleDesktopShortcuts()
{
    if (!hotkeyManager_->offersDesktopShortcuts())
        return;
    hotkeyManager_->setDesktopShortcutsEnabled(!hotkeyManager_->desktopShortcutsEnabled());
    rebuildMenu();
}

void MenuManager::playLastChannel()
{
    if (!playLastChannelAtStart())
        return;
    const auto stored = services_.settings->valueForKey(AudioPlayer::lastChannelKey);
    const std::string* id = stored ? stored->text() : nullptr;
    if (!id)
        return;
    const auto it = std::find_if(channels_.begin(), channels_.end(), [&](const DRChannel& c) { return c.id == *id; });
    // Calls play() and not playOrToggle(), since this must start the channel and never pause it. A
    // stored id that matches no channel leaves the player alone.
    if (it != channels_.end())
        audioPlayer_->play(*it);
}

void MenuManager::performAction(MenuAction action, const MenuItem& sender)
{
    // Only the actions that read the sender's tag receive the sender; the toggles work out the new
    // state from the current one. An action without a case is ignored.
    switch (action) {
    case MenuAction::ChannelSelected:
        channelSelected(sender);
        break;
    case MenuAction::ToggleLaunchAtLogin:
        toggleLaunchAtLogin();
        break;
    case MenuAction::AssignHotkey:
        assignHotkey(sender);
        break;
    case MenuAction::SetVolume:
        setVolume(sender);
        break;
    case MenuAction::SetSleepTimer:
        setSleepTimer(sender);
        break;
    case MenuAction::TogglePlayLastChannelAtStart:
        togglePlayLastChannelAtStart();
        break;
    case MenuAction::ToggleKeepAwake:
        toggleKeepAwake();
        break;
    case MenuAction::ToggleDesktopShortcuts:
        toggleDesktopShortcuts();
        break;
    default:
        break;
    }
}

void MenuManager::channelSelected(const MenuItem& sender)
{
    const std::int64_t tag = sender.tag;
    // The sign is tested before the cast, which would turn -1 into a huge unsigned number. A tag
    // outside the list does nothing.
    if (tag < 0 || static_cast<std::size_t>(tag) >= channels_.size())
        return;
    audioPlayer_->playOrToggle(channels_[static_cast<std::size_t>(tag)]);
}

void MenuManager::togglePlayback()
{
    // Taken as a copy, so the argument stays the same whatever playOrToggle() does to the player's
    // current channel.
    if (const std::optional<DRChannel> current = audioPlayer_->currentChannel())
        audioPlayer_->playOrToggle(*current);
}

void MenuManager::toggleLaunchAtLogin()
{
    // Failures are dropped; the rebuilt check mark shows what the service reports.
    if (services_.loginItem->status() == LoginItemStatus::Enabled)
        services_.loginItem->unregisterItem();
    else
        services_.loginItem->registerItem();
    rebuildMenu();
}

void MenuManager::assignHotkey(const MenuItem& sender)
{
    // C++ division truncates toward zero and the remainder takes the tag's sign.
    const std::int64_t wideSlot = sender.tag / kAssignTagSlotFactor;
    // 300002 gives slot 3 and c 2, so channels_[1] is meant for slot 3. -1 gives slot 0 and c -1,
    // which matches neither branch below, and slot 0 keeps its channel.
    const std::int64_t c = sender.tag % kAssignTagSlotFactor;
    // A slot part too large for an int must not wrap onto a real slot; -1 lies outside the list.
    const int slot = wideSlot >= std::numeric_limits<int>::min() && wideSlot <= std::numeric_limits<int>::max()
                         ? static_cast<int>(wideSlot)
                         : -1;
    if (c == 0) {
        hotkeyManager_->setChannel(std::nullopt, slot);
    } else if (c >= 1 && static_cast<std::size_t>(c) <= channels_.size()) {
        hotkeyManager_->setChannel(std::string(channels_[static_cast<std::size_t>(c - 1)].id), slot);
    } else {
        return;
    }
    rebuildMenu();
}

void MenuManager::hotkeyTriggered(int slot)
{
    // The slot is looked up when the key is pressed, so a new assignment counts at once without
    // wiring the callback again. An empty slot, or an id that matches no channel, does nothing.
    const std::optional<std::string> id = hotkeyManager_->channelId(slot);
    if (!id)
        return;
    const auto it = std::find_if(channels_.begin(), channels_.end(), [&](const DRChannel& c) { return c.id == *id; });
    if (it == channels_.end())
        return;
    audioPlayer_->playOrToggle(*it);
}

void MenuManager::updateStatusIcon()
{
    StatusButton* button = statusItem_->button();
    if (!button)
        return;
    if (const auto& current = audioPlayer_->currentChannel()) {
        button->setTitle(" " + std::string(current->name));
        if (onAir_)
            button->setToolTip(onAir_->toolTip());
    } else {
        button->setTitle("");
    }
    // Set whether or not there is a current channel, so the look follows the player even when the
    // title has been emptied.
    button->setCondition(audioPlayer_->condition());
}

} // namespace wavlet
