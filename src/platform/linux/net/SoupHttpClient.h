// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// HttpClient on libsoup: the master playlists, DR's API, the logos and the update check, run on
// the task runner's threads. The same HTTP and TLS libraries as GStreamer's HTTPS in the playback
// host, so the two processes share their pages.

#include "platform/HttpClient.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace wavlet
{

class SoupHttpClient : public HttpClient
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

    // Make on the main thread: the session keeps its idle connections on its main context.
    SoupHttpClient();
    explicit SoupHttpClient(Options options);
    ~SoupHttpClient() override;
    SoupHttpClient(const SoupHttpClient&) = delete;
    SoupHttpClient& operator=(const SoupHttpClient&) = delete;

    // Thread-safe: the calls share one session, its open connections and TLS sessions, so a
    // fetch from a host fetched from before skips the handshakes.
    std::optional<std::string> get(const std::string& url) override;
    HttpResponse request(const HttpRequest& request) override;

    // Options with the extra CA of WAVLET_CA_FILE (an absolute path; anything else is ignored).
    static Options optionsFromEnvironment();

  private:
    // One request without following a redirect, ended at `until` (the whole request's limit);
    // `redirect` is where one points.
    HttpResponse fetchOnce(const std::string& url, const HttpRequest& request, bool toOrigin,
                           std::chrono::steady_clock::time_point until, std::string& redirect);

    struct Shared;
    Options options_;
    std::unique_ptr<Shared> shared_;
};

} // namespace wavlet
