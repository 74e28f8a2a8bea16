// SPDX-License-Identifier: GPL-3.0-or-later
#include "playhost/PlaybackHostLink.h"

#include "Diagnostics.h"
#include "playhost/PlaybackHost.h"

#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <sys/socket.h>
#include <sys/wait.h>

namespace wavlet
{

PlaybackHostLink::PlaybackHostLink(HostCommand command, std::chrono::milliseconds hangAfter)
    : process_(std::move(command)), hangAfter_(hangAfter)
{
    restart_.setSingleShot(true);
    hang_.setSingleShot(true);
}

PlaybackHostLink::~PlaybackHostLink()
{
    stop();
}

void PlaybackHostLink::start()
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

std::shared_ptr<HostedPlayerState> PlaybackHostLink::add(const std::string& url)
{
    auto state = std::make_shared<HostedPlayerState>();
    state->id = nextId_++;
    state->url = url;
    players_[state->id] = state;
    send({wire::Command::Kind::Make, state->id, url, {}, {}, {}});
    return state;
}

void PlaybackHostLink::remove(std::uint64_t id)
{
    players_.erase(id);
    long resident = 0;
    if (process_.socket() >= 0 && supervision_.replaceOnDrop([&] { return resident = process_.residentKiB(); })) {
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

std::uint64_t PlaybackHostLink::send(wire::Command command)
{
    command.seq = nextSeq_++;
    if (command.kind == wire::Command::Kind::Play || command.kind == wire::Command::Kind::Pause)
        watchForHang();
    const int fd = process_.socket();
    if (fd < 0)
        return command.seq; // the next host is told everything that still matters when it starts
    const std::string message = wire::encode(command);
    if (::send(fd, message.data(), message.size(), MSG_DONTWAIT | MSG_NOSIGNAL) >= 0)
        return command.seq;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
        // Hundreds of commands unread: the host is stuck.
        note("playback: the host does not read its commands");
        lost();
    }
    // Any other failure means the host is gone; its end of the socket says so next.
    return command.seq;
}

void PlaybackHostLink::sendVolume(const HostedPlayerState& state)
{
    wire::Command command{wire::Command::Kind::Volume, state.id, {}, {}, {}, {}};
    command.volumeMillionths = std::uint32_t(std::lround(double(state.volume) * wire::kFullVolume));
    send(command);
}

void PlaybackHostLink::spawn()
{
    if (!process_.start()) {
        scheduleRestart(supervision_.startFailed());
        return;
    }
    supervision_.started();
    input_ = std::make_unique<QSocketNotifier>(process_.socket(), QSocketNotifier::Read);
    QObject::connect(input_.get(), &QSocketNotifier::activated, &context_, [weak = weak_from_this()] {
        if (auto self = weak.lock())
            self->read();
    });
    note("playback: host %d started", int(process_.pid()));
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

void PlaybackHostLink::read()
{
    char buffer[wire::kMaxMessage + 1]; // a longer message arrives cut, and too long to parse
    for (;;) {
        const ssize_t n = ::recv(process_.socket(), buffer, sizeof buffer, MSG_DONTWAIT);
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
        player->delayMs = state->delayMs;
        player->delayAt = HostedPlayerState::Clock::now();
        const bool playing = state->rate > 0 && state->time.isNumeric();
        if (!playing)
            player->playingSince.reset();
        else if (!player->playingSince)
            player->playingSince = HostedPlayerState::Clock::now();
        if (playing && supervision_.measureNow(*player->playingSince))
            supervision_.measured(process_.residentKiB());
    }
}

// Something plays: the host must keep reporting. Re-armed by every report.
void PlaybackHostLink::watchForHang()
{
    const bool playing = std::any_of(players_.begin(), players_.end(), [](const auto& entry) {
        auto state = entry.second.lock();
        return state && state->position.wantPlaying();
    });
    if (supervision_.watchesForHang(process_.socket() >= 0, playing))
        hang_.start(int(hangAfter_.count()));
    else
        hang_.stop();
}

// The host died, hung or closed its end: end it for sure, then start another.
void PlaybackHostLink::lost()
{
    const int status = stop();
    if (WIFSIGNALED(status))
        note("playback: host ended by signal %d (%s)", WTERMSIG(status), strsignal(WTERMSIG(status)));
    else
        note("playback: host ended with code %d", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    const bool refused =
        WIFEXITED(status) && (WEXITSTATUS(status) == kHostVersionMismatch || WEXITSTATUS(status) == kHostStartedByHand);
    if (const auto delay = supervision_.ended(refused))
        scheduleRestart(*delay);
    else // its message is on stderr: no sound, rather than a loop
        note("playback: %s refused to serve; not starting another", process_.program().c_str());
}

void PlaybackHostLink::scheduleRestart(std::chrono::milliseconds delay)
{
    note("playback: starting another host in %.1f s", double(delay.count()) / 1000);
    restart_.start(int(delay.count()));
}

// Ends the host; answers its wait status (0 when none ran).
int PlaybackHostLink::stop()
{
    hang_.stop();
    if (input_) {
        // Possibly inside the notifier's own signal: delete it later.
        input_->setEnabled(false);
        input_.release()->deleteLater();
    }
    return process_.stop();
}

} // namespace wavlet
