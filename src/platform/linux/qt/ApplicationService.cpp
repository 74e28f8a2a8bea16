// SPDX-License-Identifier: GPL-3.0-or-later
#include "ApplicationService.h"

#include "Diagnostics.h"
#include "platform/HotkeyService.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>

#include <optional>

namespace wavlet
{

// The service is also the QObject parent: Qt finds adaptors among an object's children when it
// exports them, and the parent deletes this one, so service_ stays valid for the adaptor's
// lifetime.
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

// The call's D-Bus context sits on the service, so the checks and any error reply are made there.
void ApplicationAdaptor::ActivateAction(const QString& actionName, const QVariantList& parameter, const QVariantMap&)
{
    service_->activateAction(actionName, parameter);
}

namespace
{

// The hotkey's number when the action's parameter is one integer from 1 to kHotkeyCount.
std::optional<int> hotkeyNumber(const QVariantList& parameter)
{
    if (parameter.size() != 1)
        return std::nullopt;
    QVariant value = parameter.first();
    // A D-Bus variant inside the list may arrive still wrapped; one layer is taken off before the
    // type is looked at.
    if (value.userType() == qMetaTypeId<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    // Text is refused even when it reads as a number: callers send <int32 N>.
    switch (value.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::UChar:
        break;
    default:
        return std::nullopt;
    }
    // The range is checked in 64 bits before narrowing, so 4294967297 is refused rather than cut
    // down to 1. An unsigned value too large for qlonglong turns negative and fails the lower
    // bound.
    const qlonglong number = value.toLongLong();
    if (number < 1 || number > kHotkeyCount)
        return std::nullopt;
    return static_cast<int>(number);
}

} // namespace

void ApplicationService::activateAction(const QString& actionName, const QVariantList& parameter)
{
    // An error reply is possible only while a D-Bus call is being handled, hence the check. Once
    // it is sent, Qt sends no normal reply for that call.
    const auto refuse = [this](const QString& why) {
        note("refused ActivateAction: %s", qPrintable(why));
        if (calledFromDBus())
            sendErrorReply(QDBusError::InvalidArgs, why);
    };
    // The parameter is not looked at here, so a caller that passes one is still served.
    if (actionName == QLatin1String(kPlayPauseAction)) {
        if (handlers_.playPause)
            handlers_.playPause();
        return;
    }
    if (actionName == QLatin1String(kPlayHotkeyAction)) {
        const std::optional<int> hotkey = hotkeyNumber(parameter);
        if (!hotkey) {
            refuse(QStringLiteral("%1 takes the hotkey's number, an int32 from 1 to %2")
                       .arg(QLatin1String(kPlayHotkeyAction))
                       .arg(kHotkeyCount));
            return;
        }
        note("hotkey %d from outside", *hotkey);
        // The number is already known to lie within 1 to kHotkeyCount. Without a handler the call
        // still ends as a success for the caller.
        if (handlers_.playHotkey)
            handlers_.playHotkey(*hotkey);
        return;
    }
    // The multi-argument arg() fills all places in one pass, so a "%2" inside the caller's
    // actionName is left as text.
    refuse(QStringLiteral("no action '%1'; there are %2 and %3")
               .arg(actionName, QLatin1String(kPlayPauseAction), QLatin1String(kPlayHotkeyAction)));
}

ApplicationService::Claim ApplicationService::claimName()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        return Claim::NoBus;
    // Without queueing or replacement the answer is final at once: either this process has the
    // name, or its present owner keeps it.
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply =
        bus.interface()->registerService(QString::fromLatin1(kName), QDBusConnectionInterface::DontQueueService,
                                         QDBusConnectionInterface::DontAllowReplacement);
    // A failed request says nothing about another owner, so it is reported as NoBus and not as
    // RunningThere.
    if (!reply.isValid()) {
        note("cannot ask for %s: %s", kName, qPrintable(reply.error().message()));
        return Claim::NoBus;
    }
    return reply.value() == QDBusConnectionInterface::ServiceRegistered ? Claim::Owned : Claim::RunningThere;
}

// Blocks the calling thread until the reply or the timeout; a timeout also arrives as an error
// message and gives false.
bool ApplicationService::activateRunning(int timeoutMilliseconds)
{
    QDBusMessage call =
        QDBusMessage::createMethodCall(QString::fromLatin1(kName), QString::fromLatin1(kPath),
                                       QStringLiteral("org.freedesktop.Application"), QStringLiteral("Activate"));
    // Activate takes one a{sv} argument, so the empty map has to be sent for the signature to
    // match.
    call << QVariantMap();
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, timeoutMilliseconds);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        note("the running Wavlet did not answer: %s", qPrintable(reply.errorMessage()));
        return false;
    }
    return true;
}

// The adaptor is created before registerObject, since ExportAdaptors publishes the adaptors
// attached to this object and not its own methods. If registration fails the object still works,
// and exported() tells the caller.
ApplicationService::ApplicationService(QObject* parent) : QObject(parent)
{
    new ApplicationAdaptor(this);
    exported_ =
        QDBusConnection::sessionBus().registerObject(QString::fromLatin1(kPath), this, QDBusConnection::ExportAdaptors);
    if (!exported_)
        note("cannot export %s", kPath);
}

ApplicationService::~ApplicationService()
{
    // Unregistering goes by path alone, so it is done only when this object's own registration
    // succeeded; otherwise it could remove another object exported there.
    if (exported_)
        QDBusConnection::sessionBus().unregisterObject(QString::fromLatin1(kPath));
}

} // namespace wavlet
