// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The app's end of the playback host: commands out and reports in over the host's socket, and a
// host started, restarted, replaced or given up on as HostSupervision answers. Each player that
// still exists is made again in a new host, playing if it was. Main thread only.

#include "platform/Player.h"
#include "playback/PlaybackPosition.h"
#include "playhost/HostProcess.h"
#include "playhost/HostSupervision.h"
#include "playhost/HostWire.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QSocketNotifier;

namespace wavlet
{

// What the app knows of one player; shared by the player and, weakly, the link.
struct HostedPlayerState
{
    using Clock = std::chrono::steady_clock;

    std::uint64_t id = 0;
    std::string url;
    float volume = 1;
    ReportedPosition position{[] { return Clock::now(); }};
    std::vector<MediaTimeRange> ranges;
    // The host's delay of the window's end behind the broadcast, and when it was reported: both
    // the delay and the reported window grow stale together, so the delay runs on by the clock.
    std::optional<std::int64_t> delayMs;
    Clock::time_point delayAt;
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
    PlaybackHostLink(HostCommand command, std::chrono::milliseconds hangAfter);
    ~PlaybackHostLink();

    // Starts the first host; call once, on a link held by a shared_ptr.
    void start();

    std::shared_ptr<HostedPlayerState> add(const std::string& url);
    void remove(std::uint64_t id);
    // Answers the command's sequence number.
    std::uint64_t send(wire::Command command);
    void sendVolume(const HostedPlayerState& state);

    int pid() const { return int(process_.pid()); }

  private:
    void spawn();
    void read();
    void watchForHang();
    void lost();
    void scheduleRestart(std::chrono::milliseconds delay);
    int stop();

    HostProcess process_;
    std::chrono::milliseconds hangAfter_;
    QObject context_;
    std::unique_ptr<QSocketNotifier> input_;
    QTimer restart_;
    QTimer hang_;
    HostSupervision supervision_{[] { return std::chrono::steady_clock::now(); }};
    std::uint64_t nextId_ = 1;
    std::uint64_t nextSeq_ = 1;
    std::map<std::uint64_t, std::weak_ptr<HostedPlayerState>> players_;
};

} // namespace wavlet
