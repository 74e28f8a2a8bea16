// SPDX-License-Identifier: GPL-3.0-or-later
// The stream lookup's address split beside GLib's GUri, which GStreamer's HTTP source parses
// addresses with: both must find the same host, or a variant could be judged on one host and
// fetched from another.

#include "playback/StreamLookup.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace wavlet
{
namespace
{

// The flags libsoup 3 parses HTTP addresses with.
constexpr auto kHttpFlags = GUriFlags(G_URI_FLAGS_HAS_PASSWORD | G_URI_FLAGS_ENCODED_PATH | G_URI_FLAGS_ENCODED_QUERY |
                                      G_URI_FLAGS_ENCODED_FRAGMENT | G_URI_FLAGS_SCHEME_NORMALIZE);

// The common form in which the two parsers' answers are compared: the host without brackets and
// the port filled in. byGUri() and byLookup() each build one, or answer nullopt when they find no
// host.
struct Split
{
    std::optional<std::string> userInfo;
    std::string host;
    int port;
};

std::optional<Split> byGUri(const char* text)
{
    gchar* userInfo = nullptr;
    gchar* host = nullptr;
    gint port = -1;
    GError* error = nullptr;
    const bool ok = g_uri_split(text, kHttpFlags, nullptr, &userInfo, &host, &port, nullptr, nullptr, nullptr, &error);
    std::optional<Split> out;
    // GUri also accepts relative references, which succeed with a null host: "x.akamaized.net/a"
    // is all path to it. They count as no answer, just like a parse error.
    if (ok && host)
        out = Split{userInfo ? std::optional<std::string>(userInfo) : std::nullopt, host, port};
    g_free(userInfo);
    g_free(host);
    // Unlike g_free(), g_error_free() does not take null.
    if (error)
        g_error_free(error);
    return out;
}

std::optional<Split> byLookup(const char* text)
{
    const auto parts = splitAddress(text);
    if (!parts)
        return std::nullopt;
    std::string host(parts->host);
    // For "[::1]" the size is 5, so substr(1, 3) leaves "::1". The size check keeps size() - 2
    // from wrapping around.
    if (host.size() >= 2 && host.front() == '[') // GUri drops an IP literal's brackets
        host = host.substr(1, host.size() - 2);
    // GUri fills in the scheme's own port when none is written.
    const int defaultPort = parts->scheme.size() == 5 ? 443 : 80;
    // The scheme's length chose the default, so capitals do not matter: HTTPS has five letters and
    // gets 443, anything else 80. A written port wins.
    return Split{parts->userInfo ? std::optional<std::string>(*parts->userInfo) : std::nullopt, host,
                 parts->port.value_or(defaultPort)};
}

TEST(AddressSplit, FindsTheHostGUriFinds)
{
    // The decoys put a second host name where it must not count: before "@" it is user info, and
    // after "?" or "#" the authority has already ended. The rest try ports around the 65535 limit,
    // unbalanced brackets and missing schemes.
    for (const char* text : {
             "https://drliveradio2.akamaized.net/hls/live/2118698/p1/playlist-320000.m3u8",
             "http://127.0.0.1:8443/a.m3u8?x=1#t",
             "HTTPS://X.AKAMAIZED.NET/A",
             "https://u@x.akamaized.net/a",
             "https://u@evil.example@x.akamaized.net/a",
             "https://u:p@x.akamaized.net:99/a",
             "https://akamaized.net@evil.example/x.m3u8",
             "https://x.akamaized.net?y@evil.example/",
             "https://x.akamaized.net#@evil.example/",
             "https://x.akamaized.net:/a",
             "https://x.akamaized.net:0443/a",
             "https://[::1]:8443/a",
             "https://[::1]/a",
             "https://@x.akamaized.net/",
             "https://x.akamaized.net:65535/",
             "https://x.akamaized.net:65536/",
             "https://x.akamaized.net:8x/",
             "https://x.akamaized.net:+1/",
             "https://[::1/a",
             "https://[::1]x/a",
             "https://x.akamaized.net:1:2/",
             "x.akamaized.net/a",
             "1https://x.akamaized.net/",
             "https:x.akamaized.net/a",
         }) {
        SCOPED_TRACE(text);
        const auto guri = byGUri(text);
        const auto ours = byLookup(text);
        // Two refusals agree as well. Stopping here on a mismatch also protects the dereferences
        // of ours below.
        ASSERT_EQ(ours.has_value(), guri.has_value());
        if (guri) {
            EXPECT_EQ(ours->userInfo, guri->userInfo);
            EXPECT_EQ(ours->host.size(), guri->host.size());
            // Host names compare without regard to case, so neither parser has to lower
            // "X.AKAMAIZED.NET".
            EXPECT_EQ(g_ascii_strcasecmp(ours->host.c_str(), guri->host.c_str()), 0)
                << ours->host << " / " << guri->host;
            EXPECT_EQ(ours->port, guri->port);
        }
    }
}

} // namespace
} // namespace wavlet
