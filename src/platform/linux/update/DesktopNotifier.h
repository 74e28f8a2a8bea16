// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Desktop notifications through org.freedesktop.Notifications on the session bus. With no
// notification server nothing is shown and nothing fails.

#include <QObject>
#include <QString>

#include <map>
#include <string>

namespace wavlet
{

class Notifier
{
  public:
    virtual ~Notifier() = default;
    // Shows a notification; with a page address (https, or Wavlet's software-centre page) it
    // offers to open that page.
    virtual void notify(const std::string& summary, const std::string& body, const std::string& pageUrl,
                        const std::string& openLabel) = 0;
};

class DesktopNotifier : public QObject, public Notifier
{
    Q_OBJECT

  public:
    DesktopNotifier();
    void notify(const std::string& summary, const std::string& body, const std::string& pageUrl,
                const std::string& openLabel) override;

  private slots:
    void actionInvoked(uint id, const QString& key);
    void notificationClosed(uint id, uint reason);

  private:
    uint lastId_ = 0;
    std::map<uint, std::string> pages_;
};

} // namespace wavlet
