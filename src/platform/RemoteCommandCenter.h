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
