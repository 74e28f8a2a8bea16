// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/portal/PortalHotkeyService.h"

#include "platform/linux/Diagnostics.h"
#include "platform/linux/portal/TopRowKeys.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QRandomGenerator>
#include <QString>
#include <QTimer>
#include <QVariantMap>

#include <algorithm>
#include <array>
#include <vector>

namespace
{

// One entry of BindShortcuts' a(sa{sv}): the shortcut's id and its properties.
struct PortalShortcut
{
    QString id;
    QVariantMap properties;
};

QDBusArgument& operator<<(QDBusArgument& argument, const PortalShortcut& shortcut)
{
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, PortalShortcut& shortcut)
{
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

} // namespace

Q_DECLARE_METATYPE(PortalShortcut)

namespace wavlet
{

namespace
{

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kShortcutsInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString kRequestInterface = QStringLiteral("org.freedesktop.portal.Request");
// Newer portals tell host apps apart only when the app names itself first, on the connection it
// then uses for every request.
const QString kRegistryInterface = QStringLiteral("org.freedesktop.host.portal.Registry");
const QString kAppId = QStringLiteral("dk.wavlet.Wavlet");
// A held key makes some desktops repeat Activated. Where the portal sends Deactivated, a slot
// acts again only after it; where it never does, an Activated this soon after the previous one
// belongs to the same press.
constexpr qint64 kRepeatWindowMs = 250;
// The portal may be started on demand by the bus; give it time, but not forever at start-up.
constexpr int kIntrospectTimeoutMs = 5000;

constexpr int kTopRowKeys = 5;
constexpr unsigned kKnownModifiers = kAltModifier | kShiftModifier | kControlModifier;

// The trigger in the XDG shortcuts notation, e.g. "ALT+1" or "ALT+ampersand".
QString triggerText(unsigned modifiers, const QString& key)
{
    QString text;
    if (modifiers & kControlModifier)
        text += QStringLiteral("CTRL+");
    if (modifiers & kShiftModifier)
        text += QStringLiteral("SHIFT+");
    if (modifiers & kAltModifier)
        text += QStringLiteral("ALT+");
    return text + key;
}

QString newToken()
{
    return QStringLiteral("wavlet%1").arg(QRandomGenerator::global()->generate());
}

} // namespace

// Talks to the portal. Lives on the thread that opened it; all its slots run from that loop.
class PortalHotkeyService::Session : public QObject
{
    Q_OBJECT

  public:
    struct Shortcut
    {
        QString id;
        QString trigger;
        QString description;
        int slot;
        HotkeyKey key;
        bool held = false;
        QElapsedTimer lastActivated;
    };

    Session(QDBusConnection bus, Describe describe, Fallback fallback, std::function<void()> refused, Instead instead)
        : bus_(std::move(bus)), describe_(std::move(describe)), fallback_(std::move(fallback)),
          refused_(std::move(refused)), instead_(std::move(instead)),
          topRowKeys_(topRowKeyNames(keyboardLayout(KeyboardLayoutSources::forSession())))
    {
        note("the keys 1 to 5 type %s %s %s %s %s here", topRowKeys_[0].c_str(), topRowKeys_[1].c_str(),
             topRowKeys_[2].c_str(), topRowKeys_[3].c_str(), topRowKeys_[4].c_str());
    }

    void start()
    {
        // Activated carries the session; connecting by the portal's name makes the bus deliver
        // only what the portal itself sent.
        if (!bus_.connect(kPortalService, kPortalPath, kShortcutsInterface, QStringLiteral("Activated"), this,
                          SLOT(activated(QDBusObjectPath, QString, qulonglong, QVariantMap))) ||
            !bus_.connect(kPortalService, kPortalPath, kShortcutsInterface, QStringLiteral("Deactivated"), this,
                          SLOT(deactivated(QDBusObjectPath, QString, qulonglong, QVariantMap))))
            note("cannot listen for activated shortcuts");
        // A portal that restarts has forgotten our session and shortcuts: bind them again.
        auto* watcher = new QDBusServiceWatcher(kPortalService, bus_, QDBusServiceWatcher::WatchForOwnerChange, this);
        connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
                [this](const QString&, const QString&, const QString& newOwner) {
                    if (fallenBack_)
                        return;
                    sessionHandle_.clear();
                    dropRequest();
                    for (Shortcut& s : shortcuts_)
                        s.held = false;
                    if (newOwner.isEmpty() || shortcuts_.empty())
                        return;
                    note("the desktop portal restarted; binding the shortcuts again");
                    createSession();
                });
    }

    HotkeyBinding add(int slot, HotkeyKey key)
    {
        if (key.topRowKey < 1 || key.topRowKey > kTopRowKeys || (key.modifiers & ~kKnownModifiers) != 0)
            return HotkeyBinding::Refused;
        if (fallenBack_)
            return fallbackService_ ? fallbackService_->bind(slot, key) : HotkeyBinding::Refused;
        const QString trigger =
            triggerText(key.modifiers, QString::fromStdString(topRowKeys_[std::size_t(key.topRowKey - 1)]));
        for (const Shortcut& s : shortcuts_)
            if (s.trigger == trigger || s.slot == slot)
                return HotkeyBinding::Refused;
        // The id names the key's position and stays the same from run to run and from layout to
        // layout, so a desktop that remembers the user's own trigger for a shortcut finds it again.
        const QString id = QStringLiteral("hotkey-%1")
                               .arg(triggerText(key.modifiers, QString::number(key.topRowKey))
                                        .toLower()
                                        .replace(QLatin1Char('+'), QLatin1Char('-')));
        const std::string description = describe_ ? describe_(key.topRowKey) : std::string();
        shortcuts_.push_back(Shortcut{id, trigger, QString::fromStdString(description), slot, key, false, {}});
        // Until the portal has bound the keys (a desktop may ask the user first, for as long as
        // the user takes), the fallback holds them.
        if (!portalBound_) {
            if (!interim_ && !interimTried_) {
                interimTried_ = true;
                interim_ = fallback_ ? fallback_() : nullptr;
                if (interim_) {
                    interim_->setSlotPressed(slotPressed_);
                    note("X key grabs hold the keys until the portal has bound them");
                }
            }
            if (interim_)
                interim_->bind(slot, key);
        }
        if (!bindQueued_) {
            bindQueued_ = true;
            QTimer::singleShot(0, this, [this] {
                bindQueued_ = false;
                if (fallenBack_)
                    return;
                if (sessionHandle_.isEmpty()) {
                    // The first session is asked for once the shortcuts are known: some portals
                    // (Plasma 5.27's) take them only from the session's creation.
                    if (requestPath_.isEmpty())
                        createSession();
                } else {
                    bind();
                }
            });
        }
        return HotkeyBinding::Pending;
    }

    void setSlotChannels(const std::vector<std::string>& names)
    {
        names_ = names;
        if (fallbackService_)
            fallbackService_->setSlotChannels(names);
    }
    void setDesktopShortcutsEnabled(bool enabled)
    {
        desktopShortcutsEnabled_ = enabled;
        if (fallbackService_)
            fallbackService_->setDesktopShortcutsEnabled(enabled);
    }
    bool keepsDesktopShortcuts() const { return fallbackService_ && fallbackService_->keepsDesktopShortcuts(); }

    void setSlotPressed(std::function<void(int slot)> slotPressed)
    {
        slotPressed_ = std::move(slotPressed);
        if (fallbackService_)
            fallbackService_->setSlotPressed(slotPressed_);
        if (interim_)
            interim_->setSlotPressed(slotPressed_);
    }

  private slots:
    void sessionResponse(uint response, const QVariantMap& results)
    {
        dropRequest();
        const QVariant handle = results.value(QStringLiteral("session_handle"));
        // Older portals send the handle as a string, newer ones as an object path.
        sessionHandle_ = handle.userType() == qMetaTypeId<QDBusObjectPath>() ? handle.value<QDBusObjectPath>().path()
                                                                             : handle.toString();
        if (response != 0 || sessionHandle_.isEmpty()) {
            sessionHandle_.clear();
            fallBack(QStringLiteral("the portal refused a shortcuts session (response %1)").arg(response));
            return;
        }
        note("portal session %s", qPrintable(sessionHandle_));
        listShortcuts();
    }

    void listResponse(uint response, const QVariantMap& results)
    {
        dropRequest();
        const std::vector<PortalShortcut> known = response == 0 ? shortcutsOf(results) : std::vector<PortalShortcut>();
        const bool all = std::all_of(shortcuts_.begin(), shortcuts_.end(), [&known](const Shortcut& s) {
            return std::any_of(known.begin(), known.end(), [&s](const PortalShortcut& k) { return k.id == s.id; });
        });
        if (all) {
            // Taken with the session; binding them again would only make the desktop ask.
            report(known);
            return;
        }
        bind();
    }

    void bindResponse(uint response, const QVariantMap& results)
    {
        dropRequest();
        if (response != 0) {
            // 1: the user cancelled the desktop's dialog; 2: it ended otherwise.
            fallBack(QStringLiteral("the portal did not bind the shortcuts (response %1%2)")
                         .arg(response)
                         .arg(response == 1 ? QStringLiteral(", cancelled") : QString()));
            if (refused_)
                refused_();
            return;
        }
        report(shortcutsOf(results));
    }

    void activated(const QDBusObjectPath& session, const QString& shortcutId, qulonglong /*timestamp*/,
                   const QVariantMap& /*options*/)
    {
        Shortcut* s = find(session, shortcutId);
        if (!s)
            return;
        const bool repeat = s->held && (seenDeactivated_ ||
                                        (s->lastActivated.isValid() && s->lastActivated.elapsed() < kRepeatWindowMs));
        s->held = true;
        s->lastActivated.start();
        if (!repeat && slotPressed_)
            slotPressed_(s->slot);
    }

    void deactivated(const QDBusObjectPath& session, const QString& shortcutId, qulonglong /*timestamp*/,
                     const QVariantMap& /*options*/)
    {
        if (Shortcut* s = find(session, shortcutId)) {
            seenDeactivated_ = true;
            s->held = false;
        }
    }

  private:
    Shortcut* find(const QDBusObjectPath& session, const QString& shortcutId)
    {
        if (fallenBack_ || sessionHandle_.isEmpty() || session.path() != sessionHandle_)
            return nullptr;
        for (Shortcut& s : shortcuts_)
            if (s.id == shortcutId)
                return &s;
        return nullptr;
    }

    static std::vector<PortalShortcut> shortcutsOf(const QVariantMap& results)
    {
        const QDBusArgument argument = results.value(QStringLiteral("shortcuts")).value<QDBusArgument>();
        QList<PortalShortcut> list;
        if (argument.currentType() == QDBusArgument::ArrayType)
            argument >> list;
        return std::vector<PortalShortcut>(list.begin(), list.end());
    }

    void report(const std::vector<PortalShortcut>& bound)
    {
        for (const PortalShortcut& s : bound)
            note("bound %s to %s", qPrintable(s.id),
                 qPrintable(s.properties.value(QStringLiteral("trigger_description")).toString()));
        portalBound_ = true;
        // The portal has the keys now; grabs beside it would act on the same press a second time.
        if (interim_) {
            note("the portal has bound the keys; X key grabs released");
            interim_.reset();
        }
    }

    // A portal that refuses counts as none: the hotkeys go to the fallback (X key grabs where
    // there is a display), and the portal is not asked again.
    void fallBack(const QString& reason)
    {
        if (fallenBack_)
            return;
        fallenBack_ = true;
        dropRequest();
        // The grabs that held the keys while the portal was asked hold them from now on.
        bool holding = bool(interim_);
        std::unique_ptr<HotkeyService> grabs = holding ? std::move(interim_) : fallback_ ? fallback_() : nullptr;
        if (instead_) {
            if (auto better = instead_(grabs)) {
                note("%s; using %s instead", qPrintable(reason), "GNOME's custom shortcuts");
                fallbackService_ = std::move(better);
                fallbackService_->setDesktopShortcutsEnabled(desktopShortcutsEnabled_);
                holding = false;
            }
        }
        if (!fallbackService_) {
            fallbackService_ = std::move(grabs);
            note("%s; %s", qPrintable(reason),
                 fallbackService_ ? "using X key grabs instead" : "no other way to the keys, so no hotkeys");
        }
        if (!fallbackService_ || holding)
            return;
        fallbackService_->setSlotPressed(slotPressed_);
        for (const Shortcut& s : shortcuts_)
            fallbackService_->bind(s.slot, s.key);
        if (!names_.empty())
            fallbackService_->setSlotChannels(names_);
    }

    // The portal answers a request with a Response signal on an object whose path it derives
    // from our unique name and a token; listen there before asking, or the answer can be missed.
    QString requestPath(const QString& token) const
    {
        QString sender = bus_.baseService().mid(1);
        sender.replace(QLatin1Char('.'), QLatin1Char('_'));
        return QStringLiteral("%1/request/%2/%3").arg(kPortalPath, sender, token);
    }

    bool listen(const QString& path, const char* slot)
    {
        dropRequest();
        requestPath_ = path;
        requestSlot_ = slot;
        return bus_.connect(kPortalService, path, kRequestInterface, QStringLiteral("Response"), this, slot);
    }

    void dropRequest()
    {
        if (requestPath_.isEmpty())
            return;
        bus_.disconnect(kPortalService, requestPath_, kRequestInterface, QStringLiteral("Response"), this,
                        requestSlot_);
        requestPath_.clear();
    }

    // Sends a request and keeps listening on the handle the portal really uses, should an old
    // portal not derive it from the token. refusable: an error reply means the portal will not
    // serve us.
    void send(QDBusMessage message, const QString& token, const char* slot, const char* what, bool refusable)
    {
        const QString expected = requestPath(token);
        listen(expected, slot);
        auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(message), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, expected, slot, what, refusable] {
            watcher->deleteLater();
            QDBusPendingReply<QDBusObjectPath> reply = *watcher;
            // Only while this request is still the one awaited: a portal restart may have
            // started another since.
            const bool current = requestPath_ == expected;
            if (reply.isError()) {
                if (!current)
                    return;
                dropRequest();
                const QString reason = QStringLiteral("%1 failed: %2").arg(what, reply.error().message());
                if (refusable)
                    fallBack(reason);
                else {
                    note("%s", qPrintable(reason));
                    bind();
                }
                return;
            }
            const QString handle = reply.value().path();
            if (current && handle != expected)
                listen(handle, slot);
        });
    }

    QList<PortalShortcut> portalList() const
    {
        QList<PortalShortcut> list;
        for (const Shortcut& s : shortcuts_)
            list.push_back(PortalShortcut{s.id, QVariantMap{{QStringLiteral("description"), s.description},
                                                            {QStringLiteral("preferred_trigger"), s.trigger}}});
        return list;
    }

    void createSession()
    {
        QDBusMessage message =
            QDBusMessage::createMethodCall(kPortalService, kPortalPath, kShortcutsInterface, "CreateSession");
        const QString token = newToken();
        message << QVariantMap{{QStringLiteral("handle_token"), token},
                               // Plasma 5.27 names the shortcuts' group after this token for apps
                               // outside a sandbox; a steady one keeps the user's changes from run to run.
                               {QStringLiteral("session_handle_token"), QStringLiteral("wavlet")},
                               {QStringLiteral("shortcuts"), QVariant::fromValue(portalList())}};
        send(message, token, SLOT(sessionResponse(uint, QVariantMap)), "CreateSession", true);
    }

    void listShortcuts()
    {
        QDBusMessage message =
            QDBusMessage::createMethodCall(kPortalService, kPortalPath, kShortcutsInterface, "ListShortcuts");
        const QString token = newToken();
        message << QVariant::fromValue(QDBusObjectPath(sessionHandle_))
                << QVariantMap{{QStringLiteral("handle_token"), token}};
        send(message, token, SLOT(listResponse(uint, QVariantMap)), "ListShortcuts", false);
    }

    void bind()
    {
        if (sessionHandle_.isEmpty() || fallenBack_)
            return;
        QDBusMessage message =
            QDBusMessage::createMethodCall(kPortalService, kPortalPath, kShortcutsInterface, "BindShortcuts");
        const QString token = newToken();
        message << QVariant::fromValue(QDBusObjectPath(sessionHandle_)) << QVariant::fromValue(portalList())
                << QString() // no parent window: a tray icon has none
                << QVariantMap{{QStringLiteral("handle_token"), token}};
        send(message, token, SLOT(bindResponse(uint, QVariantMap)), "BindShortcuts", true);
    }

    QDBusConnection bus_;
    std::function<void(int slot)> slotPressed_;
    Describe describe_;
    Fallback fallback_;
    std::function<void()> refused_;
    Instead instead_;
    std::vector<std::string> names_;
    bool desktopShortcutsEnabled_ = true;
    std::array<std::string, 5> topRowKeys_;
    std::unique_ptr<HotkeyService> fallbackService_;
    // The fallback, holding the keys until the portal has bound them.
    std::unique_ptr<HotkeyService> interim_;
    bool interimTried_ = false;
    bool portalBound_ = false;
    std::vector<Shortcut> shortcuts_;
    QString sessionHandle_;
    QString requestPath_;
    const char* requestSlot_ = nullptr;
    bool bindQueued_ = false;
    bool fallenBack_ = false;
    bool seenDeactivated_ = false;
};

std::unique_ptr<PortalHotkeyService> PortalHotkeyService::open(Describe describe, Fallback fallback,
                                                               std::function<void()> refused, Instead instead)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        note("no session bus, so no shortcuts portal");
        return nullptr;
    }
    // Ask only a portal that runs or can be started; introspecting an absent name would wait.
    QDBusConnectionInterface* busInterface = bus.interface();
    const bool running = busInterface && busInterface->isServiceRegistered(kPortalService).value();
    const bool activatable = busInterface && busInterface->activatableServiceNames().value().contains(kPortalService);
    if (!running && !activatable) {
        note("no desktop portal on the session bus");
        return nullptr;
    }
    QDBusMessage introspect = QDBusMessage::createMethodCall(
        kPortalService, kPortalPath, QStringLiteral("org.freedesktop.DBus.Introspectable"), "Introspect");
    const QDBusMessage reply = bus.call(introspect, QDBus::Block, kIntrospectTimeoutMs);
    const QString xml = reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
                            ? reply.arguments().first().toString()
                            : QString();
    if (!xml.contains(QStringLiteral("<interface name=\"%1\"").arg(kShortcutsInterface))) {
        note("the desktop portal offers no global shortcuts");
        return nullptr;
    }
    if (xml.contains(QStringLiteral("<interface name=\"%1\"").arg(kRegistryInterface))) {
        QDBusMessage registration =
            QDBusMessage::createMethodCall(kPortalService, kPortalPath, kRegistryInterface, "Register");
        registration << kAppId << QVariantMap();
        const QDBusMessage answer = bus.call(registration, QDBus::Block, kIntrospectTimeoutMs);
        if (answer.type() == QDBusMessage::ErrorMessage)
            note("the portal did not register the app id: %s", qPrintable(answer.errorMessage()));
        else
            note("registered with the portal as %s", qPrintable(kAppId));
    }
    // Slots are matched to signals by type name, which works only for types already registered.
    qRegisterMetaType<QDBusObjectPath>();
    qDBusRegisterMetaType<PortalShortcut>();
    qDBusRegisterMetaType<QList<PortalShortcut>>();
    auto session = std::make_unique<Session>(bus, std::move(describe), std::move(fallback), std::move(refused),
                                             std::move(instead));
    session->start();
    return std::unique_ptr<PortalHotkeyService>(new PortalHotkeyService(std::move(session)));
}

PortalHotkeyService::PortalHotkeyService(std::unique_ptr<Session> session) : session_(std::move(session)) {}

PortalHotkeyService::~PortalHotkeyService() = default;

void PortalHotkeyService::setSlotPressed(std::function<void(int slot)> slotPressed)
{
    session_->setSlotPressed(std::move(slotPressed));
}

HotkeyBinding PortalHotkeyService::bind(int slot, HotkeyKey key)
{
    return session_->add(slot, key);
}

void PortalHotkeyService::setSlotChannels(const std::vector<std::string>& names)
{
    session_->setSlotChannels(names);
}

bool PortalHotkeyService::keepsDesktopShortcuts() const
{
    return session_->keepsDesktopShortcuts();
}

void PortalHotkeyService::setDesktopShortcutsEnabled(bool enabled)
{
    session_->setDesktopShortcutsEnabled(enabled);
}

} // namespace wavlet

#include "PortalHotkeyService.moc"
