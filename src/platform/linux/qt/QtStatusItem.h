#pragma once
// The status item as a tray icon: the image becomes the icon, the title the tooltip, and each
// new menu model the QMenu shown, updated in place when it has the same shape and made anew
// otherwise. On a desktop with a StatusNotifierWatcher Qt exports the menu over D-Bus
// (com.canonical.dbusmenu); elsewhere it docks into an XEmbed tray.

#include "platform/StatusItem.h"

#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

class QSystemTrayIcon;
class QTimer;

namespace wavlet
{

class QtStatusItem;

class QtStatusButton : public StatusButton
{
  public:
    explicit QtStatusButton(QtStatusItem& item) : item_(item) {}
    void setImage(std::shared_ptr<const Image> image) override;
    void setTitle(const std::string& title) override;
    // A tray icon shows no text; the font is kept for nobody.
    void setFont(const Font& font) override { font_ = font; }
    void setToolTip(const std::string& toolTip) override;

  private:
    QtStatusItem& item_;
    Font font_;
};

class QtStatusItem : public QObject, public StatusItem
{
    Q_OBJECT

  public:
    QtStatusItem();
    ~QtStatusItem() override;

    StatusButton* button() override { return &button_; }
    void setMenu(std::shared_ptr<const Menu> menu) override;

    // What the tray shows now; for tests.
    QMenu* currentMenu() const { return menu_; }
    QString toolTip() const { return toolTip_; }
    bool isShownInTray() const { return tray_ != nullptr; }

    // The Qt menu for a model, with the actions wired to the model's targets. Owned by the caller.
    static QMenu* renderMenu(std::shared_ptr<const Menu> model, QWidget* parent = nullptr);

  private:
    friend class QtStatusButton;
    void setIcon(const QIcon& icon);
    void setToolTip(const QString& toolTip);
    void installMenu(std::shared_ptr<const Menu> model);
    void installPending();
    void lookForTray();
    void createTray();

    QtStatusButton button_;
    QIcon icon_;
    QString toolTip_;
    std::unique_ptr<QSystemTrayIcon> tray_;
    QTimer* trayPoll_ = nullptr;
    QPointer<QMenu> menu_;
    bool menuOpen_ = false;
    std::shared_ptr<const Menu> pending_;
    QTimer* pendingGuard_ = nullptr;
};

class QtStatusBar : public StatusBar
{
  public:
    std::shared_ptr<StatusItem> statusItem(double length) override;
};

} // namespace wavlet
