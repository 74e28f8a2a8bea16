// SPDX-License-Identifier: GPL-3.0-or-later
#include "playhost/PlaybackHost.h"

#include "gst/GlibMain.h"
#include "gst/GstPlayer.h"
#include "gst/PluginSet.h"
#include "playhost/HostWire.h"

#include <glib-unix.h>
#include <glib.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <malloc.h>
#include <map>
#include <memory>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace wavlet
{
namespace
{

// How often the app hears the position and window of each player: often enough while playing
// that its own running estimate stays close; rarely while every player is paused, when only the
// live window moves and both processes should sleep.
constexpr unsigned kReportWhilePlayingMs = 500;
constexpr unsigned kReportWhilePausedMs = 10000;

class Host
{
  public:
    explicit Host(int fd) : fd_(fd), factory_(GstPlayerFactory::optionsFromEnvironment())
    {
        g_unix_fd_add(
            fd_, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR),
            [](int, GIOCondition, gpointer self) -> gboolean {
                static_cast<Host*>(self)->read();
                return G_SOURCE_CONTINUE;
            },
            this);
    }

  private:
    void read()
    {
        char buffer[wire::kMaxMessage + 1]; // a longer message arrives cut, and too long to parse
        for (;;) {
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                // The app closed its end or went away: nothing here is worth keeping.
                std::fflush(stderr);
                _exit(0);
            }
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                break;
            }
            if (const auto command = wire::decodeCommand(std::string_view(buffer, std::size_t(n))))
                apply(*command);
        }
        scheduleReports();
    }

    void apply(const wire::Command& c)
    {
        lastSeq_ = c.seq;
        if (c.kind == wire::Command::Kind::Make) {
            auto player = factory_.makePlayer(c.url);
            // Said at once, then repeated in every report, so a missed message is made good.
            player->onTrouble = [this, id = c.id](StreamTrouble trouble) {
                troubles_[id] = trouble;
                report(id);
            };
            troubles_.erase(c.id);
            players_[c.id] = std::move(player);
            report(c.id);
            return;
        }
        const auto found = players_.find(c.id);
        if (found == players_.end())
            return;
        Player& player = *found->second;
        switch (c.kind) {
        case wire::Command::Kind::Play:
            player.play();
            break;
        case wire::Command::Kind::Pause:
            player.pause();
            break;
        case wire::Command::Kind::Seek:
            player.seek(c.to, c.toleranceBefore, c.toleranceAfter);
            break;
        case wire::Command::Kind::SeekToLiveEdge:
            player.seekToLiveEdge();
            break;
        case wire::Command::Kind::Volume:
            player.setVolume(float(c.volumeMillionths) / float(wire::kFullVolume));
            return; // nothing a report would show
        case wire::Command::Kind::Drop:
            players_.erase(found);
            troubles_.erase(c.id);
            return;
        case wire::Command::Kind::Make:
            break;
        }
        report(c.id);
    }

    void report(std::uint64_t id)
    {
        const Player& player = *players_.at(id);
        wire::State state;
        state.id = id;
        state.seq = lastSeq_;
        state.rate = player.rate();
        state.time = player.currentTime();
        if (const auto trouble = troubles_.find(id); trouble != troubles_.end())
            state.trouble = trouble->second;
        if (const PlayerItem* item = player.currentItem()) {
            state.ranges = item->seekableTimeRanges();
            if (const auto delay = item->liveEdgeDelay())
                state.delayMs = std::llround(*delay * 1000);
        }
        const std::string message = wire::encode(state);
        // The report is sent again shortly; a full socket (an app that is busy) just misses one.
        ::send(fd_, message.data(), message.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    }

    void reportAll()
    {
        for (const auto& [id, player] : players_)
            report(id);
        scheduleReports();
    }

    void scheduleReports()
    {
        if (players_.empty()) {
            reports_.stop();
            interval_ = 0;
            return;
        }
        bool playing = false;
        for (const auto& [id, player] : players_)
            playing = playing || player->rate() > 0;
        const unsigned interval = playing ? kReportWhilePlayingMs : kReportWhilePausedMs;
        if (!reports_.active() || interval_ != interval) {
            interval_ = interval;
            reports_.startRepeating(interval, [this] { reportAll(); });
        }
    }

    int fd_;
    std::uint64_t lastSeq_ = 0;
    GstPlayerFactory factory_;
    std::map<std::uint64_t, std::unique_ptr<Player>> players_;
    std::map<std::uint64_t, StreamTrouble> troubles_;
    MainContextTimer reports_;
    unsigned interval_ = 0;
};

} // namespace

int runPlaybackHost(int appPid, const char* appVersion)
{
    // Named for ps and the tests, whatever path it was started by.
    ::prctl(PR_SET_NAME, "wavlet-playback");
    // Ends with the app, even when the app is killed; the check after the call closes the race
    // with an app that died before it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != appPid)
        return 0;
    // Started by hand, without the app's socket: there is nobody to play for.
    int type = 0;
    socklen_t length = sizeof type;
    if (::getsockopt(kPlaybackHostFd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_SEQPACKET) {
        std::fputs("wavlet-playback: started by wavlet itself, not by hand\n", stderr);
        return kHostStartedByHand;
    }
    // The wire and the players' behaviour are those of one release: another's host may not serve.
    if (std::strcmp(appVersion, WAVLET_VERSION) != 0) {
        std::fprintf(stderr, "wavlet-playback: this is version %s, wavlet is %s; reinstall Wavlet\n", WAVLET_VERSION,
                     appVersion);
        return kHostVersionMismatch;
    }
    // Before any thread: it sets the environment GStreamer reads at its start.
    usePlaybackPluginsOnly();
    // Every GStreamer streaming thread would otherwise get a malloc arena of its own, each
    // holding freed memory resident; audio-only pipelines need no such parallelism.
    ::mallopt(M_ARENA_MAX, 2);
    Host host(kPlaybackHostFd);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(loop); // left only through _exit when the app goes
    g_main_loop_unref(loop);
    return 0;
}

} // namespace wavlet
