// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Notifications on a new track through org.freedesktop.Notifications: each replaces the one
// before (replaces_id), asks for no sound, and carries the texts with markup escaped.

#include "platform/TrackNotifier.h"

#include <QObject>
#include <QString>

namespace wavlet
{

class DesktopTrackNotifier : public QObject, public TrackNotifier
{
    Q_OBJECT

  public:
    void showTrack(const std::string& title, const std::string& body) override;

    // Servers that read markup in the body would take "<", ">" and "&" for it.
    static QString escapeMarkup(const QString& text);

  private:
    uint lastId_ = 0;
};

} // namespace wavlet
