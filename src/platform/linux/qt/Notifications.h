// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Desktop notifications with actions, through org.freedesktop.Notifications. Each shown
// notification replaces the one shown before by the same Notifications object. With no
// notification server nothing is shown and nothing fails.

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

namespace wavlet
{

class Notifications : public QObject
{
    Q_OBJECT

  public:
    explicit Notifications(QObject* parent = nullptr);

    // actions: key and label, key and label, ... onAction gets the key the user chose.
    void show(const QString& summary, const QString& body, const QStringList& actions = {},
              std::function<void(const QString& key)> onAction = {});

  private slots:
    void actionInvoked(uint id, const QString& key);
    void notificationClosed(uint id, uint reason);

  private:
    void send(QDBusConnection bus, const QString& summary, const QString& body, const QStringList& actions,
              std::function<void(const QString&)> onAction);

    uint shownId_ = 0;
    std::function<void(const QString&)> onAction_;
};

} // namespace wavlet
