// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The status item's notifications: that no tray was found, and what plays (for a second start),
// with a button to pause or resume it.

#include <QObject>

#include <functional>

namespace wavlet
{

class Notifications;
class TrayLook;

class TrayNotices : public QObject
{
  public:
    explicit TrayNotices(QObject* parent = nullptr);

    // Where to find the icon's functions without a tray.
    void noTray(const TrayLook& look);
    // The current channel and what it does, offering playPause; without a channel, that none is.
    void announce(const TrayLook& look, std::function<void()> playPause);

  private:
    Notifications* notifications_;
};

} // namespace wavlet
