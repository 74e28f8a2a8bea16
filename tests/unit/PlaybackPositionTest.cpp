// SPDX-License-Identifier: GPL-3.0-or-later
// Where the listener is in a live stream, on a clock the test moves: every rule in milliseconds.

#include "playback/PlaybackPosition.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace wavlet
{
namespace
{

using namespace std::chrono_literals;
using ms = std::chrono::milliseconds;

constexpr std::int64_t kNsPerMs = 1'000'000;
// Not checked / not known.
constexpr ms kSkip = ms::min();
// ns() turns this into an empty optional and fromNs() turns an empty optional back into it, so
// tables can write "no value" as a plain duration. A real position of -1 ms therefore cannot be
// expressed.
constexpr ms kNone{-1};

// One table drives both sides: some steps act as the pipeline, some as the listener, and Wait
// moves the clock. What `a`, `b` and `c` mean depends on the step, so a new value here needs its
// own branch in Runner::apply().
enum class Do
{
    Build,      // a pipeline is built; `a` is 1 when it must return to a kept place
    Drop,       // the pipeline is dropped (a fault)
    Release,    // released after a long pause
    Pipeline,   // the pipeline's own position `a`, window `b` to `c`
    NoWindow,   // the pipeline's own position `a`, no window
    Segment,    // the pipeline reached segment `a`, starting at `b` on its own timeline
    Seek,       // the listener seeks to `a`
    Sent,       // the pipeline took the last Seek answered
    Prerolled,  // a preroll or a seek completed
    Refused,    // the pipeline refused the last Seek answered
    Wait,       // the clock moves `a`
    WindowIs,   // the listener's window is `a` to `b` (kNone: none)
    StallWatch, // the stall watch reads `a` (kNone: nothing)
    ToLiveEdge, // the listener asks for the live edge while a pipeline is on its way back
};

// What PlaybackPosition answered to one step. `to` and `correction` stay at 0 ms unless the answer
// is a seek, and equality compares all three fields, so a row must state the whole answer.
struct Out
{
    enum Kind
    {
        Nothing,
        Seek,     // the pipeline seeks to `to`, its own timeline
        Landed,   // back at the kept place
        FromEdge, // could not return; plays from the live edge
    } kind = Nothing;
    ms to{0};
    ms correction{0};
    bool operator==(const Out&) const = default;
};

// `out` is checked after every step, also where the row leaves it out: the default then demands
// that the step answered nothing. `reads` is checked only when a row sets it.
struct Step
{
    Do what;
    ms a{0}, b{0}, c{0};
    // For Build, Seek, Prerolled and Refused.
    Out out{};
    // The position the listener reads after the step.
    ms reads = kSkip;
};

std::string describe(const Out& o)
{
    // Indexed by Out::Kind, so the order here must follow the enumerators.
    static const char* names[] = {"nothing", "seek", "landed", "from the live edge"};
    return std::string(names[o.kind]) + " " + std::to_string(o.to.count()) + " ms, corrected " +
           std::to_string(o.correction.count()) + " ms";
}

std::optional<std::int64_t> ns(ms value)
{
    return value == kNone ? std::nullopt : std::optional(value.count() * kNsPerMs);
}

// The division drops whatever is below a millisecond, so a table cannot see an error smaller than
// that.
ms fromNs(std::optional<std::int64_t> value)
{
    return value ? ms(*value / kNsPerMs) : kNone;
}

// Plays the pipeline, the listener and the clock around one PlaybackPosition. The fake pipeline's
// own position and window live here and are handed over with each call, because PlaybackPosition
// is asked about them rather than told when they change.
class Runner
{
  public:
    // The clock lambda holds `this` and reads now_ at each call, so a Wait step takes effect at
    // once. A Runner must not be copied or moved, or the clock would still read the old object.
    Runner() : position_([this] { return now_; }) {}

    void run(const std::vector<Step>& steps)
    {
        for (std::size_t i = 0; i < steps.size(); ++i) {
            // Counted from 1. In the cases built by releasedAndRebuilt() the shared start takes
            // steps 1 to 7, so a case's own first row is reported as step 8.
            SCOPED_TRACE("step " + std::to_string(i + 1));
            const Step& s = steps[i];
            const Out got = apply(s);
            EXPECT_EQ(got, s.out) << "got " << describe(got) << ", expected " << describe(s.out);
            // Read after the step was applied, from what the fake pipeline reports now: after a
            // Build or Release own_ is empty, and a position can then come only from a place that
            // PlaybackPosition kept.
            if (s.reads != kSkip) {
                EXPECT_EQ(fromNs(position_.position(own_)).count(), s.reads.count()) << "position";
            }
        }
    }

    // The latest answer to a preroll or a refusal, kept whole because Out leaves out the segment
    // diagnostics.
    PlaybackPosition::Step lastStep;

  private:
    // Shared by Prerolled and Refused, the two events after which PlaybackPosition decides what
    // the pipeline does next.
    Out answer(const PlaybackPosition::Step& step)
    {
        lastStep = step;
        using Action = PlaybackPosition::Step::Action;
        switch (step.action) {
        case Action::None:
            return {};
        case Action::Seek:
            // Two timelines meet here: `target` is kept for the seekSent() call of a later Sent
            // step, while the row checks `to`, the place on the pipeline's own timeline.
            sent_ = step.target;
            // Without a correction the field must be 0 ms, the default in Out, so that seekTo(50s)
            // matches a first return.
            return {Out::Seek, fromNs(step.to), step.correction ? fromNs(step.correction) : 0ms};
        case Action::Landed:
            // Both endings arrive as the same action; the flag tells a return to the kept place
            // from playback that gave up and runs at the live edge.
            return {step.fromLiveEdge ? Out::FromEdge : Out::Landed};
        }
        return {};
    }

    Out apply(const Step& s)
    {
        switch (s.what) {
        case Do::Build:
            // rebuilding() comes before started(), as for a real pipeline. The fake's position and
            // window are cleared in between, since a new pipeline has reported neither. started()
            // answers whether there is a place to return to, which the tables write as `resumes`.
            position_.rebuilding();
            own_.reset();
            window_.reset();
            return position_.started() ? Out{Out::Landed} : Out{};
        case Do::Drop:
            position_.dropped();
            own_.reset();
            window_.reset();
            return {};
        case Do::Release:
            // The position and window must be handed over before they are cleared: the kept place
            // is made from them, and without a window nothing is kept.
            position_.release(own_, window_);
            own_.reset();
            window_.reset();
            return {};
        case Do::Pipeline:
            own_ = ns(s.a);
            // Both ends are dereferenced unchecked, so a row must not pass kNone for `b` or `c`;
            // NoWindow is the step for that.
            window_ = PlaybackPosition::Window{*ns(s.b), *ns(s.c)};
            return {};
        case Do::NoWindow:
            own_ = ns(s.a);
            window_.reset();
            return {};
        case Do::Segment:
            // Here `a` is no duration: ms(100) carries the segment number 100 in the field's type.
            // Only `b` is a time and is converted.
            position_.segmentReached(s.a.count(), *ns(s.b));
            return {};
        case Do::Seek:
            // An answer means the pipeline has to seek now. While the stream is released, or
            // before the return is sent, there is none and the kept place moves instead: a seek to
            // 5 s in a window of 10 to 40 s then reads 10 s.
            if (const auto to = position_.seek(*ns(s.a))) {
                // Remembers the place as the listener asked for it, not the pipeline's: a seek to
                // 100 s may be answered with 70 s, and seekSent() still gets 100 s.
                sent_ = *ns(s.a);
                return {Out::Seek, fromNs(to)};
            }
            return {};
        case Do::Sent:
            // A step of its own, because an answered seek is not yet a seek the pipeline took. The
            // refusal of a first return comes without it.
            position_.seekSent(sent_);
            return {};
        case Do::Prerolled:
            return answer(position_.prerolled(window_));
        case Do::Refused:
            return answer(position_.seekRefused());
        case Do::Wait:
            now_ += s.a;
            return {};
        case Do::WindowIs: {
            const auto window = position_.window(window_);
            if (s.a == kNone) {
                EXPECT_FALSE(window);
            } else if (!window) {
                // Fails the row without reading the missing window, so the remaining steps still
                // run.
                ADD_FAILURE() << "no window";
            } else {
                EXPECT_EQ(fromNs(window->start).count(), s.a.count()) << "window start";
                EXPECT_EQ(fromNs(window->end).count(), s.b.count()) << "window end";
            }
            return {};
        }
        case Do::StallWatch:
            EXPECT_EQ(fromNs(position_.progress(own_)).count(), s.a.count()) << "stall watch";
            return {};
        case Do::ToLiveEdge:
            // True only for a pipeline on its way back; with a playing or a released stream the
            // request changes nothing and the row expects no answer.
            return position_.keepLiveEdge() ? Out{Out::Landed} : Out{};
        }
        return {};
    }

    // Must stay declared before position_, whose clock reads it, so that it is initialised first.
    // It starts far from zero, so a time point left at its default would stand out as a huge jump.
    PlaybackPosition::TimePoint now_{std::chrono::hours(1000)};
    PlaybackPosition position_;
    std::optional<std::int64_t> own_;
    std::optional<PlaybackPosition::Window> window_;
    std::int64_t sent_ = 0;
};

// The same value as `landed`. Two names let a row say whether a Build found a place to return to
// or a preroll ended the return.
constexpr Out resumes{Out::Landed};
constexpr Out landed{Out::Landed};
constexpr Out fromEdge{Out::FromEdge};
constexpr Out seekTo(ms to, ms correction = 0ms)
{
    return {Out::Seek, to, correction};
}

// Played 80 s into a window of 90 s, then paused a minute and released: the kept window is then
// 60 to 150 s and the place 80 s. The rebuilt pipeline's own window ends at 120 s, so the live
// edges tie its timeline 30 s behind the listener's.
std::vector<Step> releasedAndRebuilt(std::vector<Step> more)
{
    // With the live edges at 150 s and 120 s, the place at 80 s is sought at 50 s. Segment 100
    // began at 78 s on the first pipeline. If the new one finds it at 48.1 s, the distance is 29.9
    // s instead of 30 s, and the exact place is 50.1 s.
    std::vector<Step> steps = {{Do::Build},
                               {Do::Pipeline, 80s, 0s, 90s, {}, 80s},
                               {Do::Segment, ms(100), 78s},
                               {Do::Release, {}, {}, {}, {}, 80s},
                               {Do::Wait, 60s},
                               {Do::Build, {}, {}, {}, resumes, 80s},
                               {Do::Pipeline, 0s, 0s, 120s}};
    steps.insert(steps.end(), more.begin(), more.end());
    return steps;
}

// Each case is a short story told in steps. For example, a place at 10 s in a window of 0 to 30 s
// is left behind after a minute, when the window is 60 to 90 s. The place still reads 10 s while
// released, but 60 s once a pipeline is built, and it is sought at 0 s there.
TEST(PlaybackPosition, FollowsEachRule)
{
    const struct
    {
        const char* name;
        // In a row, `{}` in the fifth place means "no answer expected". It has to be written out
        // whenever a position follows, as the fields are filled in order.
        std::vector<Step> steps;
    } cases[] = {
        {"a fresh pipeline reads its own position and window",
         {{Do::Build},
          {Do::WindowIs, kNone},
          {Do::Pipeline, 5s, 0s, 30s, {}, 5s},
          {Do::WindowIs, 0s, 30s},
          {Do::StallWatch, 5s}}},
        {"a seek reads its target until it lands, and the stall watch sees nothing meanwhile",
         {{Do::Build},
          {Do::Pipeline, 5s, 0s, 30s},
          {Do::Seek, 20s, {}, {}, seekTo(20s)},
          {Do::Sent},
          {Do::Pipeline, 0s, 0s, 30s, {}, 20s},
          {Do::StallWatch, kNone},
          {Do::Prerolled, {}, {}, {}, {}},
          {Do::Pipeline, 20s, 0s, 30s, {}, 20s},
          {Do::StallWatch, 20s}}},
        {"a released stream holds its place while its window moves on with the clock",
         {{Do::Build},
          {Do::Pipeline, 25s, 0s, 30s},
          {Do::Release, {}, {}, {}, {}, 25s},
          {Do::Wait, 60s, {}, {}, {}, 25s},
          {Do::WindowIs, 60s, 90s}}},
        {"a seek while released moves the kept place, within the moved window",
         {{Do::Build},
          {Do::Pipeline, 25s, 0s, 30s},
          {Do::Release},
          {Do::Wait, 10s},
          {Do::Seek, 5s, {}, {}, {}, 10s},
          {Do::Seek, 200s, {}, {}, {}, 40s},
          {Do::Seek, 30s, {}, {}, {}, 30s}}},
        {"nothing kept without a window: the rebuilt stream starts at the live edge",
         {{Do::Build}, {Do::NoWindow, 25s}, {Do::Release, {}, {}, {}, {}, kNone}, {Do::Build, {}, {}, {}, {}}}},
        {"a dropped pipeline (a fault) keeps no place",
         {{Do::Build}, {Do::Pipeline, 25s, 0s, 30s}, {Do::Drop, {}, {}, {}, {}, kNone}, {Do::Build, {}, {}, {}, {}}}},
        {"the return is tied by the live edges, held until it lands, then read from the pipeline",
         releasedAndRebuilt({{Do::Prerolled, {}, {}, {}, seekTo(50s), 80s},
                             {Do::Sent},
                             {Do::Pipeline, 0s, 0s, 120s, {}, 80s},
                             {Do::Prerolled, {}, {}, {}, landed},
                             {Do::Pipeline, 50s, 0s, 120s, {}, 80s},
                             {Do::WindowIs, 30s, 150s},
                             {Do::Seek, 100s, {}, {}, seekTo(70s)}})},
        {"a segment both pipelines reached ties them exactly: 100 ms off is sought again",
         releasedAndRebuilt({{Do::Prerolled, {}, {}, {}, seekTo(50s)},
                             {Do::Sent},
                             {Do::Segment, ms(100), 48100ms},
                             {Do::Prerolled, {}, {}, {}, seekTo(50100ms, -100ms), 80s},
                             {Do::Sent},
                             {Do::Prerolled, {}, {}, {}, landed},
                             {Do::Pipeline, 50100ms, 0s, 120s, {}, 80s},
                             {Do::Seek, 100s, {}, {}, seekTo(70100ms)}})},
        {"a tie off by less than one frame is not sought again",
         releasedAndRebuilt({{Do::Prerolled, {}, {}, {}, seekTo(50s)},
                             {Do::Sent},
                             {Do::Segment, ms(100), 48003ms},
                             {Do::Prerolled, {}, {}, {}, landed}})},
        {"a window that left the kept place behind returns to its start",
         {{Do::Build},
          {Do::Pipeline, 10s, 0s, 30s},
          {Do::Release},
          {Do::Wait, 60s, {}, {}, {}, 10s},
          {Do::Build, {}, {}, {}, resumes, 60s},
          {Do::Pipeline, 0s, 0s, 30s},
          {Do::Prerolled, {}, {}, {}, seekTo(0s), 60s}}},
        {"a rebuilt pipeline without a window plays from the live edge",
         releasedAndRebuilt({{Do::NoWindow, 0s}, {Do::Prerolled, {}, {}, {}, fromEdge}})},
        {"a refused return plays from the live edge",
         releasedAndRebuilt({{Do::Prerolled, {}, {}, {}, seekTo(50s)}, {Do::Refused, {}, {}, {}, fromEdge}})},
        {"a refused correction stays where the first return landed",
         releasedAndRebuilt({{Do::Prerolled, {}, {}, {}, seekTo(50s)},
                             {Do::Sent},
                             {Do::Segment, ms(100), 48100ms},
                             {Do::Prerolled, {}, {}, {}, seekTo(50100ms, -100ms)},
                             {Do::Refused, {}, {}, {}, landed}})},
        {"a seek before the return is sent moves the place returned to",
         releasedAndRebuilt({{Do::Seek, 100s, {}, {}, {}, 100s}, {Do::Prerolled, {}, {}, {}, seekTo(70s), 100s}})},
        {"a segment the new pipeline has read ties the first return exactly, with no second seek",
         releasedAndRebuilt({{Do::Segment, ms(100), 48100ms},
                             {Do::Prerolled, {}, {}, {}, seekTo(50100ms), 80s},
                             {Do::Sent},
                             {Do::Prerolled, {}, {}, {}, landed}})},
        {"asked for the live edge on its way back, it stays where the new pipeline started",
         releasedAndRebuilt({{Do::ToLiveEdge, {}, {}, {}, landed, 150s},
                             {Do::Wait, 3s},
                             {Do::Pipeline, 121s, 0s, 123s},
                             {Do::Prerolled, {}, {}, {}, landed, 151s}})},
        {"the live edge is kept only for a pipeline on its way back",
         {{Do::Build},
          {Do::Pipeline, 25s, 0s, 30s},
          {Do::ToLiveEdge, {}, {}, {}, {}, 25s},
          {Do::Release},
          {Do::ToLiveEdge, {}, {}, {}, {}, 25s}}},
        {"a pipeline dropped on its way back returns again when rebuilt",
         releasedAndRebuilt({{Do::Drop, {}, {}, {}, {}, 80s},
                             {Do::Wait, 1s},
                             {Do::Build, {}, {}, {}, resumes, 80s},
                             {Do::Pipeline, 0s, 0s, 121s},
                             {Do::Prerolled, {}, {}, {}, seekTo(50s)}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new Runner for each case, so neither the clock nor a kept place carries over to the
        // next.
        Runner().run(c.steps);
    }
}

// The diagnostics of a landing name the same segment on both timelines once they are tied.
TEST(PlaybackPosition, ALandingNamesTheSegmentOnBothTimelines)
{
    // Kept in a variable, unlike in the table test, because lastStep is read after the run.
    Runner runner;
    runner.run(releasedAndRebuilt({{Do::Prerolled, {}, {}, {}, seekTo(50s)},
                                   {Do::Sent},
                                   {Do::Segment, ms(100), 48100ms},
                                   {Do::Prerolled, {}, {}, {}, seekTo(50100ms, -100ms)},
                                   {Do::Sent},
                                   {Do::Prerolled, {}, {}, {}, landed}}));
    using Place = PlaybackPosition::Step::SegmentPlace;
    // Both places lie 2 s into segment 100: 80 s less 78 s before the pause, and 50.1 s less 48.1
    // s after it. Equal offsets show that the corrected seek hit the same audio.
    EXPECT_EQ(runner.lastStep.resumedIn, std::optional(Place{100, 2000 * kNsPerMs}));
    EXPECT_EQ(runner.lastStep.pausedIn, std::optional(Place{100, 2000 * kNsPerMs}));
}

// The reading grows by the clock from the last report, by 1 s at most: 10 s reported and 3 s
// waited reads 11 s. A seek numbered 5 makes a report numbered 4 stale, while one numbered 5
// counts again, so the comparison must let equal numbers through.
TEST(ReportedPosition, RunsOnBetweenReportsOnlyWhilePlaying)
{
    enum class Ev
    {
        Play,
        Pause,
        Report, // seq `a`, time `b`, rate `c` (1 or 0)
        Seek,   // seq `a`, to `b`
        Wait,   // `b`
    };
    const struct
    {
        const char* name;
        // The fields are event, sequence number, time, rate and expected reading. Unused ones are
        // still written, as 0.
        std::vector<std::tuple<Ev, std::uint64_t, ms, int, ms>> steps; // last: reads (kNone: invalid)
    } cases[] = {
        {"nothing reported reads nothing, a seek included", {{Ev::Play, 0, 0s, 0, kNone}, {Ev::Seek, 1, 5s, 0, kNone}}},
        {"runs on by the clock between reports while playing",
         {{Ev::Play, 0, 0s, 0, kNone}, {Ev::Report, 1, 10s, 1, 10s}, {Ev::Wait, 0, 400ms, 0, 10400ms}}},
        {"at most 1 s past the last report",
         {{Ev::Play, 0, 0s, 0, kNone}, {Ev::Report, 1, 10s, 1, 10s}, {Ev::Wait, 0, 3s, 0, 11s}}},
        {"a pause holds where it stood",
         {{Ev::Play, 0, 0s, 0, kNone},
          {Ev::Report, 1, 10s, 1, 10s},
          {Ev::Wait, 0, 600ms, 0, 10600ms},
          {Ev::Pause, 0, 0s, 0, 10600ms},
          {Ev::Wait, 0, 5s, 0, 10600ms}}},
        {"a host that reports no rate does not run on",
         {{Ev::Play, 0, 0s, 0, kNone}, {Ev::Report, 1, 10s, 0, 10s}, {Ev::Wait, 0, 500ms, 0, 10s}}},
        {"a report taken before the last seek is ignored",
         {{Ev::Play, 0, 0s, 0, kNone},
          {Ev::Report, 1, 10s, 1, 10s},
          {Ev::Seek, 5, 3s, 0, 3s},
          {Ev::Report, 4, 10500ms, 1, 3s},
          {Ev::Report, 5, 3100ms, 1, 3100ms}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReportedPosition::TimePoint now{std::chrono::hours(1000)};
        // Captures `now` by reference, so the Wait steps move the clock it reads; `now` must be
        // declared first and outlive it.
        ReportedPosition position([&] { return now; });
        for (const auto& [ev, seq, time, rate, reads] : c.steps) {
            switch (ev) {
            case Ev::Play:
                position.play();
                break;
            case Ev::Pause:
                position.pause();
                break;
            case Ev::Report:
                position.report(seq, MediaTime::make(time.count(), 1000), float(rate));
                break;
            case Ev::Seek:
                position.seekSent(seq, MediaTime::make(time.count(), 1000));
                break;
            case Ev::Wait:
                now += time;
                break;
            }
            // Read after every event, not just at the end, so a wrong jump is caught at the step
            // that caused it.
            const MediaTime current = position.current();
            if (reads == kNone) {
                EXPECT_FALSE(current.isValid());
            } else {
                EXPECT_EQ(compare(current, MediaTime::make(reads.count(), 1000)), 0) << current.seconds();
            }
        }
    }
}

TEST(SeekTarget, TheLastRangeBoundsTheTarget)
{
    const auto s = [](double seconds) { return MediaTime::makeWithSeconds(seconds, 600); };
    // The second value is a duration, not an end: the window runs from 100 s to 160 s.
    const MediaTimeRange window{s(100), s(60)};
    const struct
    {
        const char* name;
        std::vector<MediaTimeRange> ranges;
        MediaTime target;
        // Empty when there must be no seek at all, which differs from a seek held at an edge of
        // the window.
        std::optional<MediaTime> lands;
    } cases[] = {
        {"within", {window}, s(130), s(130)},
        {"before the start", {window}, s(10), s(100)},
        {"past the live edge", {window}, s(500), s(160)},
        {"an invalid target: the live edge", {window}, MediaTime::invalid(), s(160)},
        {"no range: no seek", {}, s(130), std::nullopt},
        {"only the last of several ranges counts", {{s(0), s(300)}, window}, s(200), s(160)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = seekTarget(c.target, c.ranges);
        // Stops here when one side is empty, so the comparison below never dereferences an empty
        // expectation.
        ASSERT_EQ(got.has_value(), c.lands.has_value());
        if (got) {
            EXPECT_EQ(compare(*got, *c.lands), 0) << got->seconds();
        }
    }
}

// The window ends at 160 s, so 130 s is 30 s behind. A position of 170 s gives 0 and not -10, and
// an infinite end gives no answer instead of an infinite delay.
TEST(SecondsBehindLive, CountsFromTheEndOfTheLastRange)
{
    const auto s = [](double seconds) { return MediaTime::makeWithSeconds(seconds, 600); };
    const std::vector<MediaTimeRange> window{{s(100), s(60)}};
    const struct
    {
        const char* name;
        MediaTime position;
        std::vector<MediaTimeRange> ranges;
        std::optional<double> behind;
    } cases[] = {
        {"at the live edge", s(160), window, 0.0},
        {"half a minute back", s(130), window, 30.0},
        {"past the edge counts as at it", s(170), window, 0.0},
        {"no position", MediaTime::invalid(), window, std::nullopt},
        {"no window", s(130), {}, std::nullopt},
        {"an edge that is no number", s(130), {{s(100), MediaTime::positiveInfinity()}}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Compares doubles exactly, which works because the cases use whole seconds; it also tells
        // "0 s behind" from "not known".
        EXPECT_EQ(secondsBehindLive(c.position, c.ranges), c.behind);
    }
}

} // namespace
} // namespace wavlet
