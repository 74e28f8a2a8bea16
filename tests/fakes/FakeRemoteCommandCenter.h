// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Keeps the handlers and preferred intervals, and lets a test send a command as the desktop would.

#include "platform/RemoteCommandCenter.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace wavlet::fakes
{

// Stores the handlers and intervals the code under test registers, and plays the desktop's part by
// calling a stored handler. Registering only appends, so a second handler for a command stays
// visible beside the first instead of replacing it. invoke() builds on that: it insists on exactly
// one handler and throws std::logic_error otherwise, which makes a missing or doubled registration
// fail the test. The free function gives a command a readable name.
inline const char* remoteCommandName(RemoteCommand command)
{
    switch (command) {
    case RemoteCommand::Play:
        return "play";
    case RemoteCommand::Pause:
        return "pause";
    case RemoteCommand::TogglePlayPause:
        return "togglePlayPause";
    case RemoteCommand::SkipForward:
        return "skipForward";
    case RemoteCommand::SkipBackward:
        return "skipBackward";
    case RemoteCommand::NextTrack:
        return "nextTrack";
    case RemoteCommand::PreviousTrack:
        return "previousTrack";
    case RemoteCommand::ChangeVolume:
        return "changeVolume";
    }
    // Reached only by a value outside the cases above. Without a default label, a compiler that
    // warns about unhandled enumerators can point out a newly added command.
    return "?";
}

class FakeRemoteCommandCenter : public RemoteCommandCenter
{
  public:
    struct Registration
    {
        RemoteCommand command;
        RemoteCommandHandler handler;
    };
    struct Intervals
    {
        RemoteCommand command;
        std::vector<double> seconds;
    };

    void addHandler(RemoteCommand command, RemoteCommandHandler handler) override
    {
        registrations.push_back(Registration{command, std::move(handler)});
    }
    void setPreferredIntervals(RemoteCommand command, std::vector<double> seconds) override
    {
        intervals.push_back(Intervals{command, std::move(seconds)});
    }

    // Never throws over the number found, so a test can check for zero or two handlers where
    // invoke() would fail.
    int handlerCount(RemoteCommand command) const
    {
        int count = 0;
        for (const auto& registration : registrations)
            count += registration.command == command;
        return count;
    }

    // Sends the command to its one handler and answers the handler's result.
    CommandStatus invoke(RemoteCommand command, std::optional<double> interval = std::nullopt,
                         std::optional<double> volume = std::nullopt)
    {
        const Registration* found = nullptr;
        for (const auto& registration : registrations) {
            if (registration.command != command)
                continue;
            if (found)
                throw std::logic_error("more than one handler for the command");
            // The search goes on after a match, so a duplicate further down the list is found
            // before the handler runs.
            found = &registration;
        }
        if (!found)
            throw std::logic_error("no handler for the command");
        return found->handler(RemoteCommandEvent{command, interval, volume});
    }

    // The latest entry for the command wins: after {15} and then {30} this answers {30}. No value
    // means none were set, which differs from an empty list that was set.
    std::optional<std::vector<double>> preferredIntervals(RemoteCommand command) const
    {
        std::optional<std::vector<double>> result;
        for (const auto& entry : intervals)
            if (entry.command == command)
                result = entry.seconds;
        return result;
    }

    std::vector<Registration> registrations;
    std::vector<Intervals> intervals;
};

} // namespace wavlet::fakes
