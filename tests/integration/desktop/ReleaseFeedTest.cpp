// SPDX-License-Identifier: GPL-3.0-or-later
// The release feed reader and version order of the update check, and what it asks the system:
// which package owns a file (the real dpkg database) and how a package version reads.

#include "update/ReleaseFeed.h"
#include "update/PackageKitClient.h"
#include "update/SystemQueries.h"

#include <unistd.h>

#include <gtest/gtest.h>

namespace wavlet::update
{
namespace
{

// Tables of inputs with expected results drive the version comparison, the feed parser, the
// address filter and the cutting of package versions, and a last test asks the dpkg database of
// the machine it runs on. In the first two tables an empty optional stands for input that must be
// refused, so their loops assert that result and expectation agree on having a value before they
// look inside either. The tests share no state and can run in any order.
TEST(ReleaseFeed, VersionsCompareByNumberNotByText)
{
    struct Case
    {
        const char* a;
        const char* b;
        std::optional<int> expected;
    };
    // A missing part counts as zero (0.1 equals 0.1.0), a leading v and a +build tail don't count,
    // and an rc sorts below its own release but above an older one. The refused forms are all on
    // the left side, against a valid 0.1.0, so the empty result can only come from them; they
    // include a number too big for 32 bits and a version of seven parts.
    const Case cases[] = {
        {"0.2.0", "0.1.0", 1},
        {"0.1.0", "0.1.0", 0},
        {"0.1", "0.1.0", 0},
        {"0.1.10", "0.1.9", 1},
        {"1.0.0", "0.99.99", 1},
        {"v0.2.0", "0.2.0", 0},
        {"0.2.0-rc1", "0.2.0", -1},
        {"0.2.0-rc2", "0.2.0-rc1", 1},
        {"0.2.0+build7", "0.2.0", 0},
        {"0.2.0-rc1", "0.1.9", 1},
        {"", "0.1.0", std::nullopt},
        {"1..2", "0.1.0", std::nullopt},
        {"1.2.x", "0.1.0", std::nullopt},
        {"-1.0", "0.1.0", std::nullopt},
        {"1.0-", "0.1.0", std::nullopt},
        {"99999999999.0", "0.1.0", std::nullopt},
        {"1.2.3.4.5.6.7", "0.1.0", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        const auto order = compareVersions(c.a, c.b);
        ASSERT_EQ(order.has_value(), c.expected.has_value());
        if (order) {
            // Only the sign of the order is compared, so any positive number passes for 1: an
            // order of 5 gives 1 - 0 = 1, and -3 gives 0 - 1 = -1.
            EXPECT_EQ((*order > 0) - (*order < 0), *c.expected);
        }
    }
}

TEST(ReleaseFeed, FeedGivesVersionAndOnlyAnHttpsPage)
{
    struct Case
    {
        const char* name;
        const char* bytes;
        std::optional<Release> expected;
    };
    // A bad page costs only the page: the release still comes back, with an empty pageUrl. A
    // version that is missing, not text or not a version costs the whole release. Spaces around
    // the version are trimmed, as " 1.0.0 " shows.
    const Case cases[] = {
        {"full", R"({"version": "0.2.0", "url": "https://wavlet.dk/releases/0.2.0"})",
         Release{"0.2.0", "https://wavlet.dk/releases/0.2.0"}},
        {"no page", R"({"version": "0.2.0"})", Release{"0.2.0", ""}},
        {"http page dropped", R"({"version": "0.2.0", "url": "http://wavlet.dk/"})", Release{"0.2.0", ""}},
        {"file page dropped", R"({"version": "0.2.0", "url": "file:///etc/passwd"})", Release{"0.2.0", ""}},
        {"command as page dropped", R"({"version": "0.2.0", "url": "xterm -e sh"})", Release{"0.2.0", ""}},
        {"page with a user dropped", R"({"version": "0.2.0", "url": "https://a@evil.example/"})", Release{"0.2.0", ""}},
        {"page not text", R"({"version": "0.2.0", "url": 7})", Release{"0.2.0", ""}},
        {"extra fields", R"({"version": " 1.0.0 ", "notes": "x", "url": "https://wavlet.dk/"})",
         Release{"1.0.0", "https://wavlet.dk/"}},
        {"version a number", R"({"version": 2})", std::nullopt},
        {"version not a version", R"({"version": "latest"})", std::nullopt},
        {"no version", R"({"url": "https://wavlet.dk/"})", std::nullopt},
        {"array", R"(["0.2.0"])", std::nullopt},
        {"HTML error page", "<html><body>404</body></html>", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto release = parseReleaseFeed(c.bytes);
        ASSERT_EQ(release.has_value(), c.expected.has_value());
        if (release) {
            EXPECT_EQ(release->version, c.expected->version);
            EXPECT_EQ(release->pageUrl, c.expected->pageUrl);
        }
    }
}

TEST(ReleaseFeed, OnlyHttpsPagesAndWavletsSoftwareCentrePageAreOpened)
{
    EXPECT_TRUE(isOpenableAddress("https://wavlet.dk/releases/1.0"));
    EXPECT_TRUE(isOpenableAddress("appstream://dk.wavlet.Wavlet"));
    // The appstream address must match as a whole: another id, or the right id with a path after
    // it, is refused.
    for (const char* other : {"appstream://org.example.Other", "appstream://dk.wavlet.Wavlet/x", "http://wavlet.dk/",
                              "file:///usr/bin/wavlet", "apt://wavlet", ""})
        EXPECT_FALSE(isOpenableAddress(other)) << other;
}

TEST(PackageVersion, ListenersSeeTheUpstreamPart)
{
    // The epoch before the colon goes, and so does the revision after the last hyphen. In
    // 0.2.0-rc1-2 only -2 is cut, because the earlier hyphen belongs to the upstream version.
    const std::pair<const char*, const char*> cases[] = {
        {"0.2.0", "0.2.0"},           {"0.2.0-1", "0.2.0"}, {"1:0.2.0-1+deb12u1", "0.2.0"},
        {"0.2.0-rc1-2", "0.2.0-rc1"}, {"2:1.0", "1.0"},
    };
    for (const auto& [package, upstream] : cases)
        EXPECT_EQ(PackageKitClient::upstreamVersion(package), upstream) << package;
}

TEST(InstalledPackage, DpkgNamesTheOwnerOfAPackagedFileAndNoneForOthers)
{
    if (::access("/usr/bin/dpkg-query", X_OK) != 0)
        GTEST_SKIP() << "no dpkg on this system";
    EXPECT_EQ(owningPackage("/usr/bin/dpkg-query"), "dpkg");
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    // The cast below would turn a failed readlink's -1 into a huge length. The length is passed on
    // because readlink writes no terminating null.
    ASSERT_GT(n, 0);
    EXPECT_EQ(owningPackage(std::string(self, static_cast<std::size_t>(n))), std::nullopt);
    EXPECT_EQ(owningPackage("/nonexistent/wavlet"), std::nullopt);
}

} // namespace
} // namespace wavlet::update
