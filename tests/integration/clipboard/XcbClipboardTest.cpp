// SPDX-License-Identifier: GPL-3.0-or-later
// The X11 clipboard against a real X server (Xvfb), read back by the real xclip and, for what
// xclip cannot ask (a request stamped before the claim, MULTIPLE), by a small requester of our own;
// the handover at the end to a small clipboard manager of our own.

#include "platform/linux/x11/XcbClipboard.h"

#include "TestSession.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <poll.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace wavlet
{
namespace
{

using test::spin;
using test::waitFor;
using test::Xvfb;

// The child gets a copy of our environment with DISPLAY replaced, so xclip talks to the test's own
// server while this process keeps its environment as it was.
QProcessEnvironment withDisplay(const QString& display)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    return env;
}

// Waits for the process to end while the event loop runs: the clipboard answers from this thread.
bool finish(QProcess& process)
{
    if (waitFor([&] { return process.state() == QProcess::NotRunning; }, 10000))
        return true;
    // A process that is stuck is killed and then reaped, but the result stays false: the caller
    // must treat it as a failure even though nothing is left running.
    process.kill();
    process.waitForFinished(3000);
    return false;
}

// A client of our own; every wait on the clipboard's answer lets the event loop run.
class Requester
{
  public:
    // When the connection fails, window_ stays XCB_NONE and connected() reports false, so a test
    // must check connected() before it uses anything else here. xcb_connect hands back a
    // connection object even on failure, which is why the destructor can disconnect without a
    // check.
    explicit Requester(const QString& display) : c_(xcb_connect(display.toUtf8().constData(), nullptr))
    {
        if (xcb_connection_has_error(c_))
            return;
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        window_ = xcb_generate_id(c_);
        // now() depends on this mask: without it the server would not report property changes on
        // the window. The SelectionNotify answers need no mask, as they are sent straight to the
        // client that created the window.
        const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                          XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
        xcb_flush(c_);
    }
    ~Requester() { xcb_disconnect(c_); }
    bool connected() const { return window_ != XCB_NONE && !xcb_connection_has_error(c_); }

    xcb_atom_t atom(const char* name) { return intern(c_, name); }
    static xcb_atom_t intern(xcb_connection_t* c, const char* name)
    {
        // A round trip to the server. The 0 asks for the atom to be created when no client has
        // used the name yet, so XCB_NONE comes back only when the request failed. It is static so
        // that the manager and the flood can use it on their own connections.
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(std::strlen(name)), name), nullptr),
            &std::free);
        return reply ? reply->atom : XCB_NONE;
    }

    // The server's time now, taken the way the clipboard takes its own.
    xcb_timestamp_t now()
    {
        const xcb_atom_t stamp = atom("WAVLET_TEST_STAMP");
        // Appending zero bytes leaves the property's value alone but still makes the server send a
        // PropertyNotify, and that event carries the server's clock.
        xcb_change_property(c_, XCB_PROP_MODE_APPEND, window_, stamp, XCB_ATOM_STRING, 8, 0, nullptr);
        xcb_timestamp_t time = XCB_CURRENT_TIME;
        EXPECT_TRUE(waitForEvent([&](xcb_generic_event_t* event) {
            const auto* change = reinterpret_cast<xcb_property_notify_event_t*>(event);
            // The top bit of response_type marks an event sent by another client, so it is masked
            // off before the type is compared. The atom is compared too, since convert() and
            // setAtoms() also cause property changes on this window.
            if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY || change->atom != stamp)
                return false;
            time = change->time;
            return true;
        }));
        return time;
    }

    // Format 32 makes the length a count of atoms, not of bytes. The MULTIPLE requests need their
    // list of pairs to be in place like this before convert() names the same property.
    void setAtoms(xcb_atom_t property, xcb_atom_t type, const std::vector<xcb_atom_t>& values)
    {
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window_, property, type, 32, std::uint32_t(values.size()),
                            values.data());
    }

    // Asks the CLIPBOARD's owner for the target into the property; the bytes it put there, or
    // nothing when it refused.
    std::optional<QByteArray> convert(xcb_atom_t target, xcb_timestamp_t time, xcb_atom_t property)
    {
        xcb_convert_selection(c_, window_, atom("CLIPBOARD"), target, property, time);
        // Stays XCB_NONE both when the owner refuses and when no answer comes in time. Both return
        // nothing, but the second also records a test failure through the EXPECT_TRUE.
        xcb_atom_t answered = XCB_NONE;
        EXPECT_TRUE(waitForEvent([&](xcb_generic_event_t* event) {
            if ((event->response_type & 0x7f) != XCB_SELECTION_NOTIFY)
                return false;
            answered = reinterpret_cast<xcb_selection_notify_event_t*>(event)->property;
            return true;
        })) << "no answer";
        if (answered == XCB_NONE)
            return std::nullopt;
        // Reads the property named in the answer, not the one asked for, because the answer is
        // what tells where the data was put.
        return take(answered);
    }

    QByteArray take(xcb_atom_t property) { return read(c_, window_, property); }
    // Reads and deletes the window's property.
    static QByteArray read(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property)
    {
        // The 1 after the connection deletes the property once it has been read to its end, so
        // that a later request cannot find an old answer in it. The length is counted in units of
        // four bytes: 1 << 16 allows 262144 bytes.
        std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
            xcb_get_property_reply(c, xcb_get_property(c, 1, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 16),
                                   nullptr),
            &std::free);
        if (!reply)
            return {};
        return QByteArray(static_cast<const char*>(xcb_get_property_value(reply.get())),
                          xcb_get_property_value_length(reply.get()));
    }

  private:
    template <typename Predicate> bool waitForEvent(Predicate matches)
    {
        // Requests sit in xcb's output buffer until flushed; without this the wait could run out
        // with the request never sent.
        xcb_flush(c_);
        return waitFor([&] {
            bool found = false;
            // Drains the whole queue at each try and frees each event. Once one has matched, the
            // rest of that batch is dropped without being looked at, so two events that may arrive
            // together cannot be awaited by two calls in a row.
            while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) {
                found = found || matches(event);
                std::free(event);
            }
            return found;
        });
    }

    xcb_connection_t* c_;
    xcb_window_t window_ = XCB_NONE;
};

// A clipboard manager the way GNOME's settings daemon is one: owns CLIPBOARD_MANAGER and, asked to
// SAVE_TARGETS, reads the owner's CLIPBOARD as UTF8_STRING, takes CLIPBOARD and serves the text
// itself. Runs on a thread of its own, since the handover does not return to the event loop.
class ClipboardManager
{
  public:
    // The worker thread starts only when the server confirms that this window owns
    // CLIPBOARD_MANAGER, so running() tells both that the connection works and that the claim took
    // effect. Asking for the owner is a round trip, so the claim is in force before the
    // constructor returns.
    ClipboardManager(const QString& display, bool answers) : answers_(answers)
    {
        c_ = xcb_connect(display.toUtf8().constData(), nullptr);
        if (xcb_connection_has_error(c_))
            return;
        window_ = xcb_generate_id(c_);
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root, 0,
                          0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        // The names stand in the order of the enum below, which is used to index atoms_. A name
        // added to one must be added at the same place in the other.
        for (const char* name : {"CLIPBOARD_MANAGER", "SAVE_TARGETS", "CLIPBOARD", "UTF8_STRING", "WAVLET_TEST_SAVED"})
            atoms_.push_back(Requester::intern(c_, name));
        xcb_set_selection_owner(c_, window_, atoms_[Manager], XCB_CURRENT_TIME);
        std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> owner(
            xcb_get_selection_owner_reply(c_, xcb_get_selection_owner(c_, atoms_[Manager]), nullptr), &std::free);
        if (owner && owner->owner == window_)
            thread_ = std::thread([this] { run(); });
    }
    ~ClipboardManager()
    {
        // The thread uses the connection, so it is told to stop and joined before the connection
        // is closed. It looks at stop_ at least after each poll, which waits no more than 20 ms.
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        xcb_disconnect(c_);
    }
    bool running() const { return thread_.joinable(); }
    int saveRequests() const { return saveRequests_; }

  private:
    enum
    {
        Manager,
        SaveTargets,
        Clipboard,
        Utf8,
        Saved
    };

    // Handles a save in two steps. SAVE_TARGETS makes it ask the current owner for the text; the
    // SelectionNotify that follows brings the text, and only then is the save answered. After that
    // the same loop serves the text to others who ask for CLIPBOARD as UTF8_STRING, and refuses
    // other requests.
    void run()
    {
        // The save request waiting for its answer, copied because the event it came in is freed
        // before the text arrives. There is room for one: a second SAVE_TARGETS overwrites it.
        xcb_selection_request_event_t saving{};
        QByteArray text;
        while (!stop_ && !xcb_connection_has_error(c_)) {
            pollfd socket{xcb_get_file_descriptor(c_), POLLIN, 0};
            ::poll(&socket, 1, 20);
            while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) {
                const auto* request = reinterpret_cast<xcb_selection_request_event_t*>(event);
                const auto* notify = reinterpret_cast<xcb_selection_notify_event_t*>(event);
                if ((event->response_type & 0x7f) == XCB_SELECTION_REQUEST) {
                    if (request->selection == atoms_[Manager] && request->target == atoms_[SaveTargets]) {
                        // Counted before answers_ is looked at, so a silent manager still shows
                        // that it was asked. With answers_ false nothing more is done, and the
                        // requester is left to run into its own time limit.
                        ++saveRequests_;
                        saving = *request;
                        if (answers_)
                            xcb_convert_selection(c_, window_, atoms_[Clipboard], atoms_[Utf8], atoms_[Saved],
                                                  request->time);
                    } else if (request->selection == atoms_[Clipboard] && request->target == atoms_[Utf8]) {
                        // The text must be in the requestor's property before the notify goes out,
                        // since the notify tells the requestor to read it.
                        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, request->requestor, request->property,
                                            atoms_[Utf8], 8, std::uint32_t(text.size()), text.constData());
                        answer(*request, request->property);
                    } else {
                        answer(*request, XCB_NONE);
                    }
                } else if ((event->response_type & 0x7f) == XCB_SELECTION_NOTIFY &&
                           notify->selection == atoms_[Clipboard] && notify->property != XCB_NONE) {
                    // The order matters: read the text while the old owner's answer is there, take
                    // CLIPBOARD, and answer the save last. Whoever gets that answer may exit at
                    // once, and by then the text must already have its new owner. A refused
                    // conversion has no property and does not come here, so the save then stays
                    // unanswered.
                    text = Requester::read(c_, window_, notify->property);
                    xcb_set_selection_owner(c_, window_, atoms_[Clipboard], saving.time);
                    answer(saving, saving.property);
                }
                std::free(event);
            }
            xcb_flush(c_);
        }
    }

    // Repeats the request's own fields so that the requestor can match the answer to what it
    // asked. XCB_NONE as the property means refused.
    void answer(const xcb_selection_request_event_t& request, xcb_atom_t property)
    {
        xcb_selection_notify_event_t notify{};
        notify.response_type = XCB_SELECTION_NOTIFY;
        notify.time = request.time;
        notify.requestor = request.requestor;
        notify.selection = request.selection;
        notify.target = request.target;
        notify.property = property;
        // xcb_send_event reads a full 32 bytes, but the notify struct is shorter. Copying it into
        // a zeroed array keeps the call from reading past its end.
        std::array<char, 32> wire{};
        std::memcpy(wire.data(), &notify, sizeof notify);
        xcb_send_event(c_, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, wire.data());
    }

    const bool answers_;
    xcb_connection_t* c_ = nullptr;
    xcb_window_t window_ = XCB_NONE;
    std::vector<xcb_atom_t> atoms_;
    // The test's thread writes stop_ and reads saveRequests_ while the worker does the opposite,
    // hence the atomics.
    std::atomic<bool> stop_{false};
    std::atomic<int> saveRequests_{0};
    std::thread thread_;
};

// Another client that asks for the CLIPBOARD's text again and again, keeping `window` requests
// unanswered at all times, for as long as it is told; on a thread of its own. With `pairs`, each
// request is a MULTIPLE of that many conversions into one property.
class Flood
{
  public:
    Flood(const QString& display, std::chrono::milliseconds lasting, int window, std::size_t pairs = 0)
        : thread_([this, name = display.toStdString(), lasting, window, pairs] { run(name, lasting, window, pairs); })
    {
    }
    // There is no way to stop a flood early: leaving its scope blocks until the whole of `lasting`
    // has passed.
    ~Flood() { thread_.join(); }
    int answered() const { return answered_; }

  private:
    void run(const std::string& display, std::chrono::milliseconds lasting, int window, std::size_t pairs)
    {
        xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
        const xcb_window_t requestor = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, requestor, xcb_setup_roots_iterator(xcb_get_setup(c)).data->root, 0,
                          0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        const xcb_atom_t clipboard = Requester::intern(c, "CLIPBOARD");
        const xcb_atom_t utf8 = Requester::intern(c, "UTF8_STRING");
        const xcb_atom_t property = Requester::intern(c, "WAVLET_TEST_FLOOD");
        xcb_atom_t target = utf8;
        if (pairs > 0) {
            target = Requester::intern(c, "MULTIPLE");
            std::vector<xcb_atom_t> list;
            // The list is target and property in turn, so 512 pairs make 1024 atoms. It is written
            // once and named by every request that follows.
            for (std::size_t i = 0; i < pairs; ++i)
                list.insert(list.end(), {utf8, property});
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, property, Requester::intern(c, "ATOM_PAIR"), 32,
                                std::uint32_t(list.size()), list.data());
        }
        const auto end = std::chrono::steady_clock::now() + lasting;
        int waiting = 0;
        while (std::chrono::steady_clock::now() < end && !xcb_connection_has_error(c)) {
            // Tops the open requests up to the window: with a window of 64 and 5 answers read in
            // the last round, waiting is 59 and 5 more are sent.
            for (; waiting < window; ++waiting)
                xcb_convert_selection(c, requestor, clipboard, target, property, XCB_CURRENT_TIME);
            xcb_flush(c);
            pollfd socket{xcb_get_file_descriptor(c), POLLIN, 0};
            ::poll(&socket, 1, 20);
            while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
                if ((event->response_type & 0x7f) == XCB_SELECTION_NOTIFY) {
                    --waiting;
                    // A refusal is a SelectionNotify as well, so this counts answers of either
                    // kind, not texts received.
                    ++answered_;
                }
                std::free(event);
            }
        }
        xcb_disconnect(c);
    }

    std::atomic<int> answered_{0};
    // Must stay the last member: the thread starts in the constructor's initializer list and uses
    // answered_, which has to be constructed by then.
    std::thread thread_;
};

// Each test gets a server of its own, so selections and clients left by one test cannot reach the
// next.
class XcbClipboardTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        xvfb_ = std::make_unique<Xvfb>();
        ASSERT_TRUE(xvfb_->running()) << "Xvfb did not start";
        clipboard_ = std::make_unique<XcbClipboard>(xvfb_->display().toStdString());
    }

    void TearDown() override
    {
        // The clipboard goes first, while its server still runs. The test of a lost server ends it
        // earlier on purpose, and the second reset then finds nothing to do.
        clipboard_.reset();
        xvfb_.reset();
    }

    struct Xclip
    {
        bool ok = false;
        QByteArray out;
    };
    // ok is false both when xclip fails and when it had to be killed, but only the latter is
    // recorded as a failure here, so tests can use it to check that a selection has no owner. Its
    // error output is dropped because such refusals are expected.
    Xclip xclip(const QStringList& arguments)
    {
        QProcess process;
        process.setProcessEnvironment(withDisplay(xvfb_->display()));
        process.setStandardErrorFile(QProcess::nullDevice());
        process.start(QStringLiteral("xclip"), arguments);
        if (!finish(process)) {
            ADD_FAILURE() << "xclip " << arguments.join(' ').toStdString() << " never ended";
            return {};
        }
        return {process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0,
                process.readAllStandardOutput()};
    }

    // For a paste that must succeed: a failing xclip is recorded with the selection and target,
    // and whatever was printed is still returned for the caller's comparison.
    QByteArray paste(const QString& selection, const QString& target = QStringLiteral("UTF8_STRING"))
    {
        const Xclip result = xclip({"-o", "-selection", selection, "-t", target});
        EXPECT_TRUE(result.ok) << "xclip found nothing in " << selection.toStdString() << " as "
                               << target.toStdString();
        return result.out;
    }

    std::unique_ptr<Xvfb> xvfb_;
    std::unique_ptr<XcbClipboard> clipboard_;
};

TEST_F(XcbClipboardTest, ServesEachNewTextOnBothSelectionsInEveryTextTarget)
{
    std::string longText = "a";
    std::string longServed = "a";
    QByteArray longLatin1 = "a";
    // The text is 1 + 10000 × 2 = 20001 bytes of UTF-8. The served part has 7999 letters, 1 + 7999
    // × 2 = 15999 bytes, as the next ø would take bytes 16000 and 16001. In Latin-1 each ø is one
    // byte, so the same cut gives 8000 bytes: the expected STRING is the shortened text converted,
    // not the full text cut at its own length.
    for (int i = 0; i < 10000; ++i) {
        longText += "ø";
        if (i < 7999) {
            longServed += "ø";
            longLatin1 += '\xf8';
        }
    }
    struct Case
    {
        const char* name;
        std::string text;
        std::string served;
        // What STRING should give: one byte for each character, and a question mark for the emoji,
        // which Latin-1 lacks. The literals below are split after an escape because a hex escape
        // would swallow a following b or d as another digit.
        QByteArray latin1;
    };
    // In this order, each replaces the one before.
    const Case cases[] = {
        {"ASCII", "Now Song - Now Artist", "Now Song - Now Artist", "Now Song - Now Artist"},
        {"Danish letters and an emoji", "Blåbærgrød på Øresund 🎶", "Blåbærgrød på Øresund 🎶",
         "Bl\xe5"
         "b\xe6"
         "rgr\xf8"
         "d p\xe5 \xd8"
         "resund ?"},
        // Longer than one property change carries on every server: cut before the ø that
        // straddles the limit.
        {"longer than the served length", longText, longServed, longLatin1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clipboard_->setText(c.text);
        for (const QString& selection : QStringList{"clipboard", "primary"}) {
            SCOPED_TRACE(selection.toStdString());
            for (const QString& target : QStringList{"UTF8_STRING", "text/plain;charset=utf-8", "text/plain", "TEXT"})
                EXPECT_EQ(paste(selection, target), QByteArray::fromStdString(c.served)) << target.toStdString();
            EXPECT_EQ(paste(selection, "STRING"), c.latin1);
        }
    }
    // xclip prints one target name on each line. Whole lines are compared, so that text/plain is
    // not found merely as the start of text/plain;charset=utf-8.
    const Xclip targets = xclip({"-o", "-selection", "clipboard", "-t", "TARGETS"});
    ASSERT_TRUE(targets.ok);
    for (const char* target : {"TARGETS", "UTF8_STRING", "STRING", "TEXT", "text/plain;charset=utf-8", "text/plain"})
        EXPECT_TRUE(targets.out.split('\n').contains(target)) << target << " not in\n" << targets.out.toStdString();
}

TEST_F(XcbClipboardTest, GivesUpTheClipboardToAnotherClientAndTakesItBackWithTheNextText)
{
    clipboard_->setText("Ours");
    ASSERT_EQ(paste("clipboard"), "Ours");

    QProcess theirs;
    theirs.setProcessEnvironment(withDisplay(xvfb_->display()));
    // With -quiet xclip stays in the foreground while it owns the selection, so the QProcess can
    // end it later. Otherwise it would go on in a background process that we hold no handle to.
    theirs.start(QStringLiteral("xclip"), {"-i", "-selection", "clipboard", "-quiet"});
    theirs.write("Theirs");
    // xclip reads its input to the end before it claims the selection, so the channel must be
    // closed.
    theirs.closeWriteChannel();
    EXPECT_TRUE(waitFor([&] { return xclip({"-o", "-selection", "clipboard"}).out == "Theirs"; }));
    // When its owner disconnects, the server leaves the selection without one; the next check
    // relies on that.
    theirs.terminate();
    ASSERT_TRUE(finish(theirs));

    // Nobody holds CLIPBOARD now: ours must not have taken it back. PRIMARY was not taken.
    EXPECT_FALSE(xclip({"-o", "-selection", "clipboard"}).ok);
    EXPECT_EQ(paste("primary"), "Ours");
    clipboard_->setText("Ours again");
    EXPECT_EQ(paste("clipboard"), "Ours again");
}

TEST_F(XcbClipboardTest, RefusesUnknownTargetsAndRequestsFromBeforeItsClaim)
{
    Requester requester(xvfb_->display());
    ASSERT_TRUE(requester.connected());
    const xcb_atom_t utf8 = requester.atom("UTF8_STRING");
    const xcb_atom_t png = requester.atom("image/png");
    const xcb_atom_t answer = requester.atom("WAVLET_TEST_ANSWER");
    // Both times come from the server's clock, as the claim must be compared with the requests on
    // one clock. This one falls before the claim, the other after it.
    const xcb_timestamp_t beforeClaim = requester.now();
    QThread::msleep(20); // so that the claim's time is later
    clipboard_->setText("Blåbær");
    const xcb_timestamp_t afterClaim = requester.now();
    const QByteArray text = "Blåbær";

    EXPECT_EQ(requester.convert(utf8, afterClaim, answer), text);
    // XCB_CURRENT_TIME is 0 and so numerically earlier than the claim, yet it means now and must
    // not be refused as too old.
    EXPECT_EQ(requester.convert(utf8, XCB_CURRENT_TIME, answer), text);
    EXPECT_EQ(requester.convert(utf8, beforeClaim, answer), std::nullopt);
    EXPECT_EQ(requester.convert(png, afterClaim, answer), std::nullopt);
    EXPECT_FALSE(xclip({"-o", "-selection", "clipboard", "-t", "image/png"}).ok);

    // MULTIPLE: each pair on its own, None for the property of the one it cannot convert.
    const xcb_atom_t one = requester.atom("WAVLET_TEST_ONE");
    const xcb_atom_t two = requester.atom("WAVLET_TEST_TWO");
    requester.setAtoms(answer, requester.atom("ATOM_PAIR"), {utf8, one, png, two});
    const std::optional<QByteArray> pairs = requester.convert(requester.atom("MULTIPLE"), afterClaim, answer);
    ASSERT_TRUE(pairs.has_value());
    // Four atoms of four bytes each are expected, 16 bytes in all. The list itself comes back in
    // the property it was sent in, while the text lies in the property its pair named.
    std::vector<xcb_atom_t> atoms(std::size_t(pairs->size()) / sizeof(xcb_atom_t));
    std::memcpy(atoms.data(), pairs->constData(), atoms.size() * sizeof(xcb_atom_t));
    EXPECT_EQ(atoms, (std::vector<xcb_atom_t>{utf8, one, png, XCB_NONE}));
    EXPECT_EQ(requester.take(one), text);

    // One small request must not make us write hundreds of texts: a longer list is refused whole.
    const struct
    {
        const char* name;
        std::size_t pairs;
        bool served;
    } lists[] = {{"16 pairs", 16, true}, {"17 pairs", 17, false}, {"512 pairs", 512, false}};
    for (const auto& list : lists) {
        SCOPED_TRACE(list.name);
        std::vector<xcb_atom_t> asked;
        // The pairs all name the same property, so only the length of the list differs between the
        // cases: 16 pairs are 32 atoms, and one pair more tips it into refusal.
        for (std::size_t i = 0; i < list.pairs; ++i)
            asked.insert(asked.end(), {utf8, one});
        requester.setAtoms(answer, requester.atom("ATOM_PAIR"), asked);
        EXPECT_EQ(requester.convert(requester.atom("MULTIPLE"), afterClaim, answer).has_value(), list.served);
    }
}

// A client that never stops asking holds neither the event loop (the menu, the hotkeys) nor the
// hand-over at the end for longer than their own limits.
TEST_F(XcbClipboardTest, AFloodOfRequestsHoldsNeitherTheEventLoopNorTheHandOver)
{
    using std::chrono::milliseconds;
    using Clock = std::chrono::steady_clock;
    clipboard_->setText(std::string(XcbClipboard::kMaxServedBytes, 'x'));
    {
        // Each a MULTIPLE of 512 conversions of the whole text: 24 bytes asking for 8 MB.
        Flood flood(xvfb_->display(), milliseconds(3000), 64, 512);
        // A timer of 10 ms serves as the pulse of the event loop. A loop held up for 400 ms
        // delivers its next tick that much late, and longest keeps the widest gap.
        QTimer beat;
        auto last = Clock::now();
        milliseconds longest{0};
        QObject::connect(&beat, &QTimer::timeout, [&] {
            const auto now = Clock::now();
            longest = std::max(longest, std::chrono::duration_cast<milliseconds>(now - last));
            last = now;
        });
        beat.start(10);
        spin(2000);
        beat.stop();
        // Counts the gap after the last tick too. A loop that stalled until the end would
        // otherwise go unnoticed, since no tick came to measure it.
        longest = std::max(longest, std::chrono::duration_cast<milliseconds>(Clock::now() - last));
        EXPECT_GT(flood.answered(), 100) << "the flood is answered meanwhile";
        EXPECT_LT(longest, milliseconds(1000)) << "the event loop waited that long for its turn";
    }
    // A manager that never answers makes the hand-over wait for its whole limit, with the flood's
    // requests arriving all the while.
    ClipboardManager silent(xvfb_->display(), false);
    ASSERT_TRUE(silent.running());
    // More requests waiting at all times than any owner answers in one go: its queue never runs dry.
    Flood flood(xvfb_->display(), milliseconds(4000), 1000);
    // Sleeps without running the event loop, so the clipboard answers nothing from it and requests
    // pile up before the hand-over starts.
    QThread::msleep(200);
    const auto start = Clock::now();
    EXPECT_FALSE(clipboard_->handOver(milliseconds(300)));
    // Far above the 300 ms allowed, to leave room for a slow machine, but well inside the flood's
    // 4000 ms, so a hand-over that waited for the requests to end would fail here.
    EXPECT_LT(Clock::now() - start, milliseconds(1500));
}

TEST_F(XcbClipboardTest, CopyingWithoutAnXServerDoesNothing)
{
    XcbClipboard nowhere(":65000");
    // Twice, because the second text meets whatever state the first failed attempt left behind.
    nowhere.setText("Never there");
    nowhere.setText("Still not");
    EXPECT_FALSE(nowhere.handOver());

    clipboard_->setText("Before the server ends");
    xvfb_.reset();
    // Called before the event loop has had a turn, so the clipboard meets the lost connection
    // inside the hand-over itself. The spin further down then gives the loop its turn before the
    // last text is set.
    EXPECT_FALSE(clipboard_->handOver());
    clipboard_->setText("Right after");
    spin(200);
    clipboard_->setText("Later");
    EXPECT_FALSE(clipboard_->handOver());
}

TEST_F(XcbClipboardTest, HandsTheTextToTheClipboardManagerSoThatItOutlivesUs)
{
    ClipboardManager manager(xvfb_->display(), true);
    ASSERT_TRUE(manager.running());
    clipboard_->setText("Blåbærgrød på Øresund");
    EXPECT_TRUE(clipboard_->handOver());
    // With our own clipboard gone, the paste below can only be answered by the manager.
    clipboard_.reset();
    EXPECT_EQ(paste("clipboard"), "Blåbærgrød på Øresund");
    EXPECT_EQ(manager.saveRequests(), 1);
}

TEST_F(XcbClipboardTest, HandsNothingOverWhenThereIsNothingToOrNobodyToTake)
{
    using std::chrono::milliseconds;
    // Passes on the result of the hand-over and writes the time it took to the second argument, so
    // one call gives both things to check.
    const auto timed = [](const std::function<bool()>& handOver, milliseconds& took) {
        const auto start = std::chrono::steady_clock::now();
        const bool kept = handOver();
        took = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start);
        return kept;
    };
    milliseconds took{};

    // No manager: at once, not after the wait for one.
    clipboard_->setText("Nobody keeps this");
    EXPECT_FALSE(timed([&] { return clipboard_->handOver(); }, took));
    // Half the default wait is the dividing line: a hand-over that waited for a manager to answer
    // would use all of it.
    EXPECT_LT(took, XcbClipboard::kHandOverWait / 2);

    // A manager that never answers holds us up no longer than we allow.
    {
        ClipboardManager silent(xvfb_->display(), false);
        ASSERT_TRUE(silent.running());
        EXPECT_FALSE(timed([&] { return clipboard_->handOver(milliseconds(300)); }, took));
        // The lower bound shows that it did wait for the manager; the upper one that it kept to
        // the limit it was given and not the default. The scope then ends the silent manager,
        // which frees CLIPBOARD_MANAGER for the next one.
        EXPECT_GE(took, milliseconds(300));
        EXPECT_LT(took, milliseconds(300) + XcbClipboard::kHandOverWait / 2);
        EXPECT_EQ(silent.saveRequests(), 1);
    }

    // CLIPBOARD taken by another client: not ours to hand over.
    ClipboardManager manager(xvfb_->display(), true);
    ASSERT_TRUE(manager.running());
    QProcess theirs;
    theirs.setProcessEnvironment(withDisplay(xvfb_->display()));
    theirs.start(QStringLiteral("xclip"), {"-i", "-selection", "clipboard", "-quiet"});
    theirs.write("Theirs");
    theirs.closeWriteChannel();
    EXPECT_TRUE(waitFor([&] { return xclip({"-o", "-selection", "clipboard"}).out == "Theirs"; }));
    EXPECT_FALSE(clipboard_->handOver());
    // It is not enough that the hand-over fails: the manager must not even be asked, or it would
    // save the other client's text on our behalf.
    EXPECT_EQ(manager.saveRequests(), 0);
    theirs.terminate();
    EXPECT_TRUE(finish(theirs));
}

} // namespace
} // namespace wavlet

int main(int argc, char** argv)
{
    // Constructed before the tests run, since QProcess, the timers and the waits that let the
    // clipboard answer need Qt's event loop on this thread.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
