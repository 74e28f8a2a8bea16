// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

namespace wavlet
{

struct NowPlayingInfo
{
    bool isLiveStream = true;
    std::string title;
    std::string artist;
    // Beyond the channel and programme: the programme while a track is shown, and the channel's
    // logo as a local file address. Empty when unknown.
    std::string album{};
    std::string artUrl{};
    bool operator==(const NowPlayingInfo&) const = default;
};

enum class PlaybackState
{
    Playing = 1,
    Paused = 2,
    // Not playing and not by the listener's choice: the stream cannot be played.
    Stopped = 3,
};

// What the desktop shows as Now Playing.
class NowPlayingCenter
{
  public:
    virtual ~NowPlayingCenter() = default;
    // Replaces the whole published information.
    virtual void setNowPlayingInfo(const NowPlayingInfo& info) = 0;
    // Told again of the state it shows already, the desktop sees nothing new.
    virtual void setPlaybackState(PlaybackState state) = 0;
    // The listener's volume, 0 to 1 (AudioPlayer::volume()).
    virtual void setVolume(double volume) = 0;
    // Whether play, pause, seeking and the skips can do anything: false until a channel is current.
    virtual void setCommandsEnabled(bool enabled) = 0;
};

} // namespace wavlet
