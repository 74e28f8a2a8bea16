#include "playhost/PlaybackHost.h"

#include "gst/GstPlayer.h"
#include "playhost/HostWire.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstdio>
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
// live window moves.
constexpr int kReportWhilePlayingMs = 500;
constexpr int kReportWhilePausedMs = 1000;

class Host
{
  public:
    explicit Host(int fd)
        : fd_(fd), factory_(GstPlayerFactory::optionsFromEnvironment()), input_(fd, QSocketNotifier::Read)
    {
        QObject::connect(&input_, &QSocketNotifier::activated, [this] { read(); });
        QObject::connect(&reports_, &QTimer::timeout, [this] { reportAll(); });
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
            players_[c.id] = factory_.makePlayer(c.url);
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
        case wire::Command::Kind::Drop:
            players_.erase(found);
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
        if (const PlayerItem* item = player.currentItem())
            state.ranges = item->seekableTimeRanges();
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
            return;
        }
        bool playing = false;
        for (const auto& [id, player] : players_)
            playing = playing || player->rate() > 0;
        const int interval = playing ? kReportWhilePlayingMs : kReportWhilePausedMs;
        if (!reports_.isActive() || reports_.interval() != interval)
            reports_.start(interval);
    }

    int fd_;
    std::uint64_t lastSeq_ = 0;
    GstPlayerFactory factory_;
    std::map<std::uint64_t, std::unique_ptr<Player>> players_;
    QSocketNotifier input_;
    QTimer reports_;
};

} // namespace

int runPlaybackHost(int argc, char** argv, int appPid)
{
    // Ends with the app, even when the app is killed; the check after the call closes the race
    // with an app that died before it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != appPid)
        return 0;
    // Started by hand, without the app's socket: there is nobody to play for.
    int type = 0;
    socklen_t length = sizeof type;
    if (::getsockopt(kPlaybackHostFd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_SEQPACKET) {
        std::fputs("wavlet: --playback-host is started by wavlet itself\n", stderr);
        return 2;
    }
    ::prctl(PR_SET_NAME, "wavlet-playback");
    // Every GStreamer streaming thread would otherwise get a malloc arena of its own, each
    // holding freed memory resident; audio-only pipelines need no such parallelism.
    ::mallopt(M_ARENA_MAX, 2);
    QCoreApplication app(argc, argv);
    Host host(kPlaybackHostFd);
    return QCoreApplication::exec();
}

} // namespace wavlet
