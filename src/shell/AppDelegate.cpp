#include "shell/AppDelegate.h"

namespace wavlet
{

AppDelegate::AppDelegate(const Platform& platform)
    : platform_(platform), audioPlayer_(AudioPlayer::create(platform.playback))
{
}

void AppDelegate::applicationDidFinishLaunching()
{
    statusItem_ = platform_.statusBar->statusItem(kVariableStatusItemLength);
    menuManager_ = MenuManager::create(statusItem_, audioPlayer_, platform_.shell);
    menuManager_->start();
    // Nothing is ever posted; the answer changes nothing.
    platform_.notifications->requestAuthorization(kAuthorizationOptionAlert, [](bool, std::optional<std::string>) {});
}

int runApplication(const Platform& platform)
{
    auto delegate = std::make_shared<AppDelegate>(platform);
    platform.app->setDelegate(delegate);
    platform.app->run();
    return 0;
}

} // namespace wavlet
