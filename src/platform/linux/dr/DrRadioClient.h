// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The broadcaster's public radio data, as what is on air and as where a channel's stream lives
// now: each request on a background task, its answer on the main thread. The asking is DrApi's,
// the reading DrJson's, the keeping ChannelListCache's, LogoCache's and MovedStreams'.

#include "dr/ChannelListCache.h"
#include "dr/DrApi.h"
#include "dr/DrRadioOptions.h"
#include "dr/LogoCache.h"
#include "dr/MovedStreams.h"
#include "platform/HttpClient.h"
#include "platform/OnAirSource.h"
#include "platform/StreamDirectory.h"
#include "platform/TaskRunner.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace wavlet
{

class DrRadioClient : public OnAirSource, public StreamDirectory
{
  public:
    DrRadioClient(DrRadioOptions options, std::shared_ptr<HttpClient> http, std::shared_ptr<TaskRunner> tasks);

    void fetchChannels(Done<std::vector<OnAirChannel>> done) override;
    void fetchProgrammes(Done<std::vector<Programme>> done) override;
    void fetchTracks(const std::string& drChannelId, Done<std::vector<Track>> done) override;
    void fetchImage(const std::string& imageId, Done<std::string> done) override;

    // The channel list's HLS addresses for the channel, then the one kept by an earlier move.
    std::vector<std::string> streamAddresses(const std::string& channelId) override;
    void rememberStreamAddress(const std::string& channelId, const std::string& address) override;

  private:
    std::optional<std::vector<OnAirChannel>> channelsNow() const;

    DrApi api_;
    ChannelListCache channels_;
    LogoCache logos_;
    MovedStreams moved_;
    std::shared_ptr<TaskRunner> tasks_;
};

} // namespace wavlet
