// SPDX-License-Identifier: GPL-3.0-or-later
#include "ShellFixture.h"

#include <functional>

namespace wavlet
{
namespace
{

using StatusLook = ShellFixture;

TEST_F(StatusLook, WithoutAChannelThePictureAloneAndAnEmptyTitle)
{
    launch();
    EXPECT_EQ(button().titles.back(), "");
    EXPECT_EQ(button().conditions.back(), PlaybackCondition::Idle);
}

TEST_F(StatusLook, TheCurrentChannelsNameFollowsThePicture)
{
    launch();
    send(MenuAction::ChannelSelected, 5);
    EXPECT_EQ(button().titles.back(), " DR P4 K\xC3\xB8"
                                      "benhavn");

    player().pause();
    EXPECT_EQ(button().titles.back(), " DR P4 K\xC3\xB8"
                                      "benhavn")
        << "a paused channel still shows its name";
}

TEST_F(StatusLook, ConditionFollowsPlaybackAndStreamTrouble)
{
    using C = PlaybackCondition;
    using T = AudioPlayer::StreamTrouble;
    launch();
    EXPECT_EQ(button().conditions.back(), C::Idle);
    player().reportStreamTrouble(T::Retrying);
    EXPECT_EQ(button().conditions.back(), C::Idle) << "no channel: nothing to reconnect";

    const struct
    {
        const char* name;
        std::function<void(AudioPlayer&)> step;
        C expected;
    } steps[] = {
        {"a channel chosen", [](AudioPlayer& p) { p.play(DRChannel::allChannels[0]); }, C::Playing},
        {"retrying after a fault", [](AudioPlayer& p) { p.reportStreamTrouble(T::Retrying); }, C::Reconnecting},
        {"given up", [](AudioPlayer& p) { p.reportStreamTrouble(T::Failed); }, C::CannotPlay},
        {"paused by the user", [](AudioPlayer& p) { p.pause(); }, C::Paused},
        {"resumed: a new try", [](AudioPlayer& p) { p.resume(); }, C::Playing},
        {"fault, then another channel",
         [](AudioPlayer& p) {
             p.reportStreamTrouble(T::Failed);
             p.play(DRChannel::allChannels[1]);
         },
         C::Playing},
        {"paused before the stream is made", [](AudioPlayer& p) { p.pause(); }, C::Paused},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        const std::size_t rebuilds = menusSet();
        s.step(player());
        EXPECT_GT(menusSet(), rebuilds);
        EXPECT_EQ(button().conditions.back(), s.expected);
    }
    const std::size_t rebuilds = menusSet();
    player().reportStreamTrouble(T::Failed);
    player().reportStreamTrouble(T::Failed);
    EXPECT_EQ(menusSet(), rebuilds + 1) << "a report that changes nothing rebuilds nothing";
}

TEST_F(StatusLook, WithoutAButtonTheLookIsLeftAloneAndTheMenuStillBuilt)
{
    fake.statusBar->itemsHaveButton = false;
    launch();
    send(MenuAction::ChannelSelected, 0);
    EXPECT_TRUE(button().titles.empty());
    EXPECT_TRUE(button().conditions.empty());
    EXPECT_EQ(menusSet(), 2u);
}

} // namespace
} // namespace wavlet
