// SPDX-License-Identifier: GPL-3.0-or-later
#include "model/DRChannel.h"

#include <utility>

#ifndef WAVLET_STREAM_HOST
#error "WAVLET_STREAM_HOST must be set by the build"
#endif

namespace wavlet
{
namespace
{
using C = DRChannel::ChannelCategory;

// Holds the replacement host for streamHost() and overrideStreamHost(). As a function-local static
// it is built on first use, so no call can reach it before construction; empty means no
// replacement is set.
std::string& hostOverride()
{
    static std::string host;
    return host;
}
} // namespace

// The header fixes the count at 24, so adding a channel means changing both. Each id goes
// unchanged into the playlist path and is what channelWithId() compares, so editing one changes
// both address and lookup.
constexpr std::array<DRChannel, 24> DRChannel::allChannels = {{
    {"p1", "DR P1", "8b0000", C::national},
    {"p2", "DR P2", "e6007e", C::national},
    {"p3", "DR P3", "ff6200", C::national},
    {"p6", "DR P6", "005daa", C::extra},
    {"p8", "DR P8", "00a651", C::extra},
    {"p4kobenhavn", "DR P4 København", "8b0000", C::p4regional},
    {"p4sjaelland", "DR P4 Sjælland", "8b0000", C::p4regional},
    {"p4bornholm", "DR P4 Bornholm", "8b0000", C::p4regional},
    {"p4fyn", "DR P4 Fyn", "8b0000", C::p4regional},
    {"p4midtvest", "DR P4 Midtvest", "8b0000", C::p4regional},
    {"p4nordjylland", "DR P4 Nordjylland", "8b0000", C::p4regional},
    {"p4syd", "DR P4 Syd", "8b0000", C::p4regional},
    {"p4trekanten", "DR P4 Trekanten", "8b0000", C::p4regional},
    {"p4ostjylland", "DR P4 Østjylland", "8b0000", C::p4regional},
    {"p4esbjerg", "DR P4 Esbjerg", "8b0000", C::p4regional},
    {"p5kobenhavn", "DR P5 København", "8b0000", C::p5regional},
    {"p5sjaelland", "DR P5 Sjælland", "8b0000", C::p5regional},
    {"p5bornholm", "DR P5 Bornholm", "8b0000", C::p5regional},
    {"p5fyn", "DR P5 Fyn", "8b0000", C::p5regional},
    {"p5midtvest", "DR P5 Midtvest", "8b0000", C::p5regional},
    {"p5nordjylland", "DR P5 Nordjylland", "8b0000", C::p5regional},
    {"p5syd", "DR P5 Syd", "8b0000", C::p5regional},
    {"p5trekanten", "DR P5 Trekanten", "8b0000", C::p5regional},
    {"p5ostjylland", "DR P5 Østjylland", "8b0000", C::p5regional},
}};

// Only the host and the id vary: p3 gives the path /hls/live/2118698/p3/masterab.m3u8. The id
// needs no escaping because it holds only lower-case ASCII letters and digits.
std::string DRChannel::masterURL() const
{
    std::string url = "https://";
    url += streamHost();
    url += "/hls/live/2118698/";
    url += id;
    url += "/masterab.m3u8";
    return url;
}

// Compares exactly, case included, so "P3" finds nothing. The copy returned stays valid for the
// whole run, since its views point at string literals.
std::optional<DRChannel> channelWithId(std::string_view id)
{
    for (const DRChannel& channel : DRChannel::allChannels)
        if (channel.id == id)
            return channel;
    return std::nullopt;
}

std::string_view streamHost()
{
    // The view may point into the replacement string, so a later overrideStreamHost() can leave it
    // dangling.
    const std::string& host = hostOverride();
    return host.empty() ? std::string_view(WAVLET_STREAM_HOST) : std::string_view(host);
}

// Passing an empty string brings the build-time host back.
void overrideStreamHost(std::string host)
{
    hostOverride() = std::move(host);
}

} // namespace wavlet
