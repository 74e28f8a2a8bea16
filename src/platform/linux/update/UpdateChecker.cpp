// SPDX-License-Identifier: GPL-3.0-or-later
#include "UpdateChecker.h"

#include "Diagnostics.h"
#include "ReleaseFeed.h"
#include "xdg/AtomicFile.h"

#include <QTimer>

#include <cstdlib>
#include <ctime>
#include <sys/stat.h>

namespace wavlet
{
namespace
{

constexpr std::time_t kCheckInterval = 24 * 60 * 60; // seconds
constexpr int kDueTestMilliseconds = 60 * 60 * 1000; // how often we ask whether a check is due

std::string folderOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

} // namespace

UpdateCheckerOptions UpdateCheckerOptions::fromEnvironment(std::string builtInFeed, std::string currentVersion)
{
    UpdateCheckerOptions options;
    const char* feed = std::getenv("WAVLET_UPDATE_FEED");
    options.feedUrl = feed && *feed ? std::string(feed) : std::move(builtInFeed);
    options.currentVersion = std::move(currentVersion);
    options.stampPath = xdg::cacheHome() + "/wavlet/last-update-check";
    return options;
}

UpdateChecker::UpdateChecker(UpdateCheckerOptions options, std::shared_ptr<HttpClient> http,
                             std::shared_ptr<TaskRunner> tasks, std::shared_ptr<Localizer> localizer,
                             std::shared_ptr<Notifier> notifier)
    : options_(std::move(options)), http_(std::move(http)), tasks_(std::move(tasks)), localizer_(std::move(localizer)),
      notifier_(std::move(notifier))
{
}

UpdateChecker::~UpdateChecker() = default;

void UpdateChecker::start()
{
    timer_ = std::make_unique<QTimer>();
    std::weak_ptr<UpdateChecker> weak = weak_from_this();
    QObject::connect(timer_.get(), &QTimer::timeout, [weak] {
        if (auto self = weak.lock())
            self->checkIfDue();
    });
    timer_->start(kDueTestMilliseconds);
    checkIfDue();
}

void UpdateChecker::checkIfDue()
{
    struct stat st
    {
    };
    const std::time_t now = std::time(nullptr);
    // A stamp from the future means the clock was set back; check rather than wait for it.
    if (::stat(options_.stampPath.c_str(), &st) == 0 && st.st_mtime <= now && now - st.st_mtime < kCheckInterval)
        return;
    xdg::makeFolders(folderOf(options_.stampPath));
    xdg::writeFileAtomically(options_.stampPath, std::to_string(now) + "\n");
    checkNow(false);
}

void UpdateChecker::performAction(MenuAction action, const MenuItem&)
{
    if (action == MenuAction::CheckForUpdates)
        checkNow(true);
}

void UpdateChecker::checkNow(bool userAsked)
{
    userWaiting_ = userWaiting_ || userAsked;
    if (checking_)
        return; // the answer on its way serves this request too
    if (!update::isHttpsAddress(options_.feedUrl)) {
        finish(std::nullopt);
        return;
    }
    checking_ = true;
    std::weak_ptr<UpdateChecker> weak = weak_from_this();
    tasks_->runInBackground([weak, http = http_, tasks = tasks_, url = options_.feedUrl] {
        std::optional<std::string> body = http->get(url);
        tasks->runOnMainAndWait([weak, &body] {
            if (auto self = weak.lock())
                self->finish(body);
        });
    });
}

void UpdateChecker::finish(const std::optional<std::string>& body)
{
    checking_ = false;
    const bool tellUser = userWaiting_;
    userWaiting_ = false;

    const auto release = body ? update::parseReleaseFeed(*body) : std::nullopt;
    const auto order = release ? update::compareVersions(release->version, options_.currentVersion) : std::nullopt;
    const bool understood = order.has_value();
    const bool newer = order.value_or(0) > 0;
    note("update check: %s", !body         ? "feed not reached"
                             : !understood ? "feed not understood"
                             : newer       ? "newer version found"
                                           : "up to date");
    const std::string open = text("update_open_page");
    if (newer) {
        // Unasked, each newer version is announced once per run.
        if (!tellUser && release->version == announcedVersion_)
            return;
        announcedVersion_ = release->version;
        notifier_->notify(text("update_available_title", release->version),
                          text("update_available_body", options_.currentVersion), release->pageUrl, open);
        return;
    }
    if (!tellUser)
        return;
    if (understood)
        notifier_->notify(text("update_current_title"), text("update_current_body", options_.currentVersion), "", open);
    else
        notifier_->notify(text("update_failed_title"), text("update_failed_body"), "", open);
}

std::string UpdateChecker::text(const char* key, const std::string& argument)
{
    std::string result = localizer_->text(key);
    if (const auto at = result.find("%1"); at != std::string::npos)
        result.replace(at, 2, argument);
    return result;
}

UpdateCheckerFactory::UpdateCheckerFactory(UpdateCheckerOptions options, std::shared_ptr<HttpClient> http,
                                           std::shared_ptr<TaskRunner> tasks, std::shared_ptr<Localizer> localizer,
                                           std::shared_ptr<Notifier> notifier)
    : options_(std::move(options)), http_(std::move(http)), tasks_(std::move(tasks)), localizer_(std::move(localizer)),
      notifier_(std::move(notifier))
{
}

std::shared_ptr<Updater> UpdateCheckerFactory::makeStartedUpdater()
{
    auto checker = std::make_shared<UpdateChecker>(options_, http_, tasks_, localizer_, notifier_);
    checker->start();
    return checker;
}

} // namespace wavlet
