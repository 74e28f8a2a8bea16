// SPDX-License-Identifier: GPL-3.0-or-later
#include "playhost/HostedPlayerFactory.h"

#include "Diagnostics.h"
#include "playback/PlaybackPosition.h"
#include "playhost/HostSupervision.h"
#include "playhost/HostWire.h"
#include "playhost/PlaybackHost.h"

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <optional>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace wavlet
{
namespace
{

using Clock = std::chrono::steady_clock;

// Resident memory of a process, KiB; 0 when it cannot be read.
long residentKiB(pid_t pid)
{
    std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/statm").c_str(), "r");
    if (!f)
        return 0;
    long size = 0, resident = 0;
    const bool read = std::fscanf(f, "%ld %ld", &size, &resident) == 2;
    std::fclose(f);
    return read ? resident * (::sysconf(_SC_PAGESIZE) / 1024) : 0;
}

} // namespace

// What the app knows of one player; shared by the player and, weakly, the link.
struct HostedPlayerState
{
    std::uint64_t id = 0;
    std::string url;
    float volume = 1;
    ReportedPosition position{[] { return Clock::now(); }};
    std::vector<MediaTimeRange> ranges;
    std::optional<Clock::time_point> playingSince; // reported playing without a break since
    // The trouble last passed on, and the sequence number of the last play sent: play is a new
    // try, so what a report taken before it says of trouble is past.
    StreamTrouble trouble = StreamTrouble::None;
    std::uint64_t playSeq = 0;
    std::function<void(StreamTrouble)> onTrouble; // while the player exists
};

class PlaybackHostLink : public std::enable_shared_from_this<PlaybackHostLink>
{
  public:
    PlaybackHostLink(HostedPlayerFactory::HostCommand command, std::chrono::milliseconds hangAfter)
        : command_(std::move(command)), hangAfter_(hangAfter)
    {
        // Held open above the host's own descriptor, which the spawn overwrites, and started
        // through /proc/self/fd: the very file found at start, even once a newer release has
        // been installed over it.
        const int fd = ::open(command_.program.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            program_ = ::fcntl(fd, F_DUPFD_CLOEXEC, kPlaybackHostFd + 1);
            ::close(fd);
        }
        restart_.setSingleShot(true);
        hang_.setSingleShot(true);
    }

    ~PlaybackHostLink()
    {
        stop();
        if (program_ >= 0)
            ::close(program_);
    }

    void start()
    {
        QObject::connect(&restart_, &QTimer::timeout, &context_, [weak = weak_from_this()] {
            if (auto self = weak.lock())
                self->spawn();
        });
        QObject::connect(&hang_, &QTimer::timeout, &context_, [weak = weak_from_this()] {
            if (auto self = weak.lock()) {
                note("playback: the host stopped answering");
                self->lost();
            }
        });
        spawn();
    }

    std::shared_ptr<HostedPlayerState> add(const std::string& url)
    {
        auto state = std::make_shared<HostedPlayerState>();
        state->id = nextId_++;
        state->url = url;
        players_[state->id] = state;
        send({wire::Command::Kind::Make, state->id, url, {}, {}, {}});
        return state;
    }

    void remove(std::uint64_t id)
    {
        players_.erase(id);
        long resident = 0;
        if (fd_ >= 0 && supervision_.replaceOnDrop([&] { return resident = residentKiB(pid_); })) {
            // Usually the switch to another channel: the player that stays is made again, at once,
            // in the fresh host. The process's end frees what GStreamer would not.
            note("playback: host grew from %ld to %ld KiB; replacing it", supervision_.smallestKiB(), resident);
            stop();
            spawn();
            return;
        }
        send({wire::Command::Kind::Drop, id, {}, {}, {}, {}});
        watchForHang();
    }

    // Answers the command's sequence number.
    std::uint64_t send(wire::Command command)
    {
        command.seq = nextSeq_++;
        if (command.kind == wire::Command::Kind::Play || command.kind == wire::Command::Kind::Pause)
            watchForHang();
        if (fd_ < 0)
            return command.seq; // the next host is told everything that still matters when it starts
        const std::string message = wire::encode(command);
        if (::send(fd_, message.data(), message.size(), MSG_DONTWAIT | MSG_NOSIGNAL) >= 0)
            return command.seq;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // Hundreds of commands unread: the host is stuck.
            note("playback: the host does not read its commands");
            lost();
        }
        // Any other failure means the host is gone; its end of the socket says so next.
        return command.seq;
    }

    void sendVolume(const HostedPlayerState& state)
    {
        wire::Command command{wire::Command::Kind::Volume, state.id, {}, {}, {}, {}};
        command.volumeMillionths = std::uint32_t(std::lround(double(state.volume) * wire::kFullVolume));
        send(command);
    }

    int pid() const { return pid_; }

  private:
    void spawn()
    {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
            note("playback: no socket for the host: %s", std::strerror(errno));
            scheduleRestart(supervision_.startFailed());
            return;
        }
        // The child end must not already be descriptor 3: dup2 onto itself would keep close-on-exec.
        int childEnd = ends[1];
        if (childEnd == kPlaybackHostFd) {
            childEnd = ::fcntl(ends[1], F_DUPFD_CLOEXEC, kPlaybackHostFd + 1);
            ::close(ends[1]);
        }
        ::fcntl(ends[0], F_SETFL, ::fcntl(ends[0], F_GETFL) | O_NONBLOCK);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, childEnd, kPlaybackHostFd);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attributes, &none);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        std::vector<char*> argv;
        for (std::string& word : command_.arguments)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        const std::string path =
            program_ >= 0 ? "/proc/self/fd/" + std::to_string(program_) : command_.program; // the child's own table
        const int error = ::posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        ::close(childEnd);
        if (error != 0) {
            note("playback: cannot start %s: %s", command_.program.c_str(), std::strerror(error));
            ::close(ends[0]);
            scheduleRestart(supervision_.startFailed());
            return;
        }
        pid_ = pid;
        fd_ = ends[0];
        supervision_.started();
        input_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
        QObject::connect(input_.get(), &QSocketNotifier::activated, &context_, [weak = weak_from_this()] {
            if (auto self = weak.lock())
                self->read();
        });
        note("playback: host %d started", int(pid_));
        // Whatever still exists is made again, as it was.
        for (const auto& [id, weak] : players_) {
            if (auto state = weak.lock()) {
                send({wire::Command::Kind::Make, id, state->url, {}, {}, {}});
                if (state->volume != 1)
                    sendVolume(*state);
                if (state->position.wantPlaying())
                    send({wire::Command::Kind::Play, id, {}, {}, {}, {}});
            }
        }
    }

    void read()
    {
        char buffer[wire::kMaxMessage + 1]; // a longer message arrives cut, and too long to parse
        for (;;) {
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return;
            if (n <= 0) {
                lost();
                return;
            }
            if (!supervision_.hasAnswered()) {
                // Only a report re-arms the watch, so a host that talks nothing but garbage
                // counts as silent.
                supervision_.answered();
                watchForHang();
            }
            const auto state = wire::decodeState(std::string_view(buffer, std::size_t(n)));
            if (!state)
                continue;
            const auto found = players_.find(state->id);
            auto player = found == players_.end() ? nullptr : found->second.lock();
            if (!player)
                continue;
            watchForHang();
            if (state->seq >= player->playSeq && state->trouble != player->trouble) {
                player->trouble = state->trouble;
                if (player->onTrouble)
                    player->onTrouble(state->trouble);
            }
            if (!player->position.report(state->seq, state->time, state->rate))
                continue;
            player->ranges = state->ranges;
            const bool playing = state->rate > 0 && state->time.isNumeric();
            if (!playing)
                player->playingSince.reset();
            else if (!player->playingSince)
                player->playingSince = Clock::now();
            if (playing && supervision_.measureNow(*player->playingSince))
                supervision_.measured(residentKiB(pid_));
        }
    }

    // Something plays: the host must keep reporting. Re-armed by every report.
    void watchForHang()
    {
        const bool playing = std::any_of(players_.begin(), players_.end(), [](const auto& entry) {
            auto state = entry.second.lock();
            return state && state->position.wantPlaying();
        });
        if (supervision_.watchesForHang(fd_ >= 0, playing))
            hang_.start(int(hangAfter_.count()));
        else
            hang_.stop();
    }

    // The host died, hung or closed its end: end it for sure, then start another.
    void lost()
    {
        const int status = stop();
        if (WIFSIGNALED(status))
            note("playback: host ended by signal %d (%s)", WTERMSIG(status), strsignal(WTERMSIG(status)));
        else
            note("playback: host ended with code %d", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        const bool refused = WIFEXITED(status) &&
                             (WEXITSTATUS(status) == kHostVersionMismatch || WEXITSTATUS(status) == kHostStartedByHand);
        if (const auto delay = supervision_.ended(refused))
            scheduleRestart(*delay);
        else // its message is on stderr: no sound, rather than a loop
            note("playback: %s refused to serve; not starting another", command_.program.c_str());
    }

    void scheduleRestart(std::chrono::milliseconds delay)
    {
        note("playback: starting another host in %.1f s", double(delay.count()) / 1000);
        restart_.start(int(delay.count()));
    }

    // Ends the host; answers its wait status (0 when none ran).
    int stop()
    {
        hang_.stop();
        if (input_) {
            // Possibly inside the notifier's own signal: delete it later.
            input_->setEnabled(false);
            input_.release()->deleteLater();
        }
        if (fd_ >= 0) {
            ::close(fd_); // a host that still runs reads the end and leaves
            fd_ = -1;
        }
        int status = 0;
        if (pid_ > 0) {
            // Closing its socket ends a healthy host within milliseconds; anything else is
            // killed rather than waited for.
            bool ended = false;
            for (int i = 0; i < 20 && !ended; ++i) {
                ended = ::waitpid(pid_, &status, WNOHANG) == pid_;
                if (!ended)
                    ::usleep(5000);
            }
            if (!ended) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
            }
            pid_ = 0;
        }
        return status;
    }

    HostedPlayerFactory::HostCommand command_;
    std::chrono::milliseconds hangAfter_;
    QObject context_;
    std::unique_ptr<QSocketNotifier> input_;
    QTimer restart_;
    QTimer hang_;
    int fd_ = -1;
    pid_t pid_ = 0;
    HostSupervision supervision_{[] { return Clock::now(); }};
    int program_ = -1; // the host program, held open
    std::uint64_t nextId_ = 1;
    std::uint64_t nextSeq_ = 1;
    std::map<std::uint64_t, std::weak_ptr<HostedPlayerState>> players_;
};

namespace
{

class HostedPlayer final : public Player, public PlayerItem
{
  public:
    HostedPlayer(std::shared_ptr<PlaybackHostLink> link, std::shared_ptr<HostedPlayerState> state)
        : link_(std::move(link)), state_(std::move(state))
    {
        state_->onTrouble = [this](StreamTrouble trouble) {
            if (onTrouble)
                onTrouble(trouble);
        };
    }

    ~HostedPlayer() override
    {
        state_->onTrouble = nullptr;
        link_->remove(state_->id);
    }

    void play() override
    {
        state_->position.play();
        state_->trouble = StreamTrouble::None;
        state_->playSeq = link_->send({wire::Command::Kind::Play, state_->id, {}, {}, {}, {}});
    }

    void pause() override
    {
        state_->position.pause();
        link_->send({wire::Command::Kind::Pause, state_->id, {}, {}, {}, {}});
    }

    float rate() const override { return state_->position.wantPlaying() ? 1.0f : 0.0f; }
    const PlayerItem* currentItem() const override { return this; }
    MediaTime currentTime() const override { return state_->position.current(); }

    void seek(MediaTime to, MediaTime toleranceBefore, MediaTime toleranceAfter) override
    {
        const std::uint64_t seq =
            link_->send({wire::Command::Kind::Seek, state_->id, {}, to, toleranceBefore, toleranceAfter});
        state_->position.seekSent(seq, to);
    }

    // The host seeks to its own live edge, newer than the window reported here. Until it reports
    // from there, the position reads the end of the window known here: nothing behind live.
    void seekToLiveEdge() override
    {
        const std::uint64_t seq = link_->send({wire::Command::Kind::SeekToLiveEdge, state_->id, {}, {}, {}, {}});
        state_->position.seekSent(seq, state_->ranges.empty() ? MediaTime::invalid() : state_->ranges.back().end());
    }

    std::vector<MediaTimeRange> seekableTimeRanges() const override { return state_->ranges; }

    void setVolume(float volume) override
    {
        if (std::isnan(volume))
            return;
        state_->volume = std::clamp(volume, 0.0f, 1.0f);
        link_->sendVolume(*state_);
    }
    float volume() const override { return state_->volume; }

  private:
    std::shared_ptr<PlaybackHostLink> link_;
    std::shared_ptr<HostedPlayerState> state_;
};

} // namespace

HostedPlayerFactory::HostedPlayerFactory(HostCommand hostCommand, std::chrono::milliseconds hangAfter)
    : link_(std::make_shared<PlaybackHostLink>(std::move(hostCommand), hangAfter))
{
    link_->start();
}

HostedPlayerFactory::~HostedPlayerFactory() = default;

HostedPlayerFactory::HostCommand HostedPlayerFactory::besideThisProgram(const std::string& version)
{
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    std::string dir = n > 0 ? std::string(self, std::size_t(n)) : std::string();
    dir = dir.substr(0, dir.rfind('/') + 1);
    return {dir + "wavlet-playback", {"wavlet-playback", std::to_string(::getpid()), version}};
}

std::unique_ptr<Player> HostedPlayerFactory::makePlayer(const std::string& url)
{
    return std::make_unique<HostedPlayer>(link_, link_->add(url));
}

int HostedPlayerFactory::hostPid() const
{
    return link_->pid();
}

} // namespace wavlet
