// SPDX-License-Identifier: GPL-3.0-or-later
// The X11 clipboard against a real X server (Xvfb), read back by the real xclip and, for what
// xclip cannot ask (a request stamped before the claim, MULTIPLE), by a small requester of our own.

#include "platform/linux/x11/XcbClipboard.h"

#include "TestSession.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace wavlet
{
namespace
{

using test::spin;
using test::waitFor;
using test::Xvfb;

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
    process.kill();
    process.waitForFinished(3000);
    return false;
}

// A client of our own; every wait on the clipboard's answer lets the event loop run.
class Requester
{
  public:
    explicit Requester(const QString& display) : c_(xcb_connect(display.toUtf8().constData(), nullptr))
    {
        if (xcb_connection_has_error(c_))
            return;
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        window_ = xcb_generate_id(c_);
        const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                          XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
        xcb_flush(c_);
    }
    ~Requester() { xcb_disconnect(c_); }
    bool connected() const { return window_ != XCB_NONE && !xcb_connection_has_error(c_); }

    xcb_atom_t atom(const char* name)
    {
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
            xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, std::uint16_t(std::strlen(name)), name), nullptr),
            &std::free);
        return reply ? reply->atom : XCB_NONE;
    }

    // The server's time now, taken the way the clipboard takes its own.
    xcb_timestamp_t now()
    {
        const xcb_atom_t stamp = atom("WAVLET_TEST_STAMP");
        xcb_change_property(c_, XCB_PROP_MODE_APPEND, window_, stamp, XCB_ATOM_STRING, 8, 0, nullptr);
        xcb_timestamp_t time = XCB_CURRENT_TIME;
        EXPECT_TRUE(waitForEvent([&](xcb_generic_event_t* event) {
            const auto* change = reinterpret_cast<xcb_property_notify_event_t*>(event);
            if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY || change->atom != stamp)
                return false;
            time = change->time;
            return true;
        }));
        return time;
    }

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
        xcb_atom_t answered = XCB_NONE;
        EXPECT_TRUE(waitForEvent([&](xcb_generic_event_t* event) {
            if ((event->response_type & 0x7f) != XCB_SELECTION_NOTIFY)
                return false;
            answered = reinterpret_cast<xcb_selection_notify_event_t*>(event)->property;
            return true;
        })) << "no answer";
        if (answered == XCB_NONE)
            return std::nullopt;
        return take(answered);
    }

    QByteArray take(xcb_atom_t property)
    {
        std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
            xcb_get_property_reply(
                c_, xcb_get_property(c_, 1, window_, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 16), nullptr),
            &std::free);
        if (!reply)
            return {};
        return QByteArray(static_cast<const char*>(xcb_get_property_value(reply.get())),
                          xcb_get_property_value_length(reply.get()));
    }

  private:
    template <typename Predicate> bool waitForEvent(Predicate matches)
    {
        xcb_flush(c_);
        return waitFor([&] {
            bool found = false;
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
        clipboard_.reset();
        xvfb_.reset();
    }

    struct Xclip
    {
        bool ok = false;
        QByteArray out;
    };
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
    theirs.start(QStringLiteral("xclip"), {"-i", "-selection", "clipboard", "-quiet"});
    theirs.write("Theirs");
    theirs.closeWriteChannel();
    EXPECT_TRUE(waitFor([&] { return xclip({"-o", "-selection", "clipboard"}).out == "Theirs"; }));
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
    const xcb_timestamp_t beforeClaim = requester.now();
    QThread::msleep(20); // so that the claim's time is later
    clipboard_->setText("Blåbær");
    const xcb_timestamp_t afterClaim = requester.now();
    const QByteArray text = "Blåbær";

    EXPECT_EQ(requester.convert(utf8, afterClaim, answer), text);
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
    std::vector<xcb_atom_t> atoms(std::size_t(pairs->size()) / sizeof(xcb_atom_t));
    std::memcpy(atoms.data(), pairs->constData(), atoms.size() * sizeof(xcb_atom_t));
    EXPECT_EQ(atoms, (std::vector<xcb_atom_t>{utf8, one, png, XCB_NONE}));
    EXPECT_EQ(requester.take(one), text);
}

TEST_F(XcbClipboardTest, CopyingWithoutAnXServerDoesNothing)
{
    XcbClipboard nowhere(":65000");
    nowhere.setText("Never there");
    nowhere.setText("Still not");

    clipboard_->setText("Before the server ends");
    xvfb_.reset();
    clipboard_->setText("Right after");
    spin(200);
    clipboard_->setText("Later");
}

} // namespace
} // namespace wavlet

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
