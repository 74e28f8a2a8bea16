// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A scriptable player and the factory that records each one it makes. The test steers a player
// through its shared state, which outlives the player so that a dropped player can be inspected.

#include "platform/Player.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace wavlet::fakes
{

struct FakeSeek
{
    MediaTime to;
    MediaTime toleranceBefore;
    MediaTime toleranceAfter;
};

struct FakePlayerState
{
    std::string url;
    float rate = 0;
    // What play() sets the rate to; pause() sets 0.
    float playingRate = 1;
    bool hasItem = true;
    std::vector<MediaTimeRange> seekableRanges;
    MediaTime currentTime = MediaTime::zero();
    std::optional<double> liveEdgeDelay;
    float volume = 1;
    std::vector<float> volumes; // every setVolume, in order

    std::vector<FakeSeek> seeks;
    std::vector<std::string> calls; // "play", "pause", "seek", "seekToLiveEdge", in order
    int playCount = 0;
    int pauseCount = 0;
    bool destroyed = false;
    Player* player = nullptr; // while it exists

    // As the player does when its stream's fortunes change.
    void reportTrouble(StreamTrouble trouble) const
    {
        if (player && player->onTrouble)
            player->onTrouble(trouble);
    }
};

class FakePlayerItem : public PlayerItem
{
  public:
    explicit FakePlayerItem(std::shared_ptr<FakePlayerState> state) : state_(std::move(state)) {}
    std::vector<MediaTimeRange> seekableTimeRanges() const override { return state_->seekableRanges; }
    std::optional<double> liveEdgeDelay() const override { return state_->liveEdgeDelay; }

  private:
    std::shared_ptr<FakePlayerState> state_;
};

class FakePlayer : public Player
{
  public:
    explicit FakePlayer(std::shared_ptr<FakePlayerState> state) : state_(std::move(state)), item_(state_)
    {
        state_->player = this;
    }
    ~FakePlayer() override
    {
        state_->destroyed = true;
        state_->player = nullptr;
    }

    void play() override
    {
        state_->calls.push_back("play");
        ++state_->playCount;
        state_->rate = state_->playingRate;
    }
    void pause() override
    {
        state_->calls.push_back("pause");
        ++state_->pauseCount;
        state_->rate = 0;
    }
    float rate() const override { return state_->rate; }
    const PlayerItem* currentItem() const override { return state_->hasItem ? &item_ : nullptr; }
    MediaTime currentTime() const override { return state_->currentTime; }
    void seek(MediaTime to, MediaTime toleranceBefore, MediaTime toleranceAfter) override
    {
        state_->calls.push_back("seek");
        state_->seeks.push_back(FakeSeek{to, toleranceBefore, toleranceAfter});
        if (to.isNumeric())
            state_->currentTime = to; // lands exactly, as a real player asked for zero tolerances
    }
    // Lands on the end of the ranges the test has set by then.
    void seekToLiveEdge() override
    {
        state_->calls.push_back("seekToLiveEdge");
        if (!state_->seekableRanges.empty())
            state_->currentTime = state_->seekableRanges.back().end();
    }
    void setVolume(float volume) override
    {
        state_->volume = volume;
        state_->volumes.push_back(volume);
    }
    float volume() const override { return state_->volume; }

  private:
    std::shared_ptr<FakePlayerState> state_;
    FakePlayerItem item_;
};

class FakePlayerFactory : public PlayerFactory
{
  public:
    std::unique_ptr<Player> makePlayer(const std::string& url) override
    {
        auto state = std::make_shared<FakePlayerState>();
        state->url = url;
        made.push_back(state);
        return std::make_unique<FakePlayer>(state);
    }

    // The addresses of the players made, in order.
    std::vector<std::string> urls() const
    {
        std::vector<std::string> result;
        for (const auto& state : made)
            result.push_back(state->url);
        return result;
    }
    // The state of the player made last, or null.
    std::shared_ptr<FakePlayerState> last() const { return made.empty() ? nullptr : made.back(); }

    std::vector<std::shared_ptr<FakePlayerState>> made;
};

} // namespace wavlet::fakes
