// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The streaming player: one per stream address, made for an HLS playlist address.

#include "platform/MediaTime.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace wavlet
{

// What the player is playing; absent until the player has one.
class PlayerItem
{
  public:
    virtual ~PlayerItem() = default;
    // In the platform's order; possibly empty.
    virtual std::vector<MediaTimeRange> seekableTimeRanges() const = 0;
    // How long after its broadcast the end of the last range is heard, in seconds: the segments
    // a player holds back from the newest, and how late the newest was published. None when
    // not known; then the end counts as the broadcast itself.
    virtual std::optional<double> liveEdgeDelay() const { return std::nullopt; }
};

// How the stream fares. Retrying: a fault broke it and a rebuild is pending. Failed: a fault that
// retrying cannot mend stopped it until the next play. None: neither, or playing again since.
enum class StreamTrouble
{
    None,
    Retrying,
    Failed,
};

class Player
{
  public:
    virtual ~Player() = default;
    // Told of each change of trouble, on the main thread; set by the owner once the player is
    // made. A player never calls it once it is gone.
    std::function<void(StreamTrouble)> onTrouble;
    // Starts or continues playback; the rate becomes greater than 0.
    virtual void play() = 0;
    // Stops playback and keeps the item; the rate becomes 0.
    virtual void pause() = 0;
    virtual float rate() const = 0;
    virtual const PlayerItem* currentItem() const = 0;
    virtual MediaTime currentTime() const = 0;
    // Returns at once; the outcome is not reported. Zero tolerances ask for an exact landing.
    // Seeking keeps the rate.
    virtual void seek(MediaTime to, MediaTime toleranceBefore, MediaTime toleranceAfter) = 0;
    // Moves exactly to the live edge as the stream knows it when the seek is carried out, which
    // may be newer than the last seekableTimeRanges() read here. Returns at once; keeps the rate.
    // Without a window it does nothing.
    virtual void seekToLiveEdge() = 0;
    // 0 (silent) to 1 (full) on the cubic scale of desktop mixers: the stream's amplitude is
    // volume³. Changing it neither restarts nor re-buffers the stream. A new player is at 1.
    virtual void setVolume(float volume) = 0;
    virtual float volume() const = 0;
};

class PlayerFactory
{
  public:
    virtual ~PlayerFactory() = default;
    // A silent player (rate 0) for the address, with its item. Returns at once. Dropping the
    // player ends its stream.
    virtual std::unique_ptr<Player> makePlayer(const std::string& url) = 0;
};

} // namespace wavlet
