// SPDX-License-Identifier: GPL-3.0-or-later
// The GStreamer player in this process, on the GLib main loop as in the playback host: real
// GStreamer playing the live HTTPS origin of tests/fixtures into a fakesink (or a file, to hear
// where it plays). Guards what a long pause must do: release the pipeline, and come back on play
// exactly where the listener paused, or at the window's start once the window has moved past
// that place.

#include "gst/GstPlayer.h"
#include "gst/GstLogTap.h"

#include "Origin.h"
#include "Waiting.h"

#include <gtest/gtest.h>

#include <glib.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

using namespace wavlet;
using namespace wavlet::test;

std::optional<MediaTimeRange> windowOf(const Player& p)
{
    const auto ranges = p.currentItem()->seekableTimeRanges();
    if (ranges.empty())
        return std::nullopt;
    return ranges.back();
}

int threadCount()
{
    int n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        ++n;
    return n;
}

void seekTo(Player& p, double seconds)
{
    p.seek(MediaTime::make(std::int64_t(seconds * 1000), 1000), MediaTime::zero(), MediaTime::zero());
}

class PausedPlayer : public ::testing::Test
{
  protected:
    // A window of 30 s, so that a pause of 11 s can leave a place behind it. Its pitch steps
    // every quarter second, so the sound tells where in the stream it is.
    static test::Origin& origin()
    {
        static test::Origin instance("p1", "40", "30", {"--stepping"});
        return instance;
    }

    static void SetUpTestSuite() { ASSERT_TRUE(origin().up()) << "the HLS origin did not start"; }

    std::unique_ptr<Player> playing()
    {
        factory_ = std::make_unique<GstPlayerFactory>(GstPlayerFactory::Options{"fakesink sync=true", origin().ca()});
        auto player = factory_->makePlayer(origin().base() + "/hls/live/2118698/p1/audio_64k.m3u8");
        player->play();
        EXPECT_TRUE(runUntil([&] { return secondsOf(*player) > 0 && windowOf(*player); }, 30));
        runFor(1.0);
        return player;
    }

    // Plays on from `from` after play(): reads it until the audio runs, then moves on from it.
    static void expectResumesFrom(Player& player, double from)
    {
        EXPECT_NEAR(secondsOf(player), from, 0.01) << "reads the kept place while it rebuilds";
        ASSERT_TRUE(runUntil([&] { return secondsOf(player) > from + 0.05; }, 20)) << "never played on";
        EXPECT_NEAR(secondsOf(player), from, 0.5) << "did not land on the kept place";
        const double before = secondsOf(player);
        runFor(2.0);
        EXPECT_NEAR(secondsOf(player) - before, 2.0, 0.8) << "does not play on";
    }

    std::unique_ptr<GstPlayerFactory> factory_;
};

TEST_F(PausedPlayer, IsReleasedAfterTenSecondsAndResumesWhereItPaused)
{
    auto player = playing();
    const MediaTimeRange window = *windowOf(*player);
    // Away from the live edge, so that landing there would show.
    seekTo(*player, window.end().seconds() - 8.5);
    runFor(1.5);
    player->pause();
    runFor(0.5);
    const double held = secondsOf(*player);
    const int threadsWhilePaused = threadCount();

    runFor(11.0);
    EXPECT_LE(threadCount(), threadsWhilePaused - 3) << "the pipeline's threads still run";
    EXPECT_EQ(player->rate(), 0.0f);
    EXPECT_NEAR(secondsOf(*player), held, 0.01) << "the position is kept";
    const auto later = windowOf(*player);
    ASSERT_TRUE(later) << "the window is still known";
    EXPECT_NEAR(later->end().seconds() - window.end().seconds(), 13.5, 2.0) << "the live window moves on";

    player->play();
    EXPECT_EQ(player->rate(), 1.0f);
    expectResumesFrom(*player, held);
}

// The tap reads what this GStreamer writes: a version that stops writing the demuxer's playlist
// and segment lines fails here, not silently for a listener (the window would stop moving).
TEST_F(PausedPlayer, TheDemuxersOwnLinesAreReadOnThisGStreamer)
{
    auto player = playing();
    runFor(2.0);
    EXPECT_TRUE(GstLogTap::seenListing()) << "no playlist dump was read";
    EXPECT_TRUE(GstLogTap::seenSegment()) << "no segment line was read";
    const auto window = windowOf(*player);
    ASSERT_TRUE(window);
    // The window follows the playlist: it moves on a segment a second while paused as well.
    player->pause();
    runFor(4.0);
    const auto later = windowOf(*player);
    ASSERT_TRUE(later);
    EXPECT_NEAR(later->end().seconds() - window->end().seconds(), 4.0, 1.5) << "the window stands still";
    // The live edge is heard a little after it was on air: two held-back segments and the wait
    // for the next playlist, not minutes.
    const auto delay = player->currentItem()->liveEdgeDelay();
    ASSERT_TRUE(delay);
    EXPECT_GE(*delay, 1.0);
    EXPECT_LE(*delay, 6.0);
}

// The origin's pitch steps through 400, 600, ... 1800 Hz, a quarter second (12,000 samples)
// each. The step the 10 ms of sound from `at` carry; -1 across a change or in a click.
int stepAt(const std::vector<std::int16_t>& sound, std::size_t at)
{
    constexpr std::size_t kWindow = 480;
    if (at + kWindow > sound.size())
        return -1;
    int crossings = 0;
    for (std::size_t i = at + 1; i < at + kWindow; ++i)
        crossings += (sound[i - 1] < 0) != (sound[i] < 0);
    const double step = (crossings * 50.0 - 400) / 200;
    const long nearest = std::lround(step);
    return nearest >= 0 && nearest <= 7 && std::abs(step - double(nearest)) < 0.3 ? int(nearest) : -1;
}

// Where the pitch changes between `from` and `to` (sample positions, each within ~5 ms), with
// the step before and the step after each change. A step counts once it holds for 5 ms: a click,
// or the in-between readings across a change, do not.
struct Change
{
    std::size_t at;
    int before;
    int after;
};
std::vector<Change> changes(const std::vector<std::int16_t>& sound, std::size_t from, std::size_t to)
{
    constexpr std::size_t kHop = 48;
    constexpr int kHeld = 5;
    std::vector<Change> out;
    int current = -1;           // the step that held last
    std::size_t currentEnd = 0; // its last window
    int candidate = -1;
    int run = 0;
    std::size_t candidateStart = 0;
    for (std::size_t k = from; k + 480 <= to; k += kHop) {
        const int step = stepAt(sound, k);
        if (step < 0) {
            run = 0;
            candidate = -1;
            continue;
        }
        if (step == current) {
            currentEnd = k;
            run = 0;
            candidate = -1;
            continue;
        }
        if (step != candidate) {
            candidate = step;
            candidateStart = k;
            run = 0;
        }
        if (++run < kHeld)
            continue;
        if (current >= 0)
            out.push_back({(currentEnd + candidateStart) / 2 + 240, current, candidate});
        current = candidate;
        currentEnd = k;
        candidate = -1;
        run = 0;
    }
    return out;
}

// What the listener hears on resume is what they paused on: the quarter second of pitch the
// pause cut goes on for exactly what was left of it. (A resume a segment off plays another
// pitch, or changes pitch at another moment.)
TEST_F(PausedPlayer, TheSoundGoesOnFromWhereItPaused)
{
    const std::string capture = std::filesystem::temp_directory_path() / ("wavlet-sound-" + std::to_string(::getpid()));
    std::filesystem::remove(capture);
    factory_ = std::make_unique<GstPlayerFactory>(
        GstPlayerFactory::Options{"audioconvert ! audioresample ! audio/x-raw,format=S16LE,rate=48000,channels=1 ! "
                                  "filesink append=true sync=true buffer-mode=unbuffered location=" +
                                      capture,
                                  origin().ca()});
    auto player = factory_->makePlayer(origin().base() + "/hls/live/2118698/p1/audio_64k.m3u8");
    player->play();
    ASSERT_TRUE(runUntil([&] { return secondsOf(*player) > 0 && windowOf(*player); }, 30));
    runFor(1.0);
    seekTo(*player, windowOf(*player)->end().seconds() - 8.5);
    runFor(1.5);
    player->pause();
    runFor(0.5);
    const auto samples = [&] { return std::filesystem::file_size(capture) / 2; };
    const std::size_t cut = samples(); // everything before the pause
    runFor(11.0);                      // released
    player->play();
    ASSERT_TRUE(runUntil([&] { return samples() > cut + 30000; }, 30)) << "no sound after the resume";
    player->pause();

    std::vector<std::int16_t> sound(samples());
    std::ifstream(capture, std::ios::binary)
        .read(reinterpret_cast<char*>(sound.data()), std::streamsize(sound.size() * 2));
    std::filesystem::remove(capture);
    const auto before = changes(sound, cut - 24000, cut);
    const auto after = changes(sound, cut, cut + 30000);
    ASSERT_FALSE(before.empty()) << "no change of pitch in the half second before the pause";
    ASSERT_FALSE(after.empty()) << "no change of pitch in the half second after the resume";
    const Change& lastBefore = before.back();
    const Change& firstAfter = after.front();
    // Samples of the cut quarter second heard before the pause, and after the resume.
    const long heardBefore = long(cut) - long(lastBefore.at);
    const long heardAfter = long(firstAfter.at) - long(cut);
    constexpr long kQuarter = 12000;
    constexpr long kTolerance = 1440; // 30 ms: an AAC frame and the estimate's slack
    if (heardBefore > kQuarter - kTolerance && firstAfter.before == (lastBefore.after + 1) % 8) {
        // The pause fell on a change: the next quarter second plays whole.
        EXPECT_NEAR(double(heardAfter), double(kQuarter), double(kTolerance));
    } else {
        EXPECT_EQ(firstAfter.before, lastBefore.after) << "another pitch after the resume";
        EXPECT_NEAR(double(heardBefore + heardAfter), double(kQuarter), double(kTolerance))
            << "heard " << heardBefore << " samples of the quarter second before the pause, " << heardAfter
            << " after the resume";
    }
}

TEST_F(PausedPlayer, ResumesAtTheWindowsStartOnceTheWindowHasLeftThePlaceBehind)
{
    auto player = playing();
    seekTo(*player, windowOf(*player)->start.seconds() + 3);
    runFor(1.0);
    player->pause();
    runFor(12.0);
    const double held = secondsOf(*player);
    // Skipping while released moves the kept place, inside the window as it stands now.
    seekTo(*player, held - 5);
    const double start = windowOf(*player)->start.seconds();
    EXPECT_NEAR(secondsOf(*player), start, 0.01);
    EXPECT_GT(start, held + 5) << "the window has moved past the paused place";

    player->play();
    ASSERT_TRUE(runUntil([&] { return secondsOf(*player) > start + 0.5; }, 20));
    const MediaTimeRange now = *windowOf(*player);
    EXPECT_LT(secondsOf(*player), now.start.seconds() + 2.5) << "not back at the window's start";
}

// What the player says of its stream's trouble: a retry pending after a fault that may pass (a
// playlist the origin does not have), giving up on one no retry mends (a certificate nobody
// trusts), and each said once however long it lasts. Play is a new try. (The certificate comes
// first: a second factory in one process misses the rejection and retries it as transient.)
TEST_F(PausedPlayer, TellsOfEachChangeInTrouble)
{
    const struct
    {
        const char* name;
        std::string ca;
        std::string path;
        StreamTrouble expected;
    } cases[] = {
        {"an untrusted certificate", "", "/hls/live/2118698/p1/audio_64k.m3u8", StreamTrouble::Failed},
        {"no such playlist", origin().ca(), "/hls/live/2118698/p1/missing.m3u8", StreamTrouble::Retrying},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        factory_ = std::make_unique<GstPlayerFactory>(GstPlayerFactory::Options{"fakesink sync=true", c.ca});
        auto player = factory_->makePlayer(origin().base() + c.path);
        std::vector<StreamTrouble> heard;
        player->onTrouble = [&](StreamTrouble t) { heard.push_back(t); };
        player->play();
        ASSERT_TRUE(runUntil([&] { return !heard.empty(); }, 20));
        runFor(3.0); // a retry or two, or nothing at all
        EXPECT_EQ(heard, std::vector<StreamTrouble>{c.expected});
        player->pause();
        player->play();
        EXPECT_EQ(heard.back(), StreamTrouble::None);
        // The new try fails alike, and says so again.
        ASSERT_TRUE(runUntil([&] { return heard.size() == 3; }, 20));
        EXPECT_EQ(heard.back(), c.expected);
    }
}

} // namespace
