// SPDX-License-Identifier: GPL-3.0-or-later
#include "PlayerFixture.h"

namespace wavlet
{
namespace
{

using RC = RemoteCommand;

// Sends commands through the fake desktop controls instead of calling the player, so the handlers
// the controller registered are what is tested. This also works after the player is gone.
class RemoteCommands : public PlayerFixture
{
  protected:
    CommandStatus send(RC command, std::optional<double> interval = std::nullopt)
    {
        // The interval is what the event asks for; leaving it out stands for a key press that
        // names none.
        return fake.remoteCommands->invoke(command, interval);
    }
    // A player whose window is [100 s, 160 s] and whose position is 130 s.
    std::shared_ptr<fakes::FakePlayerState> playWithWindow()
    {
        auto p = playToEnd(channel("p1"));
        // Set after the lookup has finished, because the fake player these values belong to does
        // not exist before. The second time is a duration, so the window ends at 160 s.
        p->seekableRanges = {MediaTimeRange{MediaTime::make(100, 1), MediaTime::make(60, 1)}};
        p->currentTime = MediaTime::make(130, 1);
        return p;
    }
};

// What the desktop's controls find: every command answered by exactly one handler (a second
// one would act twice on one key press), and 15 s offered for the skips.
TEST_F(RemoteCommands, EachCommandHasOneHandlerAndTheSkipsOfferFifteenSeconds)
{
    for (RC command : {RC::Play, RC::Pause, RC::TogglePlayPause, RC::SkipForward, RC::SkipBackward, RC::NextTrack,
                       RC::PreviousTrack, RC::ChangeVolume}) {
        SCOPED_TRACE(fakes::remoteCommandName(command));
        EXPECT_EQ(fake.remoteCommands->handlerCount(command), 1);
    }
    EXPECT_EQ(fake.remoteCommands->preferredIntervals(RC::SkipForward), std::vector<double>{15.0});
    EXPECT_EQ(fake.remoteCommands->preferredIntervals(RC::SkipBackward), std::vector<double>{15.0});
}

// The commands run one after another on the same controller, which still has no channel. Pause
// comes last, as the one command here that publishes a state and notifies the observer.
TEST_F(RemoteCommands, BeforeAnyChannelOnlyPlayFailsAndOnlyPauseDoesSomething)
{
    const struct
    {
        RC command;
        CommandStatus status;
        std::vector<PlaybackState> published;
        int stateChanges;
    } cases[] = {
        {RC::Play, CommandStatus::CommandFailed, {}, 0},
        {RC::TogglePlayPause, CommandStatus::Success, {}, 0},
        {RC::SkipForward, CommandStatus::Success, {}, 0},
        {RC::SkipBackward, CommandStatus::Success, {}, 0},
        {RC::NextTrack, CommandStatus::Success, {}, 0},
        {RC::PreviousTrack, CommandStatus::Success, {}, 0},
        {RC::Pause, CommandStatus::Success, {PlaybackState::Paused}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fakes::remoteCommandName(c.command));
        // Cleared for each command so the row's counts are its own. The infos and started lookups
        // are not cleared, so those checks cover the earlier commands too.
        fake.nowPlaying->states.clear();
        stateChanges = 0;
        EXPECT_EQ(send(c.command), c.status);
        EXPECT_EQ(fake.nowPlaying->states, c.published);
        EXPECT_TRUE(fake.nowPlaying->infos.empty());
        EXPECT_EQ(stateChanges, c.stateChanges);
        EXPECT_EQ(fake.tasks->started, 0);
        EXPECT_FALSE(player->currentChannel());
    }
}

// Play means "start again at the live stream": even a playing or paused channel gets a new lookup
// and a new player.
TEST_F(RemoteCommands, PlayRestartsTheCurrentChannelInEveryState)
{
    const auto first = playToEnd(channel("p3"));
    EXPECT_EQ(send(RC::Play), CommandStatus::Success);
    // The old player falls silent at once but is still there while the lookup is pending; it is
    // destroyed when its replacement arrives.
    EXPECT_EQ(first->rate, 0);
    EXPECT_EQ(fake.tasks->pendingCount(), 1u);
    fake.tasks->runAll();
    EXPECT_EQ(fake.players->made.size(), 2u);
    EXPECT_TRUE(first->destroyed);
    EXPECT_TRUE(player->isPlaying());

    player->pause();
    EXPECT_EQ(send(RC::Play), CommandStatus::Success);
    fake.tasks->runAll();
    EXPECT_EQ(fake.players->made.size(), 3u) << "play never merely resumes";
    EXPECT_EQ(player->currentChannel()->id, "p3");
}

// There is no player to resume yet, so the toggle starts a second lookup. Picking the same channel
// again in the menu differs: it looks up nothing new.
TEST_F(RemoteCommands, ToggleWhileTheFirstLookupRunsPlaysTheChannelAgain)
{
    offerRewindable(channel("p1"));
    player->play(channel("p1"));
    EXPECT_EQ(send(RC::TogglePlayPause), CommandStatus::Success);
    // Checked before the tasks run, since afterwards nothing is pending.
    ASSERT_EQ(fake.tasks->pendingCount(), 2u);
    fake.tasks->runAll();
    EXPECT_EQ(fake.players->urls(), (std::vector<std::string>{rewindURL(channel("p1")), rewindURL(channel("p1"))}));
}

// Switching to B paused A, so the toggle finds nothing playing and resumes the one player there
// is. The single pending lookup is still the one for B.
TEST_F(RemoteCommands, ToggleWhileSwitchingResumesThePreviousStream)
{
    const auto a = playToEnd(channel("p1"));
    player->play(channel("p2"));
    EXPECT_EQ(send(RC::TogglePlayPause), CommandStatus::Success);
    EXPECT_EQ(a->rate, 1) << "A is audible until B's player replaces it";
    EXPECT_EQ(fake.tasks->pendingCount(), 1u) << "no second lookup";
    EXPECT_EQ(fake.nowPlaying->lastState(), PlaybackState::Playing);
}

TEST_F(RemoteCommands, TogglePausesAndResumesTheSamePlayer)
{
    const auto p = playToEnd(channel("p1"));
    EXPECT_EQ(send(RC::TogglePlayPause), CommandStatus::Success);
    EXPECT_FALSE(player->isPlaying());
    EXPECT_EQ(fake.nowPlaying->lastState(), PlaybackState::Paused);
    EXPECT_EQ(send(RC::TogglePlayPause), CommandStatus::Success);
    EXPECT_TRUE(player->isPlaying());
    EXPECT_EQ(fake.nowPlaying->lastState(), PlaybackState::Playing);
    // One player and one lookup over the whole test: unlike Play, a toggle keeps the stream, and
    // with it the listener's place.
    EXPECT_EQ(fake.players->made.size(), 1u);
    EXPECT_EQ(fake.tasks->started, 1);
    EXPECT_EQ(p->calls, (std::vector<std::string>{"play", "pause", "play"}));
}

TEST_F(RemoteCommands, PauseCommandPauses)
{
    const auto p = playToEnd(channel("p1"));
    EXPECT_EQ(send(RC::Pause), CommandStatus::Success);
    EXPECT_EQ(p->rate, 0);
    EXPECT_EQ(fake.nowPlaying->lastState(), PlaybackState::Paused);
}

// From 130 s a skip lands on 145 s or 115 s, both inside the window, so no edge hides a wrong
// step. The last two rows ask for 30 s and 5 s and must still move 15 s.
TEST_F(RemoteCommands, SkipsAndTrackCommandsMoveFifteenSecondsWhateverTheEventAsks)
{
    const struct
    {
        RC command;
        std::optional<double> asked;
        std::int64_t expectedSeconds;
    } cases[] = {
        {RC::SkipForward, std::nullopt, 145}, {RC::SkipBackward, std::nullopt, 115},
        {RC::NextTrack, std::nullopt, 145},   {RC::PreviousTrack, std::nullopt, 115},
        {RC::SkipForward, 30.0, 145},         {RC::SkipBackward, 5.0, 115},
    };
    const auto p = playWithWindow();
    for (const auto& c : cases) {
        SCOPED_TRACE(fakes::remoteCommandName(c.command));
        // Leaves the list to this command alone, so the size check below also catches a command
        // that seeks twice.
        p->seeks.clear();
        p->currentTime = MediaTime::make(130, 1); // each case from the same place; a seek lands
        EXPECT_EQ(send(c.command, c.asked), CommandStatus::Success);
        ASSERT_EQ(p->seeks.size(), 1u);
        EXPECT_EQ(compare(p->seeks[0].to, MediaTime::make(c.expectedSeconds, 1)), 0);
        EXPECT_EQ(player->currentChannel()->id, "p1") << "the channel never changes";
    }
}

TEST_F(RemoteCommands, HandlersDoNotKeepTheControllerAlive)
{
    const auto p = playWithWindow();
    // Drops the test's reference. If a handler held an owning one, the controller would live on
    // and its player would not be destroyed.
    player.reset();
    EXPECT_TRUE(p->destroyed);
    // Counted after the controller is gone, so anything published during its destruction is not
    // blamed on the commands that follow.
    const std::size_t events = fake.nowPlaying->events.size();
    EXPECT_EQ(send(RC::Play), CommandStatus::CommandFailed);
    for (RC command :
         {RC::Pause, RC::TogglePlayPause, RC::SkipForward, RC::SkipBackward, RC::NextTrack, RC::PreviousTrack}) {
        SCOPED_TRACE(fakes::remoteCommandName(command));
        EXPECT_EQ(send(command), CommandStatus::Success);
    }
    EXPECT_EQ(fake.nowPlaying->events.size(), events);
    // The one lookup is from playWithWindow(); the failed Play started none.
    EXPECT_EQ(fake.tasks->started, 1);
}

} // namespace
} // namespace wavlet
