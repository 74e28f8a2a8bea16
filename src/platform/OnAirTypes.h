// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The broadcaster's radio data as OnAirSource hands it over. Times are milliseconds since the
// Unix epoch.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace wavlet
{

using UnixMillis = std::int64_t;

// One channel of the broadcaster's channel list, regional ones included.
struct OnAirChannel
{
    std::string drId; // "urn:dr:radio:channel:…", the key of its track list
    std::string slug; // the broadcaster's own short name ("p4kbh")
    std::string title;
    std::vector<std::string> hlsUrls; // HLS master addresses, as listed
    std::string logoImage;            // an image id ("urn:dr:radio:image:…"), or empty
};

struct Programme
{
    std::string title;
    std::string channelSlug;
    std::string channelDrId;
    UnixMillis start = 0;
    UnixMillis end = 0;
};

struct TrackRole
{
    std::string role; // "Hovedkunstner", "Komponist", "Dirigent", …
    std::string name;
};

struct Track
{
    std::string title;
    std::string description; // the artist line; for classical music the credits
    UnixMillis playedAt = 0;
    std::optional<std::int64_t> durationMs;
    bool classical = false;
    std::vector<TrackRole> roles;
    std::string drId = {}; // DR's id of the recording ("urn:dr:music:track:…"), or empty
};

} // namespace wavlet
