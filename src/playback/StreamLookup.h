// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The text half of the stream lookup: finding the rewindable variant in a master playlist.
// Pure functions, safe on any thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wavlet
{

// True when the bytes are well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF).
bool isValidUTF8(std::string_view bytes);

// Splits UTF-8 text at every newline character (U+000A..U+000D, U+0085, U+2028, U+2029); each one
// ends a line, so CR LF gives an empty line between. Lines are not trimmed.
std::vector<std::string_view> splitLines(std::string_view text);

// The host without its first label and the dot after it ("a.b.c" -> "b.c"); empty without a dot.
std::string_view parentDomain(std::string_view host);

// An address split as GLib's GUri splits it, which is how GStreamer's HTTP source reads it: the
// scheme, then after "//" the authority up to the first '/', '?' or '#'; the user information
// ends at the first '@' of the authority, the host at the first ':' after it (or at the ']' of an
// IP literal, kept here with its brackets), and the port is digits up to 65535. None when GUri
// refuses it, or it has no scheme or no authority. The host is as written (GUri decodes escapes).
struct AddressParts
{
    std::string_view scheme;
    std::optional<std::string_view> userInfo;
    std::string_view host;
    std::optional<int> port;
};
std::optional<AddressParts> splitAddress(std::string_view address);

// An absolute http or https address with a host (and a port up to 65535) and no user information,
// written only with the characters an address may hold: no white space, control, non-ASCII or
// quoting characters, and percent escapes of two hex digits. Nothing else may reach the player
// from the network.
bool isValidStreamAddress(std::string_view text);

// The rewindable variant's address from a master playlist body, or none: the first line holding
// the parent domain of streamHost (streamHost itself where that parent is a top-level domain),
// with ".norewind.m3u8" turned into ".m3u8", if it is valid and its host lies in that domain.
std::optional<std::string> rewindableAddress(std::string_view body, std::string_view streamHost);

// The host of an address as splitAddress() reads it; empty when it has none.
std::string_view streamAddressHost(std::string_view address);

// The channel id in an HLS master address: the path segment before the file name
// ("…/2118698/p4kobenhavn/masterab.m3u8" -> "p4kobenhavn"); empty when there is none.
std::string streamChannelId(std::string_view address);

// Whether an address the broadcaster lists may stand in for a channel's own when that one is
// gone: a valid https address on the stream host's parent domain or under dr.dk, naming the same
// channel in its path.
bool isAcceptableMovedAddress(std::string_view address, std::string_view channelId, std::string_view streamHost);

} // namespace wavlet
