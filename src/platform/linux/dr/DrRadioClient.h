// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The broadcaster's public radio data over HTTPS: the channel list (kept on disk for 12 h and
// used when the service cannot be read), the programmes on air and a channel's track list, read
// with the app's HTTP client on a background task and Qt's JSON reader. The key goes to the API's
// own host over https only. Logos are asked for at the size shown, fetched once, accepted as PNG
// or JPEG of a bounded size only and kept as PNG files in the cache folder.

#include "platform/HttpClient.h"
#include "platform/OnAirSource.h"
#include "platform/StreamDirectory.h"
#include "platform/TaskRunner.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wavlet
{

struct DrRadioOptions
{
    std::string apiBase = "https://api.dr.dk/radio/v5";
    std::string imageBase = "https://asset.dr.dk/drlyd/images";
    std::string apiKey;       // sent as x-apikey when not empty
    std::string cacheFolder;  // $XDG_CACHE_HOME/wavlet
    long timeoutSeconds = 20; // per request, all in

    // The key DR's own web player sends (the build's WAVLET_DR_API_KEY): public, not a secret.
    static const char* const kDefaultApiKey;

    // WAVLET_DR_API, WAVLET_DR_IMAGES; the key from WAVLET_DR_API_KEY when set, else from the
    // settings key drApiKey when present, else the default; an empty one sends none.
    static DrRadioOptions fromEnvironment();
};

class DrRadioClient : public OnAirSource, public StreamDirectory
{
  public:
    static constexpr std::size_t kMaxBodyBytes = 1024 * 1024;
    static constexpr long long kChannelListFreshSeconds = 12 * 3600;
    // Logos are asked for at this size (the tray's and media widgets' largest) and kept so.
    static constexpr int kLogoSide = 256;
    // A larger image is refused before it is decoded.
    static constexpr int kLargestImageSide = 1024;

    DrRadioClient(DrRadioOptions options, std::shared_ptr<HttpClient> http, std::shared_ptr<TaskRunner> tasks);

    void fetchChannels(Done<std::vector<OnAirChannel>> done) override;
    void fetchProgrammes(Done<std::vector<Programme>> done) override;
    void fetchTracks(const std::string& drChannelId, Done<std::vector<Track>> done) override;
    void fetchImage(const std::string& imageId, Done<std::string> done) override;

    // The channel list's HLS addresses for the channel, then the one kept in
    // $XDG_CACHE_HOME/wavlet/moved-streams.json by an earlier move.
    std::vector<std::string> streamAddresses(const std::string& channelId) override;
    void rememberStreamAddress(const std::string& channelId, const std::string& address) override;

    // The readers, pure functions of a body: none when it is not what the service sends.
    static std::optional<std::vector<OnAirChannel>> readChannels(std::string_view body);
    static std::optional<std::vector<Programme>> readProgrammes(std::string_view body);
    static std::optional<std::vector<Track>> readTracks(std::string_view body);

    // The image's address at the image service, asking for a square kLogoSide wide.
    std::string imageAddress(const std::string& imageId) const;

  private:
    // The body; none on any failure, then `refused` tells whether DR said no to the key.
    std::optional<std::string> getJson(const std::string& path, bool* refused = nullptr) const;
    std::optional<std::vector<OnAirChannel>> channelsNow() const;
    std::optional<std::string> imageNow(const std::string& imageId) const;

    DrRadioOptions options_;
    std::shared_ptr<HttpClient> http_;
    std::shared_ptr<TaskRunner> tasks_;
    std::mutex movedMutex_;                        // lookups run on several threads
    mutable std::atomic<bool> refusalTold_{false}; // once a run: the key does not change meanwhile
};

} // namespace wavlet
