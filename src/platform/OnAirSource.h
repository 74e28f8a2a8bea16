// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The broadcaster's public radio data: its channel list, the programmes on air and a channel's
// recent tracks. Every answer comes back on the main thread, later; none on any failure.

#include "platform/OnAirTypes.h"

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace wavlet
{

// An answer, or none; with none, whether the service refused us (401, 403: the key), which is
// asked again sooner than other failures.
template <typename T> struct Fetched : std::optional<T>
{
    using std::optional<T>::optional;
    Fetched(std::optional<T> value) : std::optional<T>(std::move(value)) {}
    static Fetched refusal()
    {
        Fetched none;
        none.refused = true;
        return none;
    }
    bool refused = false;
};

class OnAirSource
{
  public:
    virtual ~OnAirSource() = default;
    template <typename T> using Done = std::function<void(Fetched<T>)>;

    // The channel list, from a recent copy kept on disk when there is one.
    virtual void fetchChannels(Done<std::vector<OnAirChannel>> done) = 0;
    // The programme on air on every channel.
    virtual void fetchProgrammes(Done<std::vector<Programme>> done) = 0;
    // The channel's recent tracks (by its drId), newest first as listed.
    virtual void fetchTracks(const std::string& drChannelId, Done<std::vector<Track>> done) = 0;
    // A local address (file://) of the image, fetched once and kept; none when it cannot be had.
    virtual void fetchImage(const std::string& imageId, Done<std::string> done) = 0;
};

} // namespace wavlet
