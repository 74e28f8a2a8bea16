// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The menu controller: the status item's look, its menu and the menu's actions.

#include "hotkeys/HotkeyManager.h"
#include "model/DRChannel.h"
#include "onair/NowOnAir.h"
#include "platform/Platform.h"
#include "playback/AudioPlayer.h"

#include <memory>
#include <string>
#include <vector>

namespace wavlet
{

inline constexpr std::int64_t kAssignTagSlotFactor = 100000;
// The Volume submenu's steps and the Sleep timer submenu's durations, as their items' tags.
inline constexpr std::int64_t kVolumeStepPercents[] = {0, 25, 50, 75, 100};
inline constexpr std::int64_t kSleepTimerMinutes[] = {15, 30, 45, 60, 90};

class MenuManager : public MenuTarget, public std::enable_shared_from_this<MenuManager>
{
  public:
    // Callbacks back to the controller hold it weakly, so it is made through this factory.
    static std::shared_ptr<MenuManager> create(std::shared_ptr<StatusItem> statusItem,
                                               std::shared_ptr<AudioPlayer> audioPlayer, ShellServices services);

    void start();
    // What is on air: its line heads the menu and its switch follows the update check.
    void setOnAir(std::shared_ptr<NowOnAir> onAir);

    // Menu actions; the sender is the chosen item.
    void performAction(MenuAction action, const MenuItem& sender) override;
    void channelSelected(const MenuItem& sender);
    void toggleLaunchAtLogin();
    void assignHotkey(const MenuItem& sender);
    void hotkeyTriggered(int slot);
    void setVolume(const MenuItem& sender);
    void setSleepTimer(const MenuItem& sender);
    void togglePlayLastChannelAtStart();
    void toggleKeepAwake();
    void toggleDesktopShortcuts();

    // Moves the volume by notches of 5 % (negative: down); the tray's scroll wheel calls it.
    void stepVolume(int notches);
    // Pauses or resumes the current channel, as choosing it in the menu does; nothing without one.
    void togglePlayback();
    // With the option on, plays the channel chosen last in an earlier run; called once, after start().
    void playLastChannel();

    static constexpr char playLastChannelAtStartKey[] = "playLastChannelAtStart";

    const std::vector<DRChannel>& channels() const { return channels_; }

    // The menu and the status item made again from what is now; each change of the player's
    // state does it (the benchmark calls it alone).
    void rebuildMenu();

  private:
    MenuManager(std::shared_ptr<StatusItem> statusItem, std::shared_ptr<AudioPlayer> audioPlayer,
                ShellServices services);
    void wireCallbacks();
    MenuItem channelMenuItem(const DRChannel& channel);
    MenuItem keyboardShortcutsItem();
    MenuItem volumeItem();
    MenuItem sleepTimerItem();
    MenuItem optionsItem();
    bool playLastChannelAtStart();
    void updateStatusIcon();
    std::weak_ptr<MenuTarget> self() { return weak_from_this(); }

    ShellServices services_;
    std::shared_ptr<StatusItem> statusItem_;
    std::shared_ptr<AudioPlayer> audioPlayer_;
    std::shared_ptr<Updater> updaterController_;
    std::shared_ptr<HotkeyManager> hotkeyManager_;
    std::vector<DRChannel> channels_;
    std::shared_ptr<NowOnAir> onAir_;
};

} // namespace wavlet
