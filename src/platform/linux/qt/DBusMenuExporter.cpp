// SPDX-License-Identifier: GPL-3.0-or-later
#include "DBusMenuExporter.h"

#include "Diagnostics.h"
#include "MenuDispatch.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QTimer>

#include <utility>

namespace wavlet
{
namespace
{

enum KeyKind
{
    kActionKey = 0,    // items that send an action: the action and the tag say which choice it is
    kSubmenuKey = 1,   // submenus: the first choice inside them says which submenu it is
    kSeparatorKey = 2, // separators: the id of the item they follow
    kPlainKey = 3,     // items that send nothing: their place among such items of their menu
    kPlaceKey = 4,     // the second of two items alike: its place in its menu
    kIdentityKey = 5,  // items that say what they stand for
};

std::int64_t choiceOf(const MenuItem& item)
{
    return (static_cast<std::int64_t>(item.action) << 48) ^ item.tag;
}

// The first item that sends an action, depth first: what a submenu is, whatever its title says
// (the volume's title shows the volume) and wherever it stands.
const MenuItem* firstChoice(const Menu& menu)
{
    for (const MenuItem& item : menu.items) {
        if (item.isSeparator)
            continue;
        if (item.submenu) {
            if (const MenuItem* found = firstChoice(*item.submenu))
                return found;
        } else if (item.action != MenuAction::None) {
            return &item;
        }
    }
    return nullptr;
}

const QString kLabel = QStringLiteral("label");
const QString kType = QStringLiteral("type");
const QString kEnabled = QStringLiteral("enabled");
const QString kToggleType = QStringLiteral("toggle-type");
const QString kToggleState = QStringLiteral("toggle-state");
const QString kShortcut = QStringLiteral("shortcut");
const QString kChildrenDisplay = QStringLiteral("children-display");

// "_" marks the access key in dbusmenu labels; ours have none.
QString labelOf(const MenuItem& item)
{
    return QString::fromStdString(item.title).replace(QLatin1Char('_'), QStringLiteral("__"));
}

QVariantMap filtered(QVariantMap properties, const QStringList& names)
{
    if (names.isEmpty())
        return properties;
    for (auto it = properties.begin(); it != properties.end();) {
        if (names.contains(it.key()))
            ++it;
        else
            it = properties.erase(it);
    }
    return properties;
}

} // namespace

DBusMenuAdaptor::DBusMenuAdaptor(DBusMenuExporter* exporter) : QDBusAbstractAdaptor(exporter), exporter_(exporter) {}

uint DBusMenuAdaptor::GetLayout(int parentId, int recursionDepth, const QStringList& propertyNames,
                                DBusMenuLayoutItem& layout)
{
    if (auto found = exporter_->layout(parentId, recursionDepth, propertyNames))
        layout = std::move(*found);
    else
        sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("no menu item with id %1").arg(parentId));
    return exporter_->revision();
}

DBusMenuItemList DBusMenuAdaptor::GetGroupProperties(const QList<int>& ids, const QStringList& propertyNames)
{
    DBusMenuItemList result;
    for (int id : ids) {
        if (auto properties = exporter_->properties(id, propertyNames))
            result.append(DBusMenuItem{id, std::move(*properties)});
    }
    return result;
}

QDBusVariant DBusMenuAdaptor::GetProperty(int id, const QString& name)
{
    const auto properties = exporter_->properties(id, {name});
    if (!properties) {
        sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("no menu item with id %1").arg(id));
        return QDBusVariant(QVariant(0));
    }
    const auto it = properties->find(name);
    if (it == properties->end()) {
        sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("item %1 has no property %2").arg(id).arg(name));
        return QDBusVariant(QVariant(0));
    }
    return QDBusVariant(*it);
}

void DBusMenuAdaptor::Event(int id, const QString& eventId, const QDBusVariant&, uint)
{
    exporter_->handleEvent(id, eventId);
}

QList<int> DBusMenuAdaptor::EventGroup(const DBusMenuEventList& events)
{
    QList<int> idErrors;
    for (const DBusMenuEvent& event : events) {
        if (!exporter_->handleEvent(event.id, event.eventId))
            idErrors.append(event.id);
    }
    return idErrors;
}

bool DBusMenuAdaptor::AboutToShow(int id)
{
    return exporter_->aboutToShow({id});
}

QList<int> DBusMenuAdaptor::AboutToShowGroup(const QList<int>& ids, QList<int>& idErrors)
{
    QList<int> known;
    for (int id : ids) {
        if (exporter_->hasItem(id))
            known.append(id);
        else
            idErrors.append(id);
    }
    // The layout changed: every menu asked for is to be read again.
    return exporter_->aboutToShow(known) ? known : QList<int>{};
}

DBusMenuExporter::DBusMenuExporter(QDBusConnection bus, QString path, QObject* parent)
    : QObject(parent), bus_(std::move(bus)), path_(std::move(path))
{
    registerDBusTypes();
    adaptor_ = new DBusMenuAdaptor(this);
    untoldShow_ = new QTimer(this);
    untoldShow_->setSingleShot(true);
    untoldShow_->setInterval(kUntoldShowBound);
    connect(untoldShow_, &QTimer::timeout, this, [this] { settleShown(); });
    nodes_.push_back(Node{});
    indexById_.assign(1, 0);
    exported_ = bus_.registerObject(path_, this, QDBusConnection::ExportAdaptors);
    if (!exported_)
        note("cannot export the menu at %s: %s", qPrintable(path_), qPrintable(bus_.lastError().message()));
}

DBusMenuExporter::~DBusMenuExporter()
{
    if (exported_)
        bus_.unregisterObject(path_);
}

int DBusMenuExporter::indexOf(int id) const
{
    if (id < 0 || static_cast<std::size_t>(id) >= indexById_.size())
        return -1;
    return indexById_[static_cast<std::size_t>(id)];
}

int DBusMenuExporter::idFor(const Key& key, std::vector<bool>& used)
{
    auto [it, added] = ids_.try_emplace(key, nextId_);
    if (added)
        ++nextId_;
    const int id = it->second;
    if (static_cast<std::size_t>(id) >= used.size())
        used.resize(static_cast<std::size_t>(nextId_), false);
    if (used[static_cast<std::size_t>(id)])
        return -1;
    used[static_cast<std::size_t>(id)] = true;
    return id;
}

void DBusMenuExporter::flatten(const Menu& menu, int parentIndex, std::vector<Node>& nodes, std::vector<bool>& used)
{
    // Items are keyed by what they are, never by where they stand: a line appearing above them
    // (what is on air) leaves every id below as it was.
    const int parentId = nodes[static_cast<std::size_t>(parentIndex)].id;
    int previousId = 0;
    std::int64_t plain = 0;
    for (std::size_t i = 0; i < menu.items.size(); ++i) {
        const MenuItem& item = menu.items[i];
        Key key;
        if (item.isSeparator) {
            key = {parentId, kSeparatorKey, previousId, {}};
        } else if (!item.identity.empty()) {
            key = {parentId, kIdentityKey, 0, item.identity};
        } else if (item.submenu) {
            const MenuItem* first = firstChoice(*item.submenu);
            key = first ? Key{parentId, kSubmenuKey, choiceOf(*first), {}} : Key{parentId, kPlainKey, plain++, {}};
        } else if (item.action != MenuAction::None) {
            key = {parentId, kActionKey, choiceOf(item), {}};
        } else {
            key = {parentId, kPlainKey, plain++, {}};
        }
        int id = idFor(key, used);
        if (id < 0) // two items of one menu alike: the second is told apart by its place
            id = idFor(Key{parentId, kPlaceKey, static_cast<std::int64_t>(i), {}}, used);
        previousId = id;
        const int index = static_cast<int>(nodes.size());
        nodes.push_back(Node{id, parentIndex, {}, &item});
        nodes[static_cast<std::size_t>(parentIndex)].children.push_back(index);
        if (item.submenu)
            flatten(*item.submenu, index, nodes, used);
    }
}

bool DBusMenuExporter::sameLook(const MenuItem& a, const MenuItem& b)
{
    return a.title == b.title && a.state == b.state && a.keyEquivalent == b.keyEquivalent &&
           a.keyEquivalentModifierMask == b.keyEquivalentModifierMask && a.isSeparator == b.isSeparator &&
           (a.action == MenuAction::None) == (b.action == MenuAction::None) && bool(a.submenu) == bool(b.submenu);
}

void DBusMenuExporter::requestShow()
{
    if (adaptor_)
        emit adaptor_->ItemActivationRequested(0, 0);
}

void DBusMenuExporter::setMenu(std::shared_ptr<const Menu> menu)
{
    if (!menu)
        return;
    std::vector<Node> nodes;
    nodes.reserve(nodes_.size());
    nodes.push_back(Node{});
    std::vector<bool> used(static_cast<std::size_t>(nextId_), false);
    used[0] = true;
    flatten(*menu, 0, nodes, used);

    for (const Node& node : nodes) {
        if (node.item && node.item->state == kStateOn)
            marked_.insert(node.id);
    }

    bool sameShape = nodes.size() == nodes_.size();
    for (std::size_t i = 1; sameShape && i < nodes.size(); ++i)
        sameShape = nodes[i].id == nodes_[i].id && nodes[i].parent == nodes_[i].parent;

    DBusMenuItemList updated;
    DBusMenuItemKeysList removed;
    if (sameShape) {
        for (std::size_t i = 1; i < nodes.size(); ++i) {
            if (sameLook(*nodes[i].item, *nodes_[i].item))
                continue;
            const QVariantMap now = propertiesOf(nodes[i]);
            QStringList gone;
            for (const QString& key : propertiesOf(nodes_[i]).keys()) {
                if (!now.contains(key))
                    gone.append(key);
            }
            updated.append(DBusMenuItem{nodes[i].id, now});
            if (!gone.isEmpty())
                removed.append(DBusMenuItemKeys{nodes[i].id, gone});
        }
    }

    // The old model is let go only now: the comparison above reads its items.
    nodes_ = std::move(nodes);
    menu_ = std::move(menu);
    indexById_.assign(static_cast<std::size_t>(nextId_), -1);
    for (std::size_t i = 0; i < nodes_.size(); ++i)
        indexById_[static_cast<std::size_t>(nodes_[i].id)] = static_cast<int>(i);

    if (!sameShape) {
        ++revision_;
        emit adaptor_->LayoutUpdated(revision_, 0);
    } else if (!updated.isEmpty() || !removed.isEmpty()) {
        emit adaptor_->ItemsPropertiesUpdated(updated, removed);
    }
}

QVariantMap DBusMenuExporter::propertiesOf(const Node& node) const
{
    QVariantMap properties;
    if (!node.item) {
        properties.insert(kChildrenDisplay, QStringLiteral("submenu"));
        return properties;
    }
    const MenuItem& item = *node.item;
    if (item.isSeparator) {
        properties.insert(kType, QStringLiteral("separator"));
        return properties;
    }
    properties.insert(kLabel, labelOf(item));
    if (item.submenu)
        properties.insert(kChildrenDisplay, QStringLiteral("submenu"));
    else if (item.action == MenuAction::None)
        properties.insert(kEnabled, false); // nothing to send: shown, but not choosable
    // Only the item that is on carries a mark, as the design draws it. One that had it keeps its
    // toggle type and says it is off: a host that has made a check box of it keeps the box
    // (libdbusmenu-gtk) or the check (Qt's importer ignores a toggle state taken away).
    if (item.state == kStateOn || marked_.count(node.id)) {
        properties.insert(kToggleType, QStringLiteral("checkmark"));
        properties.insert(kToggleState, item.state == kStateOn ? 1 : 0);
    }
    if (!item.keyEquivalent.empty()) {
        QStringList keys;
        // Command is the platform's default modifier, Control here; Option is Alt.
        if (item.keyEquivalentModifierMask & kModifierCommand)
            keys << QStringLiteral("Control");
        if (item.keyEquivalentModifierMask & kModifierOption)
            keys << QStringLiteral("Alt");
        keys << QString::fromStdString(item.keyEquivalent);
        properties.insert(kShortcut, QVariant::fromValue(DBusMenuShortcut{keys}));
    }
    return properties;
}

DBusMenuLayoutItem DBusMenuExporter::layoutOf(int index, int depth, const QStringList& names) const
{
    const Node& node = nodes_[static_cast<std::size_t>(index)];
    DBusMenuLayoutItem layout;
    layout.id = node.id;
    layout.properties = filtered(propertiesOf(node), names);
    if (depth != 0) {
        for (int child : node.children)
            layout.children.append(layoutOf(child, depth < 0 ? -1 : depth - 1, names));
    }
    return layout;
}

std::optional<DBusMenuLayoutItem> DBusMenuExporter::layout(int parentId, int depth, const QStringList& names) const
{
    const int index = indexOf(parentId);
    if (index < 0)
        return std::nullopt;
    return layoutOf(index, depth, names);
}

std::optional<QVariantMap> DBusMenuExporter::properties(int id, const QStringList& names) const
{
    const int index = indexOf(id);
    if (index < 0)
        return std::nullopt;
    return filtered(propertiesOf(nodes_[static_cast<std::size_t>(index)]), names);
}

bool DBusMenuExporter::handleEvent(int id, const QString& eventId)
{
    const int index = indexOf(id);
    if (index < 0)
        return false;
    if (eventId == QLatin1String("opened")) {
        if (id == 0)
            rootOpen_ = true;
        else
            untoldShow_->start(); // a submenu: the menu it hangs from is still up
        if (!shown_)
            show();
        return true;
    }
    if (eventId == QLatin1String("closed")) {
        // A submenu closing leaves the menu it hangs from open.
        if (id == 0)
            hideAll();
        return true;
    }
    if (eventId != QLatin1String("clicked"))
        return true;
    const Node& node = nodes_[static_cast<std::size_t>(index)];
    if (!node.item || node.item->submenu || node.item->isSeparator)
        return true;
    // The core rebuilds the menu from inside the action; the model chosen from stays alive
    // until the action is done.
    const std::shared_ptr<const Menu> keep = menu_;
    const MenuItem& item = *node.item;
    dispatchMenuItem(item);
    // A choice closes the menu on every host; some never say so.
    hideAll();
    return true;
}

bool DBusMenuExporter::aboutToShow(const QList<int>& ids)
{
    // The exported menu is otherwise always current: hosts hear of every change as it happens.
    // Opening it refreshes what changes without telling (the distance behind live), before the
    // host reads it. Hosts that tell when the menu closes still ask first, and some (Xfce's) ask
    // and never tell: shown until they say otherwise or the bound passes.
    bool known = false;
    for (int id : ids)
        known = known || hasItem(id);
    if (!known)
        return false;
    untoldShow_->start();
    const uint before = revision_;
    show();
    return revision_ != before;
}

void DBusMenuExporter::setUntoldShowBound(std::chrono::milliseconds bound)
{
    untoldShow_->setInterval(bound);
}

void DBusMenuExporter::show()
{
    shown_ = true;
    if (onShown)
        onShown(true);
}

void DBusMenuExporter::hideAll()
{
    rootOpen_ = false;
    untoldShow_->stop();
    settleShown();
}

void DBusMenuExporter::settleShown()
{
    if (!shown_ || rootOpen_ || untoldShow_->isActive())
        return;
    shown_ = false;
    if (onShown)
        onShown(false);
}

} // namespace wavlet
