// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/portal/DesktopSleepInhibitor.h"

#include "Diagnostics.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace wavlet
{
namespace
{

// Keeps the computer from suspending while that is wanted, by holding either a request at the
// desktop portal or a logind lock. setInhibited() records the wish and reconcile() compares it
// with what is held, asking or releasing as needed. Requests are asynchronous, with at most one on
// its way; a granted one is stored and reconcile() runs again, so a wish that changed meanwhile is
// still met. The portal is asked first, and after an error from it logind takes its place.
const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInhibitInterface = QStringLiteral("org.freedesktop.portal.Inhibit");
const QString kRequestInterface = QStringLiteral("org.freedesktop.portal.Request");
// A uint, because the portal's Inhibit method takes its flags as an unsigned 32-bit D-Bus
// argument.
constexpr uint kPortalFlagSuspend = 4;
const QString kReason = QStringLiteral("Playing radio");

} // namespace

DesktopSleepInhibitor::DesktopSleepInhibitor() = default;

DesktopSleepInhibitor::~DesktopSleepInhibitor()
{
    wanted_ = false;
    release();
}

QString DesktopSleepInhibitor::holder() const
{
    // A request still waiting for its answer does not count, so the result is empty until one is
    // granted.
    if (!portalRequest_.isEmpty())
        return QStringLiteral("portal");
    if (logindLock_.isValid())
        return QStringLiteral("logind");
    return {};
}

void DesktopSleepInhibitor::setInhibited(bool inhibited)
{
    // Recorded even while a request is pending, as the reply handlers read it to decide what comes
    // next.
    wanted_ = inhibited;
    reconcile();
}

// Brings what is held in line with what is wanted. While a request is on its way nothing else
// starts; its answer calls this again.
void DesktopSleepInhibitor::reconcile()
{
    // With true and then false set before the reply, the second call stops here; the reply stores
    // the request, and the reconcile() after it releases it.
    if (pending_)
        return;
    const bool held = !portalRequest_.isEmpty() || logindLock_.isValid();
    if (wanted_ && !held) {
        if (portalMissing_)
            askLogind();
        else
            askPortal();
    } else if (!wanted_ && held) {
        release();
    }
}

void DesktopSleepInhibitor::askPortal()
{
    QDBusMessage call =
        QDBusMessage::createMethodCall(kPortalService, kPortalPath, kInhibitInterface, QStringLiteral("Inhibit"));
    QVariantMap options;
    // The portal builds the request's object path from this token, so the counter gives each call
    // its own.
    options.insert(QStringLiteral("handle_token"), QStringLiteral("wavlet%1").arg(++tokens_));
    options.insert(QStringLiteral("reason"), kReason);
    call << QString() << kPortalFlagSuspend << options;
    pending_ = true;
    // The watcher is a child of this object, and this is also the connection's context, so the
    // handler cannot run once the object is destroyed.
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        pending_ = false;
        const QDBusPendingReply<QDBusObjectPath> reply = *w;
        if (reply.isError()) {
            note("no portal (%s); trying logind", qPrintable(reply.error().message()));
            // Any error counts, not only an absent portal. From here on reconcile() goes straight
            // to logind.
            portalMissing_ = true;
            // The wish may have been withdrawn while the portal was being asked; then no lock is
            // taken.
            if (wanted_)
                askLogind();
            return;
        }
        // This path is both the sign that the portal holds and the object on which release() calls
        // Close.
        portalRequest_ = reply.value().path();
        note("portal request %s", qPrintable(portalRequest_));
        reconcile();
    });
}

void DesktopSleepInhibitor::askLogind()
{
    QDBusConnection bus = QDBusConnection::systemBus();
    // Returns before pending_ is set, so the next setInhibited(true) can try again.
    if (!bus.isConnected()) {
        note("no system bus; the computer may suspend while playing");
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
    // What to inhibit, who asks, why, and the mode: "block" holds sleep off for as long as the
    // lock exists, where "delay" would only postpone it briefly.
    call << QStringLiteral("sleep") << QStringLiteral("Wavlet") << kReason << QStringLiteral("block");
    pending_ = true;
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        pending_ = false;
        const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *w;
        if (reply.isError()) {
            // Asked again at the next play; nothing else to try now.
            note("logind refused (%s); the computer may suspend while playing", qPrintable(reply.error().message()));
            // No reconcile() here: still wanted and not held, it would ask again at once and
            // repeat for as long as logind refuses.
            return;
        }
        // The lock lasts as long as this descriptor is open, so keeping the reply's value is what
        // holds it.
        logindLock_ = reply.value();
        note("logind lock held");
        reconcile();
    });
}

void DesktopSleepInhibitor::release()
{
    if (!portalRequest_.isEmpty()) {
        QDBusMessage close =
            QDBusMessage::createMethodCall(kPortalService, portalRequest_, kRequestInterface, QStringLiteral("Close"));
        // Sent without waiting for an answer, so a slow portal cannot stall the caller.
        QDBusConnection::sessionBus().call(close, QDBus::NoBlock);
        note("portal request %s closed", qPrintable(portalRequest_));
        // Cleared only after the path has been used for the call and the note; from then on
        // reconcile() sees nothing held by the portal.
        portalRequest_.clear();
    }
    if (logindLock_.isValid()) {
        logindLock_ = QDBusUnixFileDescriptor(); // the last copy closes the descriptor
        note("logind lock released");
    }
}

} // namespace wavlet
