// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/AppDelegate.h"

namespace wavlet
{

// Builds the shell's controllers once the platform reports that launch has finished, and runs the
// event loop around them. The constructor keeps only the services that launch needs and makes the
// player; the status item, the menu and the on-air part follow in applicationDidFinishLaunching().
AppDelegate::AppDelegate(const Platform& platform)
    : statusBar_(platform.statusBar), notifications_(platform.notifications), shellServices_(platform.shell),
      onAirServices_(platform.onAir), audioPlayer_(AudioPlayer::create(platform.playback))
{
}

void AppDelegate::applicationDidFinishLaunching()
{
    statusItem_ = statusBar_->statusItem(kVariableStatusItemLength);
    menuManager_ = MenuManager::create(statusItem_, audioPlayer_, shellServices_);
    if (onAirServices_.source) {
        onAir_ = NowOnAir::create(audioPlayer_, onAirServices_, shellServices_.settings, shellServices_.localizer);
        onAir_->attach();
        // Handed over before start(), so the first menu built already carries the on-air lines.
        menuManager_->setOnAir(onAir_);
    }
    menuManager_->start();
    menuManager_->playLastChannel();
    // Nothing is ever posted; the answer changes nothing.
    notifications_->requestAuthorization(kAuthorizationOptionAlert, [](bool, std::optional<std::string>) {});
}

int runApplication(const Platform& platform, const std::function<void(const AppDelegate&)>& made)
{
    auto delegate = std::make_shared<AppDelegate>(platform);
    if (made)
        made(*delegate);
    platform.app->setDelegate(delegate);
    platform.app->run();
    return 0;
}

} // namespace wavlet
