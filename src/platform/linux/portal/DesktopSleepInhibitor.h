// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Keeps the computer from suspending: the XDG desktop portal's Inhibit (flag "suspend") on the
// session bus where a portal answers, else logind's Inhibit("sleep", ..., "block") on the system
// bus. The portal ends its request when our bus connection goes, and logind's lock is a file
// descriptor the kernel closes with the process: a crash releases both.
// Main thread only; every call is asynchronous, so nothing here waits for a bus.

#include "platform/SleepInhibitor.h"

#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QString>

namespace wavlet
{

class DesktopSleepInhibitor : public QObject, public SleepInhibitor
{
    Q_OBJECT

  public:
    DesktopSleepInhibitor();
    ~DesktopSleepInhibitor() override;

    void setInhibited(bool inhibited) override;

    // What is held now: "portal", "logind" or "" (for tests).
    QString holder() const;

  private:
    void reconcile();
    void askPortal();
    void askLogind();
    void release();

    bool wanted_ = false;
    bool pending_ = false;
    // The portal did not answer once: it is not there, go to logind straight away.
    bool portalMissing_ = false;
    QString portalRequest_;
    QDBusUnixFileDescriptor logindLock_;
    unsigned tokens_ = 0;
};

} // namespace wavlet
