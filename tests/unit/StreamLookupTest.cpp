// SPDX-License-Identifier: GPL-3.0-or-later
#include "playback/StreamLookup.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace wavlet
{
namespace
{

constexpr char kHost[] = "drliveradio2.akamaized.net";

TEST(Utf8, AcceptsWellFormedTextOnly)
{
    const struct
    {
        const char* name;
        std::string bytes;
        bool valid;
    } cases[] = {
        {"empty", "", true},
        {"ascii playlist", "#EXTM3U\nhttps://a.b/c.m3u8\n", true},
        {"danish letters",
         "K\xC3\xB8"
         "benhavn \xC3\xA6 \xC3\x98",
         true},
        {"four-byte emoji", "\xF0\x9F\x87\xA9\xF0\x9F\x87\xB0", true},
        {"latin-1 byte",
         "K\xF8"
         "benhavn",
         false},
        {"overlong slash", "\xC0\xAF", false},
        {"overlong three-byte", "\xE0\x80\xAF", false},
        {"surrogate", "\xED\xA0\x80", false},
        {"past U+10FFFF", "\xF4\x90\x80\x80", false},
        {"cut short", "ab\xE2\x80", false},
        {"lone continuation byte", "\x80", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isValidUTF8(c.bytes), c.valid);
    }
}

TEST(SplitLines, EveryNewlineCharacterEndsALineAndNothingIsTrimmed)
{
    using Lines = std::vector<std::string_view>;
    const struct
    {
        const char* name;
        std::string text;
        Lines expected;
    } cases[] = {
        {"empty text is one empty line", "", {""}},
        {"LF", "a\nb", {"a", "b"}},
        {"CR LF leaves an empty line between", "a\r\nb", {"a", "", "b"}},
        {"trailing newline ends with an empty line", "a\n", {"a", ""}},
        {"vertical tab and form feed", "a\vb\fc", {"a", "b", "c"}},
        {"NEL U+0085",
         "a\xC2\x85"
         "b",
         {"a", "b"}},
        {"line separator U+2028",
         "a\xE2\x80\xA8"
         "b",
         {"a", "b"}},
        {"paragraph separator U+2029",
         "a\xE2\x80\xA9"
         "b",
         {"a", "b"}},
        {"A with ring (C3 85) is no newline",
         "\xC3\x85"
         "b",
         {"\xC3\x85"
          "b"}},
        {"spaces and tabs are kept", " a\t\n", {" a\t", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(splitLines(c.text), c.expected);
    }
}

TEST(ParentDomain, DropsTheFirstLabelAndItsDot)
{
    EXPECT_EQ(parentDomain(kHost), "akamaized.net");
    EXPECT_EQ(parentDomain("a.b"), "b");
    EXPECT_EQ(parentDomain("127.0.0.1:8443"), "0.0.1:8443");
    EXPECT_EQ(parentDomain("localhost"), "");
}

TEST(StreamAddress, OnlyAbsoluteHttpAddressesWithAHostPass)
{
    const struct
    {
        const char* text;
        bool valid;
    } cases[] = {
        {"https://drliveradio2.akamaized.net/hls/live/2118698/p1/playlist-320000.m3u8", true},
        {"http://example.com/a.m3u8", true},
        {"HTTPS://EXAMPLE.COM/A.M3U8", true},
        {"https://example.com", true},
        {"https://example.com:8443/a.m3u8?token=a%2Fb&x=1#t", true},
        {"https://user@example.com/a", false},
        {"https://u@evil.example@x.akamaized.net/a", false},
        {"https://example.com:0443/a", true},
        {"https://example.com:/a", true},
        {"https://[::1]x/a", false},
        {"https://[::1]:8443/a.m3u8", true},
        {"https://127.0.0.1/a.m3u8", true},
        {"file:///etc/passwd", false},
        {"rtsp://example.com/a", false},
        {"javascript:https://example.com/", false},
        {"/hls/live/2118698/p1/playlist.m3u8", false},
        {"playlist.m3u8", false},
        {"https://", false},
        {"https:///a.m3u8", false},
        {"https://@/a", false},
        {"https://:443/a", false},
        {"https//example.com/a", false},
        {"https://exa mple.com/a", false},
        {"https://example.com/a b.m3u8", false},
        {"https://example.com/a.m3u8\r", false},
        {"https://example.com/a.m3u8\t", false},
        {"https://example.com/\x01", false},
        {"https://example.com/\"a\"", false},
        {"https://example.com/<a>", false},
        {"https://example.com/a\\b", false},
        {"https://k\xC3\xB8"
         "benhavn.dk/a",
         false},
        {"https://example.com/a%zz", false},
        {"https://example.com/a%4", false},
        {"https://example.com:99999/a", false},
        {"https://example.com:8x/a", false},
        {"https://[::1/a", false},
        {"https://.example.com/a", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(isValidStreamAddress(c.text), c.valid);
    }
}

// The same split as GLib's GUri (the adapter tests hold the two side by side): where the user
// information ends decides the host.
TEST(StreamAddress, SplitsAsGUriDoes)
{
    const struct
    {
        const char* text;
        std::optional<std::string> userInfo;
        std::string host;
        std::optional<int> port;
    } cases[] = {
        {"https://x.akamaized.net/a.m3u8", std::nullopt, "x.akamaized.net", std::nullopt},
        {"https://x.akamaized.net:8443/a.m3u8", std::nullopt, "x.akamaized.net", 8443},
        {"https://u@x.akamaized.net/", "u", "x.akamaized.net", std::nullopt},
        {"https://u@evil.example@x.akamaized.net/", "u", "evil.example@x.akamaized.net", std::nullopt},
        {"https://u:p@x.akamaized.net:1/", "u:p", "x.akamaized.net", 1},
        {"https://x.akamaized.net?y@evil.example/", std::nullopt, "x.akamaized.net", std::nullopt},
        {"https://[::1]:8443/a", std::nullopt, "[::1]", 8443},
        {"https://x.akamaized.net:/a", std::nullopt, "x.akamaized.net", std::nullopt},
        {"https://:443/a", std::nullopt, "", 443},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parts = splitAddress(c.text);
        ASSERT_TRUE(parts);
        EXPECT_EQ(parts->userInfo ? std::optional(std::string(*parts->userInfo)) : std::nullopt, c.userInfo);
        EXPECT_EQ(parts->host, c.host);
        EXPECT_EQ(parts->port, c.port);
        EXPECT_EQ(streamAddressHost(c.text), c.host);
    }
    for (const char* refused : {"https://x.akamaized.net:65536/", "https://x.akamaized.net:8x/", "https://[::1/a",
                                "https://[::1]x/a", "x.akamaized.net/a", "1https://x.akamaized.net/", "https:x/"}) {
        SCOPED_TRACE(refused);
        EXPECT_FALSE(splitAddress(refused));
    }
}

// A master playlist shaped like the broadcaster's: variant lines with the full address.
const std::string kMaster = "#EXTM3U\n"
                            "#EXT-X-VERSION:3\n"
                            "#EXT-X-STREAM-INF:BANDWIDTH=320000,CODECS=\"mp4a.40.2\"\n"
                            "https://drliveradio2.akamaized.net/hls/live/2118698/p1/playlist-320000.norewind.m3u8\n"
                            "#EXT-X-STREAM-INF:BANDWIDTH=192000,CODECS=\"mp4a.40.2\"\n"
                            "https://drliveradio2.akamaized.net/hls/live/2118698/p1/playlist-192000.norewind.m3u8\n";

TEST(RewindableAddress, FromMasterPlaylists)
{
    const std::string rewind = "https://drliveradio2.akamaized.net/hls/live/2118698/p1/playlist-320000.m3u8";
    const struct
    {
        const char* name;
        std::string body;
        std::optional<std::string> expected;
    } cases[] = {
        {"first matching line, made rewindable", kMaster, rewind},
        {"CR LF line ends leave no CR on the address",
         "#EXTM3U\r\n#EXT-X-STREAM-INF:BANDWIDTH=320000\r\n"
         "https://drliveradio2.akamaized.net/hls/live/2118698/p1/playlist-320000.norewind.m3u8\r\n",
         rewind},
        {"a matching line without the suffix is used unchanged",
         "#EXTM3U\nhttps://cdn.akamaized.net/p1/index.m3u8\nhttps://x.akamaized.net/y.norewind.m3u8\n",
         "https://cdn.akamaized.net/p1/index.m3u8"},
        {"every occurrence is replaced, left to right",
         "https://a.akamaized.net/x.norewind.m3u8?next=y.norewind.m3u8\n",
         "https://a.akamaized.net/x.m3u8?next=y.m3u8"},
        {"the suffix is matched case-sensitively", "https://a.akamaized.net/x.NOREWIND.m3u8\n",
         "https://a.akamaized.net/x.NOREWIND.m3u8"},
        {"a line separator inside the text ends the line",
         "https://a.akamaized.net/x.norewind.m3u8\xE2\x80\xA8garbage\n", "https://a.akamaized.net/x.m3u8"},
        // The first line holding the domain is a tag, not an address: the lookup gives up
        // rather than trying a later line.
        {"first matching line is not an address",
         "#EXTM3U\n#EXT-X-SESSION-DATA:URI=\"https://a.akamaized.net/data.json\"\n"
         "https://a.akamaized.net/x.norewind.m3u8\n",
         std::nullopt},
        {"a matching line pointing at a local file", "file:///tmp/akamaized.net/x.m3u8\n", std::nullopt},
        {"a matching line with a blank inside", "https://a.akamaized.net/x y.norewind.m3u8\n", std::nullopt},
        {"relative variant lines never match",
         "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nplaylist-320000.norewind.m3u8\n", std::nullopt},
        {"the domain is matched case-sensitively", "https://a.AKAMAIZED.NET/x.norewind.m3u8\n", std::nullopt},
        {"the parent domain itself as the host", "https://akamaized.net/x.norewind.m3u8\n",
         "https://akamaized.net/x.m3u8"},
        {"a matching line pointing at another host", "https://evil.example/akamaized.net/x.norewind.m3u8\n",
         std::nullopt},
        {"a host that begins with the domain", "https://akamaized.net.evil.example/x.norewind.m3u8\n", std::nullopt},
        {"a host that ends in the domain's letters only", "https://notakamaized.net/x.norewind.m3u8\n", std::nullopt},
        {"user information naming the domain", "https://akamaized.net@evil.example/x.norewind.m3u8\n", std::nullopt},
        {"user information ending at the first '@', as GStreamer reads it",
         "https://u@evil.example@x.akamaized.net/x.norewind.m3u8\n", std::nullopt},
        {"user information before the stream host", "https://u@x.akamaized.net/x.norewind.m3u8\n", std::nullopt},
        {"an error page", "<html><body>403 Forbidden</body></html>", std::nullopt},
        {"an empty body", "", std::nullopt},
        {"a body that is not UTF-8", "https://a.akamaized.net/x.norewind.m3u8\n\xFF\n", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rewindableAddress(c.body, kHost), c.expected);
    }
}

TEST(RewindableAddress, AHostWithoutParentDomainMatchesNothing)
{
    // An empty domain would be found in every line, the first tag line included.
    EXPECT_EQ(rewindableAddress("https://localhost/x.norewind.m3u8\n", "localhost"), std::nullopt);
}

TEST(RewindableAddress, AHostRightUnderATopLevelDomainIsItsOwnDomain)
{
    // A moved address on dr.dk: its variants must lie on dr.dk, not anywhere under .dk.
    const struct
    {
        const char* body;
        std::optional<std::string> expected;
    } cases[] = {
        {"https://evil.dk/p1/a.norewind.m3u8\n", std::nullopt},
        {"https://notdr.dk/p1/a.norewind.m3u8\n", std::nullopt},
        {"https://dr.dk/p1/a.norewind.m3u8\n", "https://dr.dk/p1/a.m3u8"},
        {"https://live.dr.dk/p1/a.norewind.m3u8\n", "https://live.dr.dk/p1/a.m3u8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(rewindableAddress(c.body, "dr.dk"), c.expected);
    }
}

TEST(RewindableAddress, AStreamHostWithAPortIsFoundOnItsDomain)
{
    // The test origin's shape: the port is part of the text searched for, not of the host.
    EXPECT_EQ(rewindableAddress("https://live.radio.localhost:8443/p1/a.norewind.m3u8\n", "live.radio.localhost:8443"),
              "https://live.radio.localhost:8443/p1/a.m3u8");
    EXPECT_EQ(rewindableAddress("https://evil.example/radio.localhost:8443/a.m3u8\n", "live.radio.localhost:8443"),
              std::nullopt);
}

} // namespace
} // namespace wavlet
