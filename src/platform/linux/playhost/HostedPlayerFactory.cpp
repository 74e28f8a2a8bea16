// SPDX-License-Identifier: GPL-3.0-or-later
#include "playhost/HostedPlayerFactory.h"

#include "playhost/PlaybackHostLink.h"

#include <algorithm>
#include <cmath>
#include <unistd.h>

namespace wavlet
{
namespace
{

// Turns the calls on a player into wire commands for the host and answers its getters from a
// HostedPlayerState, without waiting for the host. The link writes the host's reports into that
// same state, so position, window and trouble change between calls. Commands that change the
// position give it the sequence number from send(), which lets reports taken earlier be told
// apart. The factory and its players share the link, so the link lives until the last of them is
// gone.
class HostedPlayer final : public Player, public PlayerItem
{
  public:
    HostedPlayer(std::shared_ptr<PlaybackHostLink> link, std::shared_ptr<HostedPlayerState> state)
        : link_(std::move(link)), state_(std::move(state))
    {
        // The link's read() calls this while handling a report; the lookup of the player's own
        // onTrouble happens then, so a handler set or replaced later still counts.
        state_->onTrouble = [this](StreamTrouble trouble) {
            if (onTrouble)
                onTrouble(trouble);
        };
    }

    ~HostedPlayer() override
    {
        // The callback captures this, and read() may hold the state a little longer than the
        // player lives, so it is cleared first.
        state_->onTrouble = nullptr;
        link_->remove(state_->id);
    }

    void play() override
    {
        // The wish is recorded before sending: send() decides from it whether to watch for a hang,
        // and with no host running spawn() replays it to the next one.
        state_->position.play();
        state_->trouble = StreamTrouble::None;
        // Trouble in reports numbered below this is ignored, so a late report cannot bring back
        // what was just cleared.
        state_->playSeq = link_->send({wire::Command::Kind::Play, state_->id, {}, {}, {}, {}});
    }

    void pause() override
    {
        state_->position.pause();
        link_->send({wire::Command::Kind::Pause, state_->id, {}, {}, {}, {}});
    }

    float rate() const override { return state_->position.wantPlaying() ? 1.0f : 0.0f; }
    const PlayerItem* currentItem() const override { return this; }
    MediaTime currentTime() const override { return state_->position.current(); }

    void seek(MediaTime to, MediaTime toleranceBefore, MediaTime toleranceAfter) override
    {
        const std::uint64_t seq =
            link_->send({wire::Command::Kind::Seek, state_->id, {}, to, toleranceBefore, toleranceAfter});
        state_->position.seekSent(seq, to);
    }

    // The host seeks to its own live edge, newer than the window reported here. Until it reports
    // from there, the position reads the end of the window known here: nothing behind live.
    void seekToLiveEdge() override
    {
        const std::uint64_t seq = link_->send({wire::Command::Kind::SeekToLiveEdge, state_->id, {}, {}, {}, {}});
        state_->position.seekSent(seq, state_->ranges.empty() ? MediaTime::invalid() : state_->ranges.back().end());
    }

    std::vector<MediaTimeRange> seekableTimeRanges() const override { return state_->ranges; }
    std::optional<double> liveEdgeDelay() const override
    {
        if (!state_->delayMs)
            return std::nullopt;
        // The reported delay plus its age: 12000 ms reported 0.3 s ago reads as 12.3 s.
        const auto since = std::chrono::duration<double>(HostedPlayerState::Clock::now() - state_->delayAt).count();
        return double(*state_->delayMs) / 1000 + std::max(0.0, since);
    }

    void setVolume(float volume) override
    {
        // std::clamp would let NaN through, and it has no millionths to send.
        if (std::isnan(volume))
            return;
        // Stored before sending, since sendVolume() reads it from the state: 0.5 goes out as
        // 500000. A new host gets it again from there.
        state_->volume = std::clamp(volume, 0.0f, 1.0f);
        link_->sendVolume(*state_);
    }
    float volume() const override { return state_->volume; }

  private:
    std::shared_ptr<PlaybackHostLink> link_;
    std::shared_ptr<HostedPlayerState> state_;
};

} // namespace

HostedPlayerFactory::HostedPlayerFactory(HostCommand hostCommand, std::chrono::milliseconds hangAfter)
    : link_(std::make_shared<PlaybackHostLink>(std::move(hostCommand), hangAfter))
{
    // Not done in the link's constructor, because start() uses weak_from_this(), which needs the
    // shared_ptr to exist already.
    link_->start();
}

HostedPlayerFactory::~HostedPlayerFactory() = default;

HostedPlayerFactory::HostCommand HostedPlayerFactory::besideThisProgram(const std::string& version)
{
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    // readlink adds no terminating zero, so the length comes from n. If it fails, dir stays empty,
    // rfind gives npos, npos + 1 wraps to 0, and the bare program name remains.
    std::string dir = n > 0 ? std::string(self, std::size_t(n)) : std::string();
    dir = dir.substr(0, dir.rfind('/') + 1);
    return {dir + "wavlet-playback", {"wavlet-playback", std::to_string(::getpid()), version}};
}

std::unique_ptr<Player> HostedPlayerFactory::makePlayer(const std::string& url)
{
    // The link keeps only a weak pointer to the new state; the player's pointer is what keeps it
    // alive and has it made again in a new host.
    return std::make_unique<HostedPlayer>(link_, link_->add(url));
}

int HostedPlayerFactory::hostPid() const
{
    return link_->pid();
}

} // namespace wavlet
