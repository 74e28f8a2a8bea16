// SPDX-License-Identifier: GPL-3.0-or-later
#include "PlayerFixture.h"

#include <chrono>
#include <cmath>
#include <functional>
#include <limits>

namespace wavlet
{
namespace
{

using fakes::FakeNowPlayingCenter;

// Tests the player controller against fakes whose work moves only when a test says so. Playing a
// channel publishes and notifies at once and leaves a lookup waiting as a task; running that task
// fetches the master playlist and makes a stream player for the address found, or for the master
// playlist when the lookup fails. Tests choose the order in which tasks finish, then feed in
// trouble reports, pauses and timer steps. The fixture's own observer counts state changes, so
// exact counts include the earlier steps of the same test.
const NowPlayingInfo kP1Info{true, "DR P1", "ZU Viviv"};

TEST_F(PlayerFixture, FirstPlayPublishesAndNotifiesBeforeAnyNetworkTraffic)
{
    const DRChannel p1 = channel("p1");
    offerRewindable(p1);
    player->play(p1);

    ASSERT_TRUE(player->currentChannel());
    EXPECT_EQ(player->currentChannel()->id, "p1");
    EXPECT_EQ(stateChanges, 1);
    EXPECT_EQ(fake.nowPlaying->events, (std::vector<FakeNowPlayingCenter::Event>{kP1Info, PlaybackState::Playing}));
    EXPECT_EQ(eventsAtStateChange, 2u) << "Now Playing is published before the listener hears of it";
    EXPECT_TRUE(fake.http->requests.empty());
    EXPECT_TRUE(fake.players->made.empty());
    EXPECT_FALSE(player->isPlaying());
    // The one waiting task is the lookup, so the checks above describe the moment between the
    // choice and the first request.
    EXPECT_EQ(fake.tasks->pendingCount(), 1u);

    fake.tasks->runAll();
    EXPECT_EQ(fake.http->requests, std::vector<std::string>{p1.masterURL()});
    EXPECT_EQ(fake.players->urls(), std::vector<std::string>{rewindURL(p1)});
    EXPECT_EQ(fake.players->last()->calls, std::vector<std::string>{"play"});
    EXPECT_TRUE(player->isPlaying());
    // The lookup's end neither publishes nor notifies.
    EXPECT_EQ(fake.nowPlaying->events.size(), 2u);
    EXPECT_EQ(stateChanges, 1);
}

TEST_F(PlayerFixture, EveryFailedLookupFallsBackToTheMasterPlaylist)
{
    const DRChannel p3 = channel("p3");
    // The rows fail at different points: no body at all, a body without a usable address, and a
    // body that cannot be decoded. The bytes C0 AF in the last row cannot occur in valid UTF-8, so
    // that body is refused although a web address stands before them.
    const struct
    {
        const char* name;
        std::optional<std::string> body; // none: transport failure
    } cases[] = {
        {"transport failure", std::nullopt},
        {"error page", std::string("<html>503 Service Unavailable</html>")},
        {"matching line that is no address", std::string("#EXTM3U\n#EXT-X-MEDIA:URI=\"https://x.akamaized.net/a\"\n"
                                                         "https://x.akamaized.net/a.norewind.m3u8\n")},
        {"matching line naming a local file", std::string("file:///x.akamaized.net/a.m3u8\n")},
        {"body that is not UTF-8", std::string("https://x.akamaized.net/a.norewind.m3u8\n\xC0\xAF")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.body)
            fake.http->answer(p3.masterURL(), *c.body);
        else
            fake.http->fail(p3.masterURL());
        player->play(p3);
        fake.tasks->runAll();
        EXPECT_EQ(fake.players->last()->url, p3.masterURL());
        // A count of one also shows that each row got a player of its own; one reused across rows
        // would have been played more often.
        EXPECT_EQ(fake.players->last()->playCount, 1);
    }
}

TEST_F(PlayerFixture, ALookupForAChannelNoLongerCurrentIsDropped)
{
    const DRChannel a = channel("p1"), b = channel("p2");
    offerRewindable(a);
    offerRewindable(b);
    // Both finishing orders must end with B. In the second round B's task, the newest, runs first,
    // and A's result then arrives when B's player is already in place.
    for (const bool bFinishesFirst : {false, true}) {
        SCOPED_TRACE(bFinishesFirst ? "B finishes first" : "A finishes first");
        fake.players->made.clear();
        // Requests add up over the two rounds, so the count is taken anew. One more at the end
        // shows that A's lookup did run and that only its result was dropped.
        const int aRequests = fake.http->requestCount(a.masterURL());
        player->play(a);
        player->play(b);
        if (bFinishesFirst)
            fake.tasks->runNewest();
        fake.tasks->runAll();
        EXPECT_EQ(fake.players->urls(), std::vector<std::string>{rewindURL(b)});
        EXPECT_EQ(player->currentChannel()->id, "p2");
        EXPECT_EQ(fake.http->requestCount(a.masterURL()), aRequests + 1);
    }
}

// A result is accepted when its channel is the current one, whichever call to play asked for it. A
// is current again here, so both of its lookups make a player and B's makes none.
TEST_F(PlayerFixture, LookupsForTheSameChannelBothApplyAndTheLastToFinishStays)
{
    // A, B, A before the first lookup for A ends, finishing in the order A(2nd), B, A(1st).
    const DRChannel a = channel("p1"), b = channel("p2");
    offerRewindable(a);
    offerRewindable(b);
    player->play(a);
    player->play(b);
    player->play(a);
    ASSERT_EQ(fake.tasks->pendingCount(), 3u);

    // Positions 2, 1 and 0 are the second A, B and the first A. Going from the highest down keeps
    // the lower positions right even if a finished task leaves the list.
    fake.tasks->run(2);
    fake.tasks->run(1);
    fake.tasks->run(0);

    ASSERT_EQ(fake.players->urls(), (std::vector<std::string>{rewindURL(a), rewindURL(a)}));
    const auto first = fake.players->made[0];
    const auto last = fake.players->made[1];
    EXPECT_TRUE(first->destroyed) << "storing the newer player drops the older one";
    EXPECT_FALSE(last->destroyed);
    // The pause shows which player the controller kept: it reaches the one made last.
    player->pause();
    EXPECT_EQ(last->pauseCount, 1);
}

TEST_F(PlayerFixture, SwitchingKeepsThePreviousStreamPausedUntilTheNewOneArrives)
{
    const DRChannel a = channel("p1"), b = channel("p6");
    // The returned record outlives the player it describes, which is why its calls and its
    // destroyed flag can still be read after the switch.
    const auto aPlayer = playToEnd(a);
    offerRewindable(b);
    player->play(b);
    EXPECT_EQ(aPlayer->calls, (std::vector<std::string>{"play", "pause"}));
    EXPECT_FALSE(aPlayer->destroyed);
    EXPECT_FALSE(player->isPlaying());

    // Resuming while B is looked up makes A audible again.
    player->resume();
    EXPECT_EQ(aPlayer->calls, (std::vector<std::string>{"play", "pause", "play"}));
    // The current channel is already B while the sound is still A's; the two agree again when the
    // lookup ends.
    EXPECT_EQ(player->currentChannel()->id, "p6");
    EXPECT_EQ(fake.nowPlaying->lastState(), PlaybackState::Playing);

    fake.tasks->runAll();
    EXPECT_TRUE(aPlayer->destroyed);
    EXPECT_EQ(fake.players->last()->url, rewindURL(b));
    EXPECT_TRUE(player->isPlaying());
}

// Playing the channel that is already on takes no short cut: the old player is paused at once and
// replaced when the new lookup ends, as in a switch between two channels.
TEST_F(PlayerFixture, PlayingTheCurrentChannelAgainRestartsItThroughANewLookup)
{
    const DRChannel a = channel("p8");
    const auto first = playToEnd(a);
    player->play(a);
    EXPECT_EQ(first->calls, (std::vector<std::string>{"play", "pause"}));
    fake.tasks->runAll();
    EXPECT_TRUE(first->destroyed);
    EXPECT_EQ(fake.players->made.size(), 2u);
    EXPECT_TRUE(player->isPlaying());
    EXPECT_EQ(fake.http->requestCount(a.masterURL()), 2) << "one request per play, nothing cached";
}

TEST_F(PlayerFixture, TheConditionFollowsTheCurrentPlayersTroubleReports)
{
    using T = StreamTrouble;
    using C = PlaybackCondition;
    const auto first = playToEnd(channel("p1"));
    const struct
    {
        T reported;
        C expected;
    } reports[] = {{T::Retrying, C::Reconnecting}, {T::None, C::Playing}, {T::Failed, C::CannotPlay}};
    // The order matters: Failed comes last, so the pause after the loop starts from a channel that
    // cannot play.
    for (const auto& r : reports) {
        const int before = stateChanges;
        first->reportTrouble(r.reported);
        EXPECT_EQ(player->condition(), r.expected);
        EXPECT_EQ(stateChanges, before + 1);
    }
    player->pause();
    // A pause outranks the trouble reported before it: the condition is Paused although the last
    // report was Failed.
    EXPECT_EQ(player->condition(), C::Paused);
    player->resume();
    EXPECT_EQ(player->condition(), C::Playing) << "play is a new try";

    // A report already under way from a player since replaced is not heard.
    const auto replacedHook = first->player->onTrouble;
    const auto second = playToEnd(channel("p2"));
    ASSERT_TRUE(first->destroyed);
    // Taken after the second channel has started, because starting it is itself a state change.
    const int before = stateChanges;
    replacedHook(T::Failed);
    EXPECT_EQ(player->condition(), C::Playing);
    EXPECT_EQ(stateChanges, before);
    second->reportTrouble(T::Retrying);
    EXPECT_EQ(player->condition(), C::Reconnecting);
}

// A failure has three effects, checked together: the desktop is shown Stopped, the sleep inhibitor
// is released and playback no longer counts as requested. Each way back starts from a new failure,
// so no recovery can pass on what the one before it left behind.
TEST_F(PlayerFixture, AChannelThatCannotPlayIsStoppedAndLetsTheComputerSleepUntilTheSoundIsBack)
{
    const auto first = playToEnd(channel("p1"));
    ASSERT_TRUE(fake.inhibitor->held);
    first->reportTrouble(StreamTrouble::Failed);
    EXPECT_EQ(fake.nowPlaying->lastState(), PlaybackState::Stopped);
    EXPECT_FALSE(fake.inhibitor->held);
    EXPECT_FALSE(player->playbackRequested()) << "nothing is asked about a channel that cannot play";

    // Each way back brings all three back: the stream recovering, a retry, the channel again.
    first->reportTrouble(StreamTrouble::None);
    EXPECT_EQ(fake.nowPlaying->lastState(), PlaybackState::Playing);
    EXPECT_TRUE(fake.inhibitor->held);
    EXPECT_TRUE(player->playbackRequested());
    first->reportTrouble(StreamTrouble::Failed);
    player->resume();
    EXPECT_EQ(fake.nowPlaying->lastState(), PlaybackState::Playing);
    EXPECT_TRUE(fake.inhibitor->held);
    first->reportTrouble(StreamTrouble::Failed);
    player->playOrToggle(channel("p1")); // chosen again: a retry, not a pause
    EXPECT_EQ(fake.nowPlaying->lastState(), PlaybackState::Playing);
    EXPECT_TRUE(fake.inhibitor->held);
    first->reportTrouble(StreamTrouble::Failed);
    // Play publishes and takes the inhibitor again at once, so the checks below hold without
    // running its lookup.
    player->play(channel("p1"));
    EXPECT_EQ(fake.nowPlaying->lastState(), PlaybackState::Playing);
    EXPECT_TRUE(fake.inhibitor->held);
    EXPECT_TRUE(player->playbackRequested());

    // Paused by the listener, a failure says nothing new: paused is what the desktop shows.
    const auto second = playToEnd(channel("p2"));
    player->pause();
    second->reportTrouble(StreamTrouble::Failed);
    EXPECT_EQ(fake.nowPlaying->lastState(), PlaybackState::Paused);
    EXPECT_FALSE(fake.inhibitor->held);
}

// Whatever changes the player, Now Playing shows its state by the time anyone hears of it.
TEST_F(PlayerFixture, NowPlayingFollowsThePlayerThroughEveryChange)
{
    using S = PlaybackState;
    // Counts the times an observer was told of a change before Now Playing showed it. The
    // comparison is made inside the notification, since a late publication could have caught up by
    // the end of the step.
    int behind = 0;
    player->addStateObserver([&] {
        if (fake.nowPlaying->lastState() != player->nowPlayingState())
            ++behind;
    });
    // Filled in by the play step and used by the trouble steps after it, through capture by
    // reference.
    std::shared_ptr<fakes::FakePlayerState> p1;
    // The steps form one continuous story, each starting from the state the last one left, so they
    // cannot be reordered or run alone. An empty expected state means that nothing has been
    // published yet, as for the volume change before any channel.
    const struct
    {
        const char* name;
        std::function<void()> step;
        std::optional<S> shown;
    } steps[] = {
        {"volume before any channel", [&] { player->setVolume(0.5); }, std::nullopt},
        {"play", [&] { p1 = playToEnd(channel("p1")); }, S::Playing},
        {"pause", [&] { player->pause(); }, S::Paused},
        {"resume", [&] { player->resume(); }, S::Playing},
        {"reconnecting", [&] { p1->reportTrouble(StreamTrouble::Retrying); }, S::Playing},
        {"cannot play", [&] { p1->reportTrouble(StreamTrouble::Failed); }, S::Stopped},
        {"volume while it cannot play", [&] { player->stepVolume(1); }, S::Stopped},
        {"the stream recovers", [&] { p1->reportTrouble(StreamTrouble::None); }, S::Playing},
        {"cannot play again", [&] { p1->reportTrouble(StreamTrouble::Failed); }, S::Stopped},
        {"resume retries", [&] { player->resume(); }, S::Playing},
        {"stop", [&] { player->stop(); }, S::Paused},
        {"fails while paused", [&] { p1->reportTrouble(StreamTrouble::Failed); }, S::Paused},
        {"keep awake off while paused", [&] { player->setKeepAwake(false); }, S::Paused},
        {"chosen again", [&] { player->playOrToggle(channel("p1")); }, S::Playing},
        {"sleep timer set", [&] { player->startSleepTimer(1); }, S::Playing},
        {"sleep timer ends", [&] { fake.scheduler->advance(std::chrono::minutes(1)); }, S::Paused},
        {"another channel", [&] { player->play(channel("p2")); }, S::Playing},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        const int changes = stateChanges;
        s.step();
        // At least one notification is asked for, not exactly one, as a step may make several
        // changes.
        EXPECT_GT(stateChanges, changes);
        EXPECT_EQ(player->nowPlayingState(), s.shown);
        EXPECT_EQ(fake.nowPlaying->lastState(), s.shown);
        EXPECT_EQ(behind, 0);
    }
}

TEST_F(PlayerFixture, PauseAndResumeWithoutAPlayerStillPublishAndNotify)
{
    player->pause();
    EXPECT_EQ(fake.nowPlaying->events, std::vector<FakeNowPlayingCenter::Event>{PlaybackState::Paused});
    EXPECT_EQ(stateChanges, 1);
    // Playing is published with no player and no channel: the state tells what was asked for, not
    // whether there is sound.
    player->resume();
    EXPECT_EQ(fake.nowPlaying->states, (std::vector<PlaybackState>{PlaybackState::Paused, PlaybackState::Playing}));
    EXPECT_EQ(stateChanges, 2);
    EXPECT_FALSE(player->currentChannel());
    EXPECT_TRUE(fake.nowPlaying->infos.empty());
    EXPECT_TRUE(fake.players->made.empty());
}

TEST_F(PlayerFixture, PauseAndResumeActOnThePlayerAndKeepChannelAndInformation)
{
    const auto p = playToEnd(channel("p1"));
    // Pausing and resuming publish a state but no new information, so this count must be the same
    // at the end.
    const std::size_t infos = fake.nowPlaying->infos.size();

    player->pause();
    EXPECT_FALSE(player->isPlaying());
    EXPECT_EQ(p->calls.back(), "pause");
    EXPECT_EQ(fake.nowPlaying->lastState(), PlaybackState::Paused);
    // The play was the first change and this pause the second; the resume below makes the third.
    EXPECT_EQ(stateChanges, 2);

    player->resume();
    EXPECT_TRUE(player->isPlaying());
    EXPECT_EQ(p->calls.back(), "play");
    EXPECT_EQ(fake.nowPlaying->lastState(), PlaybackState::Playing);
    EXPECT_EQ(stateChanges, 3);

    EXPECT_EQ(fake.nowPlaying->infos.size(), infos);
    EXPECT_EQ(player->currentChannel()->id, "p1");
    EXPECT_EQ(fake.players->made.size(), 1u);
}

// Stopping keeps both the player and the current channel, so a later resume has something to act
// on.
TEST_F(PlayerFixture, StopPausesAndPublishesPaused)
{
    const auto p = playToEnd(channel("p2"));
    player->stop();
    EXPECT_EQ(p->rate, 0);
    EXPECT_FALSE(p->destroyed);
    EXPECT_EQ(fake.nowPlaying->lastState(), PlaybackState::Paused);
    EXPECT_EQ(player->currentChannel()->id, "p2");
}

TEST_F(PlayerFixture, IsPlayingOnlyWhileThePlayersRateIsAboveZero)
{
    EXPECT_FALSE(player->isPlaying()) << "no player";
    const auto p = playToEnd(channel("p1"));
    // The rate is set directly on the fake, so no report goes to the controller and the answer has
    // to come from the player's present rate. Comparisons with NaN are false, so a test for above
    // zero gives false there, while a negated test for zero or below would give true.
    const struct
    {
        const char* name;
        float rate;
        bool playing;
    } cases[] = {
        {"normal", 1.0f, true},
        {"slow", 0.5f, true},
        {"stopped", 0.0f, false},
        {"negative", -1.0f, false},
        {"not a number", std::numeric_limits<float>::quiet_NaN(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        p->rate = c.rate;
        EXPECT_EQ(player->isPlaying(), c.playing);
    }
}

TEST_F(PlayerFixture, UpdateNowPlayingUsesTheProgramNameOnlyWhenItHasText)
{
    player->updateNowPlaying(std::string("Morgenradio"));
    EXPECT_TRUE(fake.nowPlaying->events.empty()) << "without a current channel nothing is published";

    // The channel is current as soon as play returns, so no lookup has to run before information
    // can be published.
    player->play(channel("p4kobenhavn"));
    // The literal is split because b and e are hexadecimal digits: unsplit, the escape for the
    // second byte of the letter would take them in as well.
    const std::string kobenhavn = "DR P4 K\xC3\xB8"
                                  "benhavn";
    // Without a program the channel name is the title and the fixed text stands below it. With
    // one, the program becomes the title and the channel name moves down a place, as in the last
    // row.
    const struct
    {
        const char* name;
        std::optional<std::string> program;
        NowPlayingInfo expected;
    } cases[] = {
        {"absent", std::nullopt, {true, kobenhavn, "ZU Viviv"}},
        {"empty", std::string(), {true, kobenhavn, "ZU Viviv"}},
        {"a program", std::string("Morgenradio"), {true, "Morgenradio", kobenhavn}},
    };
    player->pause(); // what is published next is playing, whatever the player does
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake.nowPlaying->events.clear();
        player->updateNowPlaying(c.program);
        EXPECT_EQ(fake.nowPlaying->events,
                  (std::vector<FakeNowPlayingCenter::Event>{c.expected, PlaybackState::Playing}));
    }
}

TEST_F(PlayerFixture, EveryObserverIsToldOfEachChangeFromWhenItIsAddedUntilItIsRemoved)
{
    std::vector<std::string> told;
    // Makes an observer that writes down its name. The name is captured by value because the
    // parameter is gone once this returns; the list is captured by reference so that all observers
    // share it.
    const auto late = [&](const std::string& name) { return [&told, name] { told.push_back(name); }; };
    player->play(channel("p1"));
    EXPECT_TRUE(told.empty());

    const AudioPlayer::ObserverId first = player->addStateObserver(late("first"));
    player->pause();
    EXPECT_EQ(told, std::vector<std::string>{"first"}) << "an observer added late hears the next change";

    // One observer adds another and removes a third while being told: the added one hears from
    // the next change on, the removed one is not told again.
    told.clear();
    // Declared before the second observer, which captures it by reference; the real id is stored
    // below, before the next change can make that observer use it.
    AudioPlayer::ObserverId third = 0;
    std::optional<AudioPlayer::ObserverId> added;
    const AudioPlayer::ObserverId second = player->addStateObserver([&] {
        told.push_back("second");
        // Limits the adding and removing to the first time this observer is told; otherwise each
        // later change would add one more.
        if (!added) {
            added = player->addStateObserver(late("added"));
            player->removeObserver(third);
        }
    });
    third = player->addStateObserver(late("third"));
    player->resume();
    // Observers are told in the order they were added. The third came after the second and was
    // removed before its turn, and the new one waits for the next change.
    EXPECT_EQ(told, (std::vector<std::string>{"first", "second"}));
    told.clear();
    player->setVolume(0.5);
    EXPECT_EQ(told, (std::vector<std::string>{"first", "second", "added"}));

    told.clear();
    player->removeObserver(first);
    player->removeObserver(second);
    player->removeObserver(*added);
    player->setVolume(0.25);
    EXPECT_TRUE(told.empty());
    // The five are the play, the pause, the resume and the two volume changes.
    EXPECT_EQ(stateChanges, 5) << "the fixture's own observer was told every change";
}

TEST_F(PlayerFixture, AnObserverSeesTheStateItIsToldOfEvenWhenAnotherChangesItAgain)
{
    // The first observer pauses at the first play; the second is told twice and reads the
    // present state both times.
    player->addStateObserver([this] {
        // The pause notifies this same observer again; without the condition it would pause again
        // without end.
        if (player->playbackRequested())
            player->pause();
    });
    std::vector<bool> seen;
    player->addStateObserver([&] { seen.push_back(player->playbackRequested()); });
    const std::uint64_t before = player->stateVersion();
    player->play(channel("p1"));
    // Play and pause are two changes, hence two entries and a version two higher. True is not
    // seen, because the first observer has paused before the second is reached.
    EXPECT_EQ(seen, (std::vector<bool>{false, false}));
    EXPECT_EQ(player->stateVersion(), before + 2);
    EXPECT_EQ(player->condition(), PlaybackCondition::Paused);
}

TEST_F(PlayerFixture, ARunningLookupKeepsTheControllerAlive)
{
    player->play(channel("p1"));
    std::weak_ptr<AudioPlayer> weak = player;
    // Drops the fixture's reference, so that what keeps the controller alive is the waiting task.
    player.reset();
    EXPECT_FALSE(weak.expired());
    fake.tasks->runAll();
    EXPECT_TRUE(weak.expired()) << "the finished task let go of the controller";
    // The lookup still ran to its end and made its player, although nobody but the task held the
    // controller.
    ASSERT_EQ(fake.players->made.size(), 1u);
    EXPECT_TRUE(fake.players->last()->destroyed) << "the player went with its controller";
}

} // namespace
} // namespace wavlet
