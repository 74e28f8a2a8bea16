// SPDX-License-Identifier: GPL-3.0-or-later
#include "SystemQueries.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QProcess>
#include <QStringList>

namespace wavlet::update
{
namespace
{

// Answers questions about the system by running command-line tools or asking NetworkManager over
// D-Bus. The two tool queries share outputOf(), which blocks its thread and turns a tool's failure
// into "none". askMetered() does not wait: its answer comes through a callback.
constexpr int kToolTimeoutMs = 10 * 1000;

// The tool's standard output, or none when it is missing, fails or hangs.
std::optional<QString> outputOf(const QString& program, const QStringList& arguments)
{
    // Starting and finishing are waited for separately, each up to the limit. The waits need no
    // event loop, so this works on a background thread.
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start();
    if (!process.waitForStarted(kToolTimeoutMs))
        return std::nullopt;
    if (!process.waitForFinished(kToolTimeoutMs)) {
        // The killed process is waited for, so that the QProcess is not destroyed while its child
        // still runs.
        process.kill();
        process.waitForFinished();
        return std::nullopt;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(process.readAllStandardOutput());
}

} // namespace

std::optional<std::string> owningPackage(const std::string& path)
{
    // One line, "package[:arch]: /path"; a path several packages share lists them comma-separated.
    const auto output =
        outputOf(QStringLiteral("dpkg-query"), {QStringLiteral("--search"), QString::fromStdString(path)});
    if (!output)
        return std::nullopt;
    const QString line = output->section(QLatin1Char('\n'), 0, 0);
    const qsizetype colonSpace = line.indexOf(QLatin1String(": "));
    // The rest of the line must be exactly the path asked for, because dpkg-query searches by
    // pattern and may print other files or notes.
    if (colonSpace <= 0 || line.mid(colonSpace + 2) != QString::fromStdString(path))
        return std::nullopt;
    // From "wavlet:amd64, other: /usr/bin/x" this takes "wavlet:amd64, other", then
    // "wavlet:amd64", then "wavlet".
    const QString package = line.left(colonSpace).section(QLatin1Char(','), 0, 0).section(QLatin1Char(':'), 0, 0);
    if (package.isEmpty() || package.contains(QLatin1Char(' ')))
        return std::nullopt;
    return package.toStdString();
}

bool handlesScheme(const std::string& scheme)
{
    const auto output =
        outputOf(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"),
                                              QStringLiteral("x-scheme-handler/") + QString::fromStdString(scheme)});
    // An empty answer means no application is set, so success of the tool alone is not enough.
    return output && !output->trimmed().isEmpty();
}

// Without a system bus done runs before this returns, otherwise later from the event loop. If
// context is destroyed first, done never runs.
void askMetered(QObject* context, std::function<void(bool metered)> done)
{
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        done(false);
        return;
    }
    QDBusMessage get = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.NetworkManager"), QStringLiteral("/org/freedesktop/NetworkManager"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << QStringLiteral("org.freedesktop.NetworkManager") << QStringLiteral("Metered");
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(get), context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context, [done](QDBusPendingCallWatcher* finished) {
        finished->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *finished;
        if (reply.isError()) {
            done(false);
            return;
        }
        // NMMetered: 1 yes, 3 guessed yes; 0 unknown, 2 no, 4 guessed no.
        const uint metered = reply.value().variant().toUInt();
        done(metered == 1 || metered == 3);
    });
}

} // namespace wavlet::update
