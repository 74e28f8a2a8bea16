// SPDX-License-Identifier: GPL-3.0-or-later
#include "ApplicationService.h"

#include "Diagnostics.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>

namespace wavlet
{

ApplicationAdaptor::ApplicationAdaptor(ApplicationService* service) : QDBusAbstractAdaptor(service), service_(service)
{
}

void ApplicationAdaptor::Activate(const QVariantMap&)
{
    note("activated by another start");
    if (service_->handlers_.activate)
        service_->handlers_.activate();
}

void ApplicationAdaptor::Open(const QStringList&, const QVariantMap&)
{
    // Wavlet opens no files; being asked to is being started again.
    Activate({});
}

void ApplicationAdaptor::ActivateAction(const QString& actionName, const QVariantList&, const QVariantMap&)
{
    if (service_->handlers_.activateAction)
        service_->handlers_.activateAction(actionName);
}

ApplicationService::Claim ApplicationService::claimName()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        return Claim::NoBus;
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply =
        bus.interface()->registerService(QString::fromLatin1(kName), QDBusConnectionInterface::DontQueueService,
                                         QDBusConnectionInterface::DontAllowReplacement);
    if (!reply.isValid()) {
        note("cannot ask for %s: %s", kName, qPrintable(reply.error().message()));
        return Claim::NoBus;
    }
    return reply.value() == QDBusConnectionInterface::ServiceRegistered ? Claim::Owned : Claim::RunningThere;
}

bool ApplicationService::activateRunning(int timeoutMilliseconds)
{
    QDBusMessage call =
        QDBusMessage::createMethodCall(QString::fromLatin1(kName), QString::fromLatin1(kPath),
                                       QStringLiteral("org.freedesktop.Application"), QStringLiteral("Activate"));
    call << QVariantMap();
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, timeoutMilliseconds);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        note("the running Wavlet did not answer: %s", qPrintable(reply.errorMessage()));
        return false;
    }
    return true;
}

ApplicationService::ApplicationService(Handlers handlers, QObject* parent)
    : QObject(parent), handlers_(std::move(handlers))
{
    new ApplicationAdaptor(this);
    exported_ =
        QDBusConnection::sessionBus().registerObject(QString::fromLatin1(kPath), this, QDBusConnection::ExportAdaptors);
    if (!exported_)
        note("cannot export %s", kPath);
}

ApplicationService::~ApplicationService()
{
    if (exported_)
        QDBusConnection::sessionBus().unregisterObject(QString::fromLatin1(kPath));
}

} // namespace wavlet
