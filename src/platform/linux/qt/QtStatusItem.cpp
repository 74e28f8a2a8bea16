// SPDX-License-Identifier: GPL-3.0-or-later
#include "QtStatusItem.h"

#include "Diagnostics.h"
#include "QtLocalizer.h"
#include "StatusNotifierItem.h"
#include "TrayNotices.h"
#include "WidgetsModule.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QTimer>

#include <cstdio>
#include <functional>

namespace wavlet
{
namespace
{

constexpr int kTrayPollMilliseconds = 1000;
// Panels take a moment to start with the session; only a tray missing this long is missing.
constexpr int kNoTrayNoticeMilliseconds = 5000;

// Only the widgets module offers an XEmbed tray: without it (a watcher was there at the start)
// there is none to look for.
bool xembedTrayPresent()
{
    WidgetsModule* widgets = widgetsModule();
    return widgets && widgets->xembedTrayPresent();
}

} // namespace

void QtStatusButton::setTitle(const std::string& title)
{
    item_.lookChanged(item_.look_.setLabel(QString::fromStdString(title)));
}

void QtStatusButton::setToolTip(const std::string& toolTip)
{
    item_.lookChanged(item_.look_.setDescription(QString::fromStdString(toolTip).trimmed()));
}

void QtStatusButton::setCondition(PlaybackCondition condition)
{
    item_.lookChanged(item_.look_.setCondition(condition));
}

QtStatusItem::QtStatusItem(std::shared_ptr<Localizer> localizer, std::shared_ptr<const TrayIconSet> icons)
    : button_(*this), look_(localizer ? std::move(localizer) : std::make_shared<QtLocalizer>("en"), std::move(icons)),
      notices_(new TrayNotices(this))
{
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
        if (isShownInTray())
            return;
        note("still no system tray: telling the user");
        notices_->noTray(look_);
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

void QtStatusItem::lookChanged(bool changed)
{
    if (changed)
        showLook();
}

void QtStatusItem::showLook()
{
    if (sni_) {
        // A theme icon would hide the marks drawn over the picture, so it is named only without.
        sni_->setIcon(look_.plain() ? QString::fromLatin1(kThemeIconName) : QString(), look_.pixmaps());
        sni_->setToolTip(SniToolTip{QString(), look_.pixmaps(), QStringLiteral("Wavlet"), look_.text()});
        sni_->setLabel(look_.label(), look_.label());
    }
    if (xembed_)
        xembed_->setLook(look_.pixmaps(), look_.toolTip());
}

void QtStatusItem::announceState()
{
    notices_->announce(look_, [this] { togglePlayback(); });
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
    auto item = std::make_shared<QtStatusItem>(localizer_, icons_);
    item_ = item;
    return item;
}

} // namespace wavlet
