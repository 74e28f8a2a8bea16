// SPDX-License-Identifier: GPL-3.0-or-later
#include "QtStatusItem.h"

#include "Diagnostics.h"
#include "MenuDispatch.h"
#include "Notifications.h"
#include "QtDrawing.h"
#include "QtLocalizer.h"
#include "StatusNotifierItem.h"
#include "TrayIcon.h"

#include <QApplication>
#include <QCursor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QGuiApplication>
#include <QKeySequence>
#include <QMenu>
#include <QPixmap>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

namespace wavlet
{
namespace
{

constexpr int kTrayPollMilliseconds = 1000;
// Panels take a moment to start with the session; only a tray missing this long is missing.
constexpr int kNoTrayNoticeMilliseconds = 5000;
// A menu that says it opened and never that it closed (a tray that lost it) holds back the next
// model no longer than this; after that nothing of ours is on screen to be pulled away.
constexpr int kPendingMenuLimitMilliseconds = 5000;

// Qt decides once per process between a D-Bus tray and XEmbed, at the first tray icon it makes.
// It is made only where no StatusNotifierWatcher is, so Qt takes XEmbed.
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

// ARGB32 in network byte order, as the item protocol wants it.
SniPixmap sniPixmap(const QImage& image)
{
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    SniPixmap pixmap;
    pixmap.width = argb.width();
    pixmap.height = argb.height();
    pixmap.bytes.resize(qsizetype(argb.width()) * argb.height() * 4);
    char* out = pixmap.bytes.data();
    for (int y = 0; y < argb.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x) {
            const QRgb p = line[x];
            *out++ = char(qAlpha(p));
            *out++ = char(qRed(p));
            *out++ = char(qGreen(p));
            *out++ = char(qBlue(p));
        }
    }
    return pixmap;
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

} // namespace

void QtStatusButton::setImage(std::shared_ptr<const Image> image)
{
    const auto* qimage = dynamic_cast<const QtImage*>(image.get());
    item_.setPicture(qimage ? qimage->image() : QImage());
}

void QtStatusButton::setTitle(const std::string& title)
{
    item_.setTitleText(QString::fromStdString(title));
}

void QtStatusButton::setToolTip(const std::string& toolTip)
{
    item_.setDescription(QString::fromStdString(toolTip).trimmed());
}

void QtStatusButton::setCondition(PlaybackCondition condition)
{
    item_.setCondition(condition);
}

QtStatusItem::QtStatusItem(std::shared_ptr<Localizer> localizer)
    : button_(*this), localizer_(localizer ? std::move(localizer) : std::make_shared<QtLocalizer>("en")),
      toolTip_(QStringLiteral("Wavlet"))
{
    notifications_ = new Notifications(this);
    makeIcons();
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

    if (StatusNotifierItem::watcherPresent(QDBusConnection::sessionBus())) {
        startStatusNotifierItem();
        return;
    }
    if (xembedTrayPresent()) {
        createTray();
        return;
    }
    note("no system tray found; the icon appears when one starts");
    trayPoll_ = new QTimer(this);
    QTimer::singleShot(kNoTrayNoticeMilliseconds, this, [this] {
        if (!isShownInTray())
            noticeMissingTray();
    });
    connect(trayPoll_, &QTimer::timeout, this, &QtStatusItem::lookForTray);
    trayPoll_->start(kTrayPollMilliseconds);
}

QtStatusItem::~QtStatusItem()
{
    delete popup_.data();
    sni_.reset();
    tray_.reset();
    delete menu_.data();
}

void QtStatusItem::lookForTray()
{
    const bool sni = StatusNotifierItem::watcherPresent(QDBusConnection::sessionBus());
    if (!sni && !xembedTrayPresent())
        return;
    trayPoll_->stop();
    trayPoll_->deleteLater();
    trayPoll_ = nullptr;
    if (sni)
        startStatusNotifierItem();
    else
        createTray();
}

void QtStatusItem::startStatusNotifierItem()
{
    StatusNotifierItem::Handlers handlers;
    handlers.showMenu = [this](int x, int y) { popUpMenu(x, y); };
    handlers.secondaryActivate = [this] { togglePlayback(); };
    handlers.scroll = [this](int notches) {
        if (scrollHandler_)
            scrollHandler_(notches);
    };
    sni_ = std::make_unique<StatusNotifierItem>(QDBusConnection::sessionBus(), std::move(handlers));
    sni_->menu().onShown = [this](bool shown) {
        if (menuShownHandler_)
            menuShownHandler_(shown);
    };
    // No widget is kept for a D-Bus host: it draws the menu from the export.
    pendingGuard_->stop();
    pending_.reset();
    delete menu_.data();
    menuOpen_ = false;
    showLook();
    if (model_)
        sni_->menu().setMenu(model_);
}

void QtStatusItem::createTray()
{
    note("showing the tray icon (XEmbed)");
    tray_ = std::make_unique<QSystemTrayIcon>(icon_);
    tray_->setToolTip(toolTip_);
    if (menu_)
        tray_->setContextMenu(menu_);
    // A click with the primary button opens the menu too, as the status item's click does.
    connect(tray_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger && menu_ && !menu_->isVisible())
            menu_->popup(QCursor::pos());
        else if (reason == QSystemTrayIcon::MiddleClick)
            togglePlayback();
    });
    // Shown with its first picture; an icon without one is an empty slot in the panel.
    if (!icon_.isNull())
        tray_->show();
}

void QtStatusItem::setPicture(const QImage& picture)
{
    // Each rebuild draws the picture anew; most often it is the one shown already.
    if (picture == picture_)
        return;
    picture_ = picture;
    showLook();
}

void QtStatusItem::setTitleText(const QString& title)
{
    if (title == label_)
        return;
    label_ = title;
    showLook();
}

void QtStatusItem::setCondition(PlaybackCondition condition)
{
    if (condition == condition_)
        return;
    condition_ = condition;
    makeIcons();
    showLook();
}

void QtStatusItem::makeIcons()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    squares_ = trayIconImages(condition_, screen ? screen->devicePixelRatio() : 1.0);
    icon_ = QIcon();
    squarePixmaps_.clear();
    for (const QImage& square : squares_) {
        icon_.addPixmap(QPixmap::fromImage(square));
        squarePixmaps_.append(sniPixmap(square));
    }
}

QString QtStatusItem::conditionText() const
{
    switch (condition_) {
    case PlaybackCondition::Paused:
        return QString::fromStdString(localizer_->text("status_paused"));
    case PlaybackCondition::Reconnecting:
        return QString::fromStdString(localizer_->text("status_reconnecting"));
    case PlaybackCondition::CannotPlay:
        return QString::fromStdString(localizer_->text("status_cannot_play"));
    case PlaybackCondition::Idle:
    case PlaybackCondition::Playing:
        break;
    }
    return {};
}

void QtStatusItem::noticeMissingTray()
{
    note("still no system tray: telling the user");
    notifications_->show(QString::fromStdString(localizer_->text("no_tray_title")),
                         QString::fromStdString(localizer_->text("no_tray_body")));
}

void QtStatusItem::announceState()
{
    const QString name = label_.trimmed();
    if (name.isEmpty()) {
        notifications_->show(QStringLiteral("Wavlet"), QString::fromStdString(localizer_->text("status_no_channel")));
        return;
    }
    const bool playing = condition_ == PlaybackCondition::Playing || condition_ == PlaybackCondition::Reconnecting;
    const QString state = playing && condition_ == PlaybackCondition::Playing
                              ? QString::fromStdString(localizer_->text("status_playing"))
                              : conditionText();
    const QString label = QString::fromStdString(localizer_->text(playing ? "action_pause" : "action_play"));
    notifications_->show(name, state, {QStringLiteral("play-pause"), label}, [this](const QString& key) {
        if (key == QLatin1String("play-pause"))
            togglePlayback();
    });
}

void QtStatusItem::setDescription(const QString& description)
{
    if (description == description_)
        return;
    description_ = description;
    showLook();
}

void QtStatusItem::showLook()
{
    const QString name = label_.trimmed();
    const QString state = conditionText();
    // The channel (or the core's longer description: channel, programme, track), the state
    // beside its first line.
    QStringList lines =
        name.isEmpty() ? QStringList() : (description_.isEmpty() ? QStringList{name} : description_.split(u'\n'));
    if (lines.isEmpty())
        lines.append(QString());
    if (!state.isEmpty())
        lines.first() = lines.first().isEmpty() ? state : lines.first() + QStringLiteral(" \u2014 ") + state;
    const QString text = lines.join(u'\n');
    toolTip_ = text.isEmpty() ? QStringLiteral("Wavlet") : text;

    if (sni_) {
        // A theme icon would hide the marks drawn over the picture, so it is named only without.
        const bool plain = condition_ == PlaybackCondition::Idle || condition_ == PlaybackCondition::Playing;
        sni_->setIcon(plain ? QString::fromLatin1(kThemeIconName) : QString(), squarePixmaps_);
        SniPixmapList picture;
        if (!picture_.isNull())
            picture.append(sniPixmap(picture_));
        sni_->setToolTip(SniToolTip{QString(), picture, QStringLiteral("Wavlet"), text});
        sni_->setLabel(label_, label_);
    }
    if (tray_) {
        tray_->setIcon(icon_);
        tray_->setToolTip(toolTip_);
        if (!icon_.isNull() && !tray_->isVisible())
            tray_->show();
    }
}

void QtStatusItem::setMenu(std::shared_ptr<const Menu> menu)
{
    if (!menu)
        return;
    model_ = menu;
    if (sni_) {
        sni_->menu().setMenu(std::move(menu));
        return;
    }
    if (menuOpen_ && menu_ && sameShape(menu_, *menu)) {
        // Only texts and marks differ: shown at once, in the menu the user is looking at.
        updateInPlace(menu_, menu);
        return;
    }
    if (menuOpen_) {
        // The user is looking at the old menu; swap when it closes.
        pending_ = std::move(menu);
        if (!pendingGuard_->isActive())
            pendingGuard_->start();
        return;
    }
    installMenu(std::move(menu));
}

void QtStatusItem::popUpMenu(int x, int y)
{
    if (!model_)
        return;
    // Made for this one showing from the model of now, and gone when it closes.
    delete popup_.data();
    QMenu* menu = renderMenu(model_);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    popup_ = menu;
    menu->popup(QPoint(x, y));
}

void QtStatusItem::togglePlayback()
{
    // The current channel is the channel item that carries the check mark; choosing it pauses or
    // resumes, as in the menu. Without a current channel there is none, and nothing happens.
    const std::shared_ptr<const Menu> model = model_;
    if (!model)
        return;
    const std::function<const MenuItem*(const Menu&)> find = [&find](const Menu& menu) -> const MenuItem* {
        for (const MenuItem& item : menu.items) {
            if (item.action == MenuAction::ChannelSelected && item.state == kStateOn)
                return &item;
            if (item.submenu && item.action == MenuAction::None) {
                if (const MenuItem* found = find(*item.submenu))
                    return found;
            }
        }
        return nullptr;
    };
    if (const MenuItem* current = find(*model))
        dispatchMenuItem(*current);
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
    // The menu's shape never changes here, only its texts, checks and key hints: those are updated
    // in the menu already shown, which is cheaper than a new one and leaves its actions alive
    // inside their own signals.
    if (menu_ && sameShape(menu_, *model)) {
        updateInPlace(menu_, model);
        return;
    }
    QMenu* menu = renderMenu(std::move(model));
    connect(menu, &QMenu::aboutToShow, this, [this, menu] {
        if (menu != menu_)
            return;
        menuOpen_ = true;
        if (menuShownHandler_)
            menuShownHandler_(true);
    });
    connect(menu, &QMenu::aboutToHide, this, [this, menu] {
        if (menu != menu_)
            return;
        menuOpen_ = false;
        if (menuShownHandler_)
            menuShownHandler_(false);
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
                dispatchMenuItem(current->items[i]);
            });
        }
    }
    return menu;
}

std::shared_ptr<StatusItem> QtStatusBar::statusItem(double)
{
    // Tray icons are as wide as the desktop makes them; the length has no say.
    auto item = std::make_shared<QtStatusItem>(localizer_);
    item_ = item;
    return item;
}

} // namespace wavlet
