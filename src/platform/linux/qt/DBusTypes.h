// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The structures com.canonical.dbusmenu and org.kde.StatusNotifierItem pass over D-Bus, with
// their marshalling. registerDBusTypes() must run before an object using them is exported.

#include <QByteArray>
#include <QDBusArgument>
#include <QDBusVariant>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace wavlet
{

// (ia{sv}av): an item, its properties and its children, each child in a variant.
struct DBusMenuLayoutItem
{
    int id = 0;
    QVariantMap properties;
    QList<DBusMenuLayoutItem> children;
};

// (ia{sv})
struct DBusMenuItem
{
    int id = 0;
    QVariantMap properties;
};
using DBusMenuItemList = QList<DBusMenuItem>;

// (ias): the properties an item no longer has.
struct DBusMenuItemKeys
{
    int id = 0;
    QStringList properties;
};
using DBusMenuItemKeysList = QList<DBusMenuItemKeys>;

// (isvu): one event of EventGroup.
struct DBusMenuEvent
{
    int id = 0;
    QString eventId;
    QDBusVariant data;
    uint timestamp = 0;
};
using DBusMenuEventList = QList<DBusMenuEvent>;

// aas: one key combination, modifiers first ("Control", "Alt", "Shift", "Super") then the key.
using DBusMenuShortcut = QList<QStringList>;

// (iiay): ARGB32 pixels in network byte order, as the item protocol wants them.
struct SniPixmap
{
    int width = 0;
    int height = 0;
    QByteArray bytes;
    bool operator==(const SniPixmap&) const = default;
};
using SniPixmapList = QList<SniPixmap>;

// (sa(iiay)ss): icon name, icon pixmaps, title, text.
struct SniToolTip
{
    QString iconName;
    SniPixmapList pixmaps;
    QString title;
    QString text;
};

QDBusArgument& operator<<(QDBusArgument& arg, const DBusMenuLayoutItem& item);
const QDBusArgument& operator>>(const QDBusArgument& arg, DBusMenuLayoutItem& item);
QDBusArgument& operator<<(QDBusArgument& arg, const DBusMenuItem& item);
const QDBusArgument& operator>>(const QDBusArgument& arg, DBusMenuItem& item);
QDBusArgument& operator<<(QDBusArgument& arg, const DBusMenuItemKeys& keys);
const QDBusArgument& operator>>(const QDBusArgument& arg, DBusMenuItemKeys& keys);
QDBusArgument& operator<<(QDBusArgument& arg, const DBusMenuEvent& event);
const QDBusArgument& operator>>(const QDBusArgument& arg, DBusMenuEvent& event);
QDBusArgument& operator<<(QDBusArgument& arg, const SniPixmap& pixmap);
const QDBusArgument& operator>>(const QDBusArgument& arg, SniPixmap& pixmap);
QDBusArgument& operator<<(QDBusArgument& arg, const SniToolTip& toolTip);
const QDBusArgument& operator>>(const QDBusArgument& arg, SniToolTip& toolTip);

void registerDBusTypes();

} // namespace wavlet

Q_DECLARE_METATYPE(wavlet::DBusMenuLayoutItem)
Q_DECLARE_METATYPE(wavlet::DBusMenuItem)
Q_DECLARE_METATYPE(wavlet::DBusMenuItemKeys)
Q_DECLARE_METATYPE(wavlet::DBusMenuEvent)
Q_DECLARE_METATYPE(wavlet::SniPixmap)
Q_DECLARE_METATYPE(wavlet::SniToolTip)
