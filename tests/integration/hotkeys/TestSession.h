// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Private desktop pieces for the hotkey tests: an Xvfb on a display number of its own choosing,
// a dbus-daemon with an empty configuration (no activatable services), and small helpers to
// run the real X tools against them. Everything is stopped by the destructors.

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>

namespace wavlet::test
{

class Xvfb
{
  public:
    // screens: how many screens (root windows) the server has.
    explicit Xvfb(int screens = 1);
    ~Xvfb();
    bool running() const { return !display_.isEmpty(); }
    // ":N"
    const QString& display() const { return display_; }

  private:
    QProcess process_;
    QString display_;
};

class DBusDaemon
{
  public:
    DBusDaemon();
    ~DBusDaemon();
    bool running() const { return !address_.isEmpty(); }
    const QString& address() const { return address_; }

  private:
    QTemporaryDir dir_;
    QProcess process_;
    QString address_;
};

// A helper program of a test: tells it is ready with its first line on stdout, and ends when its
// stdin closes (killed after 3 s otherwise). Its stderr goes to the test's.
class HelperProcess
{
  public:
    HelperProcess(const QString& program, const QStringList& arguments,
                  const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment());
    ~HelperProcess() { stop(); }
    // Closes its stdin and waits for it to end; nothing once it has.
    void stop();
    // The first line, trimmed; empty when none came within 10 s.
    const QString& firstLine() const { return firstLine_; }
    // What it printed after the first line, so far.
    QByteArray readMore() { return process_.readAllStandardOutput(); }

  private:
    QProcess process_;
    QString firstLine_;
};

// Runs a program to its end with DISPLAY set; true when it exited with status 0.
bool runTool(const QString& display, const QString& program, const QStringList& arguments, int timeoutMs = 10000);

// Processes Qt events until the predicate holds or the time is up; answers the predicate.
bool waitFor(const std::function<bool()>& predicate, int timeoutMs = 5000);

// Processes Qt events for the given time.
void spin(int ms);

} // namespace wavlet::test
