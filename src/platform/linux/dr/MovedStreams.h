// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Where a channel's stream was found after its built-in address had gone, kept between runs in
// the cache folder's moved-streams.json (one address per channel id). Safe from several threads:
// stream lookups run on their own.

#include <mutex>
#include <optional>
#include <string>

namespace wavlet
{

class MovedStreams
{
  public:
    explicit MovedStreams(std::string folder);

    std::optional<std::string> addressFor(const std::string& channelId);
    // Replaces the channel's kept address; the other channels' stay.
    void remember(const std::string& channelId, const std::string& address);

  private:
    std::string folder_;
    std::string path_;
    std::mutex mutex_;
};

} // namespace wavlet
