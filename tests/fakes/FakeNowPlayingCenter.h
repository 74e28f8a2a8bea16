// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Records every published Now Playing information and playback state, in order.

#include "platform/NowPlayingCenter.h"

#include <optional>
#include <variant>
#include <vector>

namespace wavlet::fakes
{

class FakeNowPlayingCenter : public NowPlayingCenter
{
  public:
    using Event = std::variant<NowPlayingInfo, PlaybackState>;

    void setNowPlayingInfo(const NowPlayingInfo& info) override
    {
        infos.push_back(info);
        events.emplace_back(info);
    }
    void setPlaybackState(PlaybackState state) override
    {
        states.push_back(state);
        events.emplace_back(state);
    }

    void setVolume(double value) override { volumes.push_back(value); }
    void setCommandsEnabled(bool enabled) override { commandsEnabled.push_back(enabled); }

    std::optional<NowPlayingInfo> lastInfo() const
    {
        return infos.empty() ? std::nullopt : std::optional<NowPlayingInfo>(infos.back());
    }
    std::optional<PlaybackState> lastState() const
    {
        return states.empty() ? std::nullopt : std::optional<PlaybackState>(states.back());
    }

    std::vector<NowPlayingInfo> infos;
    std::vector<PlaybackState> states;
    std::vector<Event> events;
    // Kept apart from events: they are not Now Playing information or state.
    std::vector<double> volumes;
    std::vector<bool> commandsEnabled;
};

} // namespace wavlet::fakes
