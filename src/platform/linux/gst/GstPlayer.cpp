// SPDX-License-Identifier: GPL-3.0-or-later
#include "gst/GstPlayer.h"

#include "gst/GstPlayerCore.h"
#include "gst/GstRuntime.h"

#include <cstdlib>

namespace wavlet
{
namespace
{

// Presents a GstPlayerCore to the app as a Player, and makes such players. The factory sets up one
// runtime; makePlayer gives each new core a share of it, lists the core there and starts it before
// wrapping it. Commands and queries then pass straight to the core, while trouble travels back
// through a callback that holds a bare pointer to the wrapper, so the destructor must clear it.
class GstPlayer final : public Player, public PlayerItem
{
  public:
    explicit GstPlayer(std::shared_ptr<GstPlayerCore> core) : core_(std::move(core))
    {
        core_->onTrouble = [this](StreamTrouble trouble) {
            if (onTrouble)
                onTrouble(trouble);
        };
    }
    // The core may outlive the player for a moment (a queued message holds it).
    ~GstPlayer() override { core_->onTrouble = nullptr; }

    void play() override { core_->play(); }
    void pause() override { core_->pause(); }
    float rate() const override { return core_->rate(); }
    const PlayerItem* currentItem() const override { return this; }
    MediaTime currentTime() const override { return core_->currentTime(); }
    void seek(MediaTime to, MediaTime toleranceBefore, MediaTime toleranceAfter) override
    {
        core_->seek(to, toleranceBefore, toleranceAfter);
    }
    void seekToLiveEdge() override { core_->seekToLiveEdge(); }
    std::vector<MediaTimeRange> seekableTimeRanges() const override { return core_->seekableTimeRanges(); }
    std::optional<double> liveEdgeDelay() const override { return core_->liveEdgeDelay(); }
    void setVolume(float volume) override { core_->setVolume(volume); }
    float volume() const override { return core_->volume(); }

  private:
    std::shared_ptr<GstPlayerCore> core_;
};

} // namespace

GstPlayerFactory::GstPlayerFactory(Options options) : runtime_(std::make_shared<GstRuntime>(std::move(options)))
{
    // Listening hands out weak_from_this(), which is empty until make_shared has returned, so
    // GstRuntime's constructor could not do this itself.
    runtime_->listen();
}

GstPlayerFactory::~GstPlayerFactory() = default;

std::unique_ptr<Player> GstPlayerFactory::makePlayer(const std::string& url)
{
    auto core = std::make_shared<GstPlayerCore>(runtime_, url);
    // The list holds weak pointers, so it does not keep a dropped player's core alive.
    runtime_->players.push_back(core);
    core->start();
    return std::make_unique<GstPlayer>(std::move(core));
}

GstPlayerFactory::Options GstPlayerFactory::optionsFromEnvironment()
{
    Options options;
    if (const char* sink = std::getenv("WAVLET_AUDIO_SINK"); sink && *sink)
        options.audioSink = sink;
    // Only an absolute path counts: /etc/ca.pem is taken, ca.pem is ignored.
    if (const char* ca = std::getenv("WAVLET_CA_FILE"); ca && *ca == '/')
        options.extraCaFile = ca;
    return options;
}

} // namespace wavlet
