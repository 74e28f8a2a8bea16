// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The menu model the core builds and the desktop renders. Menus are never edited once
// handed to the status item: each rebuild makes a new one.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace wavlet
{

// The messages a menu item can send. Terminate has no target: the application object gets it.
enum class MenuAction
{
    None,
    ChannelSelected,
    ToggleLaunchAtLogin,
    AssignHotkey,
    CheckForUpdates,
    Terminate,
    SetVolume,     // tag: percent
    SetSleepTimer, // tag: minutes, 0 for off
    TogglePlayLastChannelAtStart,
    ToggleKeepAwake,
    CopyNowOnAir,
    ToggleTrackNotifications,
    PlayFromMoment, // tag: the moment, milliseconds since the Unix epoch
    CopyRecentlyPlayed,
    BackToLive,
    ToggleDesktopShortcuts,
};

// Item state: a check mark when on.
inline constexpr int kStateOff = 0;
inline constexpr int kStateOn = 1;

// Key equivalent modifier masks. Command is what an item has when no mask is set; the desktop
// shows it as its default modifier (Ctrl). Option is shown as Alt.
inline constexpr std::uint64_t kModifierOption = 0x80000;
inline constexpr std::uint64_t kModifierCommand = 0x100000;

struct MenuItem;
struct Menu;

// Receives the action of a chosen item, with the item as sender. Targets are not owned by items.
class MenuTarget
{
  public:
    virtual ~MenuTarget() = default;
    virtual void performAction(MenuAction action, const MenuItem& sender) = 0;
};

struct MenuItem
{
    std::string title; // UTF-8, shown unchanged
    MenuAction action = MenuAction::None;
    std::weak_ptr<MenuTarget> target;
    std::int64_t tag = 0;
    int state = kStateOff;
    std::shared_ptr<const Menu> submenu;
    std::string keyEquivalent; // one character, or empty for none
    std::uint64_t keyEquivalentModifierMask = kModifierCommand;
    bool isSeparator = false;
    // What the item stands for, for a desktop that keeps an item from one menu to the next (an
    // open submenu stays open under the pointer); empty when its action and tag say it. Items
    // that stand for the same thing whether choosable or not, or whose tag moves, carry one.
    std::string identity;

    static MenuItem separator()
    {
        MenuItem item;
        item.isSeparator = true;
        return item;
    }
};

struct Menu
{
    std::vector<MenuItem> items; // shown in this order
};

} // namespace wavlet
