// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The broadcaster's channels: a fixed catalogue built into the program.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace wavlet
{

struct DRChannel
{
    enum class ChannelCategory : std::uint8_t
    {
        national = 0,
        extra = 1,
        p4regional = 2,
        p5regional = 3,
    };

    // Fields point at the catalogue's literals: records are never made from outside data.
    std::string_view id;    // lower-case ASCII letters and digits; the channel's identity
    std::string_view name;  // UTF-8 display name
    std::string_view color; // RRGGBB, read by nothing
    ChannelCategory category = ChannelCategory::national;

    // The absolute address of the channel's HLS master playlist, computed on each call.
    std::string masterURL() const;

    // Records are the same channel exactly when their ids are equal.
    bool sameChannel(const DRChannel& other) const { return id == other.id; }

    static const std::array<DRChannel, 24> allChannels;
};

using ChannelCategory = DRChannel::ChannelCategory;

// The catalogue record with the id, if any.
std::optional<DRChannel> channelWithId(std::string_view id);

// Host of the live-stream endpoint: the build-time default unless the process entry replaced it
// (once, before any other thread starts) for tests or a mirror.
std::string_view streamHost();
void overrideStreamHost(std::string host);

} // namespace wavlet
