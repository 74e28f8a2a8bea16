// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The core's menu model as com.canonical.dbusmenu on the session bus, for panels that draw the
// menu themselves (StatusNotifierItem hosts).
//
// Each new model is compared with the one exported: a new shape (items added, removed or
// moved) is announced with LayoutUpdated, anything else (titles, check marks, key hints) with
// one ItemsPropertiesUpdated naming only the items that changed. An item keeps its id across
// models while it stands for the same thing (same parent, and the identity it gives, or the same
// action and tag, or for a separator the item before), so a host that holds a menu open keeps
// working. No widget is made and nothing is kept per model beyond the model itself.

#include "DBusTypes.h"
#include "platform/MenuModel.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusContext>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace wavlet
{

class DBusMenuExporter;

class DBusMenuAdaptor : public QDBusAbstractAdaptor, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.canonical.dbusmenu")
    Q_CLASSINFO("D-Bus Introspection",
                ""
                "  <interface name=\"com.canonical.dbusmenu\">\n"
                "    <property name=\"Version\" type=\"u\" access=\"read\"/>\n"
                "    <property name=\"TextDirection\" type=\"s\" access=\"read\"/>\n"
                "    <property name=\"Status\" type=\"s\" access=\"read\"/>\n"
                "    <property name=\"IconThemePath\" type=\"as\" access=\"read\"/>\n"
                "    <method name=\"GetLayout\">\n"
                "      <arg type=\"i\" name=\"parentId\" direction=\"in\"/>\n"
                "      <arg type=\"i\" name=\"recursionDepth\" direction=\"in\"/>\n"
                "      <arg type=\"as\" name=\"propertyNames\" direction=\"in\"/>\n"
                "      <arg type=\"u\" name=\"revision\" direction=\"out\"/>\n"
                "      <arg type=\"(ia{sv}av)\" name=\"layout\" direction=\"out\"/>\n"
                "    </method>\n"
                "    <method name=\"GetGroupProperties\">\n"
                "      <arg type=\"ai\" name=\"ids\" direction=\"in\"/>\n"
                "      <arg type=\"as\" name=\"propertyNames\" direction=\"in\"/>\n"
                "      <arg type=\"a(ia{sv})\" name=\"properties\" direction=\"out\"/>\n"
                "    </method>\n"
                "    <method name=\"GetProperty\">\n"
                "      <arg type=\"i\" name=\"id\" direction=\"in\"/>\n"
                "      <arg type=\"s\" name=\"name\" direction=\"in\"/>\n"
                "      <arg type=\"v\" name=\"value\" direction=\"out\"/>\n"
                "    </method>\n"
                "    <method name=\"Event\">\n"
                "      <arg type=\"i\" name=\"id\" direction=\"in\"/>\n"
                "      <arg type=\"s\" name=\"eventId\" direction=\"in\"/>\n"
                "      <arg type=\"v\" name=\"data\" direction=\"in\"/>\n"
                "      <arg type=\"u\" name=\"timestamp\" direction=\"in\"/>\n"
                "      <annotation name=\"org.freedesktop.DBus.Method.NoReply\" value=\"true\"/>\n"
                "    </method>\n"
                "    <method name=\"EventGroup\">\n"
                "      <arg type=\"a(isvu)\" name=\"events\" direction=\"in\"/>\n"
                "      <arg type=\"ai\" name=\"idErrors\" direction=\"out\"/>\n"
                "    </method>\n"
                "    <method name=\"AboutToShow\">\n"
                "      <arg type=\"i\" name=\"id\" direction=\"in\"/>\n"
                "      <arg type=\"b\" name=\"needUpdate\" direction=\"out\"/>\n"
                "    </method>\n"
                "    <method name=\"AboutToShowGroup\">\n"
                "      <arg type=\"ai\" name=\"ids\" direction=\"in\"/>\n"
                "      <arg type=\"ai\" name=\"updatesNeeded\" direction=\"out\"/>\n"
                "      <arg type=\"ai\" name=\"idErrors\" direction=\"out\"/>\n"
                "    </method>\n"
                "    <signal name=\"ItemsPropertiesUpdated\">\n"
                "      <arg type=\"a(ia{sv})\" name=\"updatedProps\" direction=\"out\"/>\n"
                "      <arg type=\"a(ias)\" name=\"removedProps\" direction=\"out\"/>\n"
                "    </signal>\n"
                "    <signal name=\"LayoutUpdated\">\n"
                "      <arg type=\"u\" name=\"revision\" direction=\"out\"/>\n"
                "      <arg type=\"i\" name=\"parent\" direction=\"out\"/>\n"
                "    </signal>\n"
                "    <signal name=\"ItemActivationRequested\">\n"
                "      <arg type=\"i\" name=\"id\" direction=\"out\"/>\n"
                "      <arg type=\"u\" name=\"timestamp\" direction=\"out\"/>\n"
                "    </signal>\n"
                "  </interface>\n")
    Q_PROPERTY(uint Version READ version)
    Q_PROPERTY(QString TextDirection READ textDirection)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(QStringList IconThemePath READ iconThemePath)

  public:
    explicit DBusMenuAdaptor(DBusMenuExporter* exporter);

    uint version() const { return 3; }
    QString textDirection() const { return QStringLiteral("ltr"); }
    QString status() const { return QStringLiteral("normal"); }
    QStringList iconThemePath() const { return {}; }

  public slots:
    uint GetLayout(int parentId, int recursionDepth, const QStringList& propertyNames,
                   wavlet::DBusMenuLayoutItem& layout);
    QList<wavlet::DBusMenuItem> GetGroupProperties(const QList<int>& ids, const QStringList& propertyNames);
    QDBusVariant GetProperty(int id, const QString& name);
    Q_NOREPLY void Event(int id, const QString& eventId, const QDBusVariant& data, uint timestamp);
    QList<int> EventGroup(const QList<wavlet::DBusMenuEvent>& events);
    bool AboutToShow(int id);
    QList<int> AboutToShowGroup(const QList<int>& ids, QList<int>& idErrors);

  signals:
    void ItemsPropertiesUpdated(const QList<wavlet::DBusMenuItem>& updatedProps,
                                const QList<wavlet::DBusMenuItemKeys>& removedProps);
    void LayoutUpdated(uint revision, int parent);
    void ItemActivationRequested(int id, uint timestamp);

  private:
    DBusMenuExporter* exporter_;
};

class DBusMenuExporter : public QObject
{
    Q_OBJECT

  public:
    // Registers the object at the path; exported() says whether the bus took it.
    DBusMenuExporter(QDBusConnection bus, QString path, QObject* parent = nullptr);
    ~DBusMenuExporter() override;

    bool exported() const { return exported_; }
    const QString& path() const { return path_; }

    // Replaces the exported menu and tells the hosts what changed.
    void setMenu(std::shared_ptr<const Menu> menu);
    const std::shared_ptr<const Menu>& menu() const { return menu_; }
    uint revision() const { return revision_; }

    // What the protocol's methods answer; an unknown id is none.
    std::optional<DBusMenuLayoutItem> layout(int parentId, int depth, const QStringList& names) const;
    std::optional<QVariantMap> properties(int id, const QStringList& names) const;
    bool hasItem(int id) const { return indexOf(id) >= 0; }
    // "clicked" on an item with an action sends it; "opened" and "closed" say what is shown;
    // every other event is only acknowledged.
    bool handleEvent(int id, const QString& eventId);
    // A host is about to show these menus (the root or submenus; unknown ids are passed over):
    // they are brought up to date first. True when that changed the layout.
    bool aboutToShow(const QList<int>& ids);
    // Asks the hosts showing the menu to open it, as for a key that opens it.
    void requestShow();
    // Told, with true, each time a host is about to show the menu or one of its submenus
    // (AboutToShow, AboutToShowGroup, or "opened" while hidden), and with false once it is hidden:
    // "closed" on the root, a click, or for a host that never says it closed the menu, the bound
    // after its last word.
    std::function<void(bool shown)> onShown;
    // Hosts that ask to show the menu without ever saying it closed: how long it counts as shown.
    static constexpr std::chrono::milliseconds kUntoldShowBound{60000};
    void setUntoldShowBound(std::chrono::milliseconds bound);

  private:
    struct Node
    {
        int id = 0;
        int parent = -1; // index in nodes_
        std::vector<int> children;
        const MenuItem* item = nullptr; // null for the root
    };
    // What makes an item the same one in the next model.
    // Parent id, kind, and what tells it apart: a number, or the identity the item gives.
    using Key = std::tuple<int, int, std::int64_t, std::string>;

    int indexOf(int id) const;
    void flatten(const Menu& menu, int parentIndex, std::vector<Node>& nodes, std::vector<bool>& used);
    int idFor(const Key& key, std::vector<bool>& used);
    QVariantMap propertiesOf(const Node& node) const;
    static bool sameLook(const MenuItem& a, const MenuItem& b);
    DBusMenuLayoutItem layoutOf(int index, int depth, const QStringList& names) const;
    void show();
    void hideAll();
    void settleShown();

    QDBusConnection bus_;
    QString path_;
    bool exported_ = false;
    DBusMenuAdaptor* adaptor_ = nullptr;
    std::shared_ptr<const Menu> menu_;
    std::vector<Node> nodes_;
    std::vector<int> indexById_; // -1 where the id is not in the menu now
    std::map<Key, int> ids_;
    std::set<int> marked_; // ids of items that have had a check mark
    int nextId_ = 1;
    uint revision_ = 1;
    bool shown_ = false;
    bool rootOpen_ = false;        // the host said the root opened and has not said it closed
    QTimer* untoldShow_ = nullptr; // runs the bound after a host's last word of showing
};

} // namespace wavlet
