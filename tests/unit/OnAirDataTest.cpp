// SPDX-License-Identifier: GPL-3.0-or-later
#include "onair/OnAirData.h"
#include "onair/RequestSchedule.h"

#include <gtest/gtest.h>

namespace wavlet
{
namespace
{

// A whole second on purpose: any milliseconds in an expected value come from the case itself, as
// in T + 250 for a time ending in .250.
constexpr UnixMillis T = 1'700'000'000'000; // 2023-11-14T22:13:20Z
// One second in milliseconds, so 90 * s reads as ninety seconds next to a UnixMillis.
constexpr UnixMillis s = 1000;

// Sets just the fields that choosing by time needs. Classical, description and roles keep their
// defaults, and the artist tests fill them in afterwards. A duration of nullopt stands for a track
// listed without one.
Track track(std::string title, UnixMillis at, std::optional<std::int64_t> duration)
{
    Track t;
    t.title = std::move(title);
    t.playedAt = at;
    t.durationMs = duration;
    return t;
}

// An offset is taken off to reach UTC: 23:13:20+01:00 and 20:13:20-02:00 are both 22:13:20Z, which
// is T. Digits finer than a millisecond do not count, so .2501234 gives 250. A text without an
// offset names no single moment and yields nullopt, as do impossible dates and text left over
// after a valid time.
TEST(OnAirTime, ReadsTheServiceTimesAndRefusesTimesWithoutAMoment)
{
    const struct
    {
        const char* name;
        const char* text;
        std::optional<UnixMillis> expected;
    } cases[] = {
        {"utc", "2023-11-14T22:13:20Z", T},
        {"offset", "2023-11-14T23:13:20+01:00", T},
        {"negative offset", "2023-11-14T20:13:20-02:00", T},
        {"fraction", "2023-11-14T22:13:20.250Z", T + 250},
        {"seven fraction digits", "2023-11-14T23:13:20.2501234+01:00", T + 250},
        {"offset without colon", "2023-11-14T23:13:20+0100", T},
        {"leap day", "2024-02-29T00:00:00Z", 1'709'164'800'000},
        {"no offset", "2023-11-14T22:13:20", std::nullopt},
        {"not a leap year", "2023-02-29T00:00:00Z", std::nullopt},
        {"month 13", "2023-13-01T00:00:00Z", std::nullopt},
        {"trailing text", "2023-11-14T22:13:20Zjunk", std::nullopt},
        {"date only", "2023-11-14", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parseIsoTime(c.text), c.expected);
    }
}

// Newest first as the service lists them: a track without a duration in the middle and at the
// top, a gap between A and B, and C starting before B has ended.
const std::vector<Track> kTracks = {
    track("E", T + 1100 * s, std::nullopt), track("D", T + 1000 * s, 90 * s), track("X", T + 600 * s, std::nullopt),
    track("C", T + 390 * s, 120 * s),       track("B", T + 200 * s, 200 * s), track("A", T, 180 * s),
};

// In seconds after T, A runs 0 to 180, B 200 to 400, C 390 to 510 and D 1000 to 1090. X has no
// duration, so it fills the time from 600 until D starts. E has no track after it, so only
// kLongestUnlistedDurationMs ends it, and at exactly that distance from its start it is already
// over.
TEST(OnAirTrackChoice, PicksTheTrackHeardAtTheMoment)
{
    const struct
    {
        const char* name;
        UnixMillis moment;
        const char* expected; // nullptr: none
    } cases[] = {
        {"before the first track", T - 1, nullptr},
        {"at its start", T, "A"},
        {"just before its end", T + 180 * s - 1, "A"},
        {"in the gap", T + 190 * s, nullptr},
        {"overlap: the later start wins", T + 395 * s, "C"},
        {"after the overlap", T + 450 * s, "C"},
        {"gap after C", T + 530 * s, nullptr},
        {"no duration: until the next track", T + 999 * s, "X"},
        {"next track takes over", T + 1000 * s, "D"},
        {"gap after D", T + 1095 * s, nullptr},
        {"newest without duration", T + 1500 * s, "E"},
        {"newest without duration, past the longest it may last", T + 1100 * s + kLongestUnlistedDurationMs, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Track* found = trackAt(kTracks, c.moment);
        // A missing track shows as "(none)" in the failure message instead of being dereferenced.
        // In the other branch found->title is safe to read, because the message is built only when
        // the expectation fails, and then found is not null.
        if (c.expected)
            EXPECT_EQ(found ? found->title : "(none)", c.expected);
        else
            EXPECT_EQ(found, nullptr) << found->title;
    }
    // In the gap after A the next change is a start: B's, ten seconds on.
    EXPECT_EQ(nextTrackChange(kTracks, T + 190 * s), T + 200 * s);
    // Both ends lie ahead here, B's at 400 and C's at 510, and the earlier one counts.
    EXPECT_EQ(nextTrackChange(kTracks, T + 395 * s), T + 400 * s); // B's end, though C stays
    // Every listed start and every end given by a duration is past by now, so there is no change
    // left to wait for.
    EXPECT_EQ(nextTrackChange(kTracks, T + 5000 * s), std::nullopt);
}

// The distance comes in seconds as a double and the moment in milliseconds, so 0.25 has to become
// 250 and not be cut to zero. A distance that is missing or makes no sense counts as none, which
// gives the present moment.
TEST(OnAirTrackChoice, ListeningMomentIsNowLessTheDistanceToTheLiveEdge)
{
    EXPECT_EQ(listeningMoment(T, 60.0), T - 60 * s);
    EXPECT_EQ(listeningMoment(T, 0.25), T - 250);
    EXPECT_EQ(listeningMoment(T, std::nullopt), T);
    // Taken literally, a negative distance would put the listener five seconds into the future.
    EXPECT_EQ(listeningMoment(T, -5.0), T);
    // NaN needs its own case: it compares false with every number, so a plain test for below zero
    // lets it through, and converting it to an integer is undefined.
    EXPECT_EQ(listeningMoment(T, std::numeric_limits<double>::quiet_NaN()), T);
}

// The order of sources depends on the classical flag. Classical tracks try the composers, then the
// Hovedkunstner roles, then the first credit in the description, then the whole description. Other
// tracks take the description first and the Hovedkunstner roles only when it is empty; a composer
// role does not replace their description.
TEST(OnAirText, ArtistLineFromRolesThenCredits)
{
    // Tracks as DR lists them: classical ones credit everyone in the description, and not every
    // one has a composer among its roles.
    const struct
    {
        const char* name;
        bool classical;
        // Read as a credits list only when it has that shape: "Strygekvartet fra Aarhus: live" has
        // a colon but is kept whole. Full stops inside a name do not end a credit, so "J. S.
        // Bach." loses just its last one.
        const char* description;
        // Pairs of role and name. Names are cleaned before use: the line break in Rued\nLanggaard
        // becomes a space, and a name of nothing but white space counts as absent, which lets the
        // next source take over.
        std::vector<TrackRole> roles;
        const char* artist;
    } cases[] = {
        {"classical: the composers, each once",
         true,
         "KOMPONIST: Carl Nielsen. ORKESTER: DR SymfoniOrkestret. DIRIGENT: Fabio Luisi",
         {{"Komponist", "Carl Nielsen"},
          {"Dirigent", "Fabio Luisi"},
          {"Orkester", "DR SymfoniOrkestret"},
          {"Komponist", "Carl Nielsen"},
          {"Komponist", "Rued\nLanggaard"}},
         "Carl Nielsen, Rued Langgaard"},
        {"classical, a composer who also plays",
         true,
         "KOMPONIST: Anna Berg. SOLIST: Anna Berg. ORKESTER: Byens Orkester",
         {{"Komponist", "Anna Berg"}, {"Solist/featuring", "Anna Berg"}, {"Orkester", "Byens Orkester"}},
         "Anna Berg"},
        {"classical without a composer role: the main artists",
         true,
         "KOMPONIST: Georg Holm. KOR: Kvintetten, Ida Lund og Ole Dam",
         {{"Hovedkunstner", "Kvintetten"}, {"Hovedkunstner", "Per Vang"}},
         "Kvintetten, Per Vang"},
        {"classical without composer or main artist: the first credit",
         true,
         "KOMPONIST: Georg Holm. DIRIGENT: Eva Sand. KOR: Kvintetten og Ole Dam",
         {{"Dirigent", "Eva Sand"}},
         "Georg Holm"},
        {"a first credit of several names",
         true,
         "KOR: Vokalgruppen og Ole Dam. SOLIST/FEATURING: Ida Lund",
         {},
         "Vokalgruppen og Ole Dam"},
        {"a credits list of one credit, full stop at its end", true, "KOMPONIST: J. S. Bach.", {}, "J. S. Bach"},
        {"classical, no roles and no credits list: the description",
         true,
         "Strygekvartet fra Aarhus: live",
         {},
         "Strygekvartet fra Aarhus: live"},
        {"classical with an empty composer name: the main artists",
         true,
         "",
         {{"Komponist", " \t "}, {"Hovedkunstner", "Ensemble Nord"}},
         "Ensemble Nord"},
        {"pop: the description, as listed",
         false,
         "Dave feat. Tems",
         {{"Hovedkunstner", "Dave"}, {"Solist/featuring", "Tems"}},
         "Dave feat. Tems"},
        {"pop: control characters become spaces",
         false,
         "Artist\tand\x01 Band",
         {{"Komponist", "Someone"}},
         "Artist and Band"},
        {"pop without a description: the main artists", false, "", {{"Hovedkunstner", "Friða Saiya"}}, "Friða Saiya"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Track t = track("Title", T, 60 * s);
        t.classical = c.classical;
        t.description = c.description;
        t.roles = c.roles;
        EXPECT_EQ(artistLine(t), c.artist);
    }

    // The limit also holds for a name taken out of the credits. The 300 letters are cut to 159,
    // and the ellipsis makes 160; it counts as one character although it is three bytes in UTF-8.
    Track longCredits = track("Title", T, 60 * s);
    longCredits.classical = true;
    longCredits.description = "KOMPONIST: " + std::string(300, 'x') + ". KOR: Someone";
    EXPECT_EQ(artistLine(longCredits), std::string(159, 'x') + "\u2026") << "at most 160 characters";
}

// Runs of breaks and control characters shrink to one space and the ends are trimmed, while escape
// sequences and invalid bytes vanish without leaving a space. A string sequence that is never
// ended takes the rest of the text with it. In "\x1b(BB" the first B belongs to the sequence and
// the second is text.
TEST(OnAirText, NetworkTextBecomesOneLineOfPlainText)
{
    const struct
    {
        const char* name;
        // Some rows split the literal after a hex escape, because a B directly after \x07 would be
        // read as another hex digit.
        std::string text;
        std::size_t max;
        std::string expected;
    } cases[] = {
        {"unchanged", "Blå Mandag — Æ Ø Å", 160, "Blå Mandag — Æ Ø Å"},
        {"controls and breaks", "  one\r\ntwo\x1b[31m\u2028three\x7f ", 160, "one two three"},
        // Escape sequences go whole: a colour, a title, a bare one, the C1 forms.
        {"a colour", "\x1b[1;31mRed\x1b[0m Song", 160, "Red Song"},
        {"a terminal title",
         "A\x1b]0;owned\x07"
         "B\x1b]2;x\x1b\\C",
         160, "ABC"},
        {"a title never ended", "A\x1b]0;the rest", 160, "A"},
        {"a charset change", "A\x1b(BB", 160, "AB"},
        {"C1 control sequence and string", "A\u009b2JB\u009dtitle\u009cC", 160, "ABC"},
        // Cuts fall between characters as a reader sees them.
        {"an accent stays on its letter", "abcde\u0301f", 6, "abcd\u2026"},
        {"a joined emoji is cut whole", "ab\U0001F468\u200D\U0001F469\u200D\U0001F467cd", 6, "ab\u2026"},
        {"a skin tone stays on its emoji", "ab\U0001F44D\U0001F3FDcd", 4, "ab\u2026"},
        {"a flag is cut whole", "a\U0001F1E9\U0001F1F0\U0001F1F8\U0001F1EAb", 3, "a\u2026"},
        {"C1 control", "a\u0085b", 160, "a b"},
        {"invalid UTF-8 dropped", "ok\xff\xc3(", 160, "ok("},
        {"cut with a mark", "abcdefghij", 5, "abcd\u2026"},
        {"cut inside multibyte text", "æøåæøå", 4, "æøå\u2026"},
        {"fits exactly", "abcde", 5, "abcde"},
        {"markup stays text", "<b>&amp;</b>", 160, "<b>&amp;</b>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(plainText(c.text, c.max), c.expected);
    }
}

// The id is the path segment just before the file name.
TEST(OnAirChannels, MatchedByTheIdInTheirStreamAddress)
{
    EXPECT_EQ(channelIdInStreamAddress("https://h.example/hls/live/2118698/p4kobenhavn/masterab.m3u8"), "p4kobenhavn");
    // The query has to be dropped before the path is split, or its slashes would make "a" the id.
    EXPECT_EQ(channelIdInStreamAddress("https://h.example/p6/masterab.m3u8?x=/a/b"), "p6");
    // With no folder in the path, the segment before the file name would be the host, which must
    // not pass for an id.
    EXPECT_EQ(channelIdInStreamAddress("https://h.example/masterab.m3u8"), "");
    EXPECT_EQ(channelIdInStreamAddress("not an address"), "");

    const std::vector<OnAirChannel> channels = {
        {"urn:dr:radio:channel:1", "p4kbh", "P4 København", {"https://h/hls/live/1/p4kobenhavn/masterab.m3u8"}, ""},
        {"urn:dr:radio:channel:2", "p6beat", "P6 Beat", {"https://h/hls/live/1/p6/masterab.m3u8"}, ""},
    };
    const OnAirChannel* p6 = channelWithStreamId(channels, "p6");
    // ASSERT rather than EXPECT, since the next check dereferences the pointer.
    ASSERT_NE(p6, nullptr);
    EXPECT_EQ(p6->slug, "p6beat");
    EXPECT_EQ(channelWithStreamId(channels, "p4kbh"), nullptr); // the slug is not the id
    // An empty id is what an address without one yields, so it must find no channel.
    EXPECT_EQ(channelWithStreamId(channels, ""), nullptr);
}

// Each request is reported with started, then with its outcome, and dueAt gives the time of the
// next one. It is nullopt when no next request is planned.
TEST(OnAirSchedule, AsksAgainOnTimeAndNeverInALoopAfterFailures)
{
    using Kind = RequestSchedule::Kind;
    RequestSchedule schedule;
    const std::string p3 = "p3";
    // A kind that was never asked for is due straight away.
    EXPECT_TRUE(schedule.due(Kind::Tracks, p3, T));

    schedule.started(Kind::Tracks, p3);
    EXPECT_FALSE(schedule.due(Kind::Tracks, p3, T)) << "one request of a kind at a time";
    schedule.succeeded(Kind::Tracks, p3, T);
    EXPECT_EQ(schedule.dueAt(Kind::Tracks, p3), T + 30 * s);

    schedule.started(Kind::Tracks, p3);
    schedule.failed(Kind::Tracks, p3, T + 30 * s);
    // Ten minutes counted from the failure at T + 30 s, not from the last answer.
    EXPECT_EQ(schedule.dueAt(Kind::Tracks, p3), T + 630 * s);
    schedule.channelChosen(p3);
    EXPECT_EQ(schedule.dueAt(Kind::Tracks, p3), T + 630 * s) << "choosing the channel again does not end the wait";

    schedule.started(Kind::Programme, p3);
    schedule.succeeded(Kind::Programme, p3, T, T + 3600 * s);
    EXPECT_EQ(schedule.dueAt(Kind::Programme, p3), T + 3600 * s) << "the programme is asked for when it ends";
    schedule.started(Kind::Programme, p3);
    // The end passed in is already reached. Using it as the next due time would make the request
    // due again at once, over and over, so it waits a minute instead: 3600 + 60 = 3660.
    schedule.succeeded(Kind::Programme, p3, T + 3600 * s, T + 3600 * s); // still listed after its end
    EXPECT_EQ(schedule.dueAt(Kind::Programme, p3), T + 3660 * s);
    schedule.channelChosen(p3);
    // Zero lies before any current time, so the request is due whenever it is checked. This
    // replaces the wait after an answer, unlike the wait after a failure above.
    EXPECT_EQ(schedule.dueAt(Kind::Programme, p3), 0) << "a channel chosen again has its programme asked for at once";

    schedule.started(Kind::Channels, {});
    schedule.succeeded(Kind::Channels, {}, T);
    // The channel list belongs to no channel, hence the empty id, and once it has been answered it
    // is not asked for again.
    EXPECT_EQ(schedule.dueAt(Kind::Channels, {}), std::nullopt);
}

// A failure, a refusal or a request under way holds back that kind for that channel and nothing
// else: DR failing P2's tracks for a few seconds must not leave P8 without its own.
TEST(OnAirSchedule, EachKindAndChannelHasAScheduleOfItsOwn)
{
    using Kind = RequestSchedule::Kind;
    const std::string p2 = "p2", p8 = "p8";
    const struct
    {
        const char* name;
        Kind kind;
        // A plain function pointer is enough because the lambdas capture nothing; T is a namespace
        // constant. Each one reports the outcome of a request the loop has already started, and
        // the unanswered case does nothing.
        void (*happen)(RequestSchedule&, Kind, const std::string&);
        UnixMillis heldUntil; // when that kind for P2 is due again; -1: not while it runs
    } cases[] = {
        {"tracks failed", Kind::Tracks, [](RequestSchedule& r, Kind k, const std::string& c) { r.failed(k, c, T); },
         T + 600 * s},
        {"tracks refused", Kind::Tracks, [](RequestSchedule& r, Kind k, const std::string& c) { r.refused(k, c, T); },
         T + 30 * s},
        {"tracks asked and not answered yet", Kind::Tracks, [](RequestSchedule&, Kind, const std::string&) {}, -1},
        {"programme failed", Kind::Programme,
         [](RequestSchedule& r, Kind k, const std::string& c) { r.failed(k, c, T); }, T + 600 * s},
        {"programme refused", Kind::Programme,
         [](RequestSchedule& r, Kind k, const std::string& c) { r.refused(k, c, T); }, T + 30 * s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RequestSchedule schedule;
        schedule.started(Kind::Channels, {});
        schedule.succeeded(Kind::Channels, {}, T);
        schedule.started(c.kind, p2);
        c.happen(schedule, c.kind, p2);
        schedule.channelChosen(p8);
        const Kind other = c.kind == Kind::Tracks ? Kind::Programme : Kind::Tracks;
        EXPECT_TRUE(schedule.due(c.kind, p8, T)) << "another channel's own request";
        EXPECT_TRUE(schedule.due(other, p8, T));
        EXPECT_TRUE(schedule.due(other, p2, T)) << "the other kind for the same channel";
        schedule.started(c.kind, p8);
        // Gives P8 a wait of its own, so that the last check can show that choosing it again ends
        // that wait.
        schedule.succeeded(c.kind, p8, T, T + 3600 * s);
        schedule.channelChosen(p2);
        if (c.heldUntil < 0) {
            // The request for P2 is still running, and choosing the channel must not start a
            // second one beside it.
            EXPECT_EQ(schedule.dueAt(c.kind, p2), std::nullopt);
        } else {
            EXPECT_EQ(schedule.dueAt(c.kind, p2), c.heldUntil) << "the failed one waits, chosen again or not";
            schedule.started(c.kind, p2);
            // The retry is answered at the very moment it became due, which settles P2 before P8
            // is chosen again.
            schedule.succeeded(c.kind, p2, c.heldUntil, c.heldUntil + 3600 * s);
        }
        schedule.channelChosen(p8);
        // One millisecond after P8's answer its ordinary wait has hardly begun, so only the new
        // choice can make it due.
        EXPECT_TRUE(schedule.due(c.kind, p8, T + 1)) << "chosen again: asked at once";
    }
}

// The wait doubles from 30 seconds with each refusal in a row and stops growing at 600: the sixth
// would be 960.
TEST(OnAirSchedule, RefusalsAreAskedAgainSoonThenLessOften)
{
    using Kind = RequestSchedule::Kind;
    RequestSchedule schedule;
    const std::string p3 = "p3";
    UnixMillis now = T;
    std::vector<UnixMillis> waits;
    for (int i = 0; i < 7; ++i) {
        schedule.started(Kind::Tracks, p3);
        schedule.refused(Kind::Tracks, p3, now);
        waits.push_back(*schedule.dueAt(Kind::Tracks, p3) - now);
        // Moves the clock to the due time, so each retry comes exactly when allowed and waits
        // holds the separate steps, not their sum.
        now = *schedule.dueAt(Kind::Tracks, p3);
    }
    EXPECT_EQ(waits, (std::vector<UnixMillis>{30 * s, 60 * s, 120 * s, 240 * s, 480 * s, 600 * s, 600 * s}));

    schedule.started(Kind::Tracks, p3);
    schedule.succeeded(Kind::Tracks, p3, now);
    schedule.started(Kind::Tracks, p3);
    schedule.refused(Kind::Tracks, p3, now + 30 * s);
    // The refusal comes at now + 30 s and waits 30 s again. Without the reset it would still wait
    // 600 s, until now + 630 s.
    EXPECT_EQ(schedule.dueAt(Kind::Tracks, p3), now + 60 * s) << "an answer starts the back-off over";
    schedule.started(Kind::Tracks, p3);
    schedule.failed(Kind::Tracks, p3, now + 60 * s);
    // A failure does not join the doubling: straight after a 30 second refusal it waits the full
    // 600, so 60 + 600 = 660.
    EXPECT_EQ(schedule.dueAt(Kind::Tracks, p3), now + 660 * s) << "other failures wait 10 minutes";
}

} // namespace
} // namespace wavlet
