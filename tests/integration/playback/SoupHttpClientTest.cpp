// SPDX-License-Identifier: GPL-3.0-or-later
// SoupHttpClient against the live HTTPS origin of tests/fixtures: TLS verified against the
// origin's throwaway CA, the body whatever the status, redirects bounded and limited to http(s),
// time-outs that end a silent server, many fetches at once (it runs on a thread pool), and the
// proxies of the environment.

#include "net/SoupHttpClient.h"

#include "Origin.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Runs the client through real fetches from a local origin that the first caller of origin()
// starts and later callers share. trusting() builds a client that accepts that origin's
// certificate, and redirect() builds the addresses that send it through a chain of hops. Two tests
// change state that outlives them, the origin's answer delay and the process environment, and put
// it back before they end. The last test reads only environment variables and needs no origin.
extern char** environ;

namespace
{

using wavlet::SoupHttpClient;
namespace fs = std::filesystem;

// One origin for the whole suite: starting it costs a second.
using wavlet::test::Origin;

Origin& origin()
{
    // Built on the first call and destroyed when the process exits. The fixture's SetUp makes that
    // first call, so the cost falls outside the spans the tests measure.
    static Origin instance;
    return instance;
}

// The limit is in seconds and covers the whole request. The default is generous so that only tests
// about time run into it.
SoupHttpClient trusting(long totalTimeout = 60)
{
    SoupHttpClient::Options options;
    options.extraCaFile = origin().ca();
    options.totalTimeoutSeconds = totalTimeout;
    return SoupHttpClient(options);
}

std::string redirect(const std::string& to, int hops)
{
    std::string escaped;
    for (char c : to) {
        // The cast matters: std::isalnum is undefined for the negative values a plain char can
        // hold.
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' || c == '~')
            escaped += c;
        else {
            // Room for the percent sign, two hex digits and the terminating NUL.
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", static_cast<unsigned char>(c));
            escaped += buf;
        }
    }
    return origin().base() + "/redirect?hops=" + std::to_string(hops) + "&to=" + escaped;
}

class SoupHttpClientTest : public ::testing::Test
{
  protected:
    void SetUp() override { ASSERT_TRUE(origin().up()) << "the HLS origin did not start"; }
};

TEST_F(SoupHttpClientTest, FetchesOverVerifiedTlsOnlyWithTheCaTrusted)
{
    auto body = trusting().get(origin().master());
    ASSERT_TRUE(body);
    EXPECT_NE(body->find("#EXTM3U"), std::string::npos);
    EXPECT_NE(body->find(".norewind.m3u8"), std::string::npos);

    // The system's authorities alone do not know the origin's CA: the fetch fails.
    SoupHttpClient plain;
    EXPECT_FALSE(plain.get(origin().master()));
}

TEST_F(SoupHttpClientTest, ReturnsTheBodyWhateverTheStatus)
{
    // A path the origin does not know. The error page comes back like any other body, so a caller
    // has to judge the content and cannot take a result as proof of success.
    auto body = trusting().get(origin().base() + "/hls/live/2118698/nochannel/masterab.m3u8");
    ASSERT_TRUE(body);
    EXPECT_EQ(*body, "not found\n");
}

TEST_F(SoupHttpClientTest, FollowsABoundedNumberOfRedirectsToWebAddressesOnly)
{
    struct Case
    {
        const char* name;
        std::string url;
        bool fetched;
    };
    // Ten and eleven hops sit on either side of the client's limit. The last two cases fail for
    // their scheme alone, as one hop is well within that limit.
    const std::vector<Case> cases = {
        {"three hops to the master", redirect(origin().master(), 3), true},
        {"ten hops", redirect(origin().master(), 10), true},
        {"eleven hops are too many", redirect(origin().master(), 11), false},
        {"to plain http", redirect(origin().control("/status"), 1), true},
        {"to file://", redirect("file:///etc/hostname", 1), false},
        {"to ftp://", redirect("ftp://127.0.0.1/x", 1), false},
    };
    // One client serves all the cases, so a refused fetch must not spoil the next one.
    SoupHttpClient client = trusting();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(client.get(c.url).has_value(), c.fetched);
    }
    EXPECT_FALSE(client.get("file:///etc/hostname")) << "only http and https are fetched at all";
}

TEST_F(SoupHttpClientTest, ASilentServerEndsInTheTimeOut)
{
    // Accepts connections (the kernel's backlog does) and never says a word.
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    // Zeroed, so the port is 0 and the kernel picks a free one; getsockname below reads back
    // which.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    socklen_t length = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    const std::string url = "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/m.m3u8";

    const auto started = std::chrono::steady_clock::now();
    // With no accept() the TCP connection still opens, but the TLS handshake gets no reply. The 2
    // s limit has to end it; the 10 s bound leaves room for a slow machine.
    EXPECT_FALSE(trusting(2).get(url));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    close(listener);
}

// The time limit is the whole request's: ten redirects that each answer well inside it still
// end the request at the limit, not ten limits later.
TEST_F(SoupHttpClientTest, TheTimeLimitHoldsAcrossRedirects)
{
    SoupHttpClient client = trusting(2);
    // The delay lives in the shared origin, so it also holds for the fetches that follow until it
    // is set back to 0.
    ASSERT_TRUE(client.get(origin().control("/delay?ms=600&what=all")));
    const auto started = std::chrono::steady_clock::now();
    // Ten redirects and the final answer take 11 x 0.6 = 6.6 s. A limit restarted at each hop
    // would never fire, since 0.6 s is below 2 s, and the fetch would succeed.
    const bool fetched = client.get(redirect(origin().master(), 10)).has_value();
    const auto took = std::chrono::steady_clock::now() - started;
    // Comes after the time is taken, so it does not count, and before the expectations, so the
    // delay is gone whatever they find.
    ASSERT_TRUE(client.get(origin().control("/delay?ms=0")));
    EXPECT_FALSE(fetched) << "eleven answers of 0.6 s each do not fit in 2 s";
    EXPECT_LT(took, std::chrono::seconds(5));
    // The same ten hops without the delay: shows that time, not the number of redirects, ended the
    // first try.
    EXPECT_TRUE(client.get(redirect(origin().master(), 10))) << "quick hops fit";
}

TEST_F(SoupHttpClientTest, ManyFetchesAtOnceFromWorkerThreads)
{
    SoupHttpClient client = trusting();
    // Declared after the client, so destroyed first. A future from std::async waits for its task
    // in its destructor, which keeps the client alive while a worker still uses the reference.
    std::vector<std::future<bool>> results;
    for (int i = 0; i < 8; ++i)
        results.push_back(std::async(std::launch::async, [&client] {
            auto body = client.get(origin().master());
            return body && body->find("#EXTM3U") == 0;
        }));
    for (auto& r : results)
        EXPECT_TRUE(r.get());
}

TEST_F(SoupHttpClientTest, TakesProxiesFromTheUsualVariables)
{
    // A proxy on a closed port of 127.0.0.1: a fetch that goes through it fails.
    struct Case
    {
        const char* name;
        std::vector<std::pair<const char*, const char*>> environment;
        bool fetched;
    };
    // The origin is fetched over https, so http_proxy alone changes nothing. The exceptions cover
    // a list with a space after the comma, a leading dot that matches by domain, and a name that
    // merely shares a part with the host.
    const std::vector<Case> cases = {
        {"none", {}, true},
        {"https_proxy", {{"https_proxy", "127.0.0.1:9"}}, false},
        {"HTTPS_PROXY", {{"HTTPS_PROXY", "http://127.0.0.1:9"}}, false},
        {"all_proxy", {{"all_proxy", "127.0.0.1:9"}}, false},
        {"http_proxy is for http only", {{"http_proxy", "127.0.0.1:9"}}, true},
        {"no_proxy names the host",
         {{"https_proxy", "127.0.0.1:9"}, {"no_proxy", "example.org, live.radio.localhost"}},
         true},
        {"NO_PROXY names its domain", {{"https_proxy", "127.0.0.1:9"}, {"NO_PROXY", ".radio.localhost"}}, true},
        {"no_proxy names all", {{"all_proxy", "127.0.0.1:9"}, {"no_proxy", "*"}}, true},
        {"no_proxy names another", {{"https_proxy", "127.0.0.1:9"}, {"no_proxy", "localhost.example"}}, false},
    };
    const char* const names[] = {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy",
                                 "ALL_PROXY",  "no_proxy",    "NO_PROXY"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous case or the caller's shell left, as one stray variable could
        // decide the result.
        for (const char* name : names)
            unsetenv(name);
        for (const auto& [name, value] : c.environment)
            setenv(name, value, 1);
        // A new client for each case, made once the variables are set, so none carries over proxy
        // settings from an earlier case.
        EXPECT_EQ(trusting().get(origin().master()).has_value(), c.fetched);
    }
    for (const char* name : names)
        unsetenv(name);
}

// No fixture here: the options are only read, nothing is fetched.
TEST(SoupHttpClientOptions, TakesOnlyAnAbsoluteCaPathFromTheEnvironment)
{
    setenv("WAVLET_CA_FILE", "relative/ca.pem", 1);
    // A relative path would depend on the working directory; it is dropped and gives the same
    // result as no variable.
    EXPECT_EQ(SoupHttpClient::optionsFromEnvironment().extraCaFile, "");
    setenv("WAVLET_CA_FILE", "/tmp/ca.pem", 1);
    EXPECT_EQ(SoupHttpClient::optionsFromEnvironment().extraCaFile, "/tmp/ca.pem");
    unsetenv("WAVLET_CA_FILE");
    EXPECT_EQ(SoupHttpClient::optionsFromEnvironment().extraCaFile, "");
}

} // namespace
