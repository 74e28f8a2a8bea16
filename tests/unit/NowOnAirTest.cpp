// SPDX-License-Identifier: GPL-3.0-or-later
// What is on air, through the launched app on fakes: when the broadcaster is asked, what the
// listener is shown at the listening moment, and the menu line, tooltip and notifications.

#include "ShellFixture.h"
#include "fakes/FakeOnAir.h"

#include <gtest/gtest.h>

namespace wavlet
{
namespace
{

using fakes::FakeOnAirSource;
// The moment each test starts at, in milliseconds. Seen 60 minutes ahead of UTC, as the fixture
// sets it, this is 23:13:20, which the times in the menu follow from.
constexpr UnixMillis T = 1'700'000'000'000;
// Milliseconds in a second, so that 600 * s reads as ten minutes.
constexpr UnixMillis s = 1000;
// The broadcaster's id for P3, as opposed to the app's own "p3". Requests for tracks carry it, and
// programmes name the channel by it.
const std::string kP3Id = "urn:dr:radio:channel:p3";

// Runs the app on fakes that the fixture shares with it. A test moves the clock, fires the alarm,
// or sets the stream's window and position, then answers the requests that have piled up in the
// source. The result is read from the published now-playing info, the menu, the tooltip and the
// notifier. The usual order is playP3(), answerChannels(), then the programme and tracks, because
// those are asked for only once the channel list is known.
class NowOnAirTest : public ShellFixture
{
  protected:
    // The app is started here rather than with launch(), since its platform needs the on-air
    // services before the delegate is made.
    void SetUp() override
    {
        makePlatform();
        delegate = std::make_shared<AppDelegate>(platform);
        delegate->applicationDidFinishLaunching();
    }
    void makePlatform()
    {
        clock->now = T;
        platform = fake.platform();
        platform.onAir = OnAirServices{source, clock, alarm, notifier, clipboard};
        platform.onAir.scheduler = fake.scheduler;
        // A fixed offset, so the clock times in the menu do not depend on the time zone of the
        // machine.
        platform.onAir.utcOffsetMinutes = [](UnixMillis) { return 60; };
    }

    // Plays P3 and lets its stream start: 300 s of rewind window, the position at the edge.
    std::shared_ptr<fakes::FakePlayerState> playP3() { return playP3(player()); }
    std::shared_ptr<fakes::FakePlayerState> playP3(AudioPlayer& player)
    {
        player.play(*channelWithId("p3"));
        // The lookup task has to run first: it is what makes the stream player whose state is
        // fetched next.
        fake.tasks->runNewest();
        auto state = fake.players->last();
        // A range is {start, duration}. With the position at its end the listener is live, and a
        // position p is heard as the broadcast of 300 - p seconds ago.
        state->seekableRanges = {{MediaTime::zero(), MediaTime::make(300, 1)}};
        state->currentTime = MediaTime::make(300, 1);
        return state;
    }
    // Lists P3 alone. Tests that switch to P1 rely on this: P1 is then unknown to the broadcaster
    // and nothing is asked about it.
    void answerChannels()
    {
        OnAirChannel p3{kP3Id,
                        "p3",
                        "P3",
                        {"https://x.akamaized.net/hls/live/2118698/p3/masterab.m3u8"},
                        "urn:dr:radio:image:logo"};
        FakeOnAirSource::answer(source->channelAnswers, std::optional(std::vector<OnAirChannel>{p3}));
    }
    // An hour's programme that began 600 s ago, twice as far back as the 300 s window reaches.
    void answerProgramme()
    {
        FakeOnAirSource::answer(
            source->programmeAnswers,
            std::optional(std::vector<Programme>{{"Morgenhyrderne", "p3", kP3Id, T - 600 * s, T + 3000 * s}}));
    }
    // "Earlier" runs from T - 200 s to T - 50 s and "Now & Then" from T - 40 s to T + 160 s. The
    // 10 s between them are a gap with no track, which some tests aim for.
    void answerTracks()
    {
        Track earlier{"Earlier", "First Artist", T - 200 * s, 150 * s, false, {}, {}};
        Track now{"Now & Then", "Second Artist", T - 40 * s, 200 * s, false, {}, {}};
        FakeOnAirSource::answer(source->trackAnswers, std::optional(std::vector<Track>{now, earlier}));
    }
    void skip(RemoteCommand command)
    {
        // Every handler, as the desktop's command center runs them.
        for (const auto& r : fake.remoteCommands->registrations)
            if (r.command == command)
                r.handler(RemoteCommandEvent{command, std::nullopt, std::nullopt});
    }
    // Counts since the start of the test, so a repeated request shows as 2. The text must match in
    // full, the channel id included.
    int requestsOf(const std::string& what)
    {
        return int(std::count(source->requests.begin(), source->requests.end(), what));
    }

    Platform platform;
    std::shared_ptr<FakeOnAirSource> source = std::make_shared<FakeOnAirSource>();
    std::shared_ptr<fakes::FakeClock> clock = std::make_shared<fakes::FakeClock>();
    std::shared_ptr<fakes::FakeAlarm> alarm = std::make_shared<fakes::FakeAlarm>();
    std::shared_ptr<fakes::FakeTrackNotifier> notifier = std::make_shared<fakes::FakeTrackNotifier>();
    std::shared_ptr<fakes::FakeClipboard> clipboard = std::make_shared<fakes::FakeClipboard>();
};

TEST_F(NowOnAirTest, AsksOnlyWhileAChannelPlaysAndNotWhilePaused)
{
    EXPECT_TRUE(source->requests.empty());
    EXPECT_FALSE(alarm->delay) << "no wake-ups before a channel is chosen";

    playP3();
    // The list comes alone at first, because the id needed for the other requests is in it.
    EXPECT_EQ(source->requests, std::vector<std::string>{"channels"});
    answerChannels();
    EXPECT_EQ(source->requests,
              (std::vector<std::string>{"channels", "programmes", "tracks " + kP3Id, "image urn:dr:radio:image:logo"}));
    answerProgramme();
    answerTracks();

    player().pause();
    EXPECT_FALSE(alarm->delay) << "paused: no wake-ups";
    // An hour later both the last track, over at T + 160 s, and the programme, over at T + 3000 s,
    // have ended, so resuming must ask for both.
    clock->now += 3600 * s;
    player().resume();
    EXPECT_EQ(requestsOf("tracks " + kP3Id), 2) << "resumed: the tracks are due again";
    EXPECT_EQ(requestsOf("programmes"), 2) << "the programme ended meanwhile";
}

TEST_F(NowOnAirTest, AsksNothingWhileTheChannelCannotPlayAndAgainWithTheSound)
{
    auto state = playP3();
    answerChannels();
    answerProgramme();
    answerTracks();
    const std::size_t asked = source->requests.size();

    // A stream that fails is treated like a pause: no alarm is left set, so the hour that follows
    // passes without a request.
    state->reportTrouble(StreamTrouble::Failed);
    EXPECT_FALSE(alarm->delay) << "cannot play: no wake-ups";
    clock->now += 3600 * s;
    EXPECT_EQ(source->requests.size(), asked);

    player().resume(); // a retry
    // One request from before the failure and one from the retry.
    EXPECT_EQ(requestsOf("tracks " + kP3Id), 2);
    EXPECT_EQ(requestsOf("programmes"), 2);
}

TEST_F(NowOnAirTest, ShowsTheTrackAtTheListeningMomentAndFollowsSkips)
{
    auto stream = playP3();
    answerChannels();
    answerProgramme();
    answerTracks();
    auto info = fake.nowPlaying->lastInfo();
    // At the edge the listener hears T, which falls in the track that began 40 s before.
    EXPECT_EQ(info->title, "Now & Then");
    EXPECT_EQ(info->artist, "Second Artist");
    EXPECT_EQ(info->album, "Morgenhyrderne");

    // The logo arrives later than the texts and must be published on its own, without waiting for
    // another change.
    FakeOnAirSource::answer(source->imageAnswers, std::optional<std::string>("file:///cache/logo.png"));
    EXPECT_EQ(fake.nowPlaying->lastInfo()->artUrl, "file:///cache/logo.png");

    // Four steps of 15 s bring the position from 300 to 240. The fifth skip below asks for 225,
    // and both T - 60 s and T - 75 s fall within "Earlier".
    for (int i = 0; i < 4; ++i) {
        // The fake player lands where asked, as the real one reports after a seek.
        skip(RemoteCommand::SkipBackward);
        stream->currentTime = stream->seeks.back().to;
    }
    skip(RemoteCommand::SkipBackward); // one more report of the position after the last seek
    info = fake.nowPlaying->lastInfo();
    EXPECT_EQ(info->title, "Earlier") << "75 s behind the edge: the earlier track";
    EXPECT_EQ(info->album, "Morgenhyrderne");

    // In the gap between the tracks the programme shows, with the channel as artist.
    // Next track and skip forward each move 15 s: 75 -> 60 -> 45 s behind the edge.
    stream->currentTime = MediaTime::make(300 - 75, 1);
    // No landing is reported between these two commands, so 45 s comes out only if the second
    // counts from where the first one went. T - 45 s is in the gap from T - 50 s to T - 40 s.
    skip(RemoteCommand::NextTrack);
    skip(RemoteCommand::SkipForward);
    info = fake.nowPlaying->lastInfo();
    EXPECT_EQ(info->title, "Morgenhyrderne");
    EXPECT_EQ(info->artist, "DR P3");
    EXPECT_EQ(info->album, "");
    ASSERT_TRUE(alarm->delay);
    // The next track starts at T - 40 s and the listener is at T - 45 s: it is due in 5 s of
    // listening, although on air it began long ago.
    EXPECT_EQ(*alarm->delay, 5 * s) << "woken when the next track starts at the listener's time";

    // The desktop's SetPosition asks the player, not the command center: heard as a skip is.
    stream->currentTime = MediaTime::make(300 - 30, 1);
    // The position is already 270, so the place does not change; the seek itself must make the app
    // look again.
    player().seek(MediaTime::make(300 - 30, 1));
    EXPECT_EQ(fake.nowPlaying->lastInfo()->title, "Now & Then") << "30 s behind the edge";
}

TEST_F(NowOnAirTest, FailuresShowNothingAndAreRetriedAfterTenMinutes)
{
    playP3();
    answerChannels();
    // An empty optional is a failed request, which is different from a list without entries.
    FakeOnAirSource::answer(source->programmeAnswers, std::optional<std::vector<Programme>>());
    FakeOnAirSource::answer(source->trackAnswers, std::optional<std::vector<Track>>());
    // With neither programme nor track known, the channel's own texts stay up.
    EXPECT_EQ(fake.nowPlaying->lastInfo()->title, "DR P3");
    EXPECT_EQ(fake.nowPlaying->lastInfo()->artist, "ZU Viviv");
    ASSERT_TRUE(alarm->delay);
    EXPECT_EQ(*alarm->delay, 600 * s);
    // Firing also moves the clock on by the delay, so the requests are due when the app looks at
    // the time.
    alarm->fire(*clock);
    EXPECT_EQ(requestsOf("tracks " + kP3Id), 2);
    EXPECT_EQ(requestsOf("programmes"), 2);
}

// DR failing one channel's tracks or programme for a moment must not leave the next channel
// chosen without its own; the failed channel waits its own ten minutes.
TEST_F(NowOnAirTest, AFailureOnOneChannelHoldsBackThatChannelOnly)
{
    const std::string kP1Id = "urn:dr:radio:channel:p1";
    playP3();
    // Both channels are in the list here, unlike in answerChannels(), so that P1 can be asked
    // about after P3 has failed.
    OnAirChannel p3{kP3Id, "p3", "P3", {"https://x.akamaized.net/hls/live/2118698/p3/masterab.m3u8"}, ""};
    OnAirChannel p1{kP1Id, "p1", "P1", {"https://x.akamaized.net/hls/live/2118698/p1/masterab.m3u8"}, ""};
    FakeOnAirSource::answer(source->channelAnswers, std::optional(std::vector<OnAirChannel>{p3, p1}));
    FakeOnAirSource::answer(source->programmeAnswers, std::optional<std::vector<Programme>>());
    FakeOnAirSource::answer(source->trackAnswers, std::optional<std::vector<Track>>());

    // Well within the ten minutes that P3's failure at T has to wait, so a wait shared by all
    // channels would hold P1 back.
    clock->now += 5 * s;
    player().play(*channelWithId("p1"));
    fake.tasks->runNewest();
    ASSERT_EQ(requestsOf("tracks " + kP1Id), 1) << "P1's tracks are asked for at once";
    ASSERT_EQ(requestsOf("programmes"), 2) << "and its programme";
    FakeOnAirSource::answer(source->programmeAnswers, std::optional(std::vector<Programme>{
                                                          {"Formiddag", "p1", kP1Id, T - 600 * s, T + 3000 * s}}));
    FakeOnAirSource::answer(source->trackAnswers,
                            std::optional(std::vector<Track>{{"One", "Someone", T - 40 * s, 200 * s, false, {}}}));
    // The line stands first in the menu, above the channels, as title and artist.
    EXPECT_EQ(menu().items.front().title, "One \u2014 Someone");

    clock->now += 60 * s;
    playP3();
    // P3 failed at T and it is now T + 65 s. Returning to the channel must not clear its wait.
    EXPECT_EQ(requestsOf("tracks " + kP3Id), 1) << "P3's own failure still holds it back";
    // Other events may wake the app before the retry, so the alarm is fired until the request
    // appears. The assertion ends the test if no alarm is set, where the loop would otherwise not
    // end.
    while (requestsOf("tracks " + kP3Id) == 1) {
        ASSERT_TRUE(alarm->delay);
        alarm->fire(*clock);
    }
    EXPECT_EQ(clock->now, T + 600 * s) << "ten minutes after P3's failure";
}

TEST_F(NowOnAirTest, RefusedTracksAreAskedAgainSoonAndTheProgrammeStays)
{
    playP3();
    answerChannels();
    answerProgramme();
    answerTracks();
    EXPECT_EQ(fake.nowPlaying->lastInfo()->title, "Now & Then");

    // The key refused from now on: the track shown stays until it ends, the programme after it;
    // the tracks are asked for again 30 s, then 60 s, then 120 s later.
    std::vector<UnixMillis> asked;
    UnixMillis last = clock->now;
    // In the first round the earlier answer was good, so its 30 s are the ordinary interval. The
    // three refusals after it give 30, 60 and 120 s: the wait doubles each time.
    for (int i = 0; i < 4; ++i) {
        while (requestsOf("tracks " + kP3Id) == i + 1) {
            ASSERT_TRUE(alarm->delay);
            alarm->fire(*clock);
        }
        asked.push_back(clock->now - last);
        last = clock->now;
        FakeOnAirSource::refuse(source->trackAnswers);
    }
    // The waits add up to 240 s, which takes the clock past the end of the track at T + 160 s but
    // not past that of the programme.
    EXPECT_EQ(asked, (std::vector<UnixMillis>{30 * s, 30 * s, 60 * s, 120 * s}));
    // A refusal for the tracks must not make the programme be asked for again.
    EXPECT_EQ(requestsOf("programmes"), 1);
    EXPECT_EQ(fake.nowPlaying->lastInfo()->title, "Morgenhyrderne") << "the track has ended; the programme shows";
    EXPECT_EQ(menu().items.front().title, "Morgenhyrderne");
}

TEST_F(NowOnAirTest, AnswersForAChannelNoLongerPlayingAreDropped)
{
    playP3();
    answerChannels();
    // The requests for P3's programme and tracks are still open at this point; their answers come
    // after the switch.
    player().play(*channelWithId("p1")); // not in the channel list: nothing to ask about it
    answerProgramme();
    answerTracks();
    EXPECT_EQ(fake.nowPlaying->lastInfo()->title, "DR P1");
    EXPECT_EQ(menu().items.front().title, "DR P1") << "no line above the channels";
}

TEST_F(NowOnAirTest, MenuLineCopiesAndNotificationsFollowTheirSwitch)
{
    playP3();
    answerChannels();
    answerProgramme();
    answerTracks();
    ASSERT_GE(menu().items.size(), 2u);
    // Copied, because the menu it comes from may be replaced while the test still uses the item.
    const MenuItem line = menu().items[0];
    EXPECT_EQ(line.title, "Now & Then \u2014 Second Artist");
    EXPECT_TRUE(menu().items[1].isSeparator);
    EXPECT_EQ(menu().items[2].title, "[recently_played]") << "the listening section follows the line";
    // Channel, programme and track each get a line. At the live edge no line about the distance
    // follows.
    EXPECT_EQ(button().toolTip, "DR P3\nMorgenhyrderne\nNow & Then \u2014 Second Artist");
    // Goes through the item's own target, as a click would, so the link between item and handler
    // is tested too.
    line.target.lock()->performAction(line.action, line);
    EXPECT_EQ(clipboard->text, "Now & Then \u2014 Second Artist");

    EXPECT_TRUE(notifier->shown.empty()) << "off by default";
    // The switch is one of the options, in the submenu after Check for Updates.
    const auto updates = std::find_if(menu().items.begin(), menu().items.end(),
                                      [](const MenuItem& i) { return i.action == MenuAction::CheckForUpdates; });
    // Checked before std::next(), which must not be applied to the end.
    ASSERT_NE(updates, menu().items.end());
    const auto options = std::next(updates);
    ASSERT_NE(options, menu().items.end());
    ASSERT_TRUE(options->submenu);
    const auto& optionItems = options->submenu->items;
    const auto it = std::find_if(optionItems.begin(), optionItems.end(),
                                 [](const MenuItem& i) { return i.action == MenuAction::ToggleTrackNotifications; });
    ASSERT_NE(it, optionItems.end());
    // A copy again: performing the action changes the option and may rebuild the menu that holds
    // it.
    const MenuItem toggle = *it;
    toggle.target.lock()->performAction(toggle.action, toggle);
    // The switch is stored as an array with a single boolean in it.
    EXPECT_EQ(fake.settings->arrayForKey(kTrackNotificationsKey), (SettingValue::Array{true}));
    EXPECT_TRUE(notifier->shown.empty()) << "switching on repeats nothing";

    clock->now += 30 * s;
    alarm->fire(*clock);
    Track next{"Next", "Third", T + 170 * s, 200 * s, false, {}, {}};
    FakeOnAirSource::answer(source->trackAnswers, std::optional(std::vector<Track>{next}));
    // Puts the clock inside "Next", which runs from T + 170 s to T + 370 s, before the app is
    // woken. The list must hold that track alone: the one playing when the switch was turned on is
    // not announced later.
    clock->now = T + 175 * s;
    alarm->fire(*clock);
    EXPECT_EQ(notifier->shown, std::vector<std::string>{"Next / Third"});
}

// The menu and what is on air both follow the player; whichever was made first, the menu never
// shows the line of a channel no longer playing.
class NowOnAirBuildOrder : public NowOnAirTest, public ::testing::WithParamInterface<bool>
{
  protected:
    // Puts the parts together by hand instead of through AppDelegate, which would settle the order
    // in which they are made. The parameter picks the order, and with it which of the two hears of
    // a change in the player first.
    void SetUp() override
    {
        makePlatform();
        audio = AudioPlayer::create(platform.playback);
        auto statusItem = platform.statusBar->statusItem(kVariableStatusItemLength);
        // Creating and attaching go together, because it is attaching that is done at a different
        // point in the two orders.
        const auto makeOnAir = [&] {
            onAir = NowOnAir::create(audio, platform.onAir, platform.shell.settings, platform.shell.localizer);
            onAir->attach();
        };
        const bool onAirFirst = GetParam();
        if (onAirFirst)
            makeOnAir();
        menuManager = MenuManager::create(statusItem, audio, platform.shell);
        if (!onAirFirst)
            makeOnAir();
        // Set before start(), so the first menu is already built with it.
        menuManager->setOnAir(onAir);
        menuManager->start();
    }

    // There is no delegate in this fixture, so the tests use this player and hand it to playP3().
    std::shared_ptr<AudioPlayer> audio;
    std::shared_ptr<NowOnAir> onAir;
    std::shared_ptr<MenuManager> menuManager;
};

TEST_P(NowOnAirBuildOrder, TheMenuShowsWhatIsOnAirOfThePlayingChannel)
{
    playP3(*audio);
    EXPECT_EQ(source->requests, std::vector<std::string>{"channels"}) << "what is on air follows the player";
    answerChannels();
    answerProgramme();
    answerTracks();
    ASSERT_FALSE(menu().items.empty());
    EXPECT_EQ(menu().items[0].title, "Now & Then \u2014 Second Artist");
    EXPECT_EQ(button().toolTip, "DR P3\nMorgenhyrderne\nNow & Then \u2014 Second Artist");

    audio->pause();
    // A pause keeps the channel, and with it what was on air at the listener's position.
    EXPECT_EQ(menu().items[0].title, "Now & Then \u2014 Second Artist") << "paused, the line stays";

    audio->play(*channelWithId("p1"));
    // Looks for the action rather than a title, so a stale line is found wherever it stands in the
    // menu.
    EXPECT_EQ(std::count_if(menu().items.begin(), menu().items.end(),
                            [](const MenuItem& i) { return i.action == MenuAction::CopyNowOnAir; }),
              0)
        << "P3's line went with P3";
    EXPECT_EQ(button().toolTip, "DR P1");
    // The desktop's now-playing info is fed separately from the menu, so it is checked as well.
    EXPECT_EQ(fake.nowPlaying->lastInfo()->title, "DR P1") << "nothing of P3 is published for P1";
}

// Runs each test of the fixture in both orders and puts the order into its name.
INSTANTIATE_TEST_SUITE_P(EitherFirst, NowOnAirBuildOrder, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "OnAirFirst" : "MenuFirst"; });

TEST_F(NowOnAirTest, ListeningSectionPlaysFromATrackOrTheProgrammeStartAndBackToLive)
{
    // Real texts are needed here because %1 has to be filled in; a bare key would hide the
    // distance.
    fake.localizer->table = {{"recently_played", "Recently Played"},
                             {"copy_list", "Copy List"},
                             {"play_from_start", "Play From the Start"},
                             {"play_from_start_reach", "Play From the Start (Only \u2212%1 Back)"},
                             {"back_to_live", "Back to Live"},
                             {"back_to_live_behind", "Back to Live (\u2212%1)"},
                             {"behind_live", "%1 behind live"}};
    auto stream = playP3(); // 300 s of window, at the live edge
    answerChannels();
    answerProgramme(); // began 600 s ago: before the window
    answerTracks();
    // The section is items 2 to 4: recent tracks, play from the start, back to live. The
    // separators at 1 and 5 and the first channel at 6 are checked on each call, so a shifted menu
    // fails here. Copies are returned, since choosing an item rebuilds the menu.
    const auto section = [this] {
        const auto& items = menu().items;
        EXPECT_TRUE(items.at(1).isSeparator);
        EXPECT_TRUE(items.at(5).isSeparator);
        EXPECT_EQ(items.at(6).title, "DR P1");
        return std::vector<MenuItem>(items.begin() + 2, items.begin() + 5);
    };
    const auto landedAt = [&] {
        // The fake lands where asked, as the real player reports after a seek.
        stream->currentTime = stream->seeks.back().to;
        return stream->seeks.back().to.seconds();
    };

    auto items = section();
    ASSERT_EQ(items[0].title, "Recently Played");
    const Menu recent = *items[0].submenu;
    // Two tracks, a separator and the entry that copies the list.
    ASSERT_EQ(recent.items.size(), 4u);
    // The clock shows 23:13:20. 40 s earlier is 23:12:40 and 200 s earlier is 23:10:00, shown
    // without seconds. The tick marks the track being heard.
    EXPECT_EQ(recent.items[0].title, "23:12  Now & Then \u2014 Second Artist");
    EXPECT_EQ(recent.items[0].state, kStateOn);
    EXPECT_EQ(recent.items[1].title, "23:10  Earlier \u2014 First Artist");
    EXPECT_TRUE(recent.items[2].isSeparator);
    // The programme's start is 600 s back and the window holds 300 s, so the title tells how far
    // back one can go.
    EXPECT_EQ(items[1].title, "Play From the Start (Only \u22125:00 Back)");
    EXPECT_EQ(items[1].action, MenuAction::None) << "the start has left the window";
    EXPECT_EQ(items[2].title, "Back to Live");
    EXPECT_EQ(items[2].action, MenuAction::None) << "at the live edge";

    choose(recent.items[1]);
    // The edge at 300 is T, so T - 200 s lies at 100. The extra half second keeps the landing
    // inside the track rather than on its border.
    EXPECT_EQ(landedAt(), 100.5) << "the track began 200 s before now: one seek, half a second inside it";
    EXPECT_EQ(fake.nowPlaying->lastInfo()->title, "Earlier");
    items = section();
    EXPECT_EQ(items[0].submenu->items[1].state, kStateOn);
    // 300 - 100.5 is 199.5 s, shown rounded as 3:20.
    EXPECT_EQ(items[2].title, "Back to Live (\u22123:20)");
    EXPECT_EQ(button().toolTip, "DR P3\nMorgenhyrderne\nEarlier \u2014 First Artist\n3:20 behind live");
    choose(items[0].submenu->items[3]);
    EXPECT_EQ(clipboard->text, "23:12  Now & Then \u2014 Second Artist\n23:10  Earlier \u2014 First Artist");

    // Open, the distance is read once a second and the menu rebuilt only when it reads otherwise.
    player().pause();
    // Taken after the pause, whose own rebuild must not be counted.
    const std::size_t before = menusSet();
    statusItem().showMenu(true);
    EXPECT_EQ(menusSet(), before + 1) << "opening shows the distance of now";
    // The scheduler and the wall clock are separate fakes: this runs the timers while the clock
    // stays at T.
    fake.scheduler->advance(std::chrono::milliseconds(1000));
    EXPECT_EQ(menusSet(), before + 1) << "nothing moved";
    // Paused, the window slides on: {start, duration}. A fraction of a second reads the same.
    stream->seekableRanges = {{MediaTime::make(2, 10), MediaTime::make(3002, 10)}};
    fake.scheduler->advance(std::chrono::milliseconds(1000));
    // The window now ends at 300.4, so the distance is 199.9 s and still reads 3:20; its length of
    // 300.2 s still reads 5:00.
    EXPECT_EQ(menusSet(), before + 1) << "the same distance and reach";
    stream->seekableRanges = {{MediaTime::make(5, 1), MediaTime::make(300, 1)}};
    fake.scheduler->advance(std::chrono::milliseconds(1000));
    ASSERT_EQ(menusSet(), before + 2);
    // The window ends at 305 and the position is still 100.5: 204.5 s, shown as 3:25.
    EXPECT_EQ(section()[2].title, "Back to Live (\u22123:25)");
    statusItem().showMenu(false);
    // The menu's one-second timer must be gone once it closes; what remains is the slower one for
    // the tooltip, which runs while paused.
    EXPECT_EQ(fake.scheduler->pending(), 1u) << "closed: only the paused tooltip's beat";

    // A longer window takes in the programme's start.
    player().resume();
    EXPECT_EQ(fake.scheduler->pending(), 0u) << "playing, closed: not looked at";
    // With 900 s of window the programme's start, 600 s back, lies at 300 and can be reached.
    stream->seekableRanges = {{MediaTime::zero(), MediaTime::make(900, 1)}};
    stream->currentTime = MediaTime::make(900, 1);
    statusItem().showMenu(true);
    items = section();
    EXPECT_EQ(items[1].title, "Play From the Start");
    ASSERT_EQ(items[1].action, MenuAction::PlayFromMoment);
    choose(items[1]);
    EXPECT_EQ(landedAt(), 300.5) << "half a second past the programme's start, 600 s behind the edge";
    // The first known track began at T - 200 s and the listener is at T - 599.5 s, so there is no
    // track to name.
    EXPECT_EQ(fake.nowPlaying->lastInfo()->title, "Morgenhyrderne") << "before the first track: the programme";
    // The player finds the live edge itself when it seeks: the window read here may be old.
    stream->seeks.clear();
    choose(section()[2]);
    EXPECT_TRUE(stream->seeks.empty()) << "no place computed from the window known here";
    EXPECT_EQ(stream->calls.back(), "seekToLiveEdge");
    EXPECT_EQ(stream->currentTime.seconds(), 900) << "back on the live edge";
    EXPECT_EQ(section()[2].action, MenuAction::None);
    statusItem().showMenu(false);
}

// The live edge is heard seconds after its broadcast (segments held back, published late): the
// listening moment, a chosen track's landing and the distance shown all count from the broadcast.
TEST_F(NowOnAirTest, TheLiveEdgesDelayBehindTheBroadcastIsCountedIn)
{
    fake.localizer->table = {{"recently_played", "Recently Played"},
                             {"back_to_live", "Back to Live"},
                             {"back_to_live_behind", "Back to Live (\u2212%1)"},
                             {"behind_live", "%1 behind live"}};
    auto stream = playP3(); // 300 s of window, at the live edge
    // The edge at 300 is now the broadcast of T - 3 s, not of T.
    stream->liveEdgeDelay = 3.0;
    answerChannels();
    answerProgramme();
    answerTracks();
    auto items = menu().items;
    // The delay of the stream itself must not count as being behind, or the entry would offer a
    // way back at the edge.
    EXPECT_EQ(items.at(4).title, "Back to Live") << "at the live edge, 3 s behind the broadcast: live";
    EXPECT_EQ(items.at(4).action, MenuAction::None);
    const Menu recent = *items.at(2).submenu;
    choose(recent.items[1]); // began 200 s before now
    ASSERT_FALSE(stream->seeks.empty());
    // The track began 200 s before T and so 197 s before what is heard at the edge: 300 - 197 =
    // 103, plus the half second. Without the delay it would land at 100.5, 3 s too early.
    EXPECT_DOUBLE_EQ(stream->seeks.back().to.seconds(), 300 - (200 - 3) + 0.5);
    stream->currentTime = stream->seeks.back().to;
    items = menu().items;
    // 196.5 s behind the edge plus 3 s of delay is 199.5 s, shown as 3:20, the same as without a
    // delay.
    EXPECT_EQ(items.at(4).title, "Back to Live (\u22123:20)");
    EXPECT_EQ(button().toolTip, "DR P3\nMorgenhyrderne\nEarlier \u2014 First Artist\n3:20 behind live");
}

TEST_F(NowOnAirTest, ATrackOrTheProgrammesStartChosenWhilePausedPlaysFromThereAndIsNamedAtOnce)
{
    fake.localizer->table = {{"recently_played", "Recently Played"}, {"play_from_start", "Play From the Start"}};
    const struct
    {
        const char* name;
        // Picks the item from a menu built during the loop, since none exists yet when the table
        // is set up.
        std::function<MenuItem(const Menu&)> entry;
        // The window ends at 900: a start 200 s ago lies at 700 and one 600 s ago at 300, each
        // with half a second added.
        double landed; // seconds into the window: half a second inside the chosen start
        const char* title;
        const char* line;
    } cases[] = {
        {"a track", [](const Menu& m) { return m.items.at(2).submenu->items.at(1); }, 700.5, "Earlier",
         "Earlier \u2014 First Artist"},
        {"the programme's start", [](const Menu& m) { return m.items.at(3); }, 300.5, "Morgenhyrderne",
         "Morgenhyrderne"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto stream = playP3();
        // 900 s of window, at its live edge: the programme began 600 s ago, "Earlier" 200 s ago.
        stream->seekableRanges = {{MediaTime::zero(), MediaTime::make(900, 1)}};
        stream->currentTime = MediaTime::make(900, 1);
        // The list is kept after the first round, so in the second there is no open request left
        // to answer.
        if (!source->channelAnswers.empty()) // asked once a run
            answerChannels();
        answerProgramme();
        answerTracks();
        player().pause();
        const MenuItem chosen = c.entry(menu());
        // An item without an action would do nothing when chosen, and the checks after it would
        // blame the seek.
        ASSERT_NE(chosen.action, MenuAction::None) << chosen.title;
        choose(chosen);
        ASSERT_FALSE(stream->seeks.empty());
        EXPECT_EQ(stream->seeks.back().to.seconds(), c.landed);
        EXPECT_TRUE(player().playbackRequested()) << "heard from there";
        // Last of all, so the seek is already made when the sound starts and nothing is heard from
        // the old place.
        EXPECT_EQ(stream->calls.back(), "play");
        EXPECT_EQ(fake.nowPlaying->lastInfo()->title, c.title);
        EXPECT_EQ(menu().items.at(0).title, c.line);
        // Without a switch in between, P3 would still be the playing channel and nothing would be
        // asked about it again.
        player().play(*channelWithId("p1")); // the next case tunes in P3 afresh
    }
}

TEST_F(NowOnAirTest, OpenTheSectionFollowsTheWindowAsItGrowsAndSlidesOn)
{
    fake.localizer->table = {{"recently_played", "Recently Played"},
                             {"play_from_start", "Play From the Start"},
                             {"play_from_start_reach", "Play From the Start (Only \u2212%1 Back)"},
                             {"back_to_live", "Back to Live"}};
    auto stream = playP3(); // 300 s of window, at the live edge: nothing tells of its changes
    answerChannels();
    answerProgramme(); // began 600 s ago
    answerTracks();    // "Earlier" began 200 s ago
    // The window gives no notice when it changes. An open menu is what makes the app look at it
    // once a second.
    statusItem().showMenu(true);
    // Fetched anew on each call, because the menu is replaced as the window changes.
    const auto earlier = [this] { return menu().items.at(2).submenu->items.at(1); };
    ASSERT_EQ(earlier().title, "23:10  Earlier \u2014 First Artist");
    EXPECT_NE(earlier().action, MenuAction::None);
    const struct
    {
        const char* name;
        // Added to the clock in each step, so the second one is at T + 250 s.
        std::int64_t later;   // seconds on the clock
        std::int64_t start;   // the window's, in stream time
        std::int64_t seconds; // its length; the player stays at its end
        // 400 s is 6:40. The programme's start is 700 s back in the first step and 850 s in the
        // second, out of reach in both.
        const char* fromStart;
        bool earlierChoosable;
    } steps[] = {
        {"the window grows: the reach follows", 100, 0, 400, "Play From the Start (Only \u22126:40 Back)", true},
        {"it slides on: a start leaves it", 150, 150, 400, "Play From the Start (Only \u22126:40 Back)", false},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        // Clock and window move together: after 250 s the edge has gone from 300 to 150 + 400 =
        // 550.
        clock->now += step.later * s;
        stream->seekableRanges = {{MediaTime::make(step.start, 1), MediaTime::make(step.seconds, 1)}};
        stream->currentTime = MediaTime::make(step.start + step.seconds, 1);
        fake.scheduler->advance(std::chrono::milliseconds(1000));
        EXPECT_EQ(menu().items.at(3).title, step.fromStart);
        // "Earlier" is 300 s back in the first step, within the 400 s, and 450 s back in the
        // second, so it loses its action.
        EXPECT_EQ(earlier().action != MenuAction::None, step.earlierChoosable);
    }
    statusItem().showMenu(false);
}

TEST_F(NowOnAirTest, PausedTheTooltipTellsTheDistanceBehindLiveAsItGrows)
{
    fake.localizer->table = {{"behind_live", "%1 behind live"}};
    auto stream = playP3(); // 300 s of window, at the live edge
    answerChannels();
    answerProgramme();
    answerTracks();
    player().pause();
    // Taken after the pause, which rebuilds the menu itself.
    const std::size_t before = menusSet();
    // Just paused at the edge the distance is still zero, so no fourth line is shown.
    EXPECT_EQ(button().toolTip, "DR P3\nMorgenhyrderne\nNow & Then \u2014 Second Artist");

    // The window moves on while the position holds; the beat is coarse: {start, duration}.
    stream->seekableRanges = {{MediaTime::make(25, 1), MediaTime::make(300, 1)}};
    // The tooltip is looked at every 10 s, more seldom than an open menu: 9 s must change nothing
    // and the tenth brings the update.
    fake.scheduler->advance(std::chrono::milliseconds(9000));
    EXPECT_EQ(menusSet(), before) << "not yet looked at";
    fake.scheduler->advance(std::chrono::milliseconds(1000));
    // The edge is at 25 + 300 = 325 while the position stays at 300.
    EXPECT_EQ(button().toolTip, "DR P3\nMorgenhyrderne\nNow & Then \u2014 Second Artist\n0:25 behind live");
    EXPECT_EQ(menusSet(), before + 1);
    fake.scheduler->advance(std::chrono::milliseconds(10000));
    EXPECT_EQ(menusSet(), before + 1) << "the same distance: nothing redrawn";
    stream->seekableRanges = {{MediaTime::make(35, 1), MediaTime::make(300, 1)}};
    // A second change shows that the beat goes on after a look that found nothing new.
    fake.scheduler->advance(std::chrono::milliseconds(10000));
    EXPECT_NE(button().toolTip.find("0:35 behind live"), std::string::npos) << button().toolTip;

    player().resume();
    EXPECT_EQ(fake.scheduler->pending(), 0u) << "playing: no beat";
    player().pause();
    player().play(*channelWithId("p1"));
    player().pause();
    // Pausing, changing channel and pausing again must leave one timer running, not one for each
    // pause.
    EXPECT_EQ(fake.scheduler->pending(), 1u) << "one beat, whatever the changes";
}

} // namespace
} // namespace wavlet
