// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// HttpClient on libcurl: the master playlist fetch, run on the task runner's threads.

#include "platform/HttpClient.h"

#include <memory>
#include <optional>
#include <string>

namespace wavlet
{

class CurlHttpClient : public HttpClient
{
  public:
    struct Options
    {
        // A PEM file of extra certificate authorities trusted besides the system's (testing aid).
        std::string extraCaFile;
        long connectTimeoutSeconds = 30;
        long totalTimeoutSeconds = 60;
        long maxRedirects = 10;
        // A larger body is a failure: no master playlist comes near it.
        std::size_t maxBodyBytes = 8 * 1024 * 1024;
    };

    // Call on the main thread before any other thread uses libcurl.
    CurlHttpClient();
    explicit CurlHttpClient(Options options);
    ~CurlHttpClient() override;

    // Thread-safe: every call has its own handle; the calls share open connections, TLS sessions
    // and name lookups, so a fetch from a host fetched from before skips the handshakes.
    std::optional<std::string> get(const std::string& url) override;
    HttpResponse request(const HttpRequest& request) override;

    // Options with the extra CA of WAVLET_CA_FILE (an absolute path; anything else is ignored).
    static Options optionsFromEnvironment();

  private:
    // One request without following a redirect; `redirect` is where one points.
    HttpResponse fetchOnce(const std::string& url, const HttpRequest& request, bool toOrigin, std::string& redirect);

    struct Shared;
    Options options_;
    std::unique_ptr<Shared> shared_;
};

} // namespace wavlet
