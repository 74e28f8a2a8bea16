// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Every fake in one place, wired into the service bundles the core takes.

#include "fakes/FakeApplication.h"
#include "fakes/FakeHotkeyService.h"
#include "fakes/FakeHttpClient.h"
#include "fakes/FakeLocalizer.h"
#include "fakes/FakeLoginItemService.h"
#include "fakes/FakeNotificationCenter.h"
#include "fakes/FakeNowPlayingCenter.h"
#include "fakes/FakePlayer.h"
#include "fakes/FakeRemoteCommandCenter.h"
#include "fakes/FakeScheduler.h"
#include "fakes/FakeSettingsStore.h"
#include "fakes/FakeSleepInhibitor.h"
#include "fakes/FakeStatusItem.h"
#include "fakes/FakeTaskRunner.h"
#include "fakes/FakeUpdater.h"
#include "platform/Platform.h"

#include <memory>

namespace wavlet::fakes
{

// Builds one set of fakes and passes them to the code under test, while the test steers and
// inspects the same objects through the fields. platform() is the usual way in: it joins the
// application, status bar and notification fakes with the bundles from playback() and shell().
// Each call puts together a new bundle from the pointers held at that moment, so a fake must be
// swapped before the bundle is taken. On destruction the waiting tasks are discarded.
struct FakePlatform
{
    FakePlatform() = default;
    // A copy would point at the same fakes, and whichever of the two died first would discard the
    // tasks the other still waits for.
    FakePlatform(const FakePlatform&) = delete;
    FakePlatform& operator=(const FakePlatform&) = delete;
    // A lookup left waiting holds its player controller, which holds the runner: drop them so
    // that neither outlives the test.
    ~FakePlatform() { tasks->discardAll(); }

    std::shared_ptr<FakeApplication> app = std::make_shared<FakeApplication>();
    std::shared_ptr<FakeStatusBar> statusBar = std::make_shared<FakeStatusBar>();
    std::shared_ptr<FakeNotificationCenter> notifications = std::make_shared<FakeNotificationCenter>();
    std::shared_ptr<FakePlayerFactory> players = std::make_shared<FakePlayerFactory>();
    std::shared_ptr<FakeNowPlayingCenter> nowPlaying = std::make_shared<FakeNowPlayingCenter>();
    std::shared_ptr<FakeRemoteCommandCenter> remoteCommands = std::make_shared<FakeRemoteCommandCenter>();
    std::shared_ptr<FakeHttpClient> http = std::make_shared<FakeHttpClient>();
    // The destructor calls through this pointer, so it must not be null when the struct goes away.
    std::shared_ptr<FakeTaskRunner> tasks = std::make_shared<FakeTaskRunner>();
    std::shared_ptr<FakeLocalizer> localizer = std::make_shared<FakeLocalizer>();
    std::shared_ptr<FakeSettingsStore> settings = std::make_shared<FakeSettingsStore>();
    std::shared_ptr<FakeHotkeyService> hotkeys = std::make_shared<FakeHotkeyService>();
    std::shared_ptr<FakeLoginItemService> loginItem = std::make_shared<FakeLoginItemService>();
    std::shared_ptr<FakeUpdaterFactory> updaters = std::make_shared<FakeUpdaterFactory>();
    std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>();
    std::shared_ptr<FakeSleepInhibitor> inhibitor = std::make_shared<FakeSleepInhibitor>();

    PlaybackServices playback() const
    {
        return PlaybackServices{players, nowPlaying, remoteCommands, http, tasks, settings, scheduler, inhibitor};
    }
    // The settings pointer is the one playback() also passes, so both bundles work on a single
    // store.
    ShellServices shell() const { return ShellServices{localizer, settings, hotkeys, loginItem, updaters}; }
    // The empty braces leave the last part at its initial value, as this struct holds no fake for
    // it.
    Platform platform() const { return Platform{app, statusBar, notifications, playback(), shell(), {}}; }
};

} // namespace wavlet::fakes
