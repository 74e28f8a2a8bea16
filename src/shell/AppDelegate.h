// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/Platform.h"
#include "playback/AudioPlayer.h"
#include "shell/MenuManager.h"

#include <functional>
#include <memory>

namespace wavlet
{

class AppDelegate : public ApplicationDelegate
{
  public:
    explicit AppDelegate(const Platform& platform);

    void applicationDidFinishLaunching() override;

    const std::shared_ptr<StatusItem>& statusItem() const { return statusItem_; }
    const std::shared_ptr<AudioPlayer>& audioPlayer() const { return audioPlayer_; }
    const std::shared_ptr<MenuManager>& menuManager() const { return menuManager_; }

  private:
    // What launch needs, and not the application object: that one holds the delegate.
    std::shared_ptr<StatusBar> statusBar_;
    std::shared_ptr<NotificationCenter> notifications_;
    ShellServices shellServices_;
    OnAirServices onAirServices_;

    std::shared_ptr<StatusItem> statusItem_;
    std::shared_ptr<AudioPlayer> audioPlayer_;
    std::shared_ptr<MenuManager> menuManager_;
    std::shared_ptr<NowOnAir> onAir_;
};

// The process entry once the platform is built: makes the delegate, shows it to `made` (the
// entry wires what needs the controllers), installs it and runs the event loop. Returns 0 when
// the loop ends.
int runApplication(const Platform& platform, const std::function<void(const AppDelegate&)>& made = {});

} // namespace wavlet
