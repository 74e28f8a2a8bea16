// SPDX-License-Identifier: GPL-3.0-or-later
#include "QtStatusItem.h"

#include "Diagnostics.h"
#include "Notifications.h"
#include "QtDrawing.h"
#include "QtLocalizer.h"
#include "StatusNotifierItem.h"
#include "TrayIcon.h"
#include "WidgetsModule.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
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
// Qt decides once per process between a D-Bus tray and XEmbed, at the first tray icon it makes.
// It is made only where no StatusNotifierWatcher is, so Qt takes XEmbed. Without the widgets
// module (the application started beside a watcher) there is no XEmbed tray to offer.
bool xembedTrayPresent()
{
    if (!widgetsModule())
        return false;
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
    sni_.reset();
    xembed_.reset();
}

bool QtStatusItem::watcherPresentAtStart()
{
    // Qt's shared session connection belongs to the application; this one is ours and closed.
    const QString name = QStringLiteral("wavlet-tray-probe");
    bool present = false;
    {
        const QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
        present = StatusNotifierItem::watcherPresent(bus);
    }
    QDBusConnection::disconnectFromBus(name);
    return present;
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
    showLook();
    if (model_)
        sni_->menu().setMenu(model_);
}

void QtStatusItem::createTray()
{
    note("showing the tray icon (XEmbed)");
    XEmbedTray::Handlers handlers;
    handlers.menuShown = [this](bool shown) {
        if (menuShownHandler_)
            menuShownHandler_(shown);
    };
    handlers.middleClick = [this] { togglePlayback(); };
    xembed_ = widgetsModule()->makeXEmbedTray(std::move(handlers));
    if (model_)
        xembed_->setMenu(model_);
    showLook();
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
    if (xembed_)
        xembed_->setLook(icon_, toolTip_);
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
    if (xembed_)
        xembed_->setMenu(std::move(menu));
}

void QtStatusItem::popUpMenu(int x, int y)
{
    if (!model_)
        return;
    // A host that draws no menu of its own: the widgets draw one where they are loaded; without
    // them the hosts showing the exported menu are asked to open it.
    if (WidgetsModule* widgets = widgetsModule())
        widgets->popUpMenu(model_, QPoint(x, y));
    else if (sni_)
        sni_->menu().requestShow();
}

void QtStatusItem::togglePlayback()
{
    if (playPauseHandler_)
        playPauseHandler_();
}

std::shared_ptr<StatusItem> QtStatusBar::statusItem(double)
{
    // Tray icons are as wide as the desktop makes them; the length has no say.
    auto item = std::make_shared<QtStatusItem>(localizer_);
    item_ = item;
    return item;
}

} // namespace wavlet
