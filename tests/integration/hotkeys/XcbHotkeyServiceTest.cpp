// SPDX-License-Identifier: GPL-3.0-or-later
// The X11 hotkey adapter against a real X server (Xvfb), real key presses (xdotool through
// XTEST) and real keyboard remapping (setxkbmap, xmodmap).

#include "platform/linux/x11/XcbHotkeyService.h"

#include "TestSession.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <vector>

namespace wavlet
{
namespace
{

using test::HelperProcess;
using test::runTool;
using test::spin;
using test::waitFor;
using test::Xvfb;

class XcbHotkeyServiceTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // Two screens, so that a grab on the first root window alone would show.
        xvfb_ = std::make_unique<Xvfb>(2);
        ASSERT_TRUE(xvfb_->running()) << "Xvfb did not start";
    }

    void TearDown() override
    {
        service_.reset();
        xvfb_.reset();
    }

    // Opens the adapter and binds slots 0..4 to Alt+1..Alt+5, the way the hotkey manager does.
    std::array<HotkeyBinding, 5> openAndBind()
    {
        std::array<HotkeyBinding, 5> bindings{};
        if (!open())
            return bindings;
        for (int slot = 0; slot < 5; ++slot)
            bindings[slot] = service_->bind(slot, altKey(slot + 1));
        return bindings;
    }

    bool open()
    {
        service_ = XcbHotkeyService::open(xvfb_->display().toUtf8().constData());
        if (!service_) {
            ADD_FAILURE() << "no connection to " << xvfb_->display().toStdString();
            return false;
        }
        service_->setSlotPressed([this](int slot) { presses_.push_back(slot); });
        return true;
    }

    static HotkeyKey altKey(int topRowKey) { return HotkeyKey{topRowKey, kAltModifier}; }

    bool xdotool(const QStringList& arguments)
    {
        return runTool(xvfb_->display(), QStringLiteral("xdotool"), arguments);
    }
    bool key(const QString& combination) { return xdotool({QStringLiteral("key"), combination}); }

    // Presses the combinations in order and answers the slots fired since the last call, these
    // presses included. A last press of `marker` (which must fire markerSlot) shows that every
    // earlier press has been handled.
    std::vector<int> slotsFiredBy(const QStringList& combinations, const QString& marker = QStringLiteral("alt+5"),
                                  int markerSlot = 4)
    {
        for (const QString& combination : combinations)
            EXPECT_TRUE(key(combination)) << combination.toStdString();
        EXPECT_TRUE(key(marker));
        const bool marked = waitFor([&] { return !presses_.empty() && presses_.back() == markerSlot; });
        EXPECT_TRUE(marked) << "the marker " << marker.toStdString() << " never fired";
        std::vector<int> fired = presses_;
        if (marked)
            fired.pop_back();
        presses_.clear();
        return fired;
    }

    // After a keyboard remapping the adapter must see the server's notice before presses can
    // match; press the marker until it fires.
    bool settle(const QString& marker = QStringLiteral("alt+5"), int markerSlot = 4)
    {
        const bool settled = waitFor(
            [&] {
                presses_.clear();
                key(marker);
                spin(100);
                return !presses_.empty() && presses_.back() == markerSlot;
            },
            5000);
        presses_.clear();
        return settled;
    }

    std::unique_ptr<Xvfb> xvfb_;
    std::unique_ptr<XcbHotkeyService> service_;
    std::vector<int> presses_;
};

// Another client holding a grab, started and stopped by the test.
class KeyHolder
{
  public:
    KeyHolder(const QString& display, int keycode, int modifiers)
        : process_(QStringLiteral(WAVLET_X11_KEY_HOLDER),
                   {QString::number(keycode), QStringLiteral("0x%1").arg(modifiers, 0, 16)}, withDisplay(display))
    {
    }
    bool granted() const { return process_.firstLine() == QLatin1String("granted"); }
    // How many presses the holder received so far.
    int presses()
    {
        buffer_ += process_.readMore();
        return int(buffer_.count("press"));
    }

  private:
    static QProcessEnvironment withDisplay(const QString& display)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display);
        return env;
    }

    HelperProcess process_;
    QByteArray buffer_;
};

constexpr int kMod1 = 0x08;

TEST_F(XcbHotkeyServiceTest, AltAndEachDigitKeyFireTheirSlotAndNothingElseDoes)
{
    const std::array<HotkeyBinding, 5> bindings = openAndBind();
    for (int slot = 0; slot < 5; ++slot)
        EXPECT_EQ(bindings[slot], HotkeyBinding::Bound) << "slot " << slot;
    EXPECT_EQ(slotsFiredBy({"alt+1", "alt+2", "alt+3", "alt+4"}), (std::vector<int>{0, 1, 2, 3}));
    // Only Alt alone with the key counts; the key 6 and the keypad digits are not hotkeys.
    EXPECT_EQ(slotsFiredBy({"1", "ctrl+alt+1", "shift+alt+2", "super+3", "alt+6", "alt+KP_1"}), std::vector<int>{});
}

TEST_F(XcbHotkeyServiceTest, HotkeysFireWithNumLockAndCapsLockOn)
{
    openAndBind();
    struct Case
    {
        const char* name;
        QStringList toggles;
    };
    const Case cases[] = {
        {"NumLock on", {"Num_Lock"}},
        {"CapsLock on", {"Caps_Lock"}},
        {"both on", {"Num_Lock", "Caps_Lock"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const QString& toggle : c.toggles)
            ASSERT_TRUE(key(toggle));
        EXPECT_EQ(slotsFiredBy({"alt+1", "alt+3"}), (std::vector<int>{0, 2}));
        for (const QString& toggle : c.toggles)
            ASSERT_TRUE(key(toggle)); // back off
    }
}

TEST_F(XcbHotkeyServiceTest, HeldKeyFiresOnceNotOncePerRepeat)
{
    // The server must really repeat a key held through XTEST, or this test would prove nothing.
    {
        KeyHolder holder(xvfb_->display(), 15 /* the key 6 */, kMod1);
        ASSERT_TRUE(holder.granted());
        ASSERT_TRUE(xdotool({"keydown", "alt+6"}));
        spin(1200);
        ASSERT_TRUE(xdotool({"keyup", "alt+6"}));
        ASSERT_TRUE(waitFor([&] { return holder.presses() > 3; }, 2000)) << "no auto-repeat from the server";
    }

    openAndBind();
    ASSERT_TRUE(xdotool({"keydown", "alt+1"}));
    spin(1200); // well past the repeat delay: a dozen repeats
    ASSERT_TRUE(xdotool({"keyup", "alt+1"}));
    // A fresh press right after the release is a press again.
    EXPECT_EQ(slotsFiredBy({"alt+1"}), (std::vector<int>{0, 0}));
}

TEST_F(XcbHotkeyServiceTest, CombinationHeldByAnotherClientLeavesOnlyThatSlotOff)
{
    KeyHolder holder(xvfb_->display(), 12 /* the key 3 */, kMod1);
    ASSERT_TRUE(holder.granted());

    ::setenv("WAVLET_VERBOSE", "1", 1);
    testing::internal::CaptureStderr();
    const std::array<HotkeyBinding, 5> bindings = openAndBind();
    const std::string diagnostics = testing::internal::GetCapturedStderr();
    ::unsetenv("WAVLET_VERBOSE");

    EXPECT_EQ(bindings[2], HotkeyBinding::Taken);
    for (int slot : {0, 1, 3, 4})
        EXPECT_EQ(bindings[slot], HotkeyBinding::Bound) << "slot " << slot;
    EXPECT_NE(diagnostics.find("Alt+3 is taken by another application"), std::string::npos) << diagnostics;

    // Alt+3 stays with its holder, with and without NumLock; Alt+1 works.
    EXPECT_EQ(slotsFiredBy({"alt+3", "alt+1"}), (std::vector<int>{0}));
    EXPECT_TRUE(waitFor([&] { return holder.presses() == 1; }));
    ASSERT_TRUE(key("Num_Lock"));
    EXPECT_EQ(slotsFiredBy({"alt+3", "alt+2"}), (std::vector<int>{1}));
}

TEST_F(XcbHotkeyServiceTest, AzertyLayoutKeepsTheKeysByPosition)
{
    openAndBind();
    ASSERT_TRUE(runTool(xvfb_->display(), QStringLiteral("setxkbmap"), {"-layout", "fr"}));
    // On AZERTY the top row gives & é " ' ( unshifted; Alt+5 would need Shift, so the marker is
    // the key in the position of 5.
    ASSERT_TRUE(settle("alt+parenleft", 4));
    EXPECT_EQ(slotsFiredBy({"alt+ampersand", "alt+eacute", "alt+quotedbl", "alt+apostrophe"}, "alt+parenleft", 4),
              (std::vector<int>{0, 1, 2, 3}));
    // xdotool reaches the character 1 with Shift on this layout: Alt+Shift is another combination.
    EXPECT_EQ(slotsFiredBy({"alt+1"}, "alt+parenleft", 4), std::vector<int>{});
}

TEST_F(XcbHotkeyServiceTest, AltAndNumLockAreFoundWhereverTheModifierMapPutsThem)
{
    openAndBind();
    // Alt moves from Mod1 to Mod3 and NumLock from Mod2 to Mod5 while the grabs are in place.
    ASSERT_TRUE(runTool(
        xvfb_->display(), QStringLiteral("xmodmap"),
        {"-e", "clear mod1", "-e", "clear mod2", "-e", "add mod3 = Alt_L Alt_R Meta_L", "-e", "add mod5 = Num_Lock"}));
    ASSERT_TRUE(settle());
    EXPECT_EQ(slotsFiredBy({"alt+1"}), (std::vector<int>{0}));
    ASSERT_TRUE(key("Num_Lock"));
    EXPECT_EQ(slotsFiredBy({"alt+2"}), (std::vector<int>{1}));
}

TEST_F(XcbHotkeyServiceTest, HotkeysFireOnEveryScreen)
{
    openAndBind();
    ASSERT_TRUE(xdotool({"mousemove", "--screen", "1", "20", "20"}));
    EXPECT_EQ(slotsFiredBy({"alt+2"}), (std::vector<int>{1}));
    ASSERT_TRUE(xdotool({"mousemove", "--screen", "0", "20", "20"}));
    EXPECT_EQ(slotsFiredBy({"alt+2"}), (std::vector<int>{1}));
}

TEST_F(XcbHotkeyServiceTest, PressReadWhileBindingIsHandledWithoutFurtherTraffic)
{
    ASSERT_TRUE(open());
    ASSERT_EQ(service_->bind(0, altKey(1)), HotkeyBinding::Bound);
    // The press waits in the socket, unread, while the next binding's round trips read it
    // into xcb's queue, where the socket notifier can no longer see it.
    ASSERT_TRUE(key("alt+1"));
    QThread::msleep(100);
    ASSERT_EQ(service_->bind(1, altKey(2)), HotkeyBinding::Bound);
    EXPECT_TRUE(waitFor([&] { return !presses_.empty(); }, 2000));
    EXPECT_EQ(presses_, (std::vector<int>{0}));
}

TEST_F(XcbHotkeyServiceTest, BindingsItCannotHonourAreRefused)
{
    openAndBind();
    struct Case
    {
        const char* name;
        int slot;
        HotkeyKey key;
    };
    const Case cases[] = {
        {"the key 6", 9, altKey(6)},
        {"a modifier it does not know", 9, HotkeyKey{1, 1u << 8}},
        {"Alt+1 again", 9, altKey(1)},
        {"slot 0 again, on a free key", 0, HotkeyKey{1, kControlModifier}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(service_->bind(c.slot, c.key), HotkeyBinding::Refused);
    }
    EXPECT_EQ(slotsFiredBy({"alt+1"}), (std::vector<int>{0}));
}

} // namespace
} // namespace wavlet

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
