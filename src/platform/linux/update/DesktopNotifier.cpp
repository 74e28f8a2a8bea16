// SPDX-License-Identifier: GPL-3.0-or-later
#include "DesktopNotifier.h"

#include "Diagnostics.h"
#include "ReleaseFeed.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QProcess>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

namespace wavlet
{
namespace
{

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

} // namespace

DesktopNotifier::DesktopNotifier()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Naming the service makes Qt deliver only signals sent by its current owner, so no other
    // peer can make us open a page.
    bus.connect(kService, kPath, kService, QStringLiteral("ActionInvoked"), this, SLOT(actionInvoked(uint, QString)));
    bus.connect(kService, kPath, kService, QStringLiteral("NotificationClosed"), this,
                SLOT(notificationClosed(uint, uint)));
}

void DesktopNotifier::notify(const std::string& summary, const std::string& body, const std::string& pageUrl,
                             const std::string& openLabel)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    const bool offerPage = update::isOpenableAddress(pageUrl);
    QStringList actions;
    if (offerPage) {
        const QString label = QString::fromStdString(openLabel);
        actions << QStringLiteral("default") << label << QStringLiteral("open") << label;
    }
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("dk.wavlet.Wavlet"));
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Notify"));
    call << QStringLiteral("Wavlet") << lastId_ << QStringLiteral("dk.wavlet.Wavlet") << QString::fromStdString(summary)
         << QString::fromStdString(body) << actions << hints << -1;
    // Asynchronous: a server that is slow or missing must not hold up the menu.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, page = offerPage ? pageUrl : std::string()](QDBusPendingCallWatcher* finished) {
                finished->deleteLater();
                const QDBusPendingReply<uint> reply = *finished;
                if (reply.isError()) {
                    note("no notification shown: %s", qPrintable(reply.error().message()));
                    return;
                }
                lastId_ = reply.value();
                if (page.empty())
                    pages_.erase(lastId_);
                else
                    pages_[lastId_] = page;
            });
}

void DesktopNotifier::actionInvoked(uint id, const QString& key)
{
    const auto it = pages_.find(id);
    if (it == pages_.end() || (key != QLatin1String("default") && key != QLatin1String("open")))
        return;
    // Checked when stored and again here: only an https page from the feed, or Wavlet's page in
    // the software centre, is ever opened.
    // Straight to the desktop's handler, the address as one argument (QUrl would also lower-case
    // the software centre's component id, its "host").
    if (it->second == update::kSoftwareCentreAddress || update::isHttpsAddress(it->second))
        QProcess::startDetached(QStringLiteral("xdg-open"), {QString::fromStdString(it->second)});
}

void DesktopNotifier::notificationClosed(uint id, uint)
{
    pages_.erase(id);
}

} // namespace wavlet
