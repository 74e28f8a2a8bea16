// SPDX-License-Identifier: GPL-3.0-or-later
#include "UpdateChecker.h"

#include "Diagnostics.h"
#include "ReleaseFeed.h"
#include "SystemQueries.h"
#include "xdg/AtomicFile.h"

#include <QTimer>

#include <climits>
#include <cstdlib>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

namespace wavlet
{
namespace
{

// Looks for a newer version, once a day unasked or whenever the menu asks, and tells the user by
// notification. An hourly timer drives checkIfDue(), which tests the stamp file, the package and
// the connection before it calls checkNow(); the menu calls checkNow() directly. checkAs() then
// takes the package manager, the feed or neither, and a matching finish method ends the check.
// State changes on the main thread, while blocking work runs on background tasks that hold only a
// weak reference to the checker. dueTestRunning_ and checking_ keep each stage from overlapping
// itself.
constexpr std::time_t kCheckInterval = 24 * 60 * 60; // seconds
constexpr int kDueTestMilliseconds = 60 * 60 * 1000; // how often we ask whether a check is due

// "/a/b/c" gives "/a/b"; a bare file name gives the current folder.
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
    // A variable that is set but empty counts as unset, so the built-in feed stays in use.
    options.feedUrl = feed && *feed ? std::string(feed) : std::move(builtInFeed);
    options.currentVersion = std::move(currentVersion);
    options.stampPath = xdg::cacheHome() + "/wavlet/last-update-check";
    char self[PATH_MAX];
    // readlink() writes no terminating zero, so the length it returns sets the string's end. On
    // failure the path stays empty.
    if (const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1); n > 0)
        options.executable.assign(self, static_cast<std::size_t>(n));
    return options;
}

UpdateChecker::UpdateChecker(UpdateCheckerOptions options, std::shared_ptr<HttpClient> http,
                             std::shared_ptr<TaskRunner> tasks, std::shared_ptr<Localizer> localizer,
                             std::shared_ptr<Notifier> notifier)
    : options_(std::move(options)), http_(std::move(http)), tasks_(std::move(tasks)), localizer_(std::move(localizer)),
      notifier_(std::move(notifier)), packageKit_(std::make_unique<PackageKitClient>())
{
}

UpdateChecker::~UpdateChecker() = default;

// Must be called on an object already owned by a shared_ptr, since weak_from_this() gives an empty
// reference before that. This is why the constructor does not start the timer.
void UpdateChecker::start()
{
    timer_ = std::make_unique<QTimer>();
    std::weak_ptr<UpdateChecker> weak = weak_from_this();
    // The checker owns the timer, so a strong reference in this callback would keep both alive for
    // ever.
    QObject::connect(timer_.get(), &QTimer::timeout, [weak] {
        if (auto self = weak.lock())
            self->checkIfDue();
    });
    // Asking hourly rather than once a day starts a check soon after it falls due, and gives one
    // skipped on a metered connection another try.
    timer_->start(kDueTestMilliseconds);
    checkIfDue();
}

// Goes by the stamp file's modification time, not by its content. A stamp 23 hours old ends the
// test here, one 25 hours old lets it go on, and a missing file counts as due.
void UpdateChecker::checkIfDue()
{
    struct stat st = {};
    const std::time_t now = std::time(nullptr);
    // A stamp from the future means the clock was set back; check rather than wait for it.
    if (::stat(options_.stampPath.c_str(), &st) == 0 && st.st_mtime <= now && now - st.st_mtime < kCheckInterval)
        return;
    if (dueTestRunning_)
        return;
    // Stays set across the background task and the network question, so that a timer tick in
    // between does not begin a second test.
    dueTestRunning_ = true;
    // Which package we came in is asked of dpkg, so off the main thread.
    std::weak_ptr<UpdateChecker> weak = weak_from_this();
    // The task copies what it needs because the checker may be gone before it runs. package_ has
    // two levels: unset means dpkg has not been asked yet, while set but holding nothing means no
    // package owns us. Either answer is reused, so dpkg is not asked again.
    tasks_->runInBackground([weak, tasks = tasks_, known = package_, exe = options_.executable] {
        const std::optional<std::string> package = known ? *known : update::owningPackage(exe);
        // The package is captured by reference, which relies on this call returning only after the
        // main thread has run the function.
        tasks->runOnMainAndWait([weak, &package] {
            if (auto self = weak.lock())
                self->checkIfDueAs(package);
        });
    });
}

void UpdateChecker::checkIfDueAs(const std::optional<std::string>& package)
{
    // Remembered for the rest of the run, for the menu's check too.
    package_ = package;
    // Built from source without a feed, nothing can answer: no check, no stamp, no question to
    // the network manager, for the rest of the run (the menu's check still says how it was built).
    if (!package && options_.feedUrl.empty()) {
        dueTestRunning_ = false;
        if (timer_)
            timer_->stop();
        note("update check: built from source without a feed; nothing is checked unasked");
        return;
    }
    std::weak_ptr<UpdateChecker> weak = weak_from_this();
    // Unasked, nothing is fetched over a connection the user pays for; the next test tries again.
    update::askMetered(packageKit_.get(), [weak](bool metered) {
        auto self = weak.lock();
        if (!self)
            return;
        // Cleared before the metered test, so that a skipped check can be tried again at the next
        // tick.
        self->dueTestRunning_ = false;
        if (metered) {
            note("update check: skipped on a metered connection");
            return;
        }
        // The stamp is written before the check starts and whatever its result, so a failed check
        // also waits a day. The metered case has returned above and leaves no stamp.
        xdg::makeFolders(folderOf(self->options_.stampPath));
        xdg::replaceFileAtomically(self->options_.stampPath, std::to_string(std::time(nullptr)) + "\n");
        self->checkNow(false);
    });
}

// A check from the menu bypasses the stamp and the metered question, and writes no stamp.
void UpdateChecker::performAction(MenuAction action, const MenuItem&)
{
    if (action == MenuAction::CheckForUpdates)
        checkNow(true);
}

void UpdateChecker::checkNow(bool userAsked)
{
    // Set before the early return below: if the user asks while an unasked check runs, that
    // check's result is shown after all.
    userWaiting_ = userWaiting_ || userAsked;
    if (checking_)
        return; // the answer on its way serves this request too
    checking_ = true;
    // Which package we came in (if any) and whether a software centre is there are asked of
    // dpkg and xdg-mime, so off the main thread.
    std::weak_ptr<UpdateChecker> weak = weak_from_this();
    tasks_->runInBackground([weak, tasks = tasks_, known = package_, exe = options_.executable] {
        const std::optional<std::string> package = known ? *known : update::owningPackage(exe);
        // Asked only for a packaged install, as only finishPackage() uses the answer.
        const bool softwareCentre = package && update::handlesScheme("appstream");
        tasks->runOnMainAndWait([weak, &package, softwareCentre] {
            if (auto self = weak.lock())
                self->checkAs(package, softwareCentre);
        });
    });
}

// Chooses the source of the answer: the package manager if a package owns us, otherwise the feed,
// otherwise a plain note that there is none. Each path must end in a finish method, or checking_
// would stay set and block later checks.
void UpdateChecker::checkAs(const std::optional<std::string>& package, bool softwareCentre)
{
    package_ = package;
    std::weak_ptr<UpdateChecker> weak = weak_from_this();
    if (package) {
        // Only a check the user asked for may refresh the system's package lists.
        packageKit_->check(*package, userWaiting_, [weak, softwareCentre](const PackageUpdate& update) {
            if (auto self = weak.lock())
                self->finishPackage(update, softwareCentre);
        });
        return;
    }
    if (options_.feedUrl.empty()) {
        finishSource();
        return;
    }
    // An address that is not https is never fetched; it is reported like a feed that could not be
    // reached.
    if (!update::isHttpsAddress(options_.feedUrl)) {
        finishFeed(std::nullopt);
        return;
    }
    tasks_->runInBackground([weak, http = http_, tasks = tasks_, url = options_.feedUrl] {
        // http->get() runs on the background task, and an empty optional stands for a feed that
        // was not reached.
        std::optional<std::string> body = http->get(url);
        tasks->runOnMainAndWait([weak, &body] {
            if (auto self = weak.lock())
                self->finishFeed(body);
        });
    });
}

// Each finish method calls this first. It reads userWaiting_ before clearing it, so the caller
// still learns whether to speak while a new check can already begin.
bool UpdateChecker::endCheck()
{
    checking_ = false;
    const bool tellUser = userWaiting_;
    userWaiting_ = false;
    return tellUser;
}

void UpdateChecker::finishPackage(const PackageUpdate& update, bool softwareCentre)
{
    const bool tellUser = endCheck();
    using Outcome = PackageUpdate::Outcome;
    note("update check: %s", update.outcome == Outcome::Newer     ? "newer package found"
                             : update.outcome == Outcome::Current ? "up to date"
                             : update.noPackageKit                ? "no PackageKit"
                                                                  : "PackageKit failed");
    if (update.outcome == Outcome::Failed && !update.reason.empty())
        note("PackageKit: %s", update.reason.c_str());
    if (update.outcome == Outcome::Newer) {
        // Unasked, a version is announced once per run: if "1.3.0" was shown today, tomorrow's
        // check stays silent about it. A user who asks is told again.
        if (!tellUser && update.version == announcedVersion_)
            return;
        announcedVersion_ = update.version;
        // Where no software centre takes the address, the notification names the command.
        notifier_->notify(
            text("update_available_title", update.version),
            text(softwareCentre ? "update_available_body" : "update_command_body", options_.currentVersion),
            softwareCentre ? update::kSoftwareCentreAddress : "", text("update_open_software"));
        return;
    }
    // From here on there is no new version or no answer, which is shown only to a user who asked.
    if (!tellUser)
        return;
    if (update.outcome == Outcome::Current) {
        notifier_->notify(text("update_current_title", options_.currentVersion),
                          text("update_current_body", options_.currentVersion), "", "");
        return;
    }
    notifier_->notify(text("update_system_failed_title"),
                      update.noPackageKit ? text("update_no_packagekit") : update.reason, "", "");
}

void UpdateChecker::finishSource()
{
    const bool tellUser = endCheck();
    note("update check: built from source, no feed");
    if (tellUser)
        notifier_->notify(text("update_source_title"), text("update_source_body", options_.currentVersion), "", "");
}

void UpdateChecker::finishFeed(const std::optional<std::string>& body)
{
    const bool tellUser = endCheck();

    const auto release = body ? update::parseReleaseFeed(*body) : std::nullopt;
    // None if the feed did not come, could not be read, or the running version is not one
    // compareVersions() understands. Feed "1.3.0" against a running "1.2.0" gives 1.
    const auto order = release ? update::compareVersions(release->version, options_.currentVersion) : std::nullopt;
    const bool understood = order.has_value();
    // An unknown order counts as not newer, so an unreadable answer is never announced as an
    // update.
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
        notifier_->notify(text("update_current_title", options_.currentVersion),
                          text("update_current_body", options_.currentVersion), "", open);
    else
        notifier_->notify(text("update_failed_title"), text("update_failed_body"), "", open);
}

// Fills the first "%1" of a translated text with the argument; a text without one comes back
// unchanged.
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

// The members are copied, not moved, so the factory can make further updaters. start() comes after
// make_shared because it needs the shared ownership.
std::shared_ptr<Updater> UpdateCheckerFactory::makeStartedUpdater()
{
    auto checker = std::make_shared<UpdateChecker>(options_, http_, tasks_, localizer_, notifier_);
    checker->start();
    return checker;
}

} // namespace wavlet
