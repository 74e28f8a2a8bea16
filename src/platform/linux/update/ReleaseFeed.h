// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The release feed: a small JSON object, {"version": "1.2.0", "url": "https://..."}. Pure
// functions of their input, so that tests and a fuzzer can drive them.

#include <optional>
#include <string>
#include <string_view>

namespace wavlet::update
{

struct Release
{
    std::string version;
    // The release page; empty unless the feed gave an https address.
    std::string pageUrl;
};

// None when the bytes are not a JSON object with a "version" text that compareVersions reads.
std::optional<Release> parseReleaseFeed(std::string_view bytes);

// <0, 0 or >0 as a is older than, the same as or newer than b; none when either is not a version.
// Versions are dotted decimal numbers ("1.10.2", a leading "v" allowed, missing parts are 0),
// optionally followed by "-prerelease" (older than the same version without one) and "+build"
// (ignored).
std::optional<int> compareVersions(std::string_view a, std::string_view b);

// True for an absolute https address with a host: the only kind of page we ever open.
bool isHttpsAddress(std::string_view url);

// Wavlet's page in the desktop's software centre: the one other address we open.
inline constexpr const char* kSoftwareCentreAddress = "appstream://dk.wavlet.Wavlet";

// An https address or Wavlet's software-centre page.
bool isOpenableAddress(std::string_view url);

} // namespace wavlet::update
