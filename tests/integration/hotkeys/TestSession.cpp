// SPDX-License-Identifier: GPL-3.0-or-later
#include "TestSession.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QThread>

#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace wavlet::test
{

namespace
{

// Reads the first line a starting process prints on stdout.
QString firstLine(QProcess& process, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    QByteArray out;
    while (!out.contains('\n') && !deadline.hasExpired()) {
        if (!process.waitForReadyRead(int(deadline.remainingTime())))
            break;
        out += process.readAllStandardOutput();
    }
    return QString::fromUtf8(out.left(out.indexOf('\n'))).trimmed();
}

// True once the X server on :number answers a client's connection setup with success: byte
// order, protocol 11.0 and no authorisation (Xvfb without -auth asks for none).
bool acceptsClients(int number)
{
    const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
    const char setup[12] = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    QDeadlineTimer deadline(5000);
    while (!deadline.hasExpired()) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        const timeval patience{2, 0};
        if (fd >= 0)
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
        char answer = 0;
        const bool accepted = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                              ::send(fd, setup, sizeof setup, MSG_NOSIGNAL) == ssize_t(sizeof setup) &&
                              ::recv(fd, &answer, 1, 0) == 1 && answer == 1;
        if (fd >= 0)
            ::close(fd);
        if (accepted)
            return true;
        QThread::msleep(100);
    }
    return false;
}

void stop(QProcess& process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(3000)) {
        process.kill();
        process.waitForFinished(3000);
    }
}

} // namespace

HelperProcess::HelperProcess(const QString& program, const QStringList& arguments,
                             const QProcessEnvironment& environment)
{
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.setProcessEnvironment(environment);
    process_.start(program, arguments);
    if (!process_.waitForStarted(5000))
        return;
    QDeadlineTimer deadline(10000);
    while (!process_.canReadLine() && !deadline.hasExpired())
        if (!process_.waitForReadyRead(int(deadline.remainingTime())))
            break;
    firstLine_ = QString::fromUtf8(process_.readLine()).trimmed();
}

void HelperProcess::stop()
{
    if (process_.state() == QProcess::NotRunning)
        return;
    process_.closeWriteChannel();
    if (!process_.waitForFinished(3000))
        wavlet::test::stop(process_);
}

Xvfb::Xvfb(int screens)
{
    // A display number of our own from a high range, not -displayfd's first free one: that is :0
    // again right after another test's server on :0 has ended. Xvfb refuses a number whose lock
    // another server holds; then the next one is tried. -displayfd prints the number once the
    // server accepts clients; one client's connection is checked all the same.
    // -noreset: the server must not start over when its last client leaves between two steps.
    for (int attempt = 0; attempt < 20; ++attempt) {
        const int number = int(QRandomGenerator::global()->bounded(1000, 30000));
        if (QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(number)) ||
            QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number)))
            continue;
        QStringList arguments{QStringLiteral(":%1").arg(number), QStringLiteral("-displayfd"), QStringLiteral("1"),
                              QStringLiteral("-noreset"),        QStringLiteral("-nolisten"),  QStringLiteral("tcp")};
        for (int i = 0; i < screens; ++i)
            arguments << QStringLiteral("-screen") << QString::number(i) << QStringLiteral("640x480x24");
        process_.setProcessChannelMode(QProcess::SeparateChannels);
        process_.setStandardErrorFile(QProcess::nullDevice());
        process_.start(QStringLiteral("Xvfb"), arguments);
        if (process_.waitForStarted(5000) && firstLine(process_, 10000) == QString::number(number) &&
            acceptsClients(number)) {
            display_ = QLatin1Char(':') + QString::number(number);
            return;
        }
        stop(process_);
    }
}

Xvfb::~Xvfb()
{
    stop(process_);
}

DBusDaemon::DBusDaemon()
{
    if (!dir_.isValid())
        return;
    // No <servicedir>: nothing on this bus is started on demand, so a portal exists only when a
    // test runs one.
    const QString config = dir_.filePath(QStringLiteral("bus.conf"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                              " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                              "<busconfig><type>session</type><listen>unix:dir=%1</listen>"
                              "<auth>EXTERNAL</auth><policy context=\"default\">"
                              "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                              "<allow own=\"*\"/></policy></busconfig>\n")
                   .arg(dir_.path())
                   .toUtf8());
    file.close();
    process_.setStandardErrorFile(QProcess::nullDevice());
    process_.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--config-file=") + config,
                                                   QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    if (!process_.waitForStarted(5000))
        return;
    address_ = firstLine(process_, 10000);
}

DBusDaemon::~DBusDaemon()
{
    stop(process_);
}

bool runTool(const QString& display, const QString& program, const QStringList& arguments, int timeoutMs)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    process.setProcessEnvironment(env);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(program, arguments);
    if (!process.waitForFinished(timeoutMs)) {
        stop(process);
        return false;
    }
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

bool waitFor(const std::function<bool()>& predicate, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!predicate()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return true;
}

void spin(int ms)
{
    waitFor([] { return false; }, ms);
}

} // namespace wavlet::test
