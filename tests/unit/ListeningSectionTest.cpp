// SPDX-License-Identifier: GPL-3.0-or-later
// The menu's listening section from plain data: which tracks show, which can be played from
// their start and where that lands, the programme's start, the way back to live, local times
// across a daylight-saving change, in English and Danish.

#include "onair/ListeningSection.h"
#include "fakes/FakeLocalizer.h"

#include <gtest/gtest.h>

#include <map>

namespace wavlet
{
namespace
{

// Feeds fixed tracks, programmes and times to buildListeningSection and compares the titles,
// flags, moments and identities it returns. The arguments are the tracks, the programmes, the
// present moment, the seconds behind live, the length of the playable window and the time zone
// function. Moments and track durations are in milliseconds, which this factor lets the tests
// write as seconds, while the distance behind live and the window are plain seconds. The listener
// hears the moment T minus the distance, and T minus the window is the earliest moment that can be
// played. No clock is read, so the results depend on the arguments alone.
constexpr UnixMillis s = 1000;
// 2026-12-17 13:32:00 UTC, 14:32 in Copenhagen.
constexpr UnixMillis T = 1'797'514'320 * s;

// Copenhagen in 2026: CET, and CEST from 29 March 01:00 UTC to 25 October 01:00 UTC.
int copenhagen(UnixMillis at)
{
    constexpr UnixMillis springForward = 1'774'746'000 * s, fallBack = 1'792'890'000 * s;
    // Minutes to add to UTC. The range is half open: the instant of the spring change already gets
    // 120, the instant of the autumn change already gets 60.
    return at >= springForward && at < fallBack ? 120 : 60;
}

// The placeholder %1 takes a duration such as 3:20. The sign before it is U+2212, a true minus and
// not a hyphen, so expected titles must use the same character.
fakes::FakeLocalizer english()
{
    fakes::FakeLocalizer l;
    l.table = {{"recently_played", "Recently Played"},
               {"copy_list", "Copy List"},
               {"play_from_start", "Play From the Start"},
               {"play_from_start_reach", "Play From the Start (Only \u2212%1 Back)"},
               {"back_to_live", "Back to Live"},
               {"back_to_live_behind", "Back to Live (\u2212%1)"}};
    return l;
}

// Has the same keys as english(), so a case can change the language and nothing else.
fakes::FakeLocalizer danish()
{
    fakes::FakeLocalizer l;
    l.table = {
        {"recently_played", "Spillet for nylig"}, {"copy_list", "Kopiér listen"},
        {"play_from_start", "Afspil fra start"},  {"play_from_start_reach", "Afspil fra start (kun \u2212%1 tilbage)"},
        {"back_to_live", "Tilbage til direkte"},  {"back_to_live_behind", "Tilbage til direkte (\u2212%1)"}};
    return l;
}

// Sets what the tests vary and leaves the remaining fields false or empty. The duration is in
// milliseconds like the start: 80 * s is 80 seconds.
Track track(std::string title, std::string artist, UnixMillis start, std::optional<std::int64_t> duration)
{
    return Track{std::move(title), std::move(artist), start, duration, false, {}, {}};
}

// The part of an entry that a listener sees. Moment and identity are left out and checked
// separately.
struct Shown
{
    std::string title;
    bool enabled;
    bool checked;
    // The vector comparison in EXPECT_EQ depends on this.
    bool operator==(const Shown&) const = default;
};

std::vector<Shown> shown(const ListeningSection& section)
{
    std::vector<Shown> out;
    for (const SectionEntry& e : section.recent)
        out.push_back({e.title, e.enabled, e.checked});
    return out;
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Shown.
// Without it a failure prints raw bytes.
void PrintTo(const Shown& e, std::ostream* os)
{
    *os << "{\"" << e.title << "\", " << e.enabled << ", " << e.checked << "}";
}

// Tracks of the last minutes, the window reaching 300 s back:
//   Seasick        T−40 s .. T+160 s
//   Overlap Late   T−150 s .. T−60 s (begins while Overlap Early still plays)
//   Overlap Early  T−200 s .. T−120 s
//   (a gap from T−60 s to T−40 s)
//   Long One       T−400 s .. T−190 s: started before the window
const std::vector<Track> kTracks = {
    track("Overlap Early", "Band E", T - 200 * s, 80 * s), track("Seasick", "beabadoobee", T - 40 * s, 200 * s),
    track("Long One", "Band L", T - 400 * s, 210 * s),     track("Overlap Late", "Band O", T - 150 * s, 90 * s),
    track("Overlap Late", "Band O", T - 150 * s, 90 * s), // listed twice
};

// The input is unsorted and lists one track twice, so this also covers the sorting and the removal
// of the duplicate: five tracks in, four entries out.
TEST(ListeningSection, RecentTracksAreNewestFirstCheckedAtTheListeningMomentAndPlayableOnlyInsideTheWindow)
{
    const std::string dash = " \u2014 ";
    // The clock drops the seconds: T is 14:32:00 in Copenhagen, so a start at T−40 s is 14:31:20
    // and reads 14:31.
    const Shown seasick{"14:31  Seasick" + dash + "beabadoobee", true, false};
    const Shown late{"14:29  Overlap Late" + dash + "Band O", true, false};
    const Shown early{"14:28  Overlap Early" + dash + "Band E", true, false};
    // Began 400 s back, outside the 300 s window, and is therefore disabled, even though its end
    // at T−190 s lies inside.
    const Shown longOne{"14:25  Long One" + dash + "Band L", false, false};
    // Takes its argument by value, so the constants above stay unchecked.
    const auto on = [](Shown e) {
        e.checked = true;
        return e;
    };
    // The check goes to the track on at T minus `behind`. At 50 s that is the gap between T−60 s
    // and T−40 s. At 130 s both overlapping tracks are on and the later start, T−150 s, wins. At
    // 170 s only Overlap Early is on, as Long One ended at T−190 s.
    const struct
    {
        const char* name;
        double behind;
        std::vector<Shown> expected;
    } cases[] = {
        {"live: the track on now", 0, {on(seasick), late, early, longOne}},
        {"in the gap between two tracks: none", 50, {seasick, late, early, longOne}},
        {"overlap: the one that started last", 130, {seasick, on(late), early, longOne}},
        {"before the overlap", 170, {seasick, late, on(early), longOne}},
        {"the track that began before the window is heard but cannot be started",
         290,
         {seasick, late, early, on(longOne)}},
    };
    auto texts = english();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ListeningSection section = buildListeningSection({kTracks, {}, T, c.behind, 300, copenhagen}, texts);
        EXPECT_EQ(shown(section), c.expected);
        ASSERT_EQ(section.recent.size(), 4u);
        // The same in all cases, since it does not depend on how far behind the listener is.
        EXPECT_EQ(section.recent[0].moment, T - 40 * s) << "chosen, it plays from the track's start";
        // The copied text has all the shown titles, also the one that cannot be played, with a
        // line break between them and none at the end.
        EXPECT_EQ(section.copyText, seasick.title + "\n" + late.title + "\n" + early.title + "\n" + longOne.title);
    }
}

TEST(ListeningSection, ShowsTheLastHourAtMostTenAndNothingNotYetStarted)
{
    std::vector<Track> tracks;
    // Starts lie 300 s apart from T−10 s on. Songs 0 to 11 began within the hour (song 11 at
    // T−3310 s), song 12 at T−3610 s did not. Twelve qualify, then, and it is the limit of ten
    // that cuts off songs 10 and 11.
    for (int i = 0; i < 14; ++i)
        tracks.push_back(track("Song " + std::to_string(i), "", T - (i * 300 + 10) * s, 240 * s));
    tracks.push_back(track("Ahead", "", T + 5 * s, 100 * s)); // listed early by a clock ahead of ours
    auto texts = english();
    const ListeningSection section = buildListeningSection({tracks, {}, T, 0, 3600, copenhagen}, texts);
    ASSERT_EQ(section.recent.size(), 10u);
    EXPECT_EQ(section.recent.front().title, "14:31  Song 0") << "no artist: the title alone";
    EXPECT_EQ(section.recent.back().title, "13:46  Song 9");

    // Now 40 minutes later, so the hour reaches back to T−1200 s. That keeps songs 0 to 3 (song 3
    // at T−910 s) but not song 4 at T−1210 s, and Ahead has begun by now: five entries.
    const ListeningSection older = buildListeningSection({tracks, {}, T + 40 * 60 * s, 0, 3600, copenhagen}, texts);
    ASSERT_EQ(older.recent.size(), 5u) << "started more than an hour ago: not shown";
    EXPECT_EQ(older.recent.front().title, "14:32  Ahead");

    const ListeningSection none = buildListeningSection({{}, {}, T, 0, 3600, copenhagen}, texts);
    EXPECT_TRUE(none.recent.empty());
    EXPECT_TRUE(none.copyText.empty());
}

TEST(ListeningSection, StartTimesAreLocalAcrossADaylightSavingChange)
{
    // One minute before the spring change it is 00:59 UTC plus 60 minutes, 01:59; at the change
    // 01:00 plus 120 gives 03:00. In autumn 00:30 UTC plus 120 and 01:30 UTC plus 60 both read
    // 02:30. The offset must therefore be taken at the track's start, not once for the whole list.
    const struct
    {
        const char* name;
        UnixMillis start;
        const char* clock;
    } cases[] = {
        {"last minute of winter time", 1'774'745'940 * s, "01:59"},
        {"first minute of summer time", 1'774'746'000 * s, "03:00"},
        {"02:30 the first time (summer time)", 1'792'888'200 * s, "02:30"},
        {"02:30 the second time (winter time)", 1'792'891'800 * s, "02:30"},
        {"just after midnight", T + (9 * 3600 + 30 * 60) * s, "00:02"},
    };
    auto texts = english();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Now is set 30 s after the start in each case, so the track has begun and is recent
        // enough to be listed.
        const ListeningSection section =
            buildListeningSection({{track("X", "", c.start, 60 * s)}, {}, c.start + 30 * s, 0, 300, copenhagen}, texts);
        ASSERT_EQ(section.recent.size(), 1u);
        EXPECT_EQ(section.recent[0].title, std::string(c.clock) + "  X");
    }
    // Without a time zone the clock is UTC's.
    const ListeningSection utc = buildListeningSection({{track("X", "", T, 60 * s)}, {}, T, 0, 300, {}}, texts);
    // One hour less than the 14:32 that the Copenhagen function would give for T.
    EXPECT_EQ(utc.recent[0].title, "13:32  X");
}

TEST(ListeningSection, PlayFromTheStartAndBackToLiveInEnglishAndDanish)
{
    struct Expected
    {
        std::string title;
        bool enabled;
        bool checked;
        UnixMillis moment;
    };
    // Begins at the very moment the programme below ends, so the listening moment falls in one of
    // them only.
    const Programme morning{"Morgenhyrderne", "p3", "", T - 240 * s, T + 3000 * s};
    const Programme before{"Natten", "p3", "", T - 4000 * s, T - 240 * s};
    // The programme is the one on at T minus `behind`: at 3755 s that is Natten, whose start 4000
    // s back is within three hours. A start 240 s back is out of reach of a 200 s window, and the
    // title then gives the window itself, 200 s as 3:20. Distances are written the same way: 3755
    // s is 1:02:35, and 155.4 s is rounded to 2:35. With a window of 0 there is no reach to state,
    // so the plain title stays.
    const struct
    {
        const char* name;
        bool danish;
        std::vector<Programme> programmes;
        double behind;
        double window;
        Expected fromStart;
        Expected backToLive;
    } cases[] = {
        {"live, the programme's start inside the window",
         false,
         {morning},
         0,
         300,
         {"Play From the Start", true, false, T - 240 * s},
         {"Back to Live", false, false, 0}},
        {"the start has left the window: how far it reaches",
         false,
         {morning},
         0,
         200,
         {"Play From the Start (Only \u22123:20 Back)", false, false, T - 240 * s},
         {"Back to Live", false, false, 0}},
        {"the window not known yet: plainly disabled",
         false,
         {morning},
         0,
         0,
         {"Play From the Start", false, false, T - 240 * s},
         {"Back to Live", false, false, 0}},
        {"behind live, in the programme before",
         false,
         {morning, before},
         3600 + 155,
         3 * 3600,
         {"Play From the Start", true, false, T - 4000 * s},
         {"Back to Live (\u22121:02:35)", true, false, 0}},
        {"10 s behind counts as live",
         false,
         {morning},
         10,
         300,
         {"Play From the Start", true, false, T - 240 * s},
         {"Back to Live", false, false, 0}},
        {"no programme known",
         false,
         {},
         155,
         300,
         {"Play From the Start", false, false, 0},
         {"Back to Live (\u22122:35)", true, false, 0}},
        {"Danish",
         true,
         {morning},
         155.4,
         200,
         {"Afspil fra start (kun \u22123:20 tilbage)", false, false, T - 240 * s},
         {"Tilbage til direkte (\u22122:35)", true, false, 0}},
        {"Danish, live",
         true,
         {morning},
         3,
         300,
         {"Afspil fra start", true, false, T - 240 * s},
         {"Tilbage til direkte", false, false, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto texts = c.danish ? danish() : english();
        const ListeningSection section =
            buildListeningSection({kTracks, c.programmes, T, c.behind, c.window, copenhagen}, texts);
        EXPECT_EQ(section.fromStart.title, c.fromStart.title);
        EXPECT_EQ(section.fromStart.enabled, c.fromStart.enabled);
        // The moment is filled in even while the entry is disabled; it is 0 only where no
        // programme is known.
        EXPECT_EQ(section.fromStart.moment, c.fromStart.moment);
        EXPECT_EQ(section.backToLive.title, c.backToLive.title);
        EXPECT_EQ(section.backToLive.enabled, c.backToLive.enabled);
        // These two titles depend on the language alone, not on the state.
        EXPECT_EQ(section.recentTitle, c.danish ? "Spillet for nylig" : "Recently Played");
        EXPECT_EQ(section.copyTitle, c.danish ? "Kopiér listen" : "Copy List");
    }
}

TEST(ListeningSection, EachEntrySaysWhatItIsWhateverItsTitleOrReach)
{
    // A desktop keeps an item while it says the same: choosable or not, whatever its title reads.
    std::vector<Track> tracks = kTracks;
    for (std::size_t i = 0; i < tracks.size(); ++i)
        tracks[i].drId = "urn:dr:music:track:" + std::to_string(i % 4);      // the duplicate listing: same id
    tracks.push_back(track("Seasick", "beabadoobee", T - 900 * s, 200 * s)); // played twice this hour
    // The two plays of Seasick share title, artist and drId. Only their start differs, and they
    // must still get different identities.
    tracks.back().drId = tracks[1].drId;
    const Programme morning{"Morgenhyrderne", "p3", "", T - 240 * s, T + 3000 * s};
    const Programme before{"Natten", "p3", "", T - 4000 * s, T - 240 * s};
    // Same title and hours as the first programme, so the channel alone has to tell the two starts
    // apart.
    const Programme otherChannel{"Morgenhyrderne", "p1", "", T - 240 * s, T + 3000 * s};
    // The states change whether entries can be chosen, what their titles read and which programme
    // is heard. In the fourth, 30 s reach not even Seasick's start at T−40 s.
    const struct
    {
        const char* name;
        std::vector<Programme> programmes;
        double behind;
        double window;
    } states[] = {
        {"live, the programme's start out of reach", {morning}, 0, 200},
        {"live, the start in reach", {morning}, 0, 300},
        {"behind live", {morning}, 155, 300},
        {"a window that reaches no track", {morning}, 155, 30},
        {"in the programme before", {morning, before}, 600, 3600},
        {"the same hours on another channel", {otherChannel}, 0, 300},
        {"no programme known", {}, 0, 300},
    };
    auto texts = english();
    // Both maps outlive the loop over the states, so an identity from one state is compared with
    // those from the others.
    std::map<std::string, std::string> identityOf; // what an entry is → the identity it gave
    std::map<std::string, std::string> standsFor;  // and back
    // try_emplace stores the pair the first time and afterwards returns the entry already there,
    // so a changed value fails the comparison. Checking both directions shows that a thing keeps
    // its identity and that no two things share one.
    const auto sameThing = [&](const std::string& thing, const std::string& identity) {
        EXPECT_FALSE(identity.empty()) << thing;
        EXPECT_EQ(identityOf.try_emplace(thing, identity).first->second, identity) << thing;
        EXPECT_EQ(standsFor.try_emplace(identity, thing).first->second, thing) << identity;
    };
    for (const auto& c : states) {
        SCOPED_TRACE(c.name);
        const ListeningSection section =
            buildListeningSection({tracks, c.programmes, T, c.behind, c.window, copenhagen}, texts);
        for (const SectionEntry& e : section.recent)
            sameThing("track that began at " + std::to_string(e.moment), e.identity);
        const Programme* p = c.programmes.empty() ? nullptr : &c.programmes.back();
        // T−600 s lies in the earlier programme, which ended at T−240 s.
        if (c.behind >= 600)
            p = &before;
        // Built from the programme's title and channel without the reach, so a title such as "Only
        // −3:20 Back" must not alter the identity.
        sameThing(p ? "start of " + p->title + " on " + p->channelSlug : "start of no programme known",
                  section.fromStart.identity);
        sameThing("back to live", section.backToLive.identity);
    }
    // The tracks are the four different ones of kTracks plus the earlier Seasick. The starts are
    // those of three programmes and the one where none is known.
    EXPECT_EQ(identityOf.size(), 10u) << "five tracks, four starts, the way back";
}

TEST(ListeningSection, AMomentMapsToTheDistanceBehindLiveOnlyInsideTheWindow)
{
    // Milliseconds in, seconds out, with the fraction kept.
    EXPECT_EQ(secondsBehindLiveFor(T - 155'500, T, 300), 155.5);
    EXPECT_EQ(secondsBehindLiveFor(T - 300 * s, T, 300), 300.0) << "the window's first moment";
    // One millisecond before the window's first moment. No value is returned, rather than the
    // nearest one that can be played.
    EXPECT_EQ(secondsBehindLiveFor(T - 300 * s - 1, T, 300), std::nullopt);
    EXPECT_EQ(secondsBehindLiveFor(T + 1, T, 300), std::nullopt) << "not yet broadcast";
    // Rounded to whole seconds before the split into minutes, so 59.6 becomes 1:00 and not 0:60.
    EXPECT_EQ(durationText(59.6), "1:00");
    // A negative distance is shown as zero.
    EXPECT_EQ(durationText(-3), "0:00");
}

} // namespace
} // namespace wavlet
