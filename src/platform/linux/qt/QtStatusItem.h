// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The status item in the panel: finds a tray and chooses how to show itself in it. Wherever an
// org.kde.StatusNotifierWatcher is on the session bus it is our own StatusNotifierItem: the icon
// and the label beside it, the tooltip, and each new menu model exported over
// com.canonical.dbusmenu with no widget kept. Elsewhere it docks into an XEmbed tray through the
// widgets module (WidgetsModule.h), where that was loaded. With neither, it looks for a tray
// every second and shows itself when one comes. What it shows is TrayLook's; what it tells by
// notification is TrayNotices'.

#include "TrayLook.h"
#include "platform/Localizer.h"
#include "platform/StatusItem.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <string>

class QTimer;

namespace wavlet
{

class QtStatusItem;
class StatusNotifierItem;
class TrayNotices;
class XEmbedTray;

class QtStatusButton : public StatusButton
{
  public:
    explicit QtStatusButton(QtStatusItem& item) : item_(item) {}
    void setTitle(const std::string& title) override;
    void setCondition(PlaybackCondition condition) override;
    void setToolTip(const std::string& toolTip) override;

  private:
    QtStatusItem& item_;
};

class QtStatusItem : public QObject, public StatusItem
{
    Q_OBJECT

  public:
    // The localizer gives the tooltip's words for paused and the like; English without one.
    explicit QtStatusItem(std::shared_ptr<Localizer> localizer = nullptr,
                          std::shared_ptr<const TrayIconSet> icons = nullptr);
    ~QtStatusItem() override;

    StatusButton* button() override { return &button_; }
    void setMenu(std::shared_ptr<const Menu> menu) override;
    // The StatusNotifierItem's Scroll; the XEmbed tray gets no wheel events from Qt.
    void setScrollHandler(std::function<void(int notches)> handler) override { scrollHandler_ = std::move(handler); }
    // A middle click, a launcher's play/pause action, a notification's button.
    void setPlayPauseHandler(std::function<void()> handler) override { playPauseHandler_ = std::move(handler); }
    // The XEmbed tray's QMenu shown and hidden; the D-Bus host's AboutToShow and opened/closed.
    void setMenuShownHandler(std::function<void(bool shown)> handler) override
    {
        menuShownHandler_ = std::move(handler);
    }

    // What the tray shows now; for tests.
    QString toolTip() const { return look_.toolTip(); }
    QString label() const { return look_.label(); }
    PlaybackCondition condition() const { return look_.condition(); }
    // The square icon at every size the panel may ask for, smallest first.
    const SniPixmapList& pixmaps() const { return look_.pixmaps(); }
    // The installed theme icon, where hosts may take it over our pixels.
    static constexpr char kThemeIconName[] = "dk.wavlet.Wavlet-tray";
    bool isShownInTray() const { return xembed_ != nullptr || sni_ != nullptr; }
    StatusNotifierItem* statusNotifierItem() const { return sni_.get(); }

    // Whether the session bus has a StatusNotifierWatcher now; asked before the application
    // object exists, to tell whether the widgets an XEmbed tray needs may be wanted.
    static bool watcherPresentAtStart();

    // Asks the core to pause or resume the current channel; nothing without one.
    void togglePlayback();
    // A notification with the current channel and what it does, offering to play or pause.
    void announceState();

  private:
    friend class QtStatusButton;
    void lookChanged(bool changed);
    void showLook();
    void lookForTray();
    void startStatusNotifierItem();
    void createTray();
    void popUpMenu(int x, int y);

    QtStatusButton button_;
    TrayLook look_;
    std::shared_ptr<const Menu> model_;
    std::function<void(int notches)> scrollHandler_;
    std::function<void(bool shown)> menuShownHandler_;
    std::function<void()> playPauseHandler_;
    std::unique_ptr<StatusNotifierItem> sni_;
    std::unique_ptr<XEmbedTray> xembed_;
    QTimer* trayPoll_ = nullptr;
    TrayNotices* notices_ = nullptr;
};

class QtStatusBar : public StatusBar
{
  public:
    QtStatusBar(std::shared_ptr<Localizer> localizer, std::shared_ptr<const TrayIconSet> icons)
        : localizer_(std::move(localizer)), icons_(std::move(icons))
    {
    }
    std::shared_ptr<StatusItem> statusItem(double length) override;
    // The item made last, while it exists.
    std::shared_ptr<QtStatusItem> item() const { return item_.lock(); }

  private:
    std::shared_ptr<Localizer> localizer_;
    std::shared_ptr<const TrayIconSet> icons_;
    std::weak_ptr<QtStatusItem> item_;
};

} // namespace wavlet
