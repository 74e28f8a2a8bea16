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
    void updateNowPlaying(const std::optional<std::string>& programName);

    // What is on air beyond the programme: with a track, title and artist are the track's and
    // the programme becomes the album. Publishes the playback state as updateNowPlaying does.
    struct OnAirTrack
    {
        std::string title;
        std::string artist;
    };
    void updateNowPlaying(const std::optional<std::string>& programName, const std::optional<OnAirTrack>& track,
                          const std::string& artUrl);
    // True from play() or resume() until pause() or stop(), also while the stream is still looked up.
    bool playbackRequested() const { return playbackRequested_; }
    // How far the play position lies behind the live edge of the rewind window; none without one.
    std::optional<double> secondsBehindLive() const;

    static constexpr double skipInterval = 15;

  private:
    explicit AudioPlayer(PlaybackServices services);
    void setupRemoteCommands();
    // Off the main thread: the rewindable address for the channel, or none.
    static std::optional<std::string> resolveDVRURL(const DRChannel& channel, HttpClient& http);
    // Off the main thread: the address to play. The built-in lookup first; when its address is
    // gone (404, 410, a host that does not resolve), the same lookup on where the broadcaster
    // says the channel is now.
    static std::string lookUpStream(const DRChannel& channel, HttpClient& http, StreamDirectory* streams);
    void applyLookup(const DRChannel& channel, const std::string& address);

    PlaybackServices services_;
    std::unique_ptr<Player> player_;
    std::optional<DRChannel> currentChannel_;
    bool playbackRequested_ = false;
};

} // namespace wavlet
