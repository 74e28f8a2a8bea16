// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The body of a desktop notification as its server reads it: a server that lists "body-markup"
// among its capabilities reads markup there, so the text is escaped for it and for no other
// (which would show "&amp;").

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

namespace wavlet
{

// Asks the server now, as it may have changed since the last time, and calls send with the body
// to put in Notify (in the context's thread, while it lives). Without an answer, as is.
inline void withNotificationBody(QDBusConnection bus, QObject* context, const QString& body,
                                 std::function<void(const QString& body)> send)
{
    const QString service = QStringLiteral("org.freedesktop.Notifications");
    QDBusMessage call = QDBusMessage::createMethodCall(service, QStringLiteral("/org/freedesktop/Notifications"),
                                                       service, QStringLiteral("GetCapabilities"));
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context,
                     [body, send = std::move(send)](QDBusPendingCallWatcher* finished) {
                         finished->deleteLater();
                         const QDBusPendingReply<QStringList> reply = *finished;
                         const bool markup = !reply.isError() && reply.value().contains(QStringLiteral("body-markup"));
                         send(markup ? body.toHtmlEscaped() : body);
                     });
}

} // namespace wavlet
