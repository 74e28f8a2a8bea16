// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <optional>
#include <vector>

namespace wavlet
{

enum class RemoteCommand
{
    Play,
    Pause,
    TogglePlayPause,
    SkipForward,
    SkipBackward,
    NextTrack,
    PreviousTrack,
    // The desktop sets the volume; the event carries it in `volume`.
    ChangeVolume,
};

enum class CommandStatus
{
    Success = 0,
    CommandFailed = 200,
};

struct RemoteCommandEvent
{
    RemoteCommand command = RemoteCommand::Play;
    // Seconds a skip event asks for, where the sender gave one.
    std::optional<double> interval;
    // The volume a ChangeVolume event asks for, as the sender gave it (not yet clamped).
    std::optional<double> volume;
};

using RemoteCommandHandler = std::function<CommandStatus(const RemoteCommandEvent&)>;

// The desktop's media keys and Now Playing controls. Handlers run on the main thread.
class RemoteCommandCenter
{
  public:
    virtual ~RemoteCommandCenter() = default;
    // Handlers stay registered for the whole run.
    virtual void addHandler(RemoteCommand command, RemoteCommandHandler handler) = 0;
    // Skip lengths in seconds that the desktop's controls offer.
    virtual void setPreferredIntervals(RemoteCommand command, std::vector<double> seconds) = 0;
};

} // namespace wavlet
