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
};

} // namespace wavlet::fakes
