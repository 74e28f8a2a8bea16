// SPDX-License-Identifier: GPL-3.0-or-later
#include "StatusNotifierItem.h"

#include "Diagnostics.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QFile>

#include <cstdlib>

#include <unistd.h>

namespace wavlet
{
namespace
{

// Puts a tray item and its menu on the bus and translates between them and the app. The adaptor
// answers property reads from the item's fields and passes a host's calls to the handlers; the
// setters change those fields first and then send the signal that makes a host read them again.
// The constructor exports the menu, then the item, then takes a bus name, and only then asks the
// watcher to show it. The program behind a caller or the watcher is looked up through its process
// id and decides how scrolls and tooltips are translated.
const QString kItemPath = QStringLiteral("/StatusNotifierItem");
const QString kMenuPath = QStringLiteral("/MenuBar");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");

} // namespace

StatusNotifierItemAdaptor::StatusNotifierItemAdaptor(StatusNotifierItem* item) : QDBusAbstractAdaptor(item), item_(item)
{
}

QString StatusNotifierItemAdaptor::category() const
{
    return QStringLiteral("ApplicationStatus");
}

QString StatusNotifierItemAdaptor::id() const
{
    return QStringLiteral("dk.wavlet.Wavlet");
}

QString StatusNotifierItemAdaptor::title() const
{
    return item_->title_;
}

QString StatusNotifierItemAdaptor::status() const
{
    return item_->status_;
}

QDBusObjectPath StatusNotifierItemAdaptor::menu() const
{
    // Must stay the path given to DBusMenuExporter, or hosts look for the menu where nothing is
    // exported.
    return QDBusObjectPath(kMenuPath);
}

QString StatusNotifierItemAdaptor::iconName() const
{
    return item_->iconName_;
}

SniPixmapList StatusNotifierItemAdaptor::iconPixmap() const
{
    return item_->pixmaps_;
}

SniToolTip StatusNotifierItemAdaptor::toolTip() const
{
    // Works on a copy: the stored text stays unescaped, so it can be written anew when another
    // kind of host takes over.
    SniToolTip toolTip = item_->toolTip_;
    toolTip.text = StatusNotifierItem::toolTipText(toolTip.text, item_->toolTipHost_);
    return toolTip;
}

QString StatusNotifierItemAdaptor::label() const
{
    return item_->label_;
}

QString StatusNotifierItemAdaptor::labelGuide() const
{
    return item_->labelGuide_;
}

void StatusNotifierItemAdaptor::ContextMenu(int x, int y)
{
    // Handlers may be left empty, and calling an empty std::function throws.
    if (item_->handlers_.showMenu)
        item_->handlers_.showMenu(x, y);
}

void StatusNotifierItemAdaptor::Activate(int x, int y)
{
    // The item is a menu: a host that still asks it to activate gets the menu there.
    if (item_->handlers_.showMenu)
        item_->handlers_.showMenu(x, y);
}

void StatusNotifierItemAdaptor::SecondaryActivate(int, int)
{
    if (item_->handlers_.secondaryActivate)
        item_->handlers_.secondaryActivate();
}

void StatusNotifierItemAdaptor::Scroll(int delta, const QString& orientation)
{
    // message() holds a call only while one from D-Bus is being served; a direct call gets an
    // empty caller, which hostOf() takes as Host::Other.
    item_->scrolled(delta, orientation, item_->calledFromDBus() ? item_->message().service() : QString());
}

StatusNotifierItem::StatusNotifierItem(QDBusConnection bus, Handlers handlers, QObject* parent)
    : QObject(parent), bus_(std::move(bus)), handlers_(std::move(handlers))
{
    // Qt D-Bus can send the pixmap and tooltip structures only once their types are registered.
    registerDBusTypes();
    // Made before registerObject(), which exports the adaptors of this object, and before the
    // early returns below, because the setters emit through it without a null check.
    adaptor_ = new StatusNotifierItemAdaptor(this);
    menu_ = new DBusMenuExporter(bus_, kMenuPath, this);
    if (!bus_.isConnected() || !menu_->exported())
        return;
    if (!bus_.registerObject(kItemPath, this, QDBusConnection::ExportAdaptors)) {
        note("cannot export the status item: %s", qPrintable(bus_.lastError().message()));
        return;
    }
    // The name hosts expect of an item; without it some show nothing.
    serviceName_ = QStringLiteral("org.kde.StatusNotifierItem-%1-1").arg(::getpid());
    if (!bus_.registerService(serviceName_)) {
        note("cannot own %s; registering by the connection's own name", qPrintable(serviceName_));
        // The unique name always belongs to the connection, so the watcher can still be given a
        // name that reaches this item.
        serviceName_ = bus_.baseService();
    }
    // Tells that the object and a name are in place, not that a watcher accepted: a refused
    // registration leaves it true.
    exported_ = true;
    watcher_ = new QDBusServiceWatcher(QString::fromLatin1(kWatcherService), bus_,
                                       QDBusServiceWatcher::WatchForRegistration, this);
    // A panel that restarts brings a new watcher, which knows nothing of us.
    connect(watcher_, &QDBusServiceWatcher::serviceRegistered, this, &StatusNotifierItem::registerWithWatcher);
    // The service watcher reports only later arrivals, so a panel that is already running has to
    // be asked here.
    registerWithWatcher();
}

StatusNotifierItem::~StatusNotifierItem()
{
    // After a failed export the path may be held by another object on this connection, so it is
    // left alone.
    if (!exported_)
        return;
    bus_.unregisterObject(kItemPath);
    if (serviceName_ != bus_.baseService())
        bus_.unregisterService(serviceName_);
}

StatusNotifierItem::Host StatusNotifierItem::hostOfProgram(const QString& program)
{
    // GNOME Shell runs the AppIndicator extension; Xfce's tray runs inside its panel, or in the
    // panel's plugin wrapper.
    if (program == QLatin1String("gnome-shell") || program == QLatin1String("xfce4-panel") ||
        program.startsWith(QLatin1String("wrapper-")) || program.startsWith(QLatin1String("panel-")))
        return Host::Gtk;
    // Plasma's tray is plasmashell; its watcher lives in kded.
    if (program == QLatin1String("plasmashell") || program == QLatin1String("kded5") ||
        program == QLatin1String("kded6"))
        return Host::Plasma;
    return Host::Other;
}

// Other shares Plasma's reading. For Gtk a delta of 1 gives -1; otherwise 240 gives 2, 180 gives 1
// as the division drops the rest, and -30 gives -1.
int StatusNotifierItem::notchesUp(int delta, const QString& orientation, Host host)
{
    if (orientation.compare(QLatin1String("vertical"), Qt::CaseInsensitive) != 0 || delta == 0)
        return 0;
    // GNOME's extension and Xfce's tray send steps, one a notch, positive down.
    if (host == Host::Gtk)
        return -delta;
    // Plasma sends a wheel's angle, 120 a notch, positive up (a touchpad less); a scroll moves
    // by at least one notch.
    return std::abs(delta) >= 120 ? delta / 120 : (delta > 0 ? 1 : -1);
}

QString StatusNotifierItem::toolTipText(const QString& lines, Host host)
{
    // Escaped before any tag is added, since escaping afterwards would show our own tags as text.
    const QString escaped = lines.toHtmlEscaped();
    if (host != Host::Plasma)
        return escaped; // Pango markup (Xfce): newlines break the lines
    // Plasma reads the text as rich text only when it sees a tag, and then breaks lines only at
    // <br>; a span changes nothing else.
    QString text = escaped;
    text.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    // The span gives even a single line a tag; without one, the escaped ampersand of "R&B" would
    // be shown as an entity.
    return QStringLiteral("<span>") + text + QStringLiteral("</span>");
}

// Goes from the bus name to the process id, to the program name in /proc, to the host. A step that
// fails leaves the name empty, which gives Host::Other, and that result is remembered for a unique
// name too.
StatusNotifierItem::Host StatusNotifierItem::hostOf(const QString& busName)
{
    if (busName.isEmpty() || !bus_.interface())
        return Host::Other;
    if (const auto known = hosts_.constFind(busName); known != hosts_.constEnd())
        return *known;
    QString program;
    // Waits for the bus to answer, which the cache above spares the later scrolls of the same
    // caller.
    const QDBusReply<uint> pid = bus_.interface()->servicePid(busName);
    if (pid.isValid()) {
        QFile comm(QStringLiteral("/proc/%1/comm").arg(pid.value()));
        if (comm.open(QIODevice::ReadOnly))
            program = QString::fromUtf8(comm.readAll()).trimmed();
    }
    // The name was trimmed because comm ends in a newline, which would defeat the exact
    // comparisons.
    const Host host = hostOfProgram(program);
    note("%s is %s", qPrintable(busName), program.isEmpty() ? "an unknown program" : qPrintable(program));
    // Unique names are never reused on a bus; a well-known name may change hands.
    if (busName.startsWith(QLatin1Char(':')))
        hosts_.insert(busName, host);
    return host;
}

void StatusNotifierItem::scrolled(int delta, const QString& orientation, const QString& caller)
{
    const Host host = hostOf(caller);
    const int notches = notchesUp(delta, orientation, host);
    note("scroll %d (%s) from %s: %d notches up", delta, qPrintable(orientation), qPrintable(caller), notches);
    if (notches != 0 && handlers_.scroll)
        handlers_.scroll(notches);
}

// Static, so it can be asked before an item exists; an unconnected bus counts as having no
// watcher.
bool StatusNotifierItem::watcherPresent(const QDBusConnection& bus)
{
    if (!bus.isConnected() || !bus.interface())
        return false;
    return bus.interface()->isServiceRegistered(QString::fromLatin1(kWatcherService));
}

// Returns before the watcher has answered; the outcome is handled in the lambda. Runs again for
// each new watcher, so it must bear being repeated.
void StatusNotifierItem::registerWithWatcher()
{
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(kWatcherService), kWatcherPath,
                                                       QString::fromLatin1(kWatcherService),
                                                       QStringLiteral("RegisterStatusNotifierItem"));
    call << serviceName_;
    // Owned by the item: if the item goes first, the pending call goes with it and the lambda
    // never runs on a dead object.
    auto* pending = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* finished) {
        // Placed before the error return so both ways free it, and deferred because it is still
        // sending this signal.
        finished->deleteLater();
        const QDBusPendingReply<> reply = *finished;
        if (reply.isError()) {
            note("the panel did not take the status item: %s", qPrintable(reply.error().message()));
            return;
        }
        note("showing the tray icon (StatusNotifierItem)");
        // Asks for the owner's unique name, which hostOf() can remember, unlike the well-known
        // one.
        const QDBusReply<QString> owner = bus_.interface()->serviceOwner(QString::fromLatin1(kWatcherService));
        const Host host = owner.isValid() ? hostOf(owner.value()) : Host::Other;
        // The tooltip's form depends on this host: when kded6 answers, Other becomes Plasma and a
        // tooltip already read must be read again.
        if (host != toolTipHost_) {
            toolTipHost_ = host;
            emit adaptor_->NewToolTip();
        }
    });
}

void StatusNotifierItem::setTitle(const QString& title)
{
    if (title == title_)
        return;
    title_ = title;
    emit adaptor_->NewTitle();
}

void StatusNotifierItem::setStatus(const QString& status)
{
    if (status == status_)
        return;
    status_ = status;
    emit adaptor_->NewStatus(status_);
}

// Both fields are set before the single signal, so a host reading them back gets a matching pair.
void StatusNotifierItem::setIcon(const QString& iconName, const SniPixmapList& pixmaps)
{
    if (iconName == iconName_ && pixmaps == pixmaps_)
        return;
    iconName_ = iconName;
    pixmaps_ = pixmaps;
    emit adaptor_->NewIcon();
}

void StatusNotifierItem::setToolTip(const SniToolTip& toolTip)
{
    if (toolTip.iconName == toolTip_.iconName && toolTip.pixmaps == toolTip_.pixmaps &&
        toolTip.title == toolTip_.title && toolTip.text == toolTip_.text)
        return;
    toolTip_ = toolTip;
    emit adaptor_->NewToolTip();
}

// A change of either value sends both, as the signals carry the pair.
void StatusNotifierItem::setLabel(const QString& label, const QString& guide)
{
    if (label == label_ && guide == labelGuide_)
        return;
    label_ = label;
    labelGuide_ = guide;
    emit adaptor_->NewXAyatanaLabel(label_, labelGuide_);
    emit adaptor_->XAyatanaNewLabel(label_, labelGuide_);
}

} // namespace wavlet
