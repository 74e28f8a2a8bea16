// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Answers each address with a scripted body or a transport failure; counts the requests.

#include "platform/HttpClient.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace wavlet::fakes
{

class FakeHttpClient : public HttpClient
{
  public:
    std::optional<std::string> get(const std::string& url) override
    {
        std::lock_guard lock(mutex_);
        requests.push_back(url);
        const auto it = answers_.find(url);
        if (it == answers_.end())
            return std::nullopt; // an address nobody scripted fails like an unreachable host
        return it->second;
    }

    // request() with a status, or a host that does not resolve; get() is unchanged.
    HttpResponse request(const HttpRequest& request) override
    {
        {
            std::lock_guard lock(mutex_);
            const auto it = responses_.find(request.url);
            if (it != responses_.end()) {
                requests.push_back(request.url);
                return it->second;
            }
        }
        return HttpClient::request(request);
    }
    void answerWithStatus(const std::string& url, long status, std::string body = {})
    {
        std::lock_guard lock(mutex_);
        responses_[url] = HttpResponse{HttpResponse::Outcome::Answered, status, std::move(body)};
    }
    void unresolvable(const std::string& url)
    {
        std::lock_guard lock(mutex_);
        responses_[url] = HttpResponse{HttpResponse::Outcome::HostNotFound, 0, {}};
    }

    void answer(const std::string& url, std::string body)
    {
        std::lock_guard lock(mutex_);
        answers_[url] = std::move(body);
    }
    void fail(const std::string& url)
    {
        std::lock_guard lock(mutex_);
        answers_[url] = std::nullopt;
    }

    int requestCount(const std::string& url) const
    {
        std::lock_guard lock(mutex_);
        int count = 0;
        for (const std::string& request : requests)
            count += request == url;
        return count;
    }

    std::vector<std::string> requests;

  private:
    mutable std::mutex mutex_;
    std::map<std::string, std::optional<std::string>> answers_;
    std::map<std::string, HttpResponse> responses_;
};

} // namespace wavlet::fakes
