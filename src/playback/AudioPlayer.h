#pragma once
// The player controller: plays the chosen channel, publishes Now Playing, answers remote commands.
// Main thread only, apart from the playlist fetch of each stream lookup.

#include "model/DRChannel.h"
#include "platform/Platform.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace wavlet
{

class AudioPlayer : public std::enable_shared_from_this<AudioPlayer>
{
  public:
    // Construction ends by registering the remote-command handlers, which hold the controller
    // weakly; that needs an owning pointer first, hence the factory.
    static std::shared_ptr<AudioPlayer> create(PlaybackServices services);

    AudioPlayer(const AudioPlayer&) = delete;
    AudioPlayer& operator=(const AudioPlayer&) = delete;

    const std::optional<DRChannel>& currentChannel() const { return currentChannel_; }
    std::function<void()> onStateChange;
    bool isPlaying() const;

    void play(DRChannel channel);
    void pause();
    void resume();
    // Pauses and publishes the paused state, for the desktop's Stop command.
    void stop();
    void skip(double seconds);
    // The playback position of the current stream; none while no stream has started.
    std::optional<MediaTime> currentTime() const;
    // Moves to the time, clamped to the rewind window as a skip is, and lands there exactly.
    void seek(MediaTime to);
    void updateNowPlaying(const std::optional<std::string>& programName);

    static constexpr double skipInterval = 15;

  private:
    explicit AudioPlayer(PlaybackServices services);
    void setupRemoteCommands();
    // Off the main thread: the rewindable address for the channel, or none.
    static std::optional<std::string> resolveDVRURL(const DRChannel& channel, HttpClient& http);
    void applyLookup(const DRChannel& channel, const std::string& address);
    void seekWithinWindow(MediaTime target);

    PlaybackServices services_;
    std::unique_ptr<Player> player_;
    std::optional<DRChannel> currentChannel_;
};

} // namespace wavlet
