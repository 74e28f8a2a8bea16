// SPDX-License-Identifier: GPL-3.0-or-later
// The rules that keep a stream on air, on a clock the test moves: every rule in milliseconds.

#include "playback/StreamRecovery.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace wavlet
{
namespace
{

using namespace std::chrono_literals;
using Action = RecoveryDecision::Action;
using ms = std::chrono::milliseconds;

enum class Event
{
    Play,
    Pause,
    Started,
    Seeked,
    Transient,
    Permanent,
    Gone, // the origin answers a client error (404, 403)
    EndOfStream,
    DownloadError,
    TimerDue,
    // Position polls every 500 ms for `span`: moving, or standing still. Every poll but the last
    // must answer nothing; the last answers `expect`.
    Moving,
    Standing,
    // Only the clock moves.
    Wait,
};

struct Step
{
    Event event;
    ms span{0};
    RecoveryDecision expect{};
};

constexpr RecoveryDecision nothing{};
constexpr RecoveryDecision now{Action::RebuildNow};
constexpr RecoveryDecision giveUp{Action::GiveUpUntilPlay};
constexpr RecoveryDecision release{Action::Release};
constexpr RecoveryDecision after(ms delay)
{
    return {Action::RebuildAfter, delay};
}
constexpr RecoveryDecision releaseAfter(ms delay)
{
    return {Action::ReleaseAfter, delay};
}
constexpr RecoveryDecision cannotPlayFor(ms delay)
{
    return {Action::CannotPlayRetryAfter, delay};
}

std::string describe(const RecoveryDecision& d)
{
    static const char* names[] = {"none",          "rebuild now", "rebuild after",           "give up until play",
                                  "release after", "release",     "cannot play, retry after"};
    return std::string(names[int(d.action)]) + " " + std::to_string(d.delay.count()) + " ms";
}

class Runner
{
  public:
    Runner() : recovery_([this] { return now_; }) {}

    void run(const std::vector<Step>& steps)
    {
        for (std::size_t i = 0; i < steps.size(); ++i) {
            SCOPED_TRACE("step " + std::to_string(i + 1));
            const Step& s = steps[i];
            const RecoveryDecision got = apply(s);
            EXPECT_EQ(got, s.expect) << "got " << describe(got) << ", expected " << describe(s.expect);
        }
    }

  private:
    RecoveryDecision apply(const Step& s)
    {
        switch (s.event) {
        case Event::Play:
            return recovery_.play();
        case Event::Pause:
            return recovery_.pause();
        case Event::Started:
            return recovery_.streamStarted();
        case Event::Seeked:
            recovery_.seeked();
            return {};
        case Event::Transient:
            return recovery_.transientFault();
        case Event::Permanent:
            return recovery_.permanentFault();
        case Event::Gone:
            return recovery_.goneFault();
        case Event::EndOfStream:
            return recovery_.endOfStream();
        case Event::DownloadError:
            return recovery_.downloadError();
        case Event::TimerDue:
            return recovery_.timerDue();
        case Event::Wait:
            now_ += s.span;
            return {};
        case Event::Moving:
        case Event::Standing:
            break;
        }
        RecoveryDecision last;
        for (ms passed{0}; passed < s.span; passed += 500ms) {
            EXPECT_EQ(last, nothing) << "answered " << describe(last) << " before " << passed.count() << " ms";
            now_ += 500ms;
            if (s.event == Event::Moving)
                position_ += 500'000'000;
            last = recovery_.position(position_);
        }
        return last;
    }

    StreamRecovery::TimePoint now_{std::chrono::hours(1000)};
    std::int64_t position_ = 0;
    StreamRecovery recovery_;
};

// Played from the start: the user asked for play before the stream was built.
const std::vector<Step> kOnAir = {{Event::Play, 0ms, now}, {Event::Started}};

std::vector<Step> onAir(std::vector<Step> more)
{
    std::vector<Step> steps = kOnAir;
    steps.insert(steps.end(), more.begin(), more.end());
    return steps;
}

TEST(StreamRecovery, FollowsEachRule)
{
    const struct
    {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"a transient fault rebuilds after 0.5 s", onAir({{Event::Transient, 0ms, after(500ms)}})},
        {"the end of a live stream is a transient fault", onAir({{Event::EndOfStream, 0ms, after(500ms)}})},
        {"the waits double up to 2 s and stay there", onAir({{Event::Transient, 0ms, after(500ms)},
                                                             {Event::Started},
                                                             {Event::Transient, 0ms, after(1000ms)},
                                                             {Event::Started},
                                                             {Event::Transient, 0ms, after(2000ms)},
                                                             {Event::Started},
                                                             {Event::Transient, 0ms, after(2000ms)}})},
        {"a permanent fault is not retried until play",
         onAir({{Event::Permanent, 0ms, giveUp}, {Event::Wait, 60s}, {Event::Play, 0ms, now}})},
        {"faults of a stream already dropped are ignored", onAir({{Event::Transient, 0ms, after(500ms)},
                                                                  {Event::Transient, 0ms, nothing},
                                                                  {Event::Permanent, 0ms, nothing},
                                                                  {Event::DownloadError, 0ms, nothing}})},
        {"30 s of steady play resets the back-off", onAir({{Event::Transient, 0ms, after(500ms)},
                                                           {Event::Started},
                                                           {Event::Transient, 0ms, after(1000ms)},
                                                           {Event::Started},
                                                           {Event::Moving, 31s},
                                                           {Event::Transient, 0ms, after(500ms)}})},
        {"29 s of steady play keeps it", onAir({{Event::Transient, 0ms, after(500ms)},
                                                {Event::Started},
                                                {Event::Moving, 29500ms},
                                                {Event::Transient, 0ms, after(1000ms)}})},
        {"a position standing 2 s starts the 30 s again", onAir({{Event::Transient, 0ms, after(500ms)},
                                                                 {Event::Started},
                                                                 {Event::Moving, 20s},
                                                                 {Event::Standing, 2500ms},
                                                                 {Event::Moving, 20s},
                                                                 {Event::Transient, 0ms, after(1000ms)}})},
        {"6 s without progress once it moved is a stall",
         onAir({{Event::Moving, 5s}, {Event::Standing, 5500ms}, {Event::Standing, 500ms, after(500ms)}})},
        {"before any progress the stream gets 20 s",
         onAir({{Event::Standing, 19500ms}, {Event::Standing, 500ms, after(500ms)}})},
        {"a seek starts the stall clock again",
         onAir({{Event::Moving, 5s}, {Event::Standing, 5s}, {Event::Seeked}, {Event::Standing, 5500ms}})},
        {"play starts the stall clock again", onAir({{Event::Moving, 5s},
                                                     {Event::Standing, 5s},
                                                     {Event::Pause, 0ms, releaseAfter(10s)},
                                                     {Event::Play, 0ms, nothing},
                                                     {Event::Standing, 5500ms}})},
        {"a paused stream is not watched for stalls",
         onAir({{Event::Moving, 5s}, {Event::Pause, 0ms, releaseAfter(10s)}, {Event::Standing, 60s}})},
        {"3 failed downloads within 3 s rebuild", onAir({{Event::DownloadError},
                                                         {Event::Wait, 1500ms},
                                                         {Event::DownloadError},
                                                         {Event::Wait, 1500ms},
                                                         {Event::DownloadError, 0ms, after(500ms)}})},
        {"failed downloads further apart do not", onAir({{Event::DownloadError},
                                                         {Event::Wait, 2000ms},
                                                         {Event::DownloadError},
                                                         {Event::Wait, 1100ms},
                                                         {Event::DownloadError},
                                                         {Event::Wait, 2000ms},
                                                         {Event::DownloadError}})},
        {"a rebuilt stream counts its failed downloads afresh", onAir({{Event::DownloadError},
                                                                       {Event::DownloadError},
                                                                       {Event::Transient, 0ms, after(500ms)},
                                                                       {Event::Started},
                                                                       {Event::DownloadError},
                                                                       {Event::DownloadError, 0ms, nothing}})},
        {"failed downloads while paused give up until play, and count for the back-off",
         onAir({{Event::Pause, 0ms, releaseAfter(10s)},
                {Event::DownloadError},
                {Event::DownloadError},
                {Event::DownloadError, 0ms, giveUp},
                {Event::Play, 0ms, now},
                {Event::Started},
                {Event::Transient, 0ms, after(1000ms)}})},
        {"a pause during the wait for a rebuild holds it until play", onAir({{Event::Transient, 0ms, after(500ms)},
                                                                             {Event::Pause, 0ms, giveUp},
                                                                             {Event::Wait, 5s},
                                                                             {Event::Play, 0ms, now}})},
        {"play while waiting for a rebuild rebuilds at once",
         onAir({{Event::Transient, 0ms, after(500ms)}, {Event::Play, 0ms, now}})},
        {"10 s of pause releases the stream; play builds it again", onAir({{Event::Moving, 5s},
                                                                           {Event::Pause, 0ms, releaseAfter(10s)},
                                                                           {Event::Wait, 9999ms},
                                                                           {Event::TimerDue, 0ms, nothing},
                                                                           {Event::Wait, 1ms},
                                                                           {Event::TimerDue, 0ms, release},
                                                                           {Event::TimerDue, 0ms, nothing},
                                                                           {Event::Play, 0ms, now}})},
        {"a pause ended early releases nothing", onAir({{Event::Pause, 0ms, releaseAfter(10s)},
                                                        {Event::Wait, 5s},
                                                        {Event::Play},
                                                        {Event::Wait, 5s},
                                                        {Event::TimerDue, 0ms, nothing}})},
        {"a second pause keeps the first one's time", onAir({{Event::Pause, 0ms, releaseAfter(10s)},
                                                             {Event::Wait, 4s},
                                                             {Event::Pause, 0ms, releaseAfter(6s)},
                                                             {Event::Wait, 6s},
                                                             {Event::TimerDue, 0ms, release}})},
        {"a stream built while paused is released 10 s later",
         {{Event::Started, 0ms, releaseAfter(10s)},
          {Event::Wait, 10s},
          {Event::TimerDue, 0ms, release},
          {Event::Play, 0ms, now}}},
        // A stream whose origin answers 404 at every try: 30 s of the usual retries, then it cannot
        // play and is tried again after 1, 2, 4, 5, 5 minutes; whatever fails then only waits longer.
        {"a client error lasting 30 s: cannot play, tried again now and then",
         onAir({{Event::Gone, 0ms, after(500ms)},
                {Event::Started},
                {Event::Wait, 14s},
                {Event::Gone, 0ms, after(1000ms)},
                {Event::Started},
                {Event::Wait, 15500ms},
                {Event::Gone, 0ms, after(2000ms)},
                {Event::Started},
                {Event::Wait, 500ms},
                {Event::Gone, 0ms, cannotPlayFor(1min)},
                {Event::Started},
                {Event::Gone, 0ms, cannotPlayFor(2min)},
                {Event::Started},
                {Event::Transient, 0ms, cannotPlayFor(4min)},
                {Event::Started},
                {Event::Standing, 20s, cannotPlayFor(5min)},
                {Event::Started},
                {Event::Gone, 0ms, cannotPlayFor(5min)}})},
        {"a 404 of a few seconds recovers by itself", onAir({{Event::Gone, 0ms, after(500ms)},
                                                             {Event::Started},
                                                             {Event::Wait, 5s},
                                                             {Event::Gone, 0ms, after(1000ms)},
                                                             {Event::Started},
                                                             {Event::Moving, 1s},
                                                             {Event::Wait, 40s},
                                                             {Event::Gone, 0ms, after(2000ms)}})},
        {"sound after a try in the background: on air, with the whole 30 s again",
         onAir({{Event::Gone, 0ms, after(500ms)},
                {Event::Started},
                {Event::Wait, 30s},
                {Event::Gone, 0ms, cannotPlayFor(1min)},
                {Event::Started},
                {Event::Moving, 1s},
                {Event::Gone, 0ms, after(1000ms)},
                {Event::Started},
                {Event::Wait, 29s},
                {Event::Gone, 0ms, after(2000ms)}})},
        {"play while it cannot play tries at once, with the whole 30 s again",
         onAir({{Event::Gone, 0ms, after(500ms)},
                {Event::Started},
                {Event::Wait, 30s},
                {Event::Gone, 0ms, cannotPlayFor(1min)},
                {Event::Play, 0ms, now},
                {Event::Started},
                {Event::Gone, 0ms, after(1000ms)}})},
        {"a pause while it cannot play holds the next try until play", onAir({{Event::Gone, 0ms, after(500ms)},
                                                                              {Event::Started},
                                                                              {Event::Wait, 30s},
                                                                              {Event::Gone, 0ms, cannotPlayFor(1min)},
                                                                              {Event::Pause, 0ms, giveUp},
                                                                              {Event::Play, 0ms, now}})},
        {"a server error between client errors starts the 30 s again", onAir({{Event::Gone, 0ms, after(500ms)},
                                                                              {Event::Started},
                                                                              {Event::Wait, 20s},
                                                                              {Event::Transient, 0ms, after(1000ms)},
                                                                              {Event::Started},
                                                                              {Event::Gone, 0ms, after(2000ms)},
                                                                              {Event::Started},
                                                                              {Event::Wait, 20s},
                                                                              {Event::Gone, 0ms, after(2000ms)}})},
        {"a fault of a released stream is ignored",
         {{Event::Started, 0ms, releaseAfter(10s)},
          {Event::Wait, 10s},
          {Event::TimerDue, 0ms, release},
          {Event::Transient, 0ms, nothing}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Runner().run(c.steps);
    }
}

// A demuxer that runs low pauses the stream only once what is queued ahead of the sink is down
// to the reserve (300 ms); until then the stream plays on and looks again when it would be.
TEST(StreamRecovery, PlaysOnWhatIsQueuedWhileTheDemuxerBuffers)
{
    using ns = std::chrono::nanoseconds;
    const struct
    {
        const char* name;
        std::optional<ns> queued;
        std::optional<ms> playOnFor;
    } cases[] = {
        {"a whole segment just handed on", 1000ms, 700ms},
        {"some left", 450ms, 150ms},
        {"down to the reserve", 300ms, std::nullopt},
        {"less than the reserve", 120ms, std::nullopt},
        {"nothing queued, or the sink ahead", -40ms, std::nullopt},
        {"not known", std::nullopt, std::nullopt},
    };
    StreamRecovery recovery([] { return StreamRecovery::TimePoint(); });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto answer = recovery.playOnWhileBuffering(c.queued);
        ASSERT_EQ(answer.has_value(), c.playOnFor.has_value());
        if (answer) {
            EXPECT_EQ(answer->count(), c.playOnFor->count());
        }
    }
}

TEST(Backoff, DoublesFromTheFirstDelayUpToTheCap)
{
    const struct
    {
        const char* name;
        Backoff::Steps steps;
        std::vector<ms> delays;
    } cases[] = {
        {"stream rebuilds", {500ms, 2000ms, false}, {500ms, 1000ms, 2000ms, 2000ms, 2000ms}},
        {"host restarts, the first at once",
         {500ms, 8000ms, true},
         {0ms, 500ms, 1000ms, 2000ms, 4000ms, 8000ms, 8000ms}},
        {"a cap that is no power of two", {500ms, 1500ms, false}, {500ms, 1000ms, 1500ms, 1500ms}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Backoff backoff(c.steps);
        for (ms expected : c.delays)
            EXPECT_EQ(backoff.next().count(), expected.count());
        EXPECT_EQ(backoff.attempts(), c.delays.size());
        backoff.reset();
        EXPECT_EQ(backoff.next().count(), c.delays.front().count()) << "after a reset";
    }
    // Many failures in a row never overflow into a short or negative wait.
    Backoff many({500ms, 2000ms, false});
    for (int i = 0; i < 100; ++i)
        many.next();
    EXPECT_EQ(many.next().count(), 2000);
}

} // namespace
} // namespace wavlet
