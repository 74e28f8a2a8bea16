// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Players whose GStreamer pipelines run in the playback host process (PlaybackHost.h).
//
// The host is started with the factory, so the first tune-in finds GStreamer ready. When it
// dies (a crash inside a plugin, a kill) or stops answering while a player plays, a new one is
// started after 0, 0.5, 1, 2, 4, then 8 s at most (reset once a host has lived 30 s), and every
// player that still exists is made again there, playing if it was: it comes back at the live
// edge, as after any rebuild. The core never hears of it. A host that refuses to serve (another
// version, see PlaybackHost.h) is not started again. Those rules are HostSupervision's; the
// link to the host is PlaybackHostLink's, the process HostProcess's. Here: the players' commands.
//
// The host reports each player's rate, position and seekable window every 0.5 s while it plays
// (10 s while every player is paused, so both processes sleep), and at once after each command;
// between reports the position runs on by the clock (ReportedPosition, playback/). A report taken
// before the player's last seek is ignored (HostWire.h). Main thread only.

#include "platform/Player.h"
#include "playhost/HostProcess.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace wavlet
{

class PlaybackHostLink;

class HostedPlayerFactory : public PlayerFactory
{
  public:
    // How a host is started: the program run, with these arguments (argv[0] first); its socket
    // is put on descriptor 3 (HostProcess.h).
    using HostCommand = wavlet::HostCommand;

    // A host that has answered before and then says nothing for hangAfter while a player plays is
    // hung. The default is generous: the host's main thread may wait out a slow state change.
    static constexpr std::chrono::milliseconds kHangAfter{20000};

    explicit HostedPlayerFactory(HostCommand hostCommand, std::chrono::milliseconds hangAfter = kHangAfter);
    ~HostedPlayerFactory() override;

    // The host that belongs to this very program: wavlet-playback beside the running binary, as
    // "wavlet-playback <pid> <version>". The host refuses to serve another version.
    static HostCommand besideThisProgram(const std::string& version);

    std::unique_ptr<Player> makePlayer(const std::string& url) override;

    // The host's process id, 0 while none runs. For tests and diagnostics.
    int hostPid() const;

  private:
    std::shared_ptr<PlaybackHostLink> link_;
};

} // namespace wavlet
