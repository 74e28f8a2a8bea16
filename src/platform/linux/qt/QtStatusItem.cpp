#include "QtStatusItem.h"

#include "Diagnostics.h"
#include "QtDrawing.h"

#include <QApplication>
#include <QCursor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QGuiApplication>
#include <QKeySequence>
#include <QMenu>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>

namespace wavlet
{
namespace
{

constexpr int kTrayPollMilliseconds = 1000;
// A D-Bus host may announce a menu as shown and never say it closed; the model it shows then is
// replaced after this long, since nothing of ours is on screen to be pulled away.
constexpr int kPendingMenuLimitMilliseconds = 5000;

// Qt decides once per process between a D-Bus tray and XEmbed, at the first tray icon it makes
// (or the first isSystemTrayAvailable()). Asking it before a tray exists would fix "no D-Bus
// tray" for the whole run, so we look for a host ourselves and make the icon when one is there.
bool statusNotifierHostPresent()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        return false;
    const QString watcher = QStringLiteral("org.kde.StatusNotifierWatcher");
    if (!bus.interface()->isServiceRegistered(watcher))
        return false;
    QDBusInterface iface(watcher, QStringLiteral("/StatusNotifierWatcher"), watcher, bus);
    iface.setTimeout(1000);
    return iface.property("IsStatusNotifierHostRegistered").toBool();
}

bool xembedTrayPresent()
{
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection())
        return false;
    xcb_connection_t* connection = x11->connection();
    // Multi-screen X (one screen per monitor) is rare today; the tray lives on the first.
    static const char name[] = "_NET_SYSTEM_TRAY_S0";
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 1, sizeof(name) - 1, name), nullptr);
    if (!atom)
        return false;
    bool present = false;
    if (atom->atom != XCB_ATOM_NONE) {
        xcb_get_selection_owner_reply_t* owner =
            xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom->atom), nullptr);
        present = owner && owner->owner != XCB_WINDOW_NONE;
        std::free(owner);
    }
    std::free(atom);
    return present;
}

QString shortcutText(const MenuItem& item)
{
    if (item.keyEquivalent.empty())
        return {};
    QString text;
    // Command is the platform's default modifier, Ctrl here; Option is Alt.
    if (item.keyEquivalentModifierMask & kModifierCommand)
        text += QStringLiteral("Ctrl+");
    if (item.keyEquivalentModifierMask & kModifierOption)
        text += QStringLiteral("Alt+");
    return text + QString::fromStdString(item.keyEquivalent).toUpper();
}

// The model a rendered QMenu stands for, as a child of that menu; its actions read it when
// chosen, so that an update in place rewires them all at once.
class MenuModelHolder : public QObject
{
  public:
    explicit MenuModelHolder(QMenu* menu, std::shared_ptr<const Menu> model) : QObject(menu), model(std::move(model))
    {
        setObjectName(QStringLiteral("wavlet-menu-model"));
    }
    static MenuModelHolder* of(QMenu* menu)
    {
        return static_cast<MenuModelHolder*>(
            menu->findChild<QObject*>(QStringLiteral("wavlet-menu-model"), Qt::FindDirectChildrenOnly));
    }
    std::shared_ptr<const Menu> model;
};

QString menuText(const MenuItem& item)
{
    // "&" would be taken for a mnemonic marker.
    return QString::fromStdString(item.title).replace(QLatin1Char('&'), QStringLiteral("&&"));
}

void showState(QAction* action, const MenuItem& item)
{
    const bool on = item.state == kStateOn;
    if (action->isCheckable() != on)
        action->setCheckable(on);
    if (on && !action->isChecked())
        action->setChecked(true);
}

void showShortcut(QAction* action, const MenuItem& item)
{
    const QKeySequence shortcut(shortcutText(item), QKeySequence::PortableText);
    if (action->shortcut() != shortcut)
        action->setShortcut(shortcut);
    if (!shortcut.isEmpty())
        action->setShortcutVisibleInContextMenu(true);
}

// Whether the QMenu was rendered from a model of the same shape: as many items, separators and
// submenus in the same places, all the way down.
bool sameShape(QMenu* menu, const Menu& model)
{
    const auto actions = menu->actions();
    if (!MenuModelHolder::of(menu) || std::size_t(actions.size()) != model.items.size())
        return false;
    for (std::size_t i = 0; i < model.items.size(); ++i) {
        const MenuItem& item = model.items[i];
        QAction* action = actions[qsizetype(i)];
        if (action->isSeparator() != item.isSeparator || (action->menu() != nullptr) != (item.submenu != nullptr))
            return false;
        if (item.submenu && !sameShape(action->menu(), *item.submenu))
            return false;
    }
    return true;
}

// Shows the model in a QMenu of the same shape, changing only what differs.
void updateInPlace(QMenu* menu, const std::shared_ptr<const Menu>& model)
{
    MenuModelHolder::of(menu)->model = model;
    const auto actions = menu->actions();
    for (std::size_t i = 0; i < model->items.size(); ++i) {
        const MenuItem& item = model->items[i];
        if (item.isSeparator)
            continue;
        QAction* action = actions[qsizetype(i)];
        if (const QString text = menuText(item); action->text() != text)
            action->setText(text);
        if (item.submenu) // the action is the submenu's own: its text is the submenu's title
            updateInPlace(action->menu(), item.submenu);
        showState(action, item);
        showShortcut(action, item);
    }
}

void dispatch(const std::shared_ptr<const Menu>& model, std::size_t index)
{
    const MenuItem& item = model->items[index];
    if (item.action == MenuAction::Terminate) {
        // No target: the application object gets it.
        QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
        return;
    }
    if (item.action == MenuAction::None)
        return;
    if (auto target = item.target.lock())
        target->performAction(item.action, item);
}

} // namespace

void QtStatusButton::setImage(std::shared_ptr<const Image> image)
{
    const auto* qimage = dynamic_cast<const QtImage*>(image.get());
    item_.setIcon(qimage ? QIcon(QPixmap::fromImage(qimage->image())) : QIcon());
}

void QtStatusButton::setTitle(const std::string& title)
{
    const QString text = QString::fromStdString(title).trimmed();
    item_.setToolTip(text.isEmpty() ? QStringLiteral("Wavlet") : text);
}

void QtStatusButton::setToolTip(const std::string& toolTip)
{
    if (const QString text = QString::fromStdString(toolTip).trimmed(); !text.isEmpty())
        item_.setToolTip(text);
}

QtStatusItem::QtStatusItem() : button_(*this), toolTip_(QStringLiteral("Wavlet"))
{
    pendingGuard_ = new QTimer(this);
    pendingGuard_->setSingleShot(true);
    pendingGuard_->setInterval(kPendingMenuLimitMilliseconds);
    connect(pendingGuard_, &QTimer::timeout, this, [this] {
        if (menu_ && menu_->isVisible()) {
            pendingGuard_->start();
            return;
        }
        menuOpen_ = false;
        installPending();
    });

    if (statusNotifierHostPresent() || xembedTrayPresent()) {
        createTray();
        return;
    }
    std::fputs("wavlet: no system tray found; the icon appears when one starts\n", stderr);
    trayPoll_ = new QTimer(this);
    connect(trayPoll_, &QTimer::timeout, this, &QtStatusItem::lookForTray);
    trayPoll_->start(kTrayPollMilliseconds);
}

QtStatusItem::~QtStatusItem()
{
    tray_.reset();
    delete menu_.data();
}

void QtStatusItem::lookForTray()
{
    if (!statusNotifierHostPresent() && !xembedTrayPresent())
        return;
    trayPoll_->stop();
    trayPoll_->deleteLater();
    trayPoll_ = nullptr;
    createTray();
}

void QtStatusItem::createTray()
{
    if (verbose())
        note("showing the tray icon (%s)", statusNotifierHostPresent() ? "StatusNotifierItem" : "XEmbed");
    tray_ = std::make_unique<QSystemTrayIcon>(icon_);
    tray_->setToolTip(toolTip_);
    if (menu_)
        tray_->setContextMenu(menu_);
    // A click with the primary button opens the menu too, as the status item's click does.
    connect(tray_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger && menu_ && !menu_->isVisible())
            menu_->popup(QCursor::pos());
    });
    // Shown with its first picture; an icon without one is an empty slot in the panel.
    if (!icon_.isNull())
        tray_->show();
}

void QtStatusItem::setIcon(const QIcon& icon)
{
    icon_ = icon;
    if (!tray_)
        return;
    tray_->setIcon(icon_);
    if (!icon_.isNull() && !tray_->isVisible())
        tray_->show();
}

void QtStatusItem::setToolTip(const QString& toolTip)
{
    toolTip_ = toolTip;
    if (tray_)
        tray_->setToolTip(toolTip_);
}

void QtStatusItem::setMenu(std::shared_ptr<const Menu> menu)
{
    if (!menu)
        return;
    if (menuOpen_) {
        // The user is looking at the old menu; swap when it closes.
        pending_ = std::move(menu);
        if (!pendingGuard_->isActive())
            pendingGuard_->start();
        return;
    }
    installMenu(std::move(menu));
}

void QtStatusItem::installPending()
{
    if (menuOpen_ || !pending_)
        return;
    pendingGuard_->stop();
    installMenu(std::move(pending_));
    pending_.reset();
}

void QtStatusItem::installMenu(std::shared_ptr<const Menu> model)
{
    // Qt 6.4's D-Bus menu export keeps ~90 kB of every QMenu it has shown and every item removed
    // from one, so a new menu per state change grows the process for as long as it runs. The
    // menu's shape never changes here, only its texts, checks and key hints: those are updated in
    // the menu already shown, which also leaves its actions alive inside their own signals.
    if (menu_ && sameShape(menu_, *model)) {
        updateInPlace(menu_, model);
        return;
    }
    QMenu* menu = renderMenu(std::move(model));
    connect(menu, &QMenu::aboutToShow, this, [this, menu] {
        if (menu == menu_)
            menuOpen_ = true;
    });
    connect(menu, &QMenu::aboutToHide, this, [this, menu] {
        if (menu != menu_)
            return;
        menuOpen_ = false;
        // Not from inside the menu's own signal: the old menu may be deleted by the swap.
        QTimer::singleShot(0, this, &QtStatusItem::installPending);
    });
    if (tray_)
        tray_->setContextMenu(menu);
    if (QMenu* old = menu_.data()) {
        // We may be inside a signal of one of the old menu's actions.
        old->deleteLater();
    }
    menu_ = menu;
    menuOpen_ = false;
}

QMenu* QtStatusItem::renderMenu(std::shared_ptr<const Menu> model, QWidget* parent)
{
    auto* menu = new QMenu(parent);
    auto* holder = new MenuModelHolder(menu, model);
    for (std::size_t i = 0; i < model->items.size(); ++i) {
        const MenuItem& item = model->items[i];
        if (item.isSeparator) {
            menu->addSeparator();
            continue;
        }
        const QString title = menuText(item);
        QAction* action = nullptr;
        if (item.submenu) {
            QMenu* submenu = renderMenu(item.submenu, menu);
            submenu->setTitle(title);
            action = menu->addMenu(submenu);
        } else {
            action = menu->addAction(title);
        }
        showState(action, item);
        showShortcut(action, item);
        if (!item.submenu) {
            // The holder's model at the time of the choice, kept alive while it is sent.
            QObject::connect(action, &QAction::triggered, menu, [holder, i] {
                const std::shared_ptr<const Menu> current = holder->model;
                dispatch(current, i);
            });
        }
    }
    return menu;
}

std::shared_ptr<StatusItem> QtStatusBar::statusItem(double)
{
    // Tray icons are as wide as the desktop makes them; the length has no say.
    return std::make_shared<QtStatusItem>();
}

} // namespace wavlet
