// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The software-update component. Installed as a package, it asks the package system (PackageKit)
// about that package and offers the software centre; built from source, it reads a release feed
// over HTTPS where one is configured. It checks at start and at most once a day (never on a
// metered connection), and on the check action tells the user the outcome through a desktop
// notification. It never downloads or runs anything.

#include "DesktopNotifier.h"
#include "PackageKitClient.h"
#include "platform/HttpClient.h"
#include "platform/Localizer.h"
#include "platform/TaskRunner.h"
#include "platform/Updater.h"

#include <memory>
#include <optional>
#include <string>

class QTimer;

namespace wavlet
{

struct UpdateCheckerOptions
{
    std::string feedUrl;        // https; empty when this build has no feed
    std::string currentVersion; // this build's version
    std::string stampPath;      // when the last automatic check ran (the file's time)
    std::string executable;     // the running program, whose package (if any) is asked about

    // The feed from WAVLET_UPDATE_FEED, else the build's; the stamp in $XDG_CACHE_HOME/wavlet.
    static UpdateCheckerOptions fromEnvironment(std::string builtInFeed, std::string currentVersion);
};

class UpdateChecker : public Updater, public std::enable_shared_from_this<UpdateChecker>
{
  public:
    UpdateChecker(UpdateCheckerOptions options, std::shared_ptr<HttpClient> http, std::shared_ptr<TaskRunner> tasks,
                  std::shared_ptr<Localizer> localizer, std::shared_ptr<Notifier> notifier);
    ~UpdateChecker() override;

    // Checks now when a day has passed since the last automatic check, and keeps checking daily.
    void start();
    // The check action: the user hears the outcome whatever it is.
    void performAction(MenuAction action, const MenuItem& sender) override;
    void checkNow(bool userAsked);

  private:
    void checkIfDue();
    // The due check once it is known how Wavlet came (a package, or none).
    void checkIfDueAs(const std::optional<std::string>& package);
    void checkAs(const std::optional<std::string>& package, bool softwareCentre);
    void finishFeed(const std::optional<std::string>& body);
    void finishPackage(const PackageUpdate& update, bool softwareCentre);
    void finishSource();
    bool endCheck(); // whether the user waits for this answer
    std::string text(const char* key, const std::string& argument = {});

    UpdateCheckerOptions options_;
    std::shared_ptr<HttpClient> http_;
    std::shared_ptr<TaskRunner> tasks_;
    std::shared_ptr<Localizer> localizer_;
    std::shared_ptr<Notifier> notifier_;
    std::unique_ptr<QTimer> timer_;
    std::unique_ptr<PackageKitClient> packageKit_;
    std::optional<std::optional<std::string>> package_; // asked once: the package we came in
    bool checking_ = false;
    bool dueTestRunning_ = false;
    bool userWaiting_ = false;
    std::string announcedVersion_;
};

class UpdateCheckerFactory : public UpdaterFactory
{
  public:
    UpdateCheckerFactory(UpdateCheckerOptions options, std::shared_ptr<HttpClient> http,
                         std::shared_ptr<TaskRunner> tasks, std::shared_ptr<Localizer> localizer,
                         std::shared_ptr<Notifier> notifier);
    std::shared_ptr<Updater> makeStartedUpdater() override;

  private:
    UpdateCheckerOptions options_;
    std::shared_ptr<HttpClient> http_;
    std::shared_ptr<TaskRunner> tasks_;
    std::shared_ptr<Localizer> localizer_;
    std::shared_ptr<Notifier> notifier_;
};

} // namespace wavlet
