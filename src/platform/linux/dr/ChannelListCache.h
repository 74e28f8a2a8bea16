// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The broadcaster's channel list as last read, kept on disk for 12 h and used, however old, when
// the service cannot be read.

#include "platform/OnAirTypes.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace wavlet
{

class ChannelListCache
{
  public:
    static constexpr long long kFreshSeconds = 12 * 3600;

    // The list is kept in the folder as dr-channels.json.
    explicit ChannelListCache(std::string folder);

    // The kept list while fresh; else what `fetch` brings, kept when it reads as a channel list;
    // else the kept list however old; else none.
    std::optional<std::vector<OnAirChannel>> channels(const std::function<std::optional<std::string>()>& fetch) const;

  private:
    std::string folder_;
    std::string path_;
};

} // namespace wavlet
