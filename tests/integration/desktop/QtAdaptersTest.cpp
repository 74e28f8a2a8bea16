// SPDX-License-Identifier: GPL-3.0-or-later
// The Qt adapters on a real QApplication (offscreen platform): localized texts, the tray's icon,
// the menu rendered from a model, and the task runner's hand-off.

#include "draw/TrayIcon.h"
#include "draw/TrayIconFile.h"
#include "qt/DBusMenuExporter.h"
#include "qt/MenuDispatch.h"
#include "qt/QtLocalizer.h"
#include "qt/QtStatusItem.h"
#include "qt/QtTaskRunner.h"
#include "qt/StatusNotifierItem.h"
#include "qt/TrayIconSet.h"
#include "qt/WidgetsModule.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QDBusServer>
#include <QFile>
#include <QMenu>
#include <QPointer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace wavlet
{
namespace
{

// Exercises the Qt desktop classes in one process, mostly by calling them directly and reading
// back what they would show. Menu tests build a toolkit-neutral Menu, hand it to the widgets
// module or to the D-Bus exporter, then trigger actions or send messages and look at what reaches
// the target, the callback or the reply. Events are pumped by hand in most tests, so posted work
// such as deleteLater and queued calls runs just where a test asks for it. The main function
// prepares the environment before QApplication exists, and also serves as a small
// language-printing program that the locale cases start as a child process.
const char* const kKeys[] = {"p4_regional",
                             "p5_regional",
                             "launch_at_login",
                             "keyboard_shortcuts",
                             "hotkey_none",
                             "quit",
                             "check_for_updates",
                             "update_available_title",
                             "update_current_title",
                             "update_failed_title",
                             "update_open_page",
                             "status_paused",
                             "status_reconnecting",
                             "status_cannot_play",
                             "status_playing",
                             "action_play",
                             "action_pause",
                             "status_no_channel",
                             "no_tray_title",
                             "no_tray_body",
                             "update_command_body",
                             "update_open_software",
                             "update_system_failed_title",
                             "update_no_packagekit",
                             "update_source_title",
                             "update_source_body"};

// Qt reads the locale environment once per process, so each case asks a fresh copy of this test
// program (see main) which language it would speak.
std::string systemLanguageWith(const std::map<std::string, std::string>& env)
{
    // Clearing the four locale variables first keeps the settings of whoever runs the tests out of
    // the child. The extra variable makes main print the language and return before it creates a
    // QApplication.
    std::string command = "env -u LANGUAGE -u LC_ALL -u LC_MESSAGES -u LANG WAVLET_TEST_PRINT_LANGUAGE=1";
    // The quotes let an empty value through as set but empty, which one case needs: LANGUAGE='' is
    // not the same as no LANGUAGE. A value must not itself contain a single quote.
    for (const auto& [name, value] : env)
        command += " " + name + "='" + value + "'";
    // The process id is filled in here because /proc/self/exe would be resolved by a process of
    // the command, not by this test program. With LANG Danish the command ends in
    // LANG='da_DK.UTF-8' /proc/1234/exe.
    command += " /proc/" + std::to_string(::getpid()) + "/exe";
    std::string output;
    // pclose runs when the pointer goes out of scope and waits for the child. If popen fails the
    // pointer is null, the loop is skipped and the empty result fails the caller's comparison.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    char buffer[64];
    // fgets returns at most 63 characters at a time, so longer output is put together from several
    // reads, newline included.
    while (pipe && std::fgets(buffer, sizeof buffer, pipe.get()))
        output += buffer;
    return output;
}

TEST(QtLocalizer, LanguageComesFromTheSystemsInterfaceLanguages)
{
    struct Case
    {
        const char* name;
        std::map<std::string, std::string> env;
        const char* expected;
    };
    // The rows fix the precedence LANGUAGE, LC_ALL, LC_MESSAGES, LANG. A LANGUAGE list is decisive
    // once set: with "de:fr" the answer is English even though LANG is Danish, while "nb:sv:da:en"
    // skips two entries and stops at da.
    const Case cases[] = {
        {"nothing set", {}, "en"},
        {"LANG Danish", {{"LANG", "da_DK.UTF-8"}}, "da"},
        {"LANGUAGE wins over LANG", {{"LANGUAGE", "en"}, {"LANG", "da_DK.UTF-8"}}, "en"},
        {"LANGUAGE list, first one we have", {{"LANGUAGE", "nb:sv:da:en"}, {"LANG", "da_DK.UTF-8"}}, "da"},
        {"LANGUAGE with only languages we lack", {{"LANGUAGE", "de:fr"}, {"LANG", "da_DK.UTF-8"}}, "en"},
        {"empty LANGUAGE is not set", {{"LANGUAGE", ""}, {"LC_ALL", "da_DK"}}, "da"},
        {"LC_ALL over LC_MESSAGES", {{"LC_ALL", "en_GB.UTF-8"}, {"LC_MESSAGES", "da_DK.UTF-8"}}, "en"},
        {"LC_MESSAGES over LANG", {{"LC_MESSAGES", "da_DK@euro"}, {"LANG", "en_US.UTF-8"}}, "da"},
        {"C locale", {{"LANG", "C.UTF-8"}}, "en"},
        {"German", {{"LANG", "de_DE.UTF-8"}}, "en"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The newline comes from the printf in main, so a child that printed nothing cannot pass
        // for any expected language.
        EXPECT_EQ(systemLanguageWith(c.env), std::string(c.expected) + "\n");
    }
}

TEST(QtLocalizer, EveryKeyHasEnglishAndDanishTextsCompiledIn)
{
    QtLocalizer english("en");
    QtLocalizer danish("da");
    for (const char* key : kKeys) {
        SCOPED_TRACE(key);
        // An unknown key comes back as its own name, as "no_such_key" shows below, so a text equal
        // to its key means that the translation is absent.
        EXPECT_NE(english.text(key), key);
        EXPECT_NE(danish.text(key), key);
        // This catches a Danish text that silently falls back to English. It also means that a key
        // whose wording is the same in both languages cannot be put in kKeys.
        EXPECT_NE(danish.text(key), english.text(key));
    }
    EXPECT_EQ(english.text("quit"), "Quit");
    EXPECT_EQ(danish.text("quit"), "Afslut");
    EXPECT_EQ(danish.text("keyboard_shortcuts"), "Tastaturgenveje");
    EXPECT_EQ(danish.text("no_such_key"), "no_such_key");
    // A language without texts is replaced at construction, so language() reports what is really
    // spoken and not what was asked for.
    EXPECT_EQ(QtLocalizer("sv").language(), "en");
}

// Counts pixels in a rectangle of an image (in device pixels) that pass a test.
template <typename Test> int countPixels(const QImage& image, QRect rect, Test test)
{
    // QRect's bottom() and right() are the last row and column inside the rectangle, hence <=. A
    // 16 by 16 rectangle at the origin covers 0 to 15. The rectangle must lie within the image.
    int count = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        for (int x = rect.left(); x <= rect.right(); ++x) {
            if (test(image.pixelColor(x, y)))
                ++count;
        }
    }
    return count;
}

// The high alpha limit leaves out blended edge pixels, whose colour says little. A pixel of red
// 200, green 30, blue 50 at full alpha counts; the same colour at alpha 150 does not.
bool isFlagRed(const QColor& c)
{
    return c.alpha() > 200 && c.red() > 150 && c.green() < 90 && c.blue() < 110;
}

// The limit is well below half of 255, so softened edges count as covered here, unlike in the
// colour tests.
bool isOpaque(const QColor& c)
{
    return c.alpha() > 100;
}

// Records the actions sent to it, with the sender's tag.
class RecordingTarget : public MenuTarget
{
  public:
    // The action is recorded before the callback runs, because the callback may replace the menu
    // that is sending it. The sender is kept by address, to prove which model item was passed.
    void performAction(MenuAction action, const MenuItem& sender) override
    {
        received.push_back({action, sender.tag, &sender});
        if (onAction)
            onAction();
    }
    struct Received
    {
        MenuAction action;
        std::int64_t tag;
        // Used for comparison and not followed: it points into the items of a model, and is
        // meaningful while that model lives and its item list is not resized.
        const MenuItem* sender;
    };
    std::vector<Received> received;
    // Runs synchronously inside the triggered action, which lets a test rebuild the menu at the
    // most delicate moment. Empty means that the action is just recorded.
    std::function<void()> onAction;
};

// Builds a fresh model on every call, so two calls give menus of the same shape that share no
// items. Tests address the top level by index: 0 checked channel, 1 separator, 2 submenu, 3 hotkey
// item, 4 Quit. Changing the order means changing those tests.
std::shared_ptr<Menu> sampleMenu(const std::shared_ptr<RecordingTarget>& target)
{
    auto submenu = std::make_shared<Menu>();
    MenuItem fyn;
    fyn.title = "DR P4 Fyn";
    fyn.action = MenuAction::ChannelSelected;
    fyn.target = target;
    fyn.tag = 8;
    fyn.keyEquivalent = "5";
    fyn.keyEquivalentModifierMask = kModifierOption;
    submenu->items.push_back(fyn);

    auto menu = std::make_shared<Menu>();
    MenuItem p1;
    p1.title = "DR P1";
    p1.action = MenuAction::ChannelSelected;
    p1.target = target;
    p1.tag = 0;
    p1.state = kStateOn;
    menu->items.push_back(p1);
    menu->items.push_back(MenuItem::separator());
    MenuItem regional;
    // The ampersand is there on purpose: Qt reads a single one as a mnemonic mark, so rendering
    // has to double it.
    regional.title = "P4 & more";
    regional.submenu = submenu;
    menu->items.push_back(regional);
    MenuItem assign;
    assign.title = "DR P8";
    assign.action = MenuAction::AssignHotkey;
    assign.target = target;
    assign.tag = 400005;
    menu->items.push_back(assign);
    // Quit has no target, since ending the program is not something a target is asked to do. It
    // also leaves the modifier mask at its default, which is rendered as Ctrl.
    MenuItem quit;
    quit.title = "Quit";
    quit.action = MenuAction::Terminate;
    quit.keyEquivalent = "q";
    menu->items.push_back(quit);
    return menu;
}

// The widgets module, linked in here; the app loads it only where a tray may be XEmbed.
WidgetsModule& widgets()
{
    // The dispatcher goes in as a function pointer, and it is the way back from a chosen QAction
    // to the model item and its target. The module is used by reference here and not freed.
    return *wavlet_widgets_module(&dispatchMenuItem);
}

TEST(XEmbedTray, MenuModelBecomesQtMenuWithChecksShortcutsAndSubmenus)
{
    auto target = std::make_shared<RecordingTarget>();
    std::unique_ptr<QMenu> menu(widgets().renderMenu(sampleMenu(target)));
    const auto actions = menu->actions();
    ASSERT_EQ(actions.size(), 5);
    EXPECT_EQ(actions[0]->text(), "DR P1");
    EXPECT_TRUE(actions[0]->isCheckable() && actions[0]->isChecked());
    EXPECT_TRUE(actions[0]->shortcut().isEmpty());
    EXPECT_TRUE(actions[1]->isSeparator());
    EXPECT_EQ(actions[2]->text(), "P4 && more"); // shown as "P4 & more", not a mnemonic
    ASSERT_TRUE(actions[2]->menu());
    // value(0) gives a null pointer for an empty list, so a submenu without items fails the
    // assertion below instead of reading out of range.
    const QAction* fyn = actions[2]->menu()->actions().value(0);
    ASSERT_TRUE(fyn);
    EXPECT_EQ(fyn->text(), "DR P4 Fyn");
    // An item that is off is not checkable at all; a check box appears once an item is on, as for
    // the first channel.
    EXPECT_FALSE(fyn->isCheckable());
    EXPECT_EQ(fyn->shortcut().toString(QKeySequence::PortableText), "Alt+5");
    EXPECT_EQ(actions[4]->shortcut().toString(QKeySequence::PortableText), "Ctrl+Q");
    // Qt can leave shortcuts out of context menus, depending on platform and style, so the action
    // has to ask for its hint to be shown.
    EXPECT_TRUE(actions[4]->isShortcutVisibleInContextMenu());
}

TEST(XEmbedTray, ChoosingAnItemSendsItsActionWithTheItemAsSender)
{
    auto target = std::make_shared<RecordingTarget>();
    auto model = sampleMenu(target);
    std::unique_ptr<QMenu> menu(widgets().renderMenu(model));
    menu->actions()[3]->trigger();
    menu->actions()[2]->menu()->actions()[0]->trigger();
    ASSERT_EQ(target->received.size(), 2u);
    EXPECT_EQ(target->received[0].action, MenuAction::AssignHotkey);
    EXPECT_EQ(target->received[0].tag, 400005);
    // The sender must be the very item in the model, not a copy, because its address is compared.
    EXPECT_EQ(target->received[0].sender, &model->items[3]);
    EXPECT_EQ(target->received[1].action, MenuAction::ChannelSelected);
    EXPECT_EQ(target->received[1].tag, 8);

    // A target that is gone gets nothing, and nothing breaks.
    target.reset();
    menu->actions()[0]->trigger();
}

TEST(XEmbedTray, QuitItemEndsTheEventLoop)
{
    auto target = std::make_shared<RecordingTarget>();
    // The model is a temporary here and its last outside reference ends with this statement, so
    // the rendered menu has to keep whatever its actions need later.
    std::unique_ptr<QMenu> menu(widgets().renderMenu(sampleMenu(target)));
    // A zero timer fires once the loop is running. Triggering Quit before exec would have no
    // effect, because quitting a loop that has not started does nothing.
    QTimer::singleShot(0, [&] { menu->actions()[4]->trigger(); });
    bool timedOut = false;
    QTimer::singleShot(5000, [&] {
        timedOut = true;
        QCoreApplication::quit();
    });
    QApplication::exec();
    // exec returns in both cases, so the flag is what tells the item's own quit from the time
    // limit.
    EXPECT_FALSE(timedOut);
    EXPECT_TRUE(target->received.empty());
}

TEST(XEmbedTray, MenuSwappedFromItsOwnActionIsDeletedOnlyLater)
{
    const auto item = widgets().makeXEmbedTray({});
    auto target = std::make_shared<RecordingTarget>();
    item->setMenu(sampleMenu(target));
    // A QPointer turns null when its object is destroyed, which is how these tests see the moment
    // of deletion without touching freed memory.
    QPointer<QMenu> first = item->currentMenu();
    ASSERT_TRUE(first);
    target->onAction = [&] {
        // The core rebuilds from inside the action, as after every channel choice; a menu of
        // another shape replaces the one shown.
        auto other = sampleMenu(target);
        // Six entries against five make this another shape, so the menu cannot be updated in place
        // and a new QMenu is needed.
        other->items.push_back(MenuItem::separator());
        item->setMenu(other);
        EXPECT_TRUE(first); // still alive inside its own signal
    };
    // trigger() runs the whole chain before it returns: the action's signal, performAction,
    // onAction and setMenu. Deleting the old menu at once would destroy the QAction that is still
    // emitting.
    first->actions()[0]->trigger();
    EXPECT_NE(item->currentMenu(), first.data());
    // Deferred deletions are not carried out by an ordinary event pass at this level, so they are
    // asked for by type. After this the old menu must be gone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(first);
}

TEST(XEmbedTray, OpenMenuIsReplacedOnlyAfterItCloses)
{
    const auto item = widgets().makeXEmbedTray({});
    auto target = std::make_shared<RecordingTarget>();
    item->setMenu(sampleMenu(target));
    QPointer<QMenu> open = item->currentMenu();
    // Nothing is really popped up on the offscreen platform, so the test emits the signals by
    // which the tray learns that its menu opens and closes.
    emit open->aboutToShow();

    auto next = sampleMenu(target);
    next->items[0].title = "DR P2";
    next->items.pop_back(); // another shape: a new menu replaces it
    item->setMenu(next);
    EXPECT_EQ(item->currentMenu(), open.data());
    // With another shape even the changed title waits: the open menu is left exactly as it was.
    EXPECT_EQ(open->actions()[0]->text(), "DR P1");

    emit open->aboutToHide();
    EXPECT_EQ(item->currentMenu(), open.data()); // not from inside the menu's own signal
    // Closing only queues the swap. This pass performs it, which schedules the old menu for
    // deletion, and the next line carries that deletion out; the order matters.
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(item->currentMenu());
    EXPECT_EQ(item->currentMenu()->actions()[0]->text(), "DR P2");
    EXPECT_FALSE(open);
}

TEST(XEmbedTray, MenuOfTheSameShapeIsUpdatedInPlace)
{
    // Qt keeps memory of every menu it has exported over D-Bus: a state change must not make a
    // new one. Texts, checks and key hints change in the menu shown; choices reach the new model.
    const auto item = widgets().makeXEmbedTray({});
    auto target = std::make_shared<RecordingTarget>();
    item->setMenu(sampleMenu(target));
    QPointer<QMenu> shown = item->currentMenu();
    ASSERT_TRUE(shown);

    auto next = sampleMenu(target);
    next->items[0].title = "DR P2 & P3";
    next->items[0].state = kStateOff;
    // This item was not checkable before, so the update in place has to turn that on as well as
    // the check.
    next->items[3].state = kStateOn;
    next->items[3].tag = 400007;
    // The model holds submenus as const. A new Menu is made from the old one and put in its place,
    // so the cast in the next line changes an object that was created non-const.
    next->items[2].submenu = std::make_shared<Menu>(*next->items[2].submenu);
    std::const_pointer_cast<Menu>(next->items[2].submenu)->items[0].keyEquivalent = "";
    target->onAction = [&] { item->setMenu(next); }; // from inside an action of the menu shown
    // setMenu runs while this action is emitting, so it rewrites the text and check of the very
    // QAction that is on the call stack.
    shown->actions()[0]->trigger();

    ASSERT_EQ(item->currentMenu(), shown.data());
    const auto actions = shown->actions();
    EXPECT_EQ(actions[0]->text(), "DR P2 && P3");
    EXPECT_FALSE(actions[0]->isChecked());
    // Qt toggles a checkable action by itself when it is triggered, so the first item's check
    // proves little. This item was not triggered, and its check can only have come from the new
    // model.
    EXPECT_TRUE(actions[3]->isCheckable() && actions[3]->isChecked());
    EXPECT_TRUE(actions[2]->menu()->actions()[0]->shortcut().isEmpty());

    // Without this the second choice would call setMenu again from inside its action.
    target->onAction = nullptr;
    actions[3]->trigger();
    ASSERT_EQ(target->received.size(), 2u);
    EXPECT_EQ(target->received[1].tag, 400007);
    // The widget is the old one but the sender belongs to the new model: an update in place must
    // also rebind each action to its new item.
    EXPECT_EQ(target->received[1].sender, &next->items[3]);
    // If the menu had been scheduled for deletion it would vanish here, so the check below proves
    // that it was really kept and not just not yet deleted.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(shown);
}

TEST(XEmbedTray, OpenMenuIsToldAndShowsNewTextsAtOnceWithChoicelessItemsDisabled)
{
    // The open menu's Back to Live distance is refreshed while it is shown: the core must hear
    // of showing and hiding, and new texts of the same shape must not wait for it to close.
    std::vector<bool> told;
    XEmbedTray::Handlers handlers;
    // The list keeps order and repetition, so a second report of the same state would show up in
    // the comparisons below.
    handlers.menuShown = [&](bool shown) { told.push_back(shown); };
    const auto item = widgets().makeXEmbedTray(std::move(handlers));
    auto target = std::make_shared<RecordingTarget>();
    auto first = sampleMenu(target);
    first->items[3].action = MenuAction::None; // nothing to send
    item->setMenu(first);
    QPointer<QMenu> open = item->currentMenu();
    ASSERT_TRUE(open);
    EXPECT_FALSE(open->actions()[3]->isEnabled());
    EXPECT_TRUE(open->actions()[2]->isEnabled()) << "a submenu opens";
    emit open->aboutToShow();
    EXPECT_EQ(told, std::vector<bool>{true});

    // The fourth item has an action again here, while the first model gave it none. That still
    // counts as the same shape, so the change goes into the open menu, and the item becomes
    // enabled at once.
    auto next = sampleMenu(target);
    // The escape takes exactly four hex digits, so this is a minus sign followed by 2:36.
    next->items[3].title = "Back to Live (\u22122:36)";
    item->setMenu(next);
    EXPECT_EQ(item->currentMenu(), open.data());
    EXPECT_EQ(open->actions()[3]->text(), "Back to Live (\u22122:36)");
    EXPECT_TRUE(open->actions()[3]->isEnabled());

    emit open->aboutToHide();
    EXPECT_EQ(told, (std::vector<bool>{true, false}));
}

TEST(QtStatusItem, TitleAndConditionMakeTheToolTipInTheUsersLanguage)
{
    // The rows give the rule for the tooltip: the title without its leading space, then a dash and
    // the condition unless it is playing. An empty title while idle gives the application's name.
    const struct
    {
        const char* language;
        PlaybackCondition condition;
        const char* title;
        QString expected;
    } cases[] = {
        {"en", PlaybackCondition::Playing, " DR P4 København", "DR P4 København"},
        {"en", PlaybackCondition::Idle, "", "Wavlet"},
        {"en", PlaybackCondition::Paused, " DR P1", "DR P1 — Paused"},
        {"da", PlaybackCondition::Paused, " DR P1", "DR P1 — På pause"},
        {"en", PlaybackCondition::Reconnecting, " DR P3", "DR P3 — Reconnecting…"},
        {"da", PlaybackCondition::CannotPlay, " DR P3", "DR P3 — Kan ikke afspille denne kanal"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.language) + c.title);
        // A new item for each row, so no title or condition carries over from the row before.
        QtStatusItem item(std::make_shared<QtLocalizer>(c.language));
        item.button()->setTitle(c.title);
        item.button()->setCondition(c.condition);
        EXPECT_EQ(item.toolTip(), c.expected);
        // Trimming is for the tooltip alone; the label keeps the leading space.
        EXPECT_EQ(item.label(), QString::fromUtf8(c.title));
    }
}

// A set whose pictures are one grey level per condition, tied to nothing.
trayicons::Set plainSet(const std::string& drawnBy = {}, const std::string& font = {})
{
    trayicons::Set set{drawnBy, font, {}};
    for (std::size_t c = 0; c < std::size(trayicons::kConditions); ++c) {
        auto& pictures = set.pictures.emplace_back();
        // A picture is four bytes for each pixel, 1024 bytes at side 16, all set to the
        // condition's index. Pictures of two conditions therefore differ in every byte, and
        // comparing lists tells which condition is shown.
        for (int side : trayicons::kSizes)
            pictures.push_back(std::string(std::size_t(side) * side * 4, char(c)));
    }
    return set;
}

TEST(QtStatusItem, TheIconFollowsWhatPlaybackDoesAndNothingElse)
{
    const auto icons = std::make_shared<const TrayIconSet>(plainSet());
    // The item gets no localizer and a set of known pictures, so comparing with that set says
    // which condition the item is showing.
    QtStatusItem item(nullptr, icons);
    ASSERT_EQ(item.pixmaps().size(), qsizetype(std::size(trayicons::kSizes)));
    EXPECT_EQ(item.pixmaps().front().width, 16);
    EXPECT_EQ(item.pixmaps(), icons->pixmaps(PlaybackCondition::Idle));
    item.button()->setTitle(" DR P1");
    item.button()->setToolTip("DR P1\nMorgenflimmer");
    EXPECT_EQ(item.pixmaps(), icons->pixmaps(PlaybackCondition::Idle));
    // A tooltip that was set explicitly takes the place of the one made from the title, and its
    // line break survives.
    EXPECT_EQ(item.toolTip(), "DR P1\nMorgenflimmer");
    item.button()->setCondition(PlaybackCondition::Paused);
    EXPECT_EQ(item.pixmaps(), icons->pixmaps(PlaybackCondition::Paused));
    EXPECT_NE(item.pixmaps(), icons->pixmaps(PlaybackCondition::Idle));
}

TEST(StatusNotifierItem, EachHostsScrollAndTooltipAreReadItsOwnWay)
{
    using Host = StatusNotifierItem::Host;
    EXPECT_EQ(StatusNotifierItem::hostOfProgram("gnome-shell"), Host::Gtk);
    EXPECT_EQ(StatusNotifierItem::hostOfProgram("xfce4-panel"), Host::Gtk);
    EXPECT_EQ(StatusNotifierItem::hostOfProgram("wrapper-2.0"), Host::Gtk);
    EXPECT_EQ(StatusNotifierItem::hostOfProgram("plasmashell"), Host::Plasma);
    EXPECT_EQ(StatusNotifierItem::hostOfProgram("kded5"), Host::Plasma);
    EXPECT_EQ(StatusNotifierItem::hostOfProgram(""), Host::Other);

    // One notch of the wheel, up and down, as each host sends it; a fast turn; a touchpad.
    const struct
    {
        Host host;
        // Unit and sign depend on the host. Plasma sends 120 for a notch up, so -240 is two down;
        // the GTK hosts send 1 for a notch down, so 3 is three down.
        int delta;
        // Hosts differ in capitals, so both spellings of vertical must be accepted. Horizontal
        // turning gives zero notches.
        const char* orientation;
        // Positive is up. A touchpad's small step still counts: 12 would be a tenth of a notch and
        // gives 1, while a delta of 0 gives 0.
        int notchesUp;
    } scrolls[] = {
        {Host::Plasma, 120, "Vertical", 1}, {Host::Plasma, -240, "Vertical", -2}, {Host::Plasma, 12, "Vertical", 1},
        {Host::Gtk, -1, "vertical", 1},     {Host::Gtk, 1, "vertical", -1},       {Host::Gtk, 3, "vertical", -3},
        {Host::Other, 120, "vertical", 1},  {Host::Plasma, 120, "Horizontal", 0}, {Host::Gtk, 0, "vertical", 0},
    };
    for (const auto& c : scrolls)
        EXPECT_EQ(StatusNotifierItem::notchesUp(c.delta, QString::fromLatin1(c.orientation), c.host), c.notchesUp)
            << int(c.host) << " " << c.delta;

    // Both hosts read the text as markup, so &, < and quotes are escaped. Plasma also needs <br>
    // for line breaks and a surrounding element; GTK keeps plain newlines. The underscore stays
    // single, unlike in menu labels.
    const QString lines = QStringLiteral("DR P3\nRock & Roll <3\n\"Song\" \u2014 A_B");
    EXPECT_EQ(StatusNotifierItem::toolTipText(lines, Host::Gtk),
              QStringLiteral("DR P3\nRock &amp; Roll &lt;3\n&quot;Song&quot; \u2014 A_B"));
    EXPECT_EQ(StatusNotifierItem::toolTipText(lines, Host::Plasma),
              QStringLiteral("<span>DR P3<br>Rock &amp; Roll &lt;3<br>&quot;Song&quot; \u2014 A_B</span>"));
}

// The exported menu as a host reads it, over a real D-Bus connection (peer to peer, in process).
class ExportedMenu : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // tmpdir lets the D-Bus library choose a new socket name in that folder; the client reads
        // the resulting address from the server.
        server = std::make_unique<QDBusServer>(QStringLiteral("unix:tmpdir=/tmp"));
        ASSERT_TRUE(server->isConnected()) << server->lastError().message().toStdString();
        // Connected before the client dials in. A connection arriving earlier would find no
        // handler and never get an exporter.
        QObject::connect(server.get(), &QDBusServer::newConnection,
                         [this](const QDBusConnection& c) { exporter = std::make_unique<DBusMenuExporter>(c, "/M"); });
        // The name is an entry in Qt's process-wide list of connections, so TearDown has to remove
        // it before the next test can use it again.
        client = std::make_unique<QDBusConnection>(QDBusConnection::connectToPeer(server->address(), "host"));
        // newConnection arrives through the event loop, so the exporter does not exist yet when
        // connectToPeer returns.
        spin([this] { return exporter != nullptr; });
        ASSERT_TRUE(exporter);
    }
    void TearDown() override
    {
        // The exporter goes first, while the connection it is registered on still exists.
        exporter.reset();
        QDBusConnection::disconnectFromPeer("host");
    }
    // Both ends live on this thread: runs its events until done, for 10 s at most.
    static void spin(const std::function<bool()>& done)
    {
        // Running out of turns is not reported here. Callers check the condition or the reply
        // themselves afterwards.
        for (int i = 0; i < 2000 && !done(); ++i) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            QThread::msleep(5);
        }
    }
    // {label: id} of every item, and the labels in order, as GetLayout gives them.
    std::pair<std::map<std::string, int>, std::vector<std::string>> layout()
    {
        QDBusMessage call = QDBusMessage::createMethodCall(QString(), "/M", "com.canonical.dbusmenu", "GetLayout");
        // Parent 0 is the root, depth -1 asks for the whole tree, and an empty name list asks for
        // all properties.
        call << 0 << -1 << QStringList{};
        // The call must not block: the exporter answers on this same thread, so waiting here
        // without running events would never end.
        QDBusPendingReply<uint, DBusMenuLayoutItem> reply = client->asyncCall(call);
        spin([&reply] { return reply.isFinished(); });
        EXPECT_TRUE(reply.isValid()) << reply.error().message().toStdString();
        std::map<std::string, int> ids;
        std::vector<std::string> labels;
        std::function<void(const DBusMenuLayoutItem&, const std::string&)> walk = [&](const DBusMenuLayoutItem& node,
                                                                                      const std::string& above) {
            // Starts as the parent's name, so a separator that opens a submenu is named after the
            // submenu.
            std::string last = above;
            for (const DBusMenuLayoutItem& child : node.children) {
                const QVariant label = child.properties.value("label");
                // Separators carry no label, so they get a name from the last labelled item before
                // them, as in "separator after DR P2". Two in a row, or two items with one title,
                // would share a name and the later id would win.
                const std::string name = label.isValid() ? label.toString().toStdString() : "separator after " + last;
                ids[name] = child.id;
                labels.push_back(name);
                if (label.isValid())
                    last = name;
                walk(child, name);
            }
        };
        // The first value of the reply is the revision; the root item is the second.
        walk(reply.argumentAt<1>(), "top");
        return {ids, labels};
    }
    static MenuItem choice(std::string title, MenuAction action, std::int64_t tag = 0)
    {
        MenuItem item;
        item.title = std::move(title);
        item.action = action;
        item.tag = tag;
        return item;
    }
    // The menu's shape: an optional on-air line, channels, a submenu whose title changes.
    static std::shared_ptr<Menu> menu(const std::string& onAir, const std::string& volumeTitle)
    {
        auto m = std::make_shared<Menu>();
        // Without an on-air line the channels are at index 0 and 1; with one they move to 2 and 3.
        // That shift is what the id test is about, and the check-mark test relies on the unshifted
        // positions.
        if (!onAir.empty()) {
            m->items.push_back(choice(onAir, MenuAction::CopyNowOnAir));
            m->items.push_back(MenuItem::separator());
        }
        m->items.push_back(choice("DR P1", MenuAction::ChannelSelected, 0));
        m->items.push_back(choice("DR P2", MenuAction::ChannelSelected, 1));
        m->items.push_back(MenuItem::separator());
        MenuItem volume;
        volume.title = volumeTitle;
        auto levels = std::make_shared<Menu>();
        levels->items.push_back(choice("Mute", MenuAction::SetVolume, 0));
        levels->items.push_back(choice("50 %", MenuAction::SetVolume, 50));
        volume.submenu = levels;
        m->items.push_back(volume);
        MenuItem options;
        options.title = "Options";
        auto inside = std::make_shared<Menu>();
        inside->items.push_back(choice("Keep Awake", MenuAction::ToggleKeepAwake));
        options.submenu = inside;
        m->items.push_back(options);
        m->items.push_back(MenuItem::separator());
        m->items.push_back(choice("Quit", MenuAction::Terminate));
        return m;
    }

    std::unique_ptr<QDBusServer> server;
    std::unique_ptr<QDBusConnection> client;
    std::unique_ptr<DBusMenuExporter> exporter;
};

TEST_F(ExportedMenu, UnderscoresAreShownAsTheyAre)
{
    // "_" marks an access key in dbusmenu labels: a host shows a lone one as the next letter
    // underlined, so a title's own underscores go out doubled.
    exporter->setMenu(menu("Song_Title \u2014 A__B", "Volume"));
    const auto [ids, labels] = layout();
    // Each underscore is doubled by itself: one becomes two, and the pair in A__B becomes four.
    // The on-air line is the first item, hence front().
    EXPECT_EQ(labels.front(), "Song__Title \u2014 A____B");
}

TEST_F(ExportedMenu, ItemsKeepTheirIdsWhateverAppearsAboveThem)
{
    exporter->setMenu(menu("", "Volume"));
    const auto [before, beforeLabels] = layout();
    // Read after the first layout call, so the difference below comes from the second setMenu
    // alone.
    const uint revision = exporter->revision();
    exporter->setMenu(menu("Now Song \u2014 Now Artist", "Volume: 62 %"));
    const auto [after, afterLabels] = layout();
    EXPECT_EQ(exporter->revision(), revision + 1) << "the line appearing is one layout update";
    // Same items, same ids: the volume submenu is the same one under its new title.
    for (const auto& [label, id] : before) {
        // Labels are how the test recognises an item, and this one was renamed on purpose. The
        // separators are in the map too, so their ids are checked along with the others.
        const std::string now = label == "Volume" ? "Volume: 62 %" : label;
        ASSERT_TRUE(after.count(now)) << now;
        EXPECT_EQ(after.at(now), id) << label;
    }
}

TEST_F(ExportedMenu, EachHostsWayOfOpeningTheMenuRefreshesItFirstAndHidesItAtItsEnd)
{
    // What each host calls, read from its code: GNOME's AppIndicator extension (dbusMenu.js) sends
    // "opened" then AboutToShow, for the root and each submenu; Plasma's importer
    // (libdbusmenuqt) AboutToShow then "opened"; Xfce's panel (libdbusmenu-gtk, protocol 3)
    // AboutToShowGroup for the root and each submenu, "opened"/"closed" only for submenus, and
    // its events grouped.
    const struct
    {
        // Read as rules, the tables say: a call about a known item that is about to be shown
        // refreshes; root "opened" refreshes when it comes first and is ignored after AboutToShow;
        // submenu events tell the app nothing; a click, or the root closing, ends the showing.
        const char* name;
        std::vector<std::pair<std::string, std::string>> steps; // call, then what the app is told: + - or none
    } hosts[] = {
        {"GNOME",
         {{"Event root opened", "+"},
          {"AboutToShow root", "+"},
          {"Event volume opened", ""},
          {"AboutToShow volume", "+"},
          {"Event volume closed", ""},
          {"wait", ""},
          {"Event root closed", "-"}}},
        {"Plasma",
         {{"AboutToShow root", "+"},
          {"Event root opened", ""},
          {"AboutToShow volume", "+"},
          {"Event volume opened", ""},
          {"Event volume closed", ""},
          {"wait", ""},
          {"Event root closed", "-"}}},
        {"Xfce, the menu dismissed",
         {{"AboutToShowGroup root", "+"},
          {"AboutToShowGroup volume", "+"},
          {"EventGroup volume opened", ""},
          {"EventGroup volume closed", ""},
          {"wait", "-"}}},
        {"Xfce, an item chosen", {{"AboutToShowGroup root", "+"}, {"EventGroup keep clicked", "-"}}},
        {"an unknown submenu", {{"AboutToShowGroup 9999", ""}, {"AboutToShow 9999", ""}}},
    };
    // Each refresh changes what the menu shows, as the distance behind live does.
    int refreshes = 0;
    std::string told;
    // Applies to a host that announced the menu but never sent "opened" for the root. After this
    // time it is taken as closed, which is the minus in the Xfce wait step. For GNOME and Plasma
    // the same wait must stay silent.
    exporter->setUntoldShowBound(std::chrono::milliseconds(600));
    // The menu is replaced from inside the callback, so setMenu has to work while the exporter is
    // still handling the host's call.
    exporter->onShown = [&](bool shown) {
        told += shown ? "+" : "-";
        if (shown)
            exporter->setMenu(menu("", "Volume " + std::to_string(++refreshes)));
    };
    exporter->setMenu(menu("", "Volume 0"));
    // Read once and used for the whole test. The submenu's title changes with each refresh, so
    // this holds only because its id does not.
    const std::map<std::string, int> ids = layout().first;
    const std::map<std::string, int> target = {
        {"root", 0}, {"volume", ids.at("Volume 0")}, {"keep", ids.at("Keep Awake")}, {"9999", 9999}};
    for (const auto& host : hosts) {
        SCOPED_TRACE(host.name);
        for (const auto& [step, expected] : host.steps) {
            SCOPED_TRACE(step);
            // Emptied before each step, so the expectation is about that step alone and not about
            // what came before.
            told.clear();
            // A step is the call, the item and, for events, the event: "Event volume opened" gives
            // three words. "wait" is a single word and must be dealt with before words[1] is read.
            const QStringList words = QString::fromStdString(step).split(' ');
            const QString call = words[0];
            if (call == "wait") {
                // Past the bound for a host that never says the menu closed.
                const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1200);
                spin([&] { return std::chrono::steady_clock::now() > until; });
                EXPECT_EQ(told, expected);
                continue;
            }
            const int id = target.at(words[1].toStdString());
            QDBusMessage message = QDBusMessage::createMethodCall(QString(), "/M", "com.canonical.dbusmenu", call);
            // The argument types must match the method signatures exactly, or the call finds no
            // method. That is why the group calls wrap typed lists in a QVariant and the timestamp
            // is unsigned.
            if (call == "AboutToShow")
                message << id;
            else if (call == "AboutToShowGroup")
                message << QVariant::fromValue(QList<int>{id});
            else if (call == "Event")
                message << id << words[2] << QVariant::fromValue(QDBusVariant(0)) << 0u;
            else
                message << QVariant::fromValue(DBusMenuEventList{DBusMenuEvent{id, words[2], QDBusVariant(0), 0u}});
            if (call == "Event") {
                // No answer comes: a call after it is answered once it has been handled.
                message.setAutoStartService(false);
                client->send(message);
                // Reading a property of the root neither shows nor hides anything, so it works as
                // a marker behind the event without adding to what the app is told.
                message = QDBusMessage::createMethodCall(QString(), "/M", "com.canonical.dbusmenu", "GetProperty");
                message << 0 << QStringLiteral("children-display");
            }
            QDBusPendingCall reply = client->asyncCall(message);
            spin([&reply] { return reply.isFinished(); });
            // An unknown id is also answered normally; the app just hears nothing of it.
            EXPECT_FALSE(reply.isError()) << reply.error().message().toStdString();
            EXPECT_EQ(told, expected);
            if (expected == "+") {
                // Brought up to date before the answer, under the same ids.
                const auto [now, labels] = layout();
                EXPECT_TRUE(now.count("Volume " + std::to_string(refreshes))) << "what the host reads next";
                // The id read before the first refresh must still be the submenu's id. Otherwise
                // the host's next call would be about an item that no longer exists.
                EXPECT_EQ(now.at("Volume " + std::to_string(refreshes)), target.at("volume"));
            }
        }
    }
}

TEST_F(ExportedMenu, AnItemCheckedOnceSaysOffAndKeepsItsToggleType)
{
    // An open menu hears of the change; a host reading it afresh sees the same.
    auto* adaptor = exporter->findChild<DBusMenuAdaptor*>();
    ASSERT_NE(adaptor, nullptr);
    DBusMenuItemList updated;
    DBusMenuItemKeysList removed;
    // Connected directly to the adaptor's signal in this process, so the changes are recorded
    // while setMenu runs and no event pass is needed.
    QObject::connect(adaptor, &DBusMenuAdaptor::ItemsPropertiesUpdated,
                     [&](const DBusMenuItemList& u, const DBusMenuItemKeysList& r) {
                         updated += u;
                         removed += r;
                     });
    // Makes a new menu with exactly one checked item, so going from one index to another both
    // clears a check and sets one.
    const auto checking = [this](int index) {
        auto m = menu("", "Volume");
        m->items[static_cast<std::size_t>(index)].state = kStateOn;
        return m;
    };
    exporter->setMenu(checking(0)); // DR P1
    // The second menu turns DR P1 off and DR P2 on. Both changes must be sent as property updates.
    exporter->setMenu(checking(1)); // DR P2
    const auto ids = layout().first;
    // An empty name list asks for all properties. The result is dereferenced, so the label must
    // belong to an existing item.
    const auto props = [&](const std::string& label) { return *exporter->properties(ids.at(label), {}); };
    for (const auto& [label, state] : {std::pair{"DR P1", 0}, {"DR P2", 1}}) {
        SCOPED_TRACE(label);
        EXPECT_EQ(props(label).value("toggle-type").toString(), "checkmark");
        EXPECT_EQ(props(label).value("toggle-state").toInt(), state);
        // toInt() gives 0 for a property that is absent, so the comparison above cannot tell "off"
        // from "not sent". This line can.
        EXPECT_TRUE(props(label).contains("toggle-state"));
        // Takes the first update for the item. For DR P1 that has to be the one saying off, so
        // setting the very first menu must not have sent one saying on.
        const auto sent = std::find_if(updated.begin(), updated.end(),
                                       [&](const DBusMenuItem& item) { return item.id == ids.at(label); });
        ASSERT_NE(sent, updated.end());
        EXPECT_EQ(sent->properties.value("toggle-state"), QVariant(state));
    }
    EXPECT_TRUE(removed.isEmpty()) << "nothing taken away";
    EXPECT_FALSE(props("Quit").contains("toggle-type")) << "never checked: no mark, no box";
}

// The listening section as the app builds it (NowOnAir): entries that say what they stand for,
// choosable or not, whatever their titles read.
struct SectionEntryShown
{
    std::string title;
    // Names the thing the entry stands for. It stays the same while the title changes, and differs
    // between two things that have the same title.
    std::string identity;
    // False produces an item without an action and with the default tag, which is how the model
    // expresses one that cannot be chosen.
    bool enabled = true;
};

std::shared_ptr<Menu> listeningMenu(const std::vector<SectionEntryShown>& recent, const SectionEntryShown& fromStart,
                                    const SectionEntryShown& backToLive)
{
    const auto item = [](const SectionEntryShown& e, MenuAction action) {
        MenuItem made;
        made.title = e.title;
        made.identity = e.identity;
        // An entry that cannot be chosen gets neither action nor tag, so those differ between its
        // two states. The identity is what remains to recognise it by.
        if (e.enabled) {
            made.action = action;
            // Where it plays from: a number of its own.
            made.tag = static_cast<std::int64_t>(std::hash<std::string>{}(e.identity) >> 16);
        }
        return made;
    };
    auto m = std::make_shared<Menu>();
    MenuItem line;
    line.title = "Now Song";
    line.action = MenuAction::CopyNowOnAir;
    m->items.push_back(line);
    m->items.push_back(MenuItem::separator());
    MenuItem recentItem;
    recentItem.title = "Recently Played";
    recentItem.identity = "recently played";
    auto inside = std::make_shared<Menu>();
    // Rows come and go at the front of this submenu, which moves the separator and Copy List. Copy
    // List has no identity, yet its id is expected to hold.
    for (const SectionEntryShown& e : recent)
        inside->items.push_back(item(e, MenuAction::PlayFromMoment));
    inside->items.push_back(MenuItem::separator());
    MenuItem copy;
    copy.title = "Copy List";
    copy.action = MenuAction::CopyRecentlyPlayed;
    inside->items.push_back(copy);
    recentItem.submenu = inside;
    m->items.push_back(recentItem);
    m->items.push_back(item(fromStart, MenuAction::PlayFromMoment));
    m->items.push_back(item(backToLive, MenuAction::BackToLive));
    m->items.push_back(MenuItem::separator());
    for (std::int64_t tag : {0, 2}) {
        MenuItem channel;
        channel.title = tag == 0 ? "DR P1" : "DR P3";
        channel.action = MenuAction::ChannelSelected;
        channel.tag = tag;
        m->items.push_back(channel);
    }
    return m;
}

TEST_F(ExportedMenu, ListeningSectionKeepsItsIdsAsTracksAreListedAndChannelsSwitched)
{
    const SectionEntryShown seasick{"14:31  Seasick", "track urn:1 100"};
    const SectionEntryShown longOne{"14:25  Long One", "track urn:2 90", false};
    const SectionEntryShown fresh{"14:34  Fresh", "track urn:3 110"};
    const SectionEntryShown p1song{"14:20  Other Channel", "track urn:4 80"};
    // The title is a minus sign, from the four-digit escape, followed by 5:00. Title, action and
    // tag all differ from the choosable entry below, but the identity is the same, so the id must
    // be too.
    const SectionEntryShown onlyBack{"Play From the Start (Only \u22125:00 Back)", "programme p3 50", false};
    const SectionEntryShown fromStart{"Play From the Start", "programme p3 50"};
    // The same title as the entry above with another identity: this is another programme, so it
    // must not take over the other one's id.
    const SectionEntryShown p1Start{"Play From the Start", "programme p1 60", false};
    const SectionEntryShown live{"Back to Live", "back to live", false};
    const SectionEntryShown behind{"Back to Live (\u22123:19)", "back to live"};
    // Works on its own copy, so the entry declared above stays choosable for the later steps.
    const auto disabled = [](SectionEntryShown e) {
        e.enabled = false;
        return e;
    };
    const struct
    {
        const char* name;
        std::vector<SectionEntryShown> recent;
        SectionEntryShown fromStart;
        SectionEntryShown backToLive;
    } steps[] = {
        {"P3 at the live edge", {seasick, longOne}, onlyBack, live},
        {"a track listed", {fresh, seasick, longOne}, onlyBack, live},
        {"behind live: Back to Live and the programme's start choosable", {fresh, seasick, longOne}, fromStart, behind},
        {"a start leaves the window", {fresh, disabled(seasick), longOne}, fromStart, behind},
        {"switched to P1", {p1song}, p1Start, live},
        {"back on P3", {fresh, seasick, longOne}, onlyBack, live},
    };
    // Over every menu: one id for each thing, and no id for two things.
    std::map<std::string, int> idOf;
    std::map<int, std::string> standsFor;
    // The steps run on one exporter in sequence, so each is compared with everything exported
    // before it and not just with the previous menu.
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        exporter->setMenu(listeningMenu(step.recent, step.fromStart, step.backToLive));
        const auto [ids, labels] = layout();
        // Pairs the label now shown with the thing it stands for. The separator is listed under
        // the name that layout() makes from the title before it, which changes with the distance
        // behind live.
        std::vector<std::pair<std::string, std::string>> things = {
            {"Recently Played", "the submenu"},
            {"Copy List", "Copy List"},
            {step.fromStart.title, step.fromStart.identity},
            {step.backToLive.title, step.backToLive.identity},
            {"separator after " + step.backToLive.title, "the separator after Back to Live"},
        };
        for (const SectionEntryShown& e : step.recent)
            things.emplace_back(e.title, e.identity);
        for (const auto& [label, thing] : things) {
            ASSERT_TRUE(ids.count(label)) << label;
            const int id = ids.at(label);
            // try_emplace stores the id the first time and afterwards returns the stored one.
            // Seasick is gone while P1 is shown and must have its first id again on P3.
            const auto [knownId, addedId] = idOf.try_emplace(thing, id);
            EXPECT_EQ(knownId->second, id) << thing << " changed its id";
            // The reverse direction: an id once used for a thing must not be given to another,
            // even while the first is absent from the menu.
            const auto [knownThing, addedThing] = standsFor.try_emplace(id, thing);
            EXPECT_EQ(knownThing->second, thing) << "id " << id << " passed to another item";
        }
    }
}

TEST(TrayIcon, SquareIconFillsItsSquareAndShowsTheCondition)
{
    // The covered part of the rectangle, from 0 to 1, which lets one limit serve all icon sizes.
    const auto share = [](const QImage& image, QRect rect, auto test) {
        return double(countPixels(image, rect, test)) / (rect.width() * rect.height());
    };
    // Amber and yellow overlap for green values from 181 to 199, so a pixel can pass both. Each
    // test is therefore applied to the picture of its own condition, and to the playing one as a
    // control.
    const auto isAmber = [](const QColor& c) {
        return c.alpha() > 200 && c.red() > 200 && c.green() > 120 && c.green() < 200 && c.blue() < 90;
    };
    const auto isYellow = [](const QColor& c) {
        return c.alpha() > 200 && c.red() > 200 && c.green() > 180 && c.blue() < 110;
    };
    for (int side : kTrayIconSizes) {
        SCOPED_TRACE(side);
        const QImage playing = trayIconImage(side, PlaybackCondition::Playing);
        ASSERT_EQ(playing.size(), QSize(side, side));
        const QRect all = playing.rect();
        // The old side-by-side picture covered a third of the square; this one most of it.
        EXPECT_GT(share(playing, all, isOpaque), 0.6);
        EXPECT_GT(share(playing, all, isFlagRed), 0.25);
        EXPECT_EQ(trayIconImage(side, PlaybackCondition::Idle), playing);

        // Reaches from two fifths to the far edges. At side 32 that is an offset of 12 and a size
        // of 20, and subtracting keeps the sum exact where the division rounds.
        const QRect antenna(side * 2 / 5, side * 2 / 5, side - side * 2 / 5, side - side * 2 / 5);
        const QImage paused = trayIconImage(side, PlaybackCondition::Paused);
        EXPECT_NE(paused, playing);
        // Being paused may fade this area or leave it as it is. The 0.01 allows for small
        // differences but not for anything added.
        EXPECT_LT(share(paused, antenna, isOpaque), share(playing, antenna, isOpaque) + 0.01);
        // The upper right quarter. An odd side gives the extra column to the width, so the
        // rectangle still ends at the edge.
        const QRect corner(side / 2, 0, side - side / 2, side / 2);
        EXPECT_GT(share(trayIconImage(side, PlaybackCondition::Reconnecting), corner, isAmber), 0.1);
        // Without this control, amber already present in the plain picture could pass for the
        // badge.
        EXPECT_EQ(share(playing, corner, isAmber), 0);
        EXPECT_GT(share(trayIconImage(side, PlaybackCondition::CannotPlay), corner, isYellow), 0.06);
        EXPECT_EQ(share(playing, corner, isYellow), 0);
    }
    EXPECT_EQ(trayIconImages(PlaybackCondition::Playing, 1.0).size(), std::size(kTrayIconSizes));
    const auto sharp = trayIconImages(PlaybackCondition::Playing, 2.0);
    // The second argument scales the pixels: with 2.0 the last image is 128 pixels wide.
    EXPECT_EQ(sharp.back().width(), 128);
}

// The icons wavlet-draw draws are those drawn here, at every size and for every condition; the
// kept set is read back while the program and the emoji font that drew it are unchanged, and
// anything else has them drawn again.
TEST(TrayIconSet, IsReadBackWhileItsProgramAndFontAreUnchangedAndDrawnAgainOtherwise)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string file = dir.filePath("cache/wavlet/tray-icons").toStdString();
    const std::string program = WAVLET_DRAW_PROGRAM;

    // Nothing is kept yet, so this one is drawn. It also creates the cache folders, which
    // writeFile relies on later, because an ofstream makes none.
    const TrayIconSet drawn = TrayIconSet::load(file, program);
    for (PlaybackCondition condition : trayicons::kConditions) {
        const SniPixmapList& pixmaps = drawn.pixmaps(condition);
        ASSERT_EQ(pixmaps.size(), qsizetype(std::size(trayicons::kSizes)));
        // Two sizes are compared byte by byte. The indices need a list of at least six sizes.
        for (int i : {0, 5}) {
            const int side = trayicons::kSizes[i];
            EXPECT_EQ(pixmaps[i].width, side);
            EXPECT_EQ(pixmaps[i].bytes.toStdString(), networkArgb(trayIconImage(side, condition))) << side;
        }
    }
    // Kept as a copy for the comparison at the end of the test, after the cache file has been
    // overwritten many times.
    const SniPixmapList idle = drawn.pixmaps(PlaybackCondition::Idle);

    const std::string font = dir.filePath("emoji.ttf").toStdString();
    const auto writeFile = [](const std::string& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    };
    // The content need not be a usable font here, because just the file's identity is recorded
    // with the set.
    writeFile(font, "glyphs");
    char real[PATH_MAX];
    // realpath needs a buffer of PATH_MAX bytes. The identity is taken of the resolved path, and
    // the first case holds only if load arrives at the same one.
    ASSERT_TRUE(::realpath(program.c_str(), real));
    const std::string drawnBy = trayicons::fileIdentity(real);
    // The plain pictures are flat grey and could not come from drawing, so getting them back means
    // that the file was read and accepted.
    const auto isKept = [&] {
        return TrayIconSet::load(file, program).pixmaps(PlaybackCondition::Paused) ==
               TrayIconSet(plainSet()).pixmaps(PlaybackCondition::Paused);
    };
    const struct
    {
        const char* name;
        std::function<void()> change;
        bool kept;
    } cases[] = {
        {"program and font as they were", [] {}, true},
        {"the font file replaced", [&] { writeFile(font, "other glyphs"); }, false},
        {"the font file gone", [&] { std::filesystem::remove(font); }, false},
        {"drawn by another program",
         [&] { writeFile(file, trayicons::write(plainSet(drawnBy + "0", trayicons::fileIdentity(font)))); }, false},
        {"drawn without the emoji font: each start draws",
         [&] { writeFile(file, trayicons::write(plainSet(drawnBy, ""))); }, false},
        {"the file cut short",
         [&] {
             // The start of the file, with both matching identities, is intact; one byte is
             // missing at the end. Matching identities alone must not be enough to accept it.
             const std::string whole = trayicons::write(plainSet(drawnBy, trayicons::fileIdentity(font)));
             writeFile(file, whole.substr(0, whole.size() - 1));
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Font, then set, then change: the set records the font's identity, so the font must exist
        // first. Earlier cases may have removed the font or had the file redrawn, so both are
        // written anew each time.
        writeFile(font, "glyphs");
        writeFile(file, trayicons::write(plainSet(drawnBy, trayicons::fileIdentity(font))));
        c.change();
        EXPECT_EQ(isKept(), c.kept);
    }

    // A cache folder that cannot be made still gets the icons; a missing program gets none.
    writeFile(dir.filePath("plain-file").toStdString(), "");
    // A folder cannot be created below an ordinary file, whoever runs the test, which is more
    // dependable than taking away permissions.
    const std::string unwritable = dir.filePath("plain-file/wavlet/tray-icons").toStdString();
    EXPECT_EQ(TrayIconSet::load(unwritable, program).pixmaps(PlaybackCondition::Idle), idle);
    EXPECT_TRUE(TrayIconSet::load(file, dir.filePath("no-such-program").toStdString())
                    .pixmaps(PlaybackCondition::Idle)
                    .isEmpty());
}

// Someone who can write the cache may put a FIFO or a link where the icons are kept: the start
// neither waits on the one nor writes through the other, and each is replaced by the drawn set.
TEST(TrayIconSet, ALinkOrAFifoInTheCacheIsReplacedNeverFollowedOrWaitedOn)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string file = dir.filePath("tray-icons").toStdString();
    const std::string victim = dir.filePath("victim").toStdString();
    const std::string program = WAVLET_DRAW_PROGRAM;
    const struct
    {
        const char* name;
        std::function<void()> plant;
    } cases[] = {
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }},
        {"a link to another file",
         [&] {
             // Known content and owner-only permissions: both are compared afterwards, since
             // following the link could change either one.
             std::ofstream(victim) << "keep me";
             std::filesystem::permissions(victim,
                                          std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
             std::filesystem::create_symlink(victim, file);
         }},
        {"a link to nowhere", [&] { std::filesystem::create_symlink(victim, file); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removing a link removes the link itself and not what it points to, so the victim is
        // removed separately. That also ensures that the last case really points to nothing.
        std::filesystem::remove(file);
        std::filesystem::remove(victim);
        c.plant();
        // Loading runs on another thread so that an open that blocks on the FIFO can be noticed
        // from here.
        auto loading = std::async(std::launch::async, [&] {
            return TrayIconSet::load(file, program).pixmaps(PlaybackCondition::Idle).size();
        });
        // Ending the test early would not help: the future from std::async waits for its thread
        // when destroyed, so a blocked load has to be released first.
        if (loading.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            ADD_FAILURE() << "the start waits on the FIFO";
            // A writer at the other end lets the waiting open return.
            ::close(::open(file.c_str(), O_WRONLY | O_NONBLOCK));
        }
        EXPECT_EQ(loading.get(), qsizetype(std::size(trayicons::kSizes)));
        // symlink_status looks at the entry itself. Plain status would follow a link and accept
        // one that points to an ordinary file.
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(file)));
        // Also catches the last case: writing through the link to nowhere would have created the
        // victim, and its content would not be the expected text.
        if (std::filesystem::exists(victim)) {
            std::ifstream in(victim);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep me");
            EXPECT_EQ(std::filesystem::status(victim).permissions() & std::filesystem::perms::all,
                      std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        } else {
            // Reached when there is no victim. That is right for the other cases, but in this one
            // it means that the linked file was lost.
            EXPECT_STRNE(c.name, "a link to another file");
        }
    }
}

TEST(QtTaskRunner, StepsRunOnTheMainThreadAndTheTaskWaitsForThem)
{
    QtTaskRunner runner;
    std::atomic<bool> stepOnMain = false;
    std::atomic<bool> taskSawStep = false;
    std::atomic<bool> done = false;
    runner.runInBackground([&] {
        // Needs no atomic: the step writes it while the task waits, and the task reads it after
        // the wait. If the call returned early, taskSawStep would be false.
        bool ran = false;
        runner.runOnMainAndWait([&] {
            stepOnMain = QThread::currentThread() == qApp->thread();
            ran = true;
        });
        taskSawStep = ran;
        done = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // This thread has to run events here, because the step is handed to it. Simply waiting for the
    // task would block both sides.
    while (!done && std::chrono::steady_clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_TRUE(done);
    EXPECT_TRUE(stepOnMain);
    EXPECT_TRUE(taskSawStep);
}

TEST(QtTaskRunner, ShutdownReleasesATaskWaitingForTheEndedLoop)
{
    QtTaskRunner runner;
    std::atomic<bool> waiting = false;
    std::atomic<bool> stepRan = false;
    std::atomic<bool> returned = false;
    runner.runInBackground([&] {
        waiting = true;
        runner.runOnMainAndWait([&] { stepRan = true; });
        returned = true;
    });
    while (!waiting)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The flag is set just before the hand-off, so this pause gives the task time to be really
    // waiting when shutdown is called.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The loop is not running: this is the moment after quit. No deadlock, the step is dropped.
    EXPECT_TRUE(runner.shutdown(5000));
    EXPECT_TRUE(returned);
    // A step that was still queued would run in this pass, so the check after it shows that the
    // step was dropped and not just postponed.
    QCoreApplication::processEvents();
    EXPECT_FALSE(stepRan);

    // After shutdown no hand-off waits.
    std::atomic<bool> lateReturned = false;
    runner.runInBackground([&] {
        runner.runOnMainAndWait([] {});
        lateReturned = true;
    });
    // The second shutdown serves to wait for the late task, so the flag can be read right after
    // it.
    EXPECT_TRUE(runner.shutdown(5000));
    EXPECT_TRUE(lateReturned);
}

} // namespace
} // namespace wavlet

int main(int argc, char** argv)
{
    // Must come before anything that changes the environment or creates a QApplication: the child
    // answers from the locale variables it was given, prints one line and leaves without running a
    // test.
    if (qEnvironmentVariableIsSet("WAVLET_TEST_PRINT_LANGUAGE")) {
        std::printf("%s\n", wavlet::QtLocalizer().language().c_str());
        return 0;
    }
    // No display and no tray: the adapters are checked on their own here; the e2e tests run
    // them in a whole desktop session.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The variables are changed before QApplication is constructed, since the platform is chosen
    // there and later changes would have no effect on it.
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    qunsetenv("DISPLAY"); // or libdbus might autolaunch a bus on the developer's display
    // Lives on the stack of main around the whole run: the tests create menus and use qApp, which
    // need it, and they share this one instance.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
