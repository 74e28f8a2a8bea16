// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace wavlet
{

struct HttpRequest
{
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers{}; // name, value
    std::size_t maxBodyBytes = 0;                               // 0: the client's own limit
    long timeoutSeconds = 0; // the whole request, redirects included; 0: the client's own time-out
    // Sent only to the first address's own scheme, host and port, never where a redirect leads
    // elsewhere: a key meant for that service alone.
    // Only to an https origin, unless this is set: a key sent over plain http is anyone's to read.
    std::vector<std::pair<std::string, std::string>> originHeaders{};
    bool originHeadersOverPlainHttp = false;
    // Every hop over https: a redirect to anything else ends the request unanswered.
    bool httpsOnly = false;
};

struct HttpResponse
{
    enum class Outcome
    {
        Answered,     // a status and a body arrived
        HostNotFound, // the host name did not resolve
        Failed,       // any other transport failure, a time-out or a body over the limit
    };
    Outcome outcome = Outcome::Failed;
    long status = 0;
    std::string body;

    bool ok() const { return outcome == Outcome::Answered && status >= 200 && status < 300; }
};

class HttpClient
{
  public:
    virtual ~HttpClient() = default;
    // Blocking GET with the platform's usual settings, called off the main thread.
    // The body whatever the status; none on a transport failure. Thread-safe.
    virtual std::optional<std::string> get(const std::string& url) = 0;

    // Blocking GET with headers and limits of its own, telling the status and how it failed.
    // Thread-safe. A client that knows no more than get() answers every body as status 200.
    virtual HttpResponse request(const HttpRequest& request)
    {
        HttpResponse response;
        if (std::optional<std::string> body = get(request.url)) {
            response.outcome = HttpResponse::Outcome::Answered;
            response.status = 200;
            response.body = std::move(*body);
        }
        return response;
    }
};

} // namespace wavlet
