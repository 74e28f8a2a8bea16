// SPDX-License-Identifier: GPL-3.0-or-later
#include "dr/DesktopTrackNotifier.h"

#include "Diagnostics.h"
#include "NotificationBody.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

namespace wavlet
{
namespace
{
// Shows a track notification in two asynchronous D-Bus steps. showTrack has withNotificationBody
// ask the server how it reads the body, and the outcome leads to send, which calls Notify. The id
// the server returns is kept in lastId_ and goes into the next Notify, so a new track takes the
// place of the one before.
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
constexpr int kShownMilliseconds = 8000;
} // namespace

void DesktopTrackNotifier::showTrack(const std::string& title, const std::string& body)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    // The lambda runs after showTrack has returned, so it holds its own copies of the connection
    // and the title.
    withNotificationBody(
        bus, this, QString::fromStdString(body),
        [this, bus, title = QString::fromStdString(title)](const QString& shownBody) { send(bus, title, shownBody); });
}

void DesktopTrackNotifier::send(QDBusConnection bus, const QString& title, const QString& body)
{
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("dk.wavlet.Wavlet"));
    hints.insert(QStringLiteral("suppress-sound"), true);
    hints.insert(QStringLiteral("category"), QStringLiteral("x-wavlet.track"));
    hints.insert(QStringLiteral("transient"), true);
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Notify"));
    // The summary is plain text by the protocol; only the body may be read as markup.
    call << QStringLiteral("Wavlet") << lastId_ << QStringLiteral("dk.wavlet.Wavlet") << title << body << QStringList{}
         << hints << kShownMilliseconds;
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    // Until a first reply lastId_ is 0, which by the protocol replaces nothing.
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* finished) {
        finished->deleteLater();
        const QDBusPendingReply<uint> reply = *finished;
        if (reply.isError()) {
            note("no track notification shown: %s", qPrintable(reply.error().message()));
            // lastId_ stays as it was, so the next Notify still names the last notification the
            // server confirmed.
            return;
        }
        lastId_ = reply.value();
    });
}

} // namespace wavlet
