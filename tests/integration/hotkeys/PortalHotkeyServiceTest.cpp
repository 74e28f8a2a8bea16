// SPDX-License-Identifier: GPL-3.0-or-later
// The GlobalShortcuts portal adapter and the choice of hotkey service, against a private
// dbus-daemon with a test portal (test_portal.py) and a real X server where one is needed.

#include "platform/linux/portal/PortalHotkeyService.h"
#include "platform/linux/portal/SessionHotkeys.h"
#include "platform/linux/x11/XcbHotkeyService.h"

#include "TestSession.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <vector>

namespace wavlet
{
namespace
{

using test::DBusDaemon;
using test::HelperProcess;
using test::runTool;
using test::spin;
using test::waitFor;
using test::Xvfb;

// Runs the hotkey services end to end: a test starts a portal process, opens a service, binds five
// slots and polls what the portal was asked to bind. It then has the portal emit activations and
// compares the slots that reach the handler with those expected. Nothing here is synchronous, so
// tests wait by processing Qt events, and where something must not happen they allow extra time or
// send a last activation as an end mark. The bus is shared by the tests while each portal is
// private to its test or round, so a portal must be running before the service is opened and must
// have left the bus before the next one starts.
const QString kPortalName = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");

// The test portal, running on the test's bus until destroyed.
class TestPortal
{
  public:
    // options: those of test_portal.py, e.g. --refuse=session-response
    explicit TestPortal(const QStringList& options = {})
        : process_(QStringLiteral(WAVLET_SYSTEM_PYTHON), QStringList{QStringLiteral(WAVLET_TEST_PORTAL)} + options)
    {
    }
    ~TestPortal()
    {
        // Stopped here and not left to the member's own destructor, which runs only after this
        // body: the wait below would then see the name still owned until its five seconds ran out.
        process_.stop();
        // The next test must not find this portal's name still owned.
        waitFor([] { return !QDBusConnection::sessionBus().interface()->isServiceRegistered(kPortalName).value(); });
    }
    // The process constructor has already waited for the first line, so this only compares; a
    // portal that failed to start left an empty line and gives false.
    bool ready() const { return process_.firstLine() == QLatin1String("ready"); }

    // Waits up to 5 s for the answer but keeps Qt events running meanwhile, so the slot handler
    // may already have been called when this returns. A failure comes back as an error message,
    // not as an exception; most callers drop it and notice through the state they wait for next.
    QDBusMessage control(const QString& method, const QVariantList& arguments = {})
    {
        QDBusMessage call = QDBusMessage::createMethodCall(kPortalName, kPortalPath,
                                                           QStringLiteral("org.wavlet.test.PortalControl"), method);
        call.setArguments(arguments);
        return QDBusConnection::sessionBus().call(call, QDBus::BlockWithGui, 5000);
    }

    // What the portal was asked to bind: {"bind_calls": n, "shortcuts": [{id, description, preferred_trigger,
    // session}], "calls": [method names in order], "app_ids": {sender: registered app id}}
    QJsonObject bound()
    {
        const QDBusMessage reply = control(QStringLiteral("Bound"));
        // An empty object makes the lookups that follow give 0 or an empty array, so the tests can
        // poll this in waitFor without checking for errors first.
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return {};
        return QJsonDocument::fromJson(reply.arguments().first().toString().toUtf8()).object();
    }

  private:
    HelperProcess process_;
};

// GoogleTest makes a new fixture object for each test, so presses and bindings start out empty
// there; a test that loops over cases must clear the presses itself.
class PortalHotkeyServiceTest : public ::testing::Test
{
  protected:
    static void SetUpTestSuite()
    {
        // One bus for the whole process: Qt keeps its session-bus connection once made.
        bus_ = new DBusDaemon();
        ASSERT_TRUE(bus_->running()) << "dbus-daemon did not start";
        ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_->address().toUtf8().constData(), 1);
        // The first use of sessionBus() makes the connection, so the address has to be in the
        // environment before this line.
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected());
        // The triggers follow the keyboard layout; these tests type on US QWERTY unless they say.
        ::setenv("XKB_DEFAULT_LAYOUT", "us", 1);
    }
    static void TearDownTestSuite()
    {
        delete bus_;
        bus_ = nullptr;
    }

    // Takes the digit on the key, 1 to 5, not the slot, 0 to 4. The letter å lets the comparison
    // of descriptions also show that the text stays UTF-8 on its way to the portal.
    static std::string describe(int digit) { return "Spil kanalen på tast " + std::to_string(digit); }

    // Binds slots 0..4 to Alt+1..Alt+5, the way the hotkey manager does.
    void bindAll(HotkeyService& service)
    {
        // The handler captures the fixture, so the service must not outlive it; the tests hold the
        // service in a local variable.
        service.setSlotPressed([this](int slot) { presses_.push_back(slot); });
        for (int slot = 0; slot < 5; ++slot)
            bindings_[slot] = service.bind(slot, HotkeyKey{slot + 1, kAltModifier});
    }

    static DBusDaemon* bus_;
    // What bind() answered at the time of the call; a later answer from the portal does not change
    // it.
    std::array<HotkeyBinding, 5> bindings_{};
    // Slots in the order their presses arrived. They count from 0, so Alt+3 shows up as 2.
    std::vector<int> presses_;
};

DBusDaemon* PortalHotkeyServiceTest::bus_ = nullptr;

TEST_F(PortalHotkeyServiceTest, BindsFiveShortcutsInOneRequestWithAltDigitTriggers)
{
    TestPortal portal;
    ASSERT_TRUE(portal.ready());
    auto service = PortalHotkeyService::open(&describe, nullptr);
    ASSERT_TRUE(service);
    bindAll(*service);
    // Nothing is bound until the portal has answered, so nothing may claim success yet.
    for (int slot = 0; slot < 5; ++slot)
        EXPECT_EQ(bindings_[slot], HotkeyBinding::Pending) << "slot " << slot;

    ASSERT_TRUE(waitFor([&] { return portal.bound().value("bind_calls").toInt() > 0; }));
    // The wait above ends at the first bind call, and one call per slot would also pass it; only
    // after this pause does a count of exactly 1 mean anything.
    spin(200); // a second request would come at once
    const QJsonObject bound = portal.bound();
    EXPECT_EQ(bound.value("bind_calls").toInt(), 1);
    const QJsonArray shortcuts = bound.value("shortcuts").toArray();
    ASSERT_EQ(shortcuts.size(), 5);
    QStringList ids;
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        const QJsonObject shortcut = shortcuts.at(i).toObject();
        // Entry i has to be slot i: entry 0 asks for ALT+1 and entry 4 for ALT+5.
        EXPECT_EQ(shortcut.value("preferred_trigger").toString(), QStringLiteral("ALT+%1").arg(i + 1));
        EXPECT_EQ(shortcut.value("description").toString(), QString::fromStdString(describe(i + 1)));
        ids << shortcut.value("id").toString();
    }
    // An activation names its shortcut by id alone, so two slots with the same id could not be
    // told apart.
    ids.removeDuplicates();
    EXPECT_EQ(ids.size(), 5);
}

TEST_F(PortalHotkeyServiceTest, ActivatedShortcutReachesTheHandlerWithItsSlot)
{
    TestPortal portal;
    ASSERT_TRUE(portal.ready());
    auto service = PortalHotkeyService::open(&describe, nullptr);
    ASSERT_TRUE(service);
    bindAll(*service);
    // The ids are read back from the portal and exist there only once the binding has arrived, so
    // nothing can be activated before this.
    ASSERT_TRUE(waitFor([&] { return portal.bound().value("shortcuts").toArray().size() == 5; }));
    const QJsonArray shortcuts = portal.bound().value("shortcuts").toArray();

    portal.control(QStringLiteral("Activate"), {shortcuts.at(2).toObject().value("id").toString()});
    ASSERT_TRUE(waitFor([&] { return !presses_.empty(); }));
    EXPECT_EQ(presses_, (std::vector<int>{2}));

    // A second press of another key shows that the handler stays connected, and that slot 0 is
    // reported like the others.
    portal.control(QStringLiteral("Activate"), {shortcuts.at(0).toObject().value("id").toString()});
    ASSERT_TRUE(waitFor([&] { return presses_.size() == 2; }));
    EXPECT_EQ(presses_, (std::vector<int>{2, 0}));
}

TEST_F(PortalHotkeyServiceTest, ActivationsNotFromThePortalOrForAnotherSessionAreIgnored)
{
    TestPortal portal;
    ASSERT_TRUE(portal.ready());
    auto service = PortalHotkeyService::open(&describe, nullptr);
    ASSERT_TRUE(service);
    bindAll(*service);
    ASSERT_TRUE(waitFor([&] { return portal.bound().value("shortcuts").toArray().size() == 5; }));
    const QJsonObject first = portal.bound().value("shortcuts").toArray().at(0).toObject();
    const QString id = first.value("id").toString();

    // Another client on the bus sends the very signal the portal would.
    QDBusConnection intruder = QDBusConnection::connectToBus(bus_->address(), QStringLiteral("intruder"));
    // A named connection of its own gives this client another unique name on the bus. Path,
    // interface, session and id below are the real ones, so the sender is all that sets the forged
    // signal apart.
    ASSERT_TRUE(intruder.isConnected());
    QDBusMessage forged = QDBusMessage::createSignal(
        kPortalPath, QStringLiteral("org.freedesktop.portal.GlobalShortcuts"), QStringLiteral("Activated"));
    forged << QVariant::fromValue(QDBusObjectPath(first.value("session").toString())) << id << qulonglong(1)
           << QVariantMap();
    ASSERT_TRUE(intruder.send(forged));
    // The reverse case: the right sender and a known id, but a session that is not the service's.
    portal.control(QStringLiteral("ActivateInOtherSession"), {id});
    // The portal's own activation, sent last, shows that the two before have been handled.
    portal.control(QStringLiteral("Activate"),
                   {portal.bound().value("shortcuts").toArray().at(4).toObject().value("id").toString()});
    ASSERT_TRUE(waitFor([&] { return !presses_.empty(); }));
    // The wait ends at the first press, whichever it is; this leaves time for a stray one to
    // follow. Both false activations name slot 0 and the true one slot 4, so a leak would show as
    // an extra 0.
    spin(100);
    EXPECT_EQ(presses_, (std::vector<int>{4}));
    QDBusConnection::disconnectFromBus(QStringLiteral("intruder"));
}

TEST_F(PortalHotkeyServiceTest, ARestartedPortalGetsTheShortcutsAgain)
{
    auto first = std::make_unique<TestPortal>();
    ASSERT_TRUE(first->ready());
    auto service = PortalHotkeyService::open(&describe, nullptr);
    ASSERT_TRUE(service);
    bindAll(*service);
    ASSERT_TRUE(waitFor([&] { return first->bound().value("shortcuts").toArray().size() == 5; }));
    // Returns only once the name has left the bus, so the second portal can take it.
    first.reset();

    TestPortal second;
    ASSERT_TRUE(second.ready());
    // The test neither opens the service again nor calls bind again, so these five shortcuts can
    // only come from the service noticing the new portal by itself.
    ASSERT_TRUE(waitFor([&] { return second.bound().value("shortcuts").toArray().size() == 5; }));
    second.control(QStringLiteral("Activate"),
                   {second.bound().value("shortcuts").toArray().at(2).toObject().value("id").toString()});
    ASSERT_TRUE(waitFor([&] { return !presses_.empty(); }));
    EXPECT_EQ(presses_, (std::vector<int>{2}));
}

TEST_F(PortalHotkeyServiceTest, NoServiceWithoutAPortalThatOffersGlobalShortcuts)
{
    {
        QElapsedTimer timer;
        timer.start();
        EXPECT_FALSE(PortalHotkeyService::open(&describe, nullptr));
        EXPECT_LT(timer.elapsed(), 2000) << "an absent portal must not hold up the start";
    }
    // Now the portal's name is owned, yet open() must still give nothing: a name on the bus is not
    // enough to go by.
    TestPortal settingsOnly({QStringLiteral("--without-shortcuts")});
    ASSERT_TRUE(settingsOnly.ready());
    EXPECT_FALSE(PortalHotkeyService::open(&describe, nullptr));
}

// Sets environment variables for one scope and puts the old values back.
class ScopedEnvironment
{
  public:
    // A null value removes the variable. The name is kept as a pointer and must outlive this
    // object, as a string literal does; the old value is copied, since setenv may invalidate what
    // getenv returned.
    void set(const char* name, const char* value)
    {
        const char* old = std::getenv(name);
        saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnvironment()
    {
        // Newest first, so that a variable set twice ends with its first value: from "us" through
        // "fr" to "de", this puts back "fr" and then "us".
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second)
                ::setenv(it->first, it->second->c_str(), 1);
            else
                ::unsetenv(it->first);
        }
    }

  private:
    // No string means that the variable was not set, which is kept apart from set but empty.
    std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

TEST_F(PortalHotkeyServiceTest, SessionGetsTheServiceThatCanWorkThere)
{
    Xvfb xvfb;
    ASSERT_TRUE(xvfb.running());
    const std::string display = xvfb.display().toStdString();
    enum class Expect
    {
        Portal,
        X11,
        None
    };
    struct Case
    {
        const char* name;
        const char* sessionType;
        const char* waylandDisplay;
        // True points DISPLAY at the Xvfb above, false removes it; the one server runs through all
        // rows.
        bool xDisplay;
        bool portal;
        Expect expect;
    };
    // The portal is expected only in a Wayland session. An X11 session takes key grabs even with a
    // portal running, and a Wayland session without one falls back to X grabs if there is a
    // display.
    const Case cases[] = {
        {"Wayland session with the portal", "wayland", "wayland-0", true, true, Expect::Portal},
        {"Wayland session, no portal, Xwayland", "wayland", "wayland-0", true, false, Expect::X11},
        {"Wayland session, no portal, no Xwayland", "wayland", "wayland-0", false, false, Expect::None},
        {"X11 session with a portal running", "x11", nullptr, true, true, Expect::X11},
        {"headless", nullptr, nullptr, false, false, Expect::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the portal and the service, so it is destroyed after them: both end
        // while the row's environment still holds.
        ScopedEnvironment env;
        env.set("XDG_SESSION_TYPE", c.sessionType);
        env.set("WAYLAND_DISPLAY", c.waylandDisplay);
        env.set("DISPLAY", c.xDisplay ? display.c_str() : nullptr);
        std::unique_ptr<TestPortal> portal;
        if (c.portal) {
            portal = std::make_unique<TestPortal>();
            ASSERT_TRUE(portal->ready());
        }
        std::shared_ptr<HotkeyService> service = makeSessionHotkeyService({});
        // Even the headless row must get an object, so callers need no null check.
        ASSERT_TRUE(service);
        switch (c.expect) {
        case Expect::Portal:
            EXPECT_TRUE(std::dynamic_pointer_cast<PortalHotkeyService>(service));
            break;
        case Expect::X11:
            EXPECT_TRUE(std::dynamic_pointer_cast<XcbHotkeyService>(service));
            break;
        case Expect::None: {
            EXPECT_TRUE(std::dynamic_pointer_cast<NoHotkeyService>(service));
            // Refused and not Pending: with no portal and no display, no later answer could settle
            // it.
            EXPECT_EQ(service->bind(0, HotkeyKey{1, kAltModifier}), HotkeyBinding::Refused);
            break;
        }
        }
        // Only the first row expects the portal, and that row starts one, so the pointer is not
        // null in here.
        if (c.expect == Expect::Portal) {
            // Without a localizer the portal still shows a description.
            bindAll(*service);
            ASSERT_TRUE(waitFor([&] { return portal->bound().value("shortcuts").toArray().size() == 5; }));
            EXPECT_EQ(portal->bound().value("shortcuts").toArray().at(0).toObject().value("description").toString(),
                      QStringLiteral("Play the channel on hotkey 1"));
        }
    }
}

TEST_F(PortalHotkeyServiceTest, ARefusingPortalCountsAsNoneAndXGrabsTakeOver)
{
    Xvfb xvfb;
    ASSERT_TRUE(xvfb.running());
    const std::string display = xvfb.display().toStdString();
    // Each round has the portal refuse in another way; the outcome must be the same.
    const char* refusals[] = {"--refuse=session-response", "--refuse=session-error", "--refuse=bind-response"};
    for (const char* refusal : refusals) {
        SCOPED_TRACE(refusal);
        // The rounds share one fixture, and presses left from the last would end the wait below at
        // once.
        presses_.clear();
        ScopedEnvironment env;
        env.set("XDG_SESSION_TYPE", "wayland");
        env.set("WAYLAND_DISPLAY", "wayland-0");
        env.set("DISPLAY", display.c_str());
        env.set("WAVLET_VERBOSE", "1");
        TestPortal portal({QString::fromLatin1(refusal)});
        ASSERT_TRUE(portal.ready());
        ::testing::internal::CaptureStderr();
        {
            // The inner scope ends the service before the captured log is read, so the log holds
            // its whole life.
            std::shared_ptr<HotkeyService> service = makeSessionHotkeyService({});
            // It is still the portal service at this point: the refusal becomes known only after
            // the service has been handed out.
            ASSERT_TRUE(std::dynamic_pointer_cast<PortalHotkeyService>(service));
            bindAll(*service);
            // The grabs follow the portal's answer; until then a press goes nowhere.
            EXPECT_TRUE(waitFor(
                [&] {
                    // Pressed anew at each poll, because a press before the grab exists is lost
                    // and would not be repeated.
                    runTool(xvfb.display(), QStringLiteral("xdotool"),
                            {QStringLiteral("key"), QStringLiteral("alt+2")});
                    spin(100);
                    return !presses_.empty();
                },
                8000));
            // Once refused, the portal's activations count for nothing.
            const QJsonArray bound = portal.bound().value("shortcuts").toArray();
            // Depending on where the portal refused, it may never have been given a shortcut, and
            // then there is no id to activate.
            if (!bound.isEmpty())
                portal.control(QStringLiteral("Activate"), {bound.at(0).toObject().value("id").toString()});
            spin(100);
        }
        const std::string log = ::testing::internal::GetCapturedStderr();
        // Alt+2 through the grab; never slot 0 from the portal.
        EXPECT_FALSE(presses_.empty());
        // Several tries may have got through, so the number of presses is open but each must be
        // slot 1: {1, 1} gives 2 of 2 and passes, {1, 0} gives 1 of 2 and fails.
        EXPECT_EQ(std::count(presses_.begin(), presses_.end(), 1), std::ptrdiff_t(presses_.size()));
        EXPECT_NE(log.find("using X key grabs instead"), std::string::npos) << log;
    }
}

TEST_F(PortalHotkeyServiceTest, RegistersTheAppIdFirstWhereThePortalAsksForIt)
{
    TestPortal portal({QStringLiteral("--registry")});
    ASSERT_TRUE(portal.ready());
    auto service = PortalHotkeyService::open(&describe, nullptr);
    ASSERT_TRUE(service);
    bindAll(*service);
    ASSERT_TRUE(waitFor([&] { return portal.bound().value("shortcuts").toArray().size() == 5; }));
    const QJsonObject state = portal.bound();
    // Calls are listed in order of arrival, so the first entry shows that registration came before
    // the session was made.
    EXPECT_EQ(state.value("calls").toArray().first().toString(), QStringLiteral("Register"));
    const QJsonObject appIds = state.value("app_ids").toObject();
    // The keys are the senders' bus names, which the test cannot know beforehand. Exactly one
    // entry also shows that only one connection registered.
    ASSERT_EQ(appIds.size(), 1);
    EXPECT_EQ(appIds.begin().value().toString(), QStringLiteral("dk.wavlet.Wavlet"));
    portal.control(QStringLiteral("Activate"),
                   {state.value("shortcuts").toArray().at(3).toObject().value("id").toString()});
    ASSERT_TRUE(waitFor([&] { return !presses_.empty(); }));
    EXPECT_EQ(presses_, (std::vector<int>{3}));
}

TEST_F(PortalHotkeyServiceTest, APortalThatTakesTheShortcutsWithTheSessionIsNotAskedToBindThem)
{
    TestPortal portal({QStringLiteral("--shortcuts-at-create")});
    ASSERT_TRUE(portal.ready());
    auto service = PortalHotkeyService::open(&describe, nullptr);
    ASSERT_TRUE(service);
    bindAll(*service);
    ASSERT_TRUE(
        waitFor([&] { return portal.bound().value("calls").toArray().contains(QStringLiteral("ListShortcuts")); }));
    // ListShortcuts marks the point where the service has its session; a needless bind request
    // would follow it, so the zero below counts only after this pause.
    spin(200);
    const QJsonObject state = portal.bound();
    EXPECT_EQ(state.value("bind_calls").toInt(), 0);
    const QJsonArray shortcuts = state.value("shortcuts").toArray();
    ASSERT_EQ(shortcuts.size(), 5);
    EXPECT_EQ(shortcuts.at(4).toObject().value("preferred_trigger").toString(), QStringLiteral("ALT+5"));
    portal.control(QStringLiteral("Activate"), {shortcuts.at(4).toObject().value("id").toString()});
    ASSERT_TRUE(waitFor([&] { return !presses_.empty(); }));
    EXPECT_EQ(presses_, (std::vector<int>{4}));
}

TEST_F(PortalHotkeyServiceTest, AHeldShortcutActsOnce)
{
    // Some desktops repeat Activated while the key is held; one press must not flip pause and
    // resume. With Deactivated the press ends there; without it, a pause of 250 ms ends it.
    struct Case
    {
        const char* name;
        // "A" Activated, "A*3" three at once, "D" Deactivated, "wait" 400 ms
        std::vector<const char*> steps;
        // Presses of slot 1 that must reach the handler, without the closing press of slot 0.
        std::size_t presses;
    };
    // First row: A is press 1 and D ends it; A*3 is press 2, still held after 400 ms since D is
    // known, so the next A adds nothing; D ends it and the last A is press 3. Second row: each A*3
    // is one press, and the 400 ms between them exceed the 250 ms that end it.
    const Case cases[] = {
        // Once the portal has shown that it sends Deactivated, a held key waits for it however long.
        {"repeats until Deactivated", {"A", "D", "A*3", "wait", "A", "D", "A"}, 3},
        {"no Deactivated ever: repeats close together", {"A*3", "wait", "A*3"}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        presses_.clear();
        TestPortal portal;
        ASSERT_TRUE(portal.ready());
        // A new service for each row: having seen Deactivated changes how it treats a held key,
        // and that must not carry over into the row that never sends it.
        auto service = PortalHotkeyService::open(&describe, nullptr);
        ASSERT_TRUE(service);
        bindAll(*service);
        ASSERT_TRUE(waitFor([&] { return portal.bound().value("shortcuts").toArray().size() == 5; }));
        const QString id = portal.bound().value("shortcuts").toArray().at(1).toObject().value("id").toString();
        // Copied into a std::string so that the comparisons below look at the text and not at
        // pointers.
        for (const std::string step : c.steps) {
            if (step == "wait")
                spin(400);
            else if (step == "A*3") // in one go, so no delay of this machine can split them
                portal.control(QStringLiteral("ActivateRepeatedly"), {id, 3u});
            else
                portal.control(QString::fromLatin1(step == "A" ? "Activate" : "Deactivate"), {id});
        }
        // A last press of another key shows that all before it have been handled.
        portal.control(QStringLiteral("Activate"),
                       {portal.bound().value("shortcuts").toArray().at(0).toObject().value("id").toString()});
        ASSERT_TRUE(waitFor([&] { return !presses_.empty() && presses_.back() == 0; }));
        // Takes the closing press off again, leaving only slot 1: for the first row {1, 1, 1}.
        presses_.pop_back();
        EXPECT_EQ(presses_, std::vector<int>(c.presses, 1));
    }
}

TEST_F(PortalHotkeyServiceTest, OnAzertyTheTriggersAreWhatTheTopRowTypesAndTheIdsStay)
{
    ScopedEnvironment env;
    // Replaces the suite's "us" before the service is opened; the old value returns at the end, so
    // later tests see QWERTY again.
    env.set("XKB_DEFAULT_LAYOUT", "fr");
    TestPortal portal;
    ASSERT_TRUE(portal.ready());
    auto service = PortalHotkeyService::open(&describe, nullptr);
    ASSERT_TRUE(service);
    bindAll(*service);
    ASSERT_TRUE(waitFor([&] { return portal.bound().value("shortcuts").toArray().size() == 5; }));
    const QJsonArray shortcuts = portal.bound().value("shortcuts").toArray();
    const QStringList keys = {"ampersand", "eacute", "quotedbl", "apostrophe", "parenleft"};
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        const QJsonObject shortcut = shortcuts.at(i).toObject();
        // For i = 0 the trigger is ALT+ampersand while the id remains hotkey-alt-1: the id follows
        // the slot's digit, not what the key types.
        EXPECT_EQ(shortcut.value("preferred_trigger").toString(), "ALT+" + keys.at(i));
        // The same id as on QWERTY: a trigger the user chose stays with its slot.
        EXPECT_EQ(shortcut.value("id").toString(), QStringLiteral("hotkey-alt-%1").arg(i + 1));
    }
}

} // namespace
} // namespace wavlet

int main(int argc, char** argv)
{
    // Must exist before the tests run, as their waits and D-Bus calls need Qt's event handling,
    // and it outlives the suite's teardown.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
