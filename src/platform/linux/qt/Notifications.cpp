// SPDX-License-Identifier: GPL-3.0-or-later
#include "Notifications.h"

#include "Diagnostics.h"
#include "NotificationBody.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace wavlet
{
namespace
{

// Shows desktop notifications over the session bus and passes the key of a chosen action back to
// the caller's handler. A call to show drops the old handler, has the body prepared, and then send
// makes the Notify call without waiting. The reply brings the id, which is stored together with
// the new handler; signals carrying another id are ignored.
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

} // namespace

Notifications::Notifications(QObject* parent) : QObject(parent)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Naming the service makes Qt deliver only signals sent by its current owner.
    bus.connect(kService, kPath, kService, QStringLiteral("ActionInvoked"), this, SLOT(actionInvoked(uint, QString)));
    // SLOT names are matched as text at run time, so a renamed slot or changed parameters still
    // compile but no longer receive the signal.
    bus.connect(kService, kPath, kService, QStringLiteral("NotificationClosed"), this,
                SLOT(notificationClosed(uint, uint)));
}

void Notifications::show(const QString& summary, const QString& body, const QStringList& actions,
                         std::function<void(const QString&)> onAction)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Leaves before the handler is cleared, so without a bus the state stays as it was.
    if (!bus.isConnected())
        return;
    // Actions of the notification this replaces no longer apply.
    onAction_ = nullptr;
    withNotificationBody(bus, this, body,
                         [this, bus, summary, actions, onAction = std::move(onAction)](const QString& shownBody) {
                             send(bus, summary, shownBody, actions, onAction);
                         });
}

void Notifications::send(QDBusConnection bus, const QString& summary, const QString& body, const QStringList& actions,
                         std::function<void(const QString&)> onAction)
{
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("dk.wavlet.Wavlet"));
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Notify"));
    // Argument types must match Notify's signature: the id is unsigned and the timeout a signed
    // int, where -1 leaves the duration to the server. An id of 0 asks for a new notification;
    // after a reply of 7, the next call sends 7 and replaces that one.
    call << QStringLiteral("Wavlet") << shownId_ << QStringLiteral("dk.wavlet.Wavlet") << summary << body << actions
         << hints << -1;
    // Asynchronous: a server that is slow or missing must not hold up the program.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    // The handler waits for the reply because the id to match it against is not known earlier. On
    // an error the previous id stays.
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, onAction = std::move(onAction)](QDBusPendingCallWatcher* finished) {
                finished->deleteLater();
                const QDBusPendingReply<uint> reply = *finished;
                if (reply.isError()) {
                    note("no notification shown: %s", qPrintable(reply.error().message()));
                    return;
                }
                shownId_ = reply.value();
                onAction_ = onAction;
            });
}

void Notifications::actionInvoked(uint id, const QString& key)
{
    if (id != shownId_ || !onAction_)
        return;
    // A copy: the action may show the next notification, which drops the current handler.
    const auto onAction = onAction_;
    onAction(key);
}

// Only the handler goes; the id is kept and still sent as the one to replace next time.
void Notifications::notificationClosed(uint id, uint)
{
    if (id == shownId_)
        onAction_ = nullptr;
}

} // namespace wavlet
