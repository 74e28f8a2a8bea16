// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Our org.kde.StatusNotifierItem on the session bus, with the menu exported beside it
// (DBusMenuExporter), registered with the panel's org.kde.StatusNotifierWatcher and registered
// again whenever a watcher (a restarted panel) appears.
//
// Qt's own tray icon cannot set the label beside the icon, take scroll events or say that the
// item is a menu; this one does. Properties change only through the setters, and each setter
// sends its change signal only when the value really changed.

#include "DBusMenuExporter.h"
#include "DBusTypes.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusObjectPath>
#include <QHash>
#include <QObject>
#include <QString>

#include <functional>

class QDBusServiceWatcher;

namespace wavlet
{

class StatusNotifierItem;

class StatusNotifierItemAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
    Q_CLASSINFO("D-Bus Introspection", ""
                                       "  <interface name=\"org.kde.StatusNotifierItem\">\n"
                                       "    <property name=\"Category\" type=\"s\" access=\"read\"/>\n"
                                       "    <property name=\"Id\" type=\"s\" access=\"read\"/>\n"
                                       "    <property name=\"Title\" type=\"s\" access=\"read\"/>\n"
                                       "    <property name=\"Status\" type=\"s\" access=\"read\"/>\n"
                                       "    <property name=\"WindowId\" type=\"i\" access=\"read\"/>\n"
                                       "    <property name=\"IconThemePath\" type=\"s\" access=\"read\"/>\n"
                                       "    <property name=\"Menu\" type=\"o\" access=\"read\"/>\n"
                                       "    <property name=\"ItemIsMenu\" type=\"b\" access=\"read\"/>\n"
                                       "    <property name=\"IconName\" type=\"s\" access=\"read\"/>\n"
                                       "    <property name=\"IconPixmap\" type=\"a(iiay)\" access=\"read\"/>\n"
                                       "    <property name=\"OverlayIconName\" type=\"s\" access=\"read\"/>\n"
                                       "    <property name=\"OverlayIconPixmap\" type=\"a(iiay)\" access=\"read\"/>\n"
                                       "    <property name=\"AttentionIconName\" type=\"s\" access=\"read\"/>\n"
                                       "    <property name=\"AttentionIconPixmap\" type=\"a(iiay)\" access=\"read\"/>\n"
                                       "    <property name=\"AttentionMovieName\" type=\"s\" access=\"read\"/>\n"
                                       "    <property name=\"ToolTip\" type=\"(sa(iiay)ss)\" access=\"read\"/>\n"
                                       "    <property name=\"XAyatanaLabel\" type=\"s\" access=\"read\"/>\n"
                                       "    <property name=\"XAyatanaLabelGuide\" type=\"s\" access=\"read\"/>\n"
                                       "    <property name=\"XAyatanaOrderingIndex\" type=\"u\" access=\"read\"/>\n"
                                       "    <method name=\"ContextMenu\">\n"
                                       "      <arg name=\"x\" type=\"i\" direction=\"in\"/>\n"
                                       "      <arg name=\"y\" type=\"i\" direction=\"in\"/>\n"
                                       "    </method>\n"
                                       "    <method name=\"Activate\">\n"
                                       "      <arg name=\"x\" type=\"i\" direction=\"in\"/>\n"
                                       "      <arg name=\"y\" type=\"i\" direction=\"in\"/>\n"
                                       "    </method>\n"
                                       "    <method name=\"SecondaryActivate\">\n"
                                       "      <arg name=\"x\" type=\"i\" direction=\"in\"/>\n"
                                       "      <arg name=\"y\" type=\"i\" direction=\"in\"/>\n"
                                       "    </method>\n"
                                       "    <method name=\"Scroll\">\n"
                                       "      <arg name=\"delta\" type=\"i\" direction=\"in\"/>\n"
                                       "      <arg name=\"orientation\" type=\"s\" direction=\"in\"/>\n"
                                       "    </method>\n"
                                       "    <signal name=\"NewTitle\"/>\n"
                                       "    <signal name=\"NewIcon\"/>\n"
                                       "    <signal name=\"NewAttentionIcon\"/>\n"
                                       "    <signal name=\"NewOverlayIcon\"/>\n"
                                       "    <signal name=\"NewToolTip\"/>\n"
                                       "    <signal name=\"NewStatus\">\n"
                                       "      <arg name=\"status\" type=\"s\"/>\n"
                                       "    </signal>\n"
                                       "    <signal name=\"NewXAyatanaLabel\">\n"
                                       "      <arg name=\"label\" type=\"s\"/>\n"
                                       "      <arg name=\"guide\" type=\"s\"/>\n"
                                       "    </signal>\n"
                                       "    <signal name=\"XAyatanaNewLabel\">\n"
                                       "      <arg name=\"label\" type=\"s\"/>\n"
                                       "      <arg name=\"guide\" type=\"s\"/>\n"
                                       "    </signal>\n"
                                       "  </interface>\n")
    Q_PROPERTY(QString Category READ category)
    Q_PROPERTY(QString Id READ id)
    Q_PROPERTY(QString Title READ title)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(int WindowId READ windowId)
    Q_PROPERTY(QString IconThemePath READ iconThemePath)
    Q_PROPERTY(QDBusObjectPath Menu READ menu)
    Q_PROPERTY(bool ItemIsMenu READ itemIsMenu)
    Q_PROPERTY(QString IconName READ iconName)
    Q_PROPERTY(wavlet::SniPixmapList IconPixmap READ iconPixmap)
    Q_PROPERTY(QString OverlayIconName READ emptyName)
    Q_PROPERTY(wavlet::SniPixmapList OverlayIconPixmap READ noPixmaps)
    Q_PROPERTY(QString AttentionIconName READ emptyName)
    Q_PROPERTY(wavlet::SniPixmapList AttentionIconPixmap READ noPixmaps)
    Q_PROPERTY(QString AttentionMovieName READ emptyName)
    Q_PROPERTY(wavlet::SniToolTip ToolTip READ toolTip)
    Q_PROPERTY(QString XAyatanaLabel READ label)
    Q_PROPERTY(QString XAyatanaLabelGuide READ labelGuide)
    Q_PROPERTY(uint XAyatanaOrderingIndex READ orderingIndex)

  public:
    explicit StatusNotifierItemAdaptor(StatusNotifierItem* item);

    QString category() const;
    QString id() const;
    QString title() const;
    QString status() const;
    int windowId() const { return 0; }
    QString iconThemePath() const { return {}; }
    QDBusObjectPath menu() const;
    bool itemIsMenu() const { return true; }
    QString iconName() const;
    SniPixmapList iconPixmap() const;
    QString emptyName() const { return {}; }
    SniPixmapList noPixmaps() const { return {}; }
    SniToolTip toolTip() const;
    QString label() const;
    QString labelGuide() const;
    uint orderingIndex() const { return 0; }

  public slots:
    void ContextMenu(int x, int y);
    void Activate(int x, int y);
    void SecondaryActivate(int x, int y);
    void Scroll(int delta, const QString& orientation);

  signals:
    void NewTitle();
    void NewIcon();
    void NewAttentionIcon();
    void NewOverlayIcon();
    void NewToolTip();
    void NewStatus(const QString& status);
    // The label's change under the name in the item protocol's style and under the one
    // libayatana-appindicator sends, which most hosts that show labels listen for.
    void NewXAyatanaLabel(const QString& label, const QString& guide);
    void XAyatanaNewLabel(const QString& label, const QString& guide);

  private:
    StatusNotifierItem* item_;
};

// A QDBusContext: Qt hands it the call an adaptor is serving, and a scroll is read by who sent it.
class StatusNotifierItem : public QObject, protected QDBusContext
{
    Q_OBJECT

  public:
    static constexpr char kWatcherService[] = "org.kde.StatusNotifierWatcher";

    // What the host asks of the item; positions are on the screen, in pixels.
    struct Handlers
    {
        std::function<void(int x, int y)> showMenu;
        std::function<void()> secondaryActivate;
        // Vertical scrolls only, in notches: positive is the wheel turned up, away from the user.
        std::function<void(int notches)> scroll;
    };

    // Hosts disagree on the sign of Scroll's delta and on how the tooltip's text is read; the item
    // tells them apart by the program behind the caller (or the watcher).
    enum class Host
    {
        Other,  // positive is up, as the protocol's reference host (Plasma) sends it; markup read
        Gtk,    // GNOME's extension (Clutter) and Xfce's tray (GTK): positive is down
        Plasma, // tooltip texts are plain unless they look like rich text (Qt's styled text)
    };
    static Host hostOfProgram(const QString& program);
    // The notches up a Scroll call stands for; zero for a horizontal scroll.
    static int notchesUp(int delta, const QString& orientation, Host host);
    // The tooltip's lines as the host reads them: escaped markup, lines in the host's own breaks.
    static QString toolTipText(const QString& lines, Host host);

    StatusNotifierItem(QDBusConnection bus, Handlers handlers, QObject* parent = nullptr);
    ~StatusNotifierItem() override;

    // Whether a watcher is on the bus now.
    static bool watcherPresent(const QDBusConnection& bus);

    // The object is exported and the watcher has been asked to show it.
    bool exported() const { return exported_; }
    const QString& serviceName() const { return serviceName_; }
    DBusMenuExporter& menu() { return *menu_; }

    void setTitle(const QString& title);
    void setStatus(const QString& status);
    void setIcon(const QString& iconName, const SniPixmapList& pixmaps);
    void setToolTip(const SniToolTip& toolTip);
    void setLabel(const QString& label, const QString& guide);

  private:
    friend class StatusNotifierItemAdaptor;
    void registerWithWatcher();
    void scrolled(int delta, const QString& orientation, const QString& caller);
    // The program that owns the bus name ("" when unknown); remembered per unique name.
    Host hostOf(const QString& busName);

    QDBusConnection bus_;
    Handlers handlers_;
    StatusNotifierItemAdaptor* adaptor_ = nullptr;
    DBusMenuExporter* menu_ = nullptr;
    QDBusServiceWatcher* watcher_ = nullptr;
    QString serviceName_;
    bool exported_ = false;

    QString title_ = QStringLiteral("Wavlet");
    QString status_ = QStringLiteral("Active");
    QString iconName_;
    SniPixmapList pixmaps_;
    SniToolTip toolTip_;
    QString label_;
    QString labelGuide_;
    // The tooltip is written for the desktop whose watcher took the item.
    Host toolTipHost_ = Host::Other;
    QHash<QString, Host> hosts_;
};

} // namespace wavlet
