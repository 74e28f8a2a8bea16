#pragma once

#include <string>

namespace wavlet
{

struct NowPlayingInfo
{
    bool isLiveStream = true;
    std::string title;
    std::string artist;
    bool operator==(const NowPlayingInfo&) const = default;
};

enum class PlaybackState
{
    Playing = 1,
    Paused = 2,
};

// What the desktop shows as Now Playing.
class NowPlayingCenter
{
  public:
    virtual ~NowPlayingCenter() = default;
    // Replaces the whole published information.
    virtual void setNowPlayingInfo(const NowPlayingInfo& info) = 0;
    virtual void setPlaybackState(PlaybackState state) = 0;
};

} // namespace wavlet
