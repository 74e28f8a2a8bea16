// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Notifications on a new track through org.freedesktop.Notifications: each replaces the one
// before (replaces_id), asks for no sound, and carries the body escaped for servers that read markup in it.

#include "platform/TrackNotifier.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>

namespace wavlet
{

class DesktopTrackNotifier : public QObject, public TrackNotifier
{
    Q_OBJECT

  public:
    void showTrack(const std::string& title, const std::string& body) override;

  private:
    void send(QDBusConnection bus, const QString& title, const QString& body);

    uint lastId_ = 0;
};

} // namespace wavlet
