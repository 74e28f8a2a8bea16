// SPDX-License-Identifier: GPL-3.0-or-later
// Choosing a channel from the menu and pressing its hotkey are one operation: each case runs
// through both entry points.
#include "ShellFixture.h"

#include <functional>
#include <map>

namespace wavlet
{
namespace
{

enum class Entry
{
    Menu,
    Hotkey
};

struct Case
{
    const char* name;
    // Channel ids in order; "run" lets the pending stream lookups finish.
    std::vector<std::string> steps;
    std::string current;
    bool playing;
    int lookups;
    std::vector<PlaybackState> published;
    std::vector<std::string> firstStreamCalls;
};

const Case kCases[] = {
    {"FirstChoicePlays", {"p1", "run"}, "p1", true, 1, {PlaybackState::Playing}, {"play"}},
    {"CurrentChannelPauses",
     {"p1", "run", "p1"},
     "p1",
     false,
     1,
     {PlaybackState::Playing, PlaybackState::Paused},
     {"play", "pause"}},
    {"PausedChannelResumesWithoutANewPlayer",
     {"p2", "run", "p2", "p2"},
     "p2",
     true,
     1,
     {PlaybackState::Playing, PlaybackState::Paused, PlaybackState::Playing},
     {"play", "pause", "play"}},
    // Nothing plays yet, so the second choice resumes rather than pauses, and looks up nothing new.
    {"ChoiceWhileLookedUpResumes", {"p3", "p3"}, "p3", false, 1, {PlaybackState::Playing, PlaybackState::Playing}, {}},
    {"AnotherChannelSwitches",
     {"p1", "run", "p2"},
     "p2",
     false,
     2,
     {PlaybackState::Playing, PlaybackState::Playing},
     {"play", "pause"}},
};

class PlayOrToggle : public ShellFixture, public ::testing::WithParamInterface<std::tuple<Entry, Case>>
{
  protected:
    void SetUp() override { launch(); }

    void pick(const std::string& id)
    {
        // The default bindings put P1, P2 and P3 on the first three hotkeys.
        static const std::map<std::string, std::pair<std::string, int>> where = {
            {"p1", {"DR P1", 0}}, {"p2", {"DR P2", 1}}, {"p3", {"DR P3", 2}}};
        const std::size_t menus = menusSet();
        if (std::get<Entry>(GetParam()) == Entry::Menu)
            choose(channelItem(where.at(id).first));
        else
            EXPECT_EQ(fake.hotkeys->pressAlt(where.at(id).second + 1), where.at(id).second);
        EXPECT_EQ(menusSet(), menus + 1) << "each choice rebuilds the menu once";
    }
};

TEST_P(PlayOrToggle, Case)
{
    const Case& c = std::get<Case>(GetParam());
    for (const std::string& step : c.steps)
        if (step == "run")
            fake.tasks->runAll();
        else
            pick(step);

    ASSERT_TRUE(player().currentChannel());
    EXPECT_EQ(player().currentChannel()->id, c.current);
    EXPECT_EQ(player().isPlaying(), c.playing);
    EXPECT_EQ(fake.tasks->started, c.lookups);
    EXPECT_EQ(fake.nowPlaying->states, c.published);
    if (c.firstStreamCalls.empty())
        EXPECT_TRUE(fake.players->made.empty());
    else
        EXPECT_EQ(fake.players->made.at(0)->calls, c.firstStreamCalls);
}

INSTANTIATE_TEST_SUITE_P(BothEntryPoints, PlayOrToggle,
                         ::testing::Combine(::testing::Values(Entry::Menu, Entry::Hotkey), ::testing::ValuesIn(kCases)),
                         [](const auto& info) {
                             return std::string(std::get<Entry>(info.param) == Entry::Menu ? "Menu" : "Hotkey") +
                                    std::get<Case>(info.param).name;
                         });

// The tray's own play/pause (a middle click, a notification's button) asks the player for the
// current channel: it toggles that one whichever way it was chosen, and does nothing without one.
TEST_F(ShellFixture, TheTraysPlayPauseTogglesTheCurrentChannelAndNothingWithoutOne)
{
    launch();
    const std::size_t menus = menusSet();
    statusItem().middleClick();
    EXPECT_FALSE(player().currentChannel());
    EXPECT_EQ(fake.tasks->started, 0);
    EXPECT_EQ(menusSet(), menus) << "nothing changed, nothing rebuilt";

    const struct
    {
        const char* name;
        std::function<void()> step;
        std::string current;
        bool playing;
    } steps[] = {
        {"chosen in the menu",
         [&] {
             choose(channelItem("DR P2"));
             fake.tasks->runAll();
         },
         "p2", true},
        {"paused by the tray", [&] { statusItem().middleClick(); }, "p2", false},
        {"resumed by the tray", [&] { statusItem().middleClick(); }, "p2", true},
        {"another by its hotkey",
         [&] {
             fake.hotkeys->pressAlt(1);
             fake.tasks->runAll();
         },
         "p1", true},
        {"the new one paused by the tray", [&] { statusItem().middleClick(); }, "p1", false},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        s.step();
        ASSERT_TRUE(player().currentChannel());
        EXPECT_EQ(player().currentChannel()->id, s.current);
        EXPECT_EQ(player().isPlaying(), s.playing);
    }
    EXPECT_EQ(fake.tasks->started, 2) << "a toggle looks nothing up";
}

} // namespace
} // namespace wavlet
