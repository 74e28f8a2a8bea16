// SPDX-License-Identifier: GPL-3.0-or-later
// The module that holds everything of Wavlet's that needs Qt Widgets (qt/WidgetsModule.h).
#include "qt/WidgetsModule.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QIcon>
#include <QImage>
#include <QKeySequence>
#include <QMenu>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdlib>

namespace wavlet
{
namespace
{

// A menu that says it opened and never that it closed (a tray that lost it) holds back the next
// model no longer than this; after that nothing of ours is on screen to be pulled away.
constexpr int kPendingMenuLimitMilliseconds = 5000;

ChooseMenuItem choose = nullptr;

// The item protocol's pictures (ARGB32, network byte order) as an icon for Qt's tray.
QIcon iconOf(const SniPixmapList& pixmaps)
{
    QIcon icon;
    for (const SniPixmap& pixmap : pixmaps) {
        if (pixmap.width <= 0 || pixmap.bytes.size() != qsizetype(pixmap.width) * pixmap.height * 4)
            continue;
        QImage image(pixmap.width, pixmap.height, QImage::Format_ARGB32);
        const auto* in = reinterpret_cast<const uchar*>(pixmap.bytes.constData());
        for (int y = 0; y < pixmap.height; ++y) {
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < pixmap.width; ++x, in += 4)
                line[x] = qRgba(in[1], in[2], in[3], in[0]);
        }
        icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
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
    // Nothing to send: shown, but not choosable, as the D-Bus export marks it.
    const bool enabled = item.submenu || item.action != MenuAction::None;
    if (action->isEnabled() != enabled)
        action->setEnabled(enabled);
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

QMenu* render(std::shared_ptr<const Menu> model, QWidget* parent)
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
            QMenu* submenu = render(item.submenu, menu);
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
                if (choose)
                    choose(current->items[i]);
            });
        }
    }
    return menu;
}

class QtXEmbedTray : public QObject, public XEmbedTray
{
  public:
    explicit QtXEmbedTray(Handlers handlers) : handlers_(std::move(handlers))
    {
        pendingGuard_.setSingleShot(true);
        pendingGuard_.setInterval(kPendingMenuLimitMilliseconds);
        connect(&pendingGuard_, &QTimer::timeout, this, [this] {
            if (menu_ && menu_->isVisible()) {
                pendingGuard_.start();
                return;
            }
            menuOpen_ = false;
            installPending();
        });
    }

    ~QtXEmbedTray() override
    {
        tray_.reset();
        delete menu_.data();
    }

    void setLook(const SniPixmapList& pixmaps, const QString& toolTip) override
    {
        const QIcon icon = iconOf(pixmaps);
        if (!tray_ && !icon.isNull())
            makeTray();
        if (!tray_)
            return;
        tray_->setIcon(icon);
        tray_->setToolTip(toolTip);
        if (!icon.isNull() && !tray_->isVisible())
            tray_->show();
    }

    void setMenu(std::shared_ptr<const Menu> menu) override
    {
        if (!menu)
            return;
        if (menuOpen_ && menu_ && sameShape(menu_, *menu)) {
            // Only texts and marks differ: shown at once, in the menu the user is looking at.
            updateInPlace(menu_, menu);
            return;
        }
        if (menuOpen_) {
            // The user is looking at the old menu; swap when it closes.
            pending_ = std::move(menu);
            if (!pendingGuard_.isActive())
                pendingGuard_.start();
            return;
        }
        installMenu(std::move(menu));
    }

    QMenu* currentMenu() const override { return menu_; }

  private:
    void makeTray()
    {
        tray_ = std::make_unique<QSystemTrayIcon>();
        if (menu_)
            tray_->setContextMenu(menu_);
        // A click with the primary button opens the menu too, as the status item's click does.
        connect(tray_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger && menu_ && !menu_->isVisible())
                menu_->popup(QCursor::pos());
            else if (reason == QSystemTrayIcon::MiddleClick && handlers_.middleClick)
                handlers_.middleClick();
        });
    }

    void installPending()
    {
        if (menuOpen_ || !pending_)
            return;
        pendingGuard_.stop();
        installMenu(std::move(pending_));
        pending_.reset();
    }

    void installMenu(std::shared_ptr<const Menu> model)
    {
        // The menu's shape never changes here, only its texts, checks and key hints: those are
        // updated in the menu already shown, which is cheaper than a new one and leaves its
        // actions alive inside their own signals.
        if (menu_ && sameShape(menu_, *model)) {
            updateInPlace(menu_, model);
            return;
        }
        QMenu* menu = render(std::move(model), nullptr);
        connect(menu, &QMenu::aboutToShow, this, [this, menu] {
            if (menu != menu_)
                return;
            menuOpen_ = true;
            if (handlers_.menuShown)
                handlers_.menuShown(true);
        });
        connect(menu, &QMenu::aboutToHide, this, [this, menu] {
            if (menu != menu_)
                return;
            menuOpen_ = false;
            if (handlers_.menuShown)
                handlers_.menuShown(false);
            // Not from inside the menu's own signal: the old menu may be deleted by the swap.
            QTimer::singleShot(0, this, [this] { installPending(); });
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

    Handlers handlers_;
    std::unique_ptr<QSystemTrayIcon> tray_;
    QPointer<QMenu> menu_;
    bool menuOpen_ = false;
    std::shared_ptr<const Menu> pending_;
    QTimer pendingGuard_;
};

class QtWidgetsModule : public WidgetsModule
{
  public:
    QCoreApplication* makeApplication(int& argc, char** argv) override
    {
        auto* app = new QApplication(argc, argv);
        // The menu is the only window we ever show; closing it must not end the process.
        QApplication::setQuitOnLastWindowClosed(false);
        QApplication::setDesktopFileName(QStringLiteral("dk.wavlet.Wavlet"));
        return app;
    }

    // Qt decides once per process between a D-Bus tray and XEmbed, at the first tray icon it
    // makes. It is made only where no StatusNotifierWatcher is, so Qt takes XEmbed.
    bool xembedTrayPresent() override
    {
        auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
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

    std::unique_ptr<XEmbedTray> makeXEmbedTray(XEmbedTray::Handlers handlers) override
    {
        return std::make_unique<QtXEmbedTray>(std::move(handlers));
    }

    void popUpMenu(std::shared_ptr<const Menu> menu, QPoint at) override
    {
        delete popup_.data();
        QMenu* shown = render(std::move(menu), nullptr);
        shown->setAttribute(Qt::WA_DeleteOnClose);
        popup_ = shown;
        shown->popup(at);
    }

    QMenu* renderMenu(std::shared_ptr<const Menu> menu) override { return render(std::move(menu), nullptr); }

  private:
    QPointer<QMenu> popup_;
};

} // namespace
} // namespace wavlet

wavlet::WidgetsModule* wavlet_widgets_module(wavlet::ChooseMenuItem choose)
{
    wavlet::choose = choose;
    static wavlet::QtWidgetsModule module;
    return &module;
}
