// SPDX-License-Identifier: GPL-3.0-or-later
#include "PackageKitClient.h"

#include "Diagnostics.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QTimer>

#include <memory>

namespace wavlet
{
namespace
{

// Asks PackageKit on the system D-Bus whether one package has an update, through asynchronous
// calls whose replies carry the work on. check() learns the age of the package lists, may run a
// RefreshCache transaction, then lets askUpdates() run GetUpdates and look for the package among
// the reported ids. Both go through runTransaction(), which creates a transaction and leaves it to
// a TransactionListener that gathers the signals and reports once. The watchers and listeners are
// children of the client, so destroying it drops the answers still due and their callbacks never
// run.
const QString kService = QStringLiteral("org.freedesktop.PackageKit");
const QString kPath = QStringLiteral("/org/freedesktop/PackageKit");
const QString kTransaction = QStringLiteral("org.freedesktop.PackageKit.Transaction");

// PackageKit's enumerations (pk-enum.h).
constexpr uint kRoleRefreshCache = 13;
constexpr uint kExitSuccess = 1;
constexpr qulonglong kFilterNone = 1ULL << 1;

// Compared with "<", so lists exactly 86400 seconds old are already refreshed.
constexpr uint kListsMaxAge = 24 * 60 * 60; // seconds
// Each limit runs from the creation of its own listener, so a refresh followed by a query can take
// up to seven minutes, besides the replies to the calls before them.
constexpr int kRefreshTimeoutMs = 5 * 60 * 1000;
constexpr int kQueryTimeoutMs = 2 * 60 * 1000;

// Separates "nobody is there" from "it answered with an error", which decides whether the user
// reads a fixed text or PackageKit's own message.
bool meansNoPackageKit(const QDBusError& error)
{
    return error.type() == QDBusError::ServiceUnknown || error.type() == QDBusError::Disconnected ||
           error.name() == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner");
}

// One transaction's signals, gathered until it finishes, fails or runs out of time.
class TransactionListener : public QObject
{
    Q_OBJECT

  public:
    using Finish = std::function<void(bool ok, const QString& error, const std::vector<QString>& packageIds)>;

    // Subscribes before the caller starts the method on this path; subscribing later could miss
    // the signals of a transaction that ends quickly. The timer has this object as its context, so
    // it dies with the listener.
    TransactionListener(const QString& path, int timeoutMs, Finish finish, QObject* parent)
        : QObject(parent), path_(path), finish_(std::move(finish))
    {
        QDBusConnection bus = QDBusConnection::systemBus();
        bus.connect(kService, path, kTransaction, QStringLiteral("Package"), this,
                    SLOT(package(uint, QString, QString)));
        bus.connect(kService, path, kTransaction, QStringLiteral("ErrorCode"), this, SLOT(errorCode(uint, QString)));
        bus.connect(kService, path, kTransaction, QStringLiteral("Finished"), this, SLOT(finished(uint, uint)));
        QTimer::singleShot(timeoutMs, this,
                           [this] { end(false, QStringLiteral("PackageKit did not answer in time")); });
    }

    // The single way out, reached from the Finished signal, the timeout or a refused start. The
    // first of them decides the result.
    void end(bool ok, const QString& error)
    {
        // The object outlives this call until the event loop deletes it, so the timer or a late
        // reply can still come here. Without the flag finish_ would run twice.
        if (done_)
            return;
        done_ = true;
        QDBusConnection bus = QDBusConnection::systemBus();
        bus.disconnect(kService, path_, kTransaction, QStringLiteral("Package"), this,
                       SLOT(package(uint, QString, QString)));
        bus.disconnect(kService, path_, kTransaction, QStringLiteral("ErrorCode"), this,
                       SLOT(errorCode(uint, QString)));
        bus.disconnect(kService, path_, kTransaction, QStringLiteral("Finished"), this, SLOT(finished(uint, uint)));
        // A plain delete would destroy the object inside its own slot. Deferred, its members stay
        // valid for the finish_ call below.
        deleteLater();
        // The ids gathered so far are passed on failure too, so the receiver must look at ok
        // before it uses them.
        finish_(ok, error, packageIds_);
    }

  private slots:
    // Sent once per package while GetUpdates runs; only the id is needed, as it contains both name
    // and version.
    void package(uint, const QString& packageId, const QString&) { packageIds_.push_back(packageId); }
    // Does not end the transaction: the text is kept for Finished, which itself brings only an
    // exit number. A later error replaces an earlier one.
    void errorCode(uint, const QString& details) { error_ = details; }
    void finished(uint exit, uint)
    {
        if (exit == kExitSuccess)
            end(true, {});
        else
            end(false,
                error_.isEmpty() ? QStringLiteral("PackageKit ended the request (exit code %1)").arg(exit) : error_);
    }

  private:
    QString path_;
    Finish finish_;
    QString error_;
    std::vector<QString> packageIds_;
    bool done_ = false;
};

// A package id is "name;version;arch;data", so "wavlet;1.3.0-1;amd64;stable" gives "wavlet".
QString nameOf(const QString& packageId)
{
    return packageId.section(QLatin1Char(';'), 0, 0);
}

} // namespace

// Cuts the epoch at the first colon and the Debian revision at the last dash, so "1:2.0-rc1-3"
// becomes "2.0-rc1" and a plain "2.0" stays as it is.
std::string PackageKitClient::upstreamVersion(const std::string& packageVersion)
{
    std::string version = packageVersion;
    if (const auto colon = version.find(':'); colon != std::string::npos)
        version.erase(0, colon + 1);
    // A dash in first place is left alone, since cutting there would leave an empty version.
    if (const auto dash = version.rfind('-'); dash != std::string::npos && dash > 0)
        version.erase(dash);
    return version;
}

// Without a system bus done runs before this returns; otherwise it runs later from the event loop.
// Callers must therefore have their own state ready before the call.
void PackageKitClient::check(const std::string& package, bool mayRefresh, Done done)
{
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        PackageUpdate none;
        none.noPackageKit = true;
        done(none);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("GetTimeSinceAction"));
    call << kRoleRefreshCache;
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, package, mayRefresh, done](QDBusPendingCallWatcher* finished) {
                finished->deleteLater();
                const QDBusPendingReply<uint> reply = *finished;
                if (reply.isError()) {
                    PackageUpdate failed;
                    // The outcome keeps its default, Failed; only the flag and the reason are
                    // filled in.
                    failed.noPackageKit = meansNoPackageKit(reply.error());
                    failed.reason = reply.error().message().toStdString();
                    done(failed);
                    return;
                }
                // Never refreshed reads as the largest number, so it is refreshed too.
                const uint age = reply.value();
                // With mayRefresh, an age of 3600 goes straight to the query and 90000 refreshes
                // first. Without it the age does not matter and the query runs as background work.
                if (!mayRefresh || age < kListsMaxAge) {
                    askUpdates(package, !mayRefresh, done);
                    return;
                }
                note("package lists are %u s old: refreshing them", age);
                // The argument is RefreshCache's "force"; false lets PackageKit keep cached data
                // that is still valid.
                runTransaction(QStringLiteral("RefreshCache"), {false}, false, kRefreshTimeoutMs,
                               [this, package, done](const Result& refreshed) {
                                   if (!refreshed.ok)
                                       note("package lists not refreshed: %s", qPrintable(refreshed.error));
                                   // Runs whether or not the refresh worked, and not as background
                                   // work, because only a check with mayRefresh gets here.
                                   askUpdates(package, false, done);
                               });
            });
}

void PackageKitClient::askUpdates(const std::string& package, bool background, Done done)
{
    // The filter must travel as an unsigned 64-bit number to match the D-Bus signature, hence the
    // qulonglong constant wrapped by fromValue.
    runTransaction(QStringLiteral("GetUpdates"), {QVariant::fromValue(kFilterNone)}, background, kQueryTimeoutMs,
                   [package, done](const Result& result) {
                       PackageUpdate update;
                       if (!result.ok) {
                           update.noPackageKit = result.noPackageKit;
                           update.reason = result.error.toStdString();
                           done(update);
                           return;
                       }
                       // GetUpdates lists only packages that have an update, so a package missing
                       // from the list is current.
                       update.outcome = PackageUpdate::Outcome::Current;
                       const QString name = QString::fromStdString(package);
                       for (const QString& id : result.packageIds) {
                           if (nameOf(id) == name) {
                               update.outcome = PackageUpdate::Outcome::Newer;
                               // From "wavlet;1:1.3.0-1;amd64;stable" the second field is
                               // "1:1.3.0-1" and the version becomes "1.3.0". The loop goes on, so
                               // with several matching ids the last one counts.
                               update.version = upstreamVersion(id.section(QLatin1Char(';'), 1, 1).toStdString());
                           }
                       }
                       done(update);
                   });
}

// Runs one method on a transaction of its own and calls done once: directly when the transaction
// cannot be created, otherwise through the listener.
void PackageKitClient::runTransaction(const QString& method, const QVariantList& arguments, bool background,
                                      int timeoutMs, std::function<void(const Result&)> done)
{
    QDBusConnection bus = QDBusConnection::systemBus();
    const QDBusMessage create =
        QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("CreateTransaction"));
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(create), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, method, arguments, background, timeoutMs, done](QDBusPendingCallWatcher* finished) {
                finished->deleteLater();
                const QDBusPendingReply<QDBusObjectPath> reply = *finished;
                if (reply.isError()) {
                    Result failed;
                    failed.error = reply.error().message();
                    failed.noPackageKit = meansNoPackageKit(reply.error());
                    done(failed);
                    return;
                }
                const QString path = reply.value().path();
                auto* listener = new TransactionListener(
                    path, timeoutMs,
                    [done](bool ok, const QString& error, const std::vector<QString>& ids) {
                        // noPackageKit stays false here: a transaction was created, so PackageKit
                        // exists and any error is its own.
                        Result result;
                        result.ok = ok;
                        result.error = error;
                        result.packageIds = ids;
                        done(result);
                    },
                    this);
                QDBusConnection system = QDBusConnection::systemBus();
                // Never a password dialog for a question; an unasked check yields to other work.
                QStringList hints{QStringLiteral("interactive=false")};
                if (background)
                    hints << QStringLiteral("background=true");
                QDBusMessage setHints =
                    QDBusMessage::createMethodCall(kService, path, kTransaction, QStringLiteral("SetHints"));
                setHints << hints;
                // The reply is not awaited. Messages from one connection to one receiver keep
                // their order, so the hints arrive before the method they apply to.
                system.asyncCall(setHints);
                QDBusMessage call = QDBusMessage::createMethodCall(kService, path, kTransaction, method);
                call.setArguments(arguments);
                // Owned by the listener, so a transaction that ends first takes this watcher with
                // it. A good reply means only that the method was accepted; the outcome comes by
                // signal. An error reply ends the listener at once instead of leaving it to the
                // timeout.
                auto* started = new QDBusPendingCallWatcher(system.asyncCall(call), listener);
                QObject::connect(started, &QDBusPendingCallWatcher::finished, listener,
                                 [listener](QDBusPendingCallWatcher* answered) {
                                     answered->deleteLater();
                                     const QDBusPendingReply<> started = *answered;
                                     if (started.isError())
                                         listener->end(false, started.error().message());
                                 });
            });
}

} // namespace wavlet

#include "PackageKitClient.moc"
