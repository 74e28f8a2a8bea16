// SPDX-License-Identifier: GPL-3.0-or-later
#include "ShellFixture.h"

namespace wavlet
{
namespace
{

// Checks the channel entries of a launched menu: choosing one plays the channel, the player's
// state change rebuilds the menu, and the new menu marks the current channel. Tests either choose
// an item, as a user would, or send an action with a tag directly, which also reaches tags no menu
// item carries. The setup launches the application, so counts are compared with a value taken
// inside the test.
class ChannelMenu : public ShellFixture
{
  protected:
    void SetUp() override { launch(); }

    // Returns the titles in menu order, so comparing with a list of one name also shows that no
    // other channel is checked.
    std::vector<std::string> checkedChannels()
    {
        std::vector<std::string> names;
        for (const MenuItem& item : channelItems())
            if (item.state == kStateOn)
                names.push_back(item.title);
        return names;
    }
};

TEST_F(ChannelMenu, NoChannelIsCheckedBeforeTheFirstChoice)
{
    EXPECT_TRUE(checkedChannels().empty());
    EXPECT_EQ(channelItems().size(), 24u);
}

TEST_F(ChannelMenu, ChoosingAChannelPlaysItAndChecksOnlyIt)
{
    const std::size_t menus = menusSet();
    choose(channelItem("DR P4 Fyn"));
    ASSERT_TRUE(player().currentChannel());
    EXPECT_EQ(player().currentChannel()->id, "p4fyn");
    EXPECT_EQ(menusSet(), menus + 1) << "rebuilt once, through the player's state change";
    EXPECT_EQ(checkedChannels(), std::vector<std::string>{"DR P4 Fyn"});
    EXPECT_EQ(fake.tasks->pendingCount(), 1u);

    choose(channelItem("DR P1"));
    EXPECT_EQ(checkedChannels(), std::vector<std::string>{"DR P1"});
}

TEST_F(ChannelMenu, TagsOutsideTheChannelListDoNothing)
{
    const std::size_t menus = menusSet();
    // With 24 channels the valid tags are 0 to 23, so 24 is the first one past the end. The last
    // value has its low 32 bits all zero: cut down to 32 bits it would become 0 and play DR P1.
    for (std::int64_t tag : {std::int64_t(-1), std::int64_t(24), std::int64_t(1000), std::int64_t(1) << 40}) {
        SCOPED_TRACE(tag);
        send(MenuAction::ChannelSelected, tag);
    }
    EXPECT_EQ(menusSet(), menus);
    EXPECT_FALSE(player().currentChannel());
    EXPECT_EQ(fake.tasks->started, 0);
    EXPECT_TRUE(fake.nowPlaying->events.empty());
}

TEST_F(ChannelMenu, ChannelTagsAreCataloguePositions)
{
    const struct
    {
        const char* name;
        std::int64_t tag;
    } cases[] = {
        {"DR P1", 0},
        {"DR P8", 4},
        {"DR P4 K\xC3\xB8"
         "benhavn",
         5},
        {"DR P5 \xC3\x98stjylland", 23},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(channelItem(c.name).tag, c.tag);
        send(MenuAction::ChannelSelected, c.tag);
        EXPECT_EQ(player().currentChannel()->name, c.name);
    }
}

TEST_F(ChannelMenu, TheStateCallbackDoesNotKeepTheMenuControllerAlive)
{
    // This reference keeps the player alive after the delegate is gone, so that a change can still
    // be made.
    const std::shared_ptr<AudioPlayer> audio = delegate->audioPlayer();
    std::weak_ptr<MenuManager> weak = delegate->menuManager();
    const std::size_t menus = menusSet();
    delegate.reset();
    EXPECT_TRUE(weak.expired());

    audio->pause(); // the callback finds no controller and does nothing
    EXPECT_EQ(menusSet(), menus);
    EXPECT_EQ(fake.nowPlaying->lastState(), PlaybackState::Paused);
}

} // namespace
} // namespace wavlet
