// SPDX-License-Identifier: GPL-3.0-or-later
// A playback host without GStreamer: speaks the wire on descriptor 3 like the real one, with
// players that play a make-believe live stream by the clock (a 60 s window whose edge moves
// on in real time). Options make it misbehave the ways a real host can, so the app's side of
// the link can be tested in seconds:
//
//   --log FILE          appends "start <pid> <monotonic ms>" and every command read, one a line
//   --exit-at-once      ends with code 1 as soon as it has started (a host that keeps crashing)
//   --hang-on-play      stops reading and reporting at the first play (a host that hangs)
//   --garbage mixed     sends a broken message before every report
//   --garbage only      sends broken messages and never a report
//   --stale-on-seek     answers a seek first with a report taken before it (an older sequence
//                       number and the position the seek leaves), as a report already on its
//                       way would arrive
//   --exit-code N       with --exit-at-once, the code to end with
//   --trouble KIND      reports every playing stream as in trouble: retrying or failed (a
//                       stream whose origin is down, or one that cannot be played)

#include "playhost/HostWire.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

using namespace wavlet;
using Clock = std::chrono::steady_clock;

constexpr int kFd = 3;
constexpr std::int64_t kNs = 1000000000;
constexpr std::int64_t kWindowNs = 60 * kNs;
constexpr int kReportEveryMs = 100;

const Clock::time_point kStarted = Clock::now();

// The live edge: a large clock time, so positions look like a stream's.
std::int64_t edgeNs()
{
    return 1765886400 * kNs + std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - kStarted).count();
}

struct FakeStream
{
    bool playing = false;
    std::int64_t positionNs = 0; // while paused; while playing, at playingSince
    Clock::time_point playingSince;

    std::int64_t now() const
    {
        const std::int64_t at =
            playing
                ? positionNs + std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - playingSince).count()
                : positionNs;
        return std::clamp(at, edgeNs() - kWindowNs, edgeNs());
    }
};

struct Options
{
    std::FILE* log = nullptr;
    bool exitAtOnce = false;
    int exitCode = 1;
    bool hangOnPlay = false;
    std::string garbage;
    bool staleOnSeek = false;
    StreamTrouble trouble = StreamTrouble::None;
};

void sendText(const std::string& message)
{
    ::send(kFd, message.data(), message.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
}

std::string report(std::uint64_t id, const FakeStream& s, std::uint64_t seq, std::int64_t atNs,
                   StreamTrouble trouble = StreamTrouble::None)
{
    wire::State state;
    state.id = id;
    state.seq = seq;
    state.rate = s.playing ? 1.0f : 0.0f;
    state.time = MediaTime::make(atNs, kNs);
    state.ranges = {{MediaTime::make(edgeNs() - kWindowNs, kNs), MediaTime::make(kWindowNs, kNs)}};
    state.trouble = s.playing ? trouble : StreamTrouble::None;
    return wire::encode(state);
}

} // namespace

int main(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char* next = i + 1 < argc ? argv[i + 1] : "";
        if (arg == "--log") {
            o.log = std::fopen(next, "a");
            ++i;
        } else if (arg == "--exit-at-once") {
            o.exitAtOnce = true;
        } else if (arg == "--exit-code") {
            o.exitCode = std::atoi(next);
            ++i;
        } else if (arg == "--hang-on-play") {
            o.hangOnPlay = true;
        } else if (arg == "--garbage") {
            o.garbage = next;
            ++i;
        } else if (arg == "--stale-on-seek") {
            o.staleOnSeek = true;
        } else if (arg == "--trouble") {
            o.trouble = std::string_view(next) == "failed" ? StreamTrouble::Failed : StreamTrouble::Retrying;
            ++i;
        }
    }
    if (o.log) {
        std::setvbuf(o.log, nullptr, _IOLBF, 0);
        // Monotonic milliseconds, the same clock as the test's std::chrono::steady_clock.
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
        std::fprintf(o.log, "start %d %lld\n", int(::getpid()), static_cast<long long>(ms));
    }
    if (o.exitAtOnce)
        return o.exitCode;

    std::map<std::uint64_t, FakeStream> streams;
    std::uint64_t lastSeq = 0;
    auto nextReport = Clock::now();
    for (;;) {
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(nextReport - Clock::now()).count();
        pollfd in{kFd, POLLIN, 0};
        if (::poll(&in, 1, int(std::max<std::int64_t>(0, wait))) < 0 && errno != EINTR)
            return 1;
        if (in.revents & (POLLIN | POLLHUP)) {
            char buffer[wire::kMaxMessage + 1];
            const ssize_t n = ::recv(kFd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
                return 0; // the app went away
            const std::string_view text(buffer, n > 0 ? std::size_t(n) : 0);
            const auto c = wire::decodeCommand(text);
            if (n > 0 && o.log)
                std::fprintf(o.log, "%.*s\n", int(text.size()), text.data());
            if (c) {
                FakeStream& s = streams[c->id];
                switch (c->kind) {
                case wire::Command::Kind::Make:
                    s = FakeStream{};
                    s.positionNs = edgeNs();
                    break;
                case wire::Command::Kind::Play:
                    if (o.hangOnPlay)
                        for (;;)
                            ::pause();
                    if (!s.playing) {
                        s.positionNs = s.now();
                        s.playingSince = Clock::now();
                        s.playing = true;
                    }
                    break;
                case wire::Command::Kind::Pause:
                    s.positionNs = s.now();
                    s.playing = false;
                    break;
                case wire::Command::Kind::Seek:
                    if (o.staleOnSeek)
                        sendText(report(c->id, s, lastSeq, s.now()));
                    if (c->to.isNumeric()) {
                        s.positionNs = std::int64_t(c->to.seconds() * double(kNs));
                        s.playingSince = Clock::now();
                        s.positionNs = s.now();
                    }
                    break;
                case wire::Command::Kind::SeekToLiveEdge:
                    if (o.staleOnSeek)
                        sendText(report(c->id, s, lastSeq, s.now()));
                    s.positionNs = edgeNs();
                    s.playingSince = Clock::now();
                    break;
                case wire::Command::Kind::Drop:
                    streams.erase(c->id);
                    break;
                case wire::Command::Kind::Volume:
                    break; // nothing a report shows
                }
                lastSeq = c->seq;
            }
        }
        if (Clock::now() >= nextReport) {
            for (const auto& [id, s] : streams) {
                if (!o.garbage.empty())
                    sendText("state " + std::to_string(id) + " x 1 nonsense");
                if (o.garbage != "only")
                    sendText(report(id, s, lastSeq, s.now(), o.trouble));
            }
            nextReport = Clock::now() + std::chrono::milliseconds(kReportEveryMs);
        }
    }
}
