// SPDX-License-Identifier: GPL-3.0-or-later
#include "dr/ChannelListCache.h"

#include "Diagnostics.h"
#include "dr/DrApi.h"
#include "dr/DrJson.h"
#include "xdg/AtomicFile.h"

#include <ctime>
#include <sys/stat.h>

namespace wavlet
{

ChannelListCache::ChannelListCache(std::string folder)
    : folder_(std::move(folder)), path_(folder_ + "/dr-channels.json")
{
}

std::optional<std::vector<OnAirChannel>>
ChannelListCache::channels(const std::function<std::optional<std::string>()>& fetch) const
{
    // The cache is read and replaced without following a link or waiting on a FIFO put there.
    const auto cached = xdg::readRegularFile(path_, DrApi::kMaxBodyBytes);
    struct stat st = {};
    const bool fresh = cached && ::stat(path_.c_str(), &st) == 0 && std::time(nullptr) - st.st_mtime < kFreshSeconds &&
                       std::time(nullptr) >= st.st_mtime;
    if (fresh)
        if (auto channels = drjson::readChannels(*cached))
            return channels;
    if (const auto body = fetch()) {
        if (auto channels = drjson::readChannels(*body)) {
            if (!xdg::makeFolders(folder_) || !xdg::replaceFileAtomically(path_, *body))
                note("dr: cannot keep the channel list in %s", path_.c_str());
            return channels;
        }
        note("dr: the channel list is not what was expected");
    }
    // The service cannot be read: an old list beats none.
    if (cached)
        return drjson::readChannels(*cached);
    return std::nullopt;
}

} // namespace wavlet
