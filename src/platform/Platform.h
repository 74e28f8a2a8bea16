// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Every platform service, built by the process entry and handed to the core.

#include "platform/Alarm.h"
#include "platform/Application.h"
#include "platform/Clipboard.h"
#include "platform/HotkeyService.h"
#include "platform/HttpClient.h"
#include "platform/Localizer.h"
#include "platform/LoginItemService.h"
#include "platform/NotificationCenter.h"
#include "platform/NowPlayingCenter.h"
#include "platform/OnAirSource.h"
#include "platform/Player.h"
#include "platform/RemoteCommandCenter.h"
#include "platform/Scheduler.h"
#include "platform/SettingsStore.h"
#include "platform/SleepInhibitor.h"
#include "platform/StatusItem.h"
#include "platform/StreamDirectory.h"
#include "platform/TaskRunner.h"
#include "platform/TrackNotifier.h"
#include "platform/Updater.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace wavlet
{

// What the player controller needs.
struct PlaybackServices
{
    std::shared_ptr<PlayerFactory> players;
    std::shared_ptr<NowPlayingCenter> nowPlaying;
    std::shared_ptr<RemoteCommandCenter> remoteCommands;
    std::shared_ptr<HttpClient> http;
    std::shared_ptr<TaskRunner> tasks;
    // The volume, the last channel and the keep-awake choice live here.
    std::shared_ptr<SettingsStore> settings;
    std::shared_ptr<Scheduler> scheduler;
    std::shared_ptr<SleepInhibitor> inhibitor;
    // Where a channel's stream has moved to; absent: the built-in addresses only.
    std::shared_ptr<StreamDirectory> streams{};
};

// What the menu controller needs besides the status item and the player controller.
struct ShellServices
{
    std::shared_ptr<Localizer> localizer;
    std::shared_ptr<SettingsStore> settings;
    std::shared_ptr<HotkeyService> hotkeys;
    std::shared_ptr<LoginItemService> loginItem;
    std::shared_ptr<UpdaterFactory> updaters;
};

// What is on air: the broadcaster's data and what shows it. Without a source nothing is asked.
struct OnAirServices
{
    std::shared_ptr<OnAirSource> source;
    std::shared_ptr<Clock> clock;
    std::shared_ptr<Alarm> alarm;
    std::shared_ptr<TrackNotifier> notifier;
    std::shared_ptr<Clipboard> clipboard;
    // Keeps the open menu's distance behind live current; absent: it is current when opened.
    std::shared_ptr<Scheduler> scheduler{};
    // The listener's offset from UTC at a moment, in minutes; absent: the system's time zone.
    std::function<int(std::int64_t)> utcOffsetMinutes{};
};

struct Platform
{
    std::shared_ptr<Application> app;
    std::shared_ptr<StatusBar> statusBar;
    std::shared_ptr<NotificationCenter> notifications;
    PlaybackServices playback;
    ShellServices shell;
    OnAirServices onAir;
};

} // namespace wavlet
