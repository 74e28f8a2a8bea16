// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The status item in the panel. Wherever an org.kde.StatusNotifierWatcher is on the session bus
// it is our own StatusNotifierItem: the picture becomes its icon, the title the label beside
// it and the tooltip, and each new menu model is exported over com.canonical.dbusmenu with no
// widget kept. Elsewhere it docks into an XEmbed tray through the widgets module
// (WidgetsModule.h), where that was loaded. With neither, it looks for a tray every second and
// shows itself when one comes.

#include "DBusTypes.h"
#include "platform/Localizer.h"
#include "platform/StatusItem.h"

#include <QIcon>
#include <QImage>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <string>

class QTimer;

namespace wavlet
{

class Notifications;
class QtStatusItem;
class StatusNotifierItem;
class XEmbedTray;

class QtStatusButton : public StatusButton
{
  public:
    explicit QtStatusButton(QtStatusItem& item) : item_(item) {}
    void setImage(std::shared_ptr<const Image> image) override;
    void setTitle(const std::string& title) override;
    // Panels draw the label in their own font; the font is kept for nobody.
    void setFont(const Font& font) override { font_ = font; }
    void setCondition(PlaybackCondition condition) override;
    void setToolTip(const std::string& toolTip) override;

  private:
    QtStatusItem& item_;
    Font font_;
};

class QtStatusItem : public QObject, public StatusItem
{
    Q_OBJECT

  public:
    // The localizer gives the tooltip's words for paused and the like; English without one.
    explicit QtStatusItem(std::shared_ptr<Localizer> localizer = nullptr);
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
    QString toolTip() const { return toolTip_; }
    QString label() const { return label_; }
    PlaybackCondition condition() const { return condition_; }
    // The square icon at every size the panel may ask for, smallest first.
    QIcon icon() const { return icon_; }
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
    void setPicture(const QImage& picture);
    void setTitleText(const QString& title);
    void setDescription(const QString& description);
    void setCondition(PlaybackCondition condition);
    void makeIcons();
    void showLook();
    void lookForTray();
    void startStatusNotifierItem();
    void createTray();
    void popUpMenu(int x, int y);
    void noticeMissingTray();
    QString conditionText() const;

    QtStatusButton button_;
    std::shared_ptr<Localizer> localizer_;
    QImage picture_; // the design's picture, side by side: the tooltip's icon
    PlaybackCondition condition_ = PlaybackCondition::Idle;
    QIcon icon_;
    QList<QImage> squares_;
    SniPixmapList squarePixmaps_;
    QString toolTip_;
    QString description_; // from the core: channel, programme, track, a line each
    QString label_;
    std::shared_ptr<const Menu> model_;
    std::function<void(int notches)> scrollHandler_;
    std::function<void(bool shown)> menuShownHandler_;
    std::function<void()> playPauseHandler_;
    std::unique_ptr<StatusNotifierItem> sni_;
    std::unique_ptr<XEmbedTray> xembed_;
    QTimer* trayPoll_ = nullptr;
    Notifications* notifications_ = nullptr;
};

class QtStatusBar : public StatusBar
{
  public:
    explicit QtStatusBar(std::shared_ptr<Localizer> localizer = nullptr) : localizer_(std::move(localizer)) {}
    std::shared_ptr<StatusItem> statusItem(double length) override;
    // The item made last, while it exists.
    std::shared_ptr<QtStatusItem> item() const { return item_.lock(); }

  private:
    std::shared_ptr<Localizer> localizer_;
    std::weak_ptr<QtStatusItem> item_;
};

} // namespace wavlet
