#pragma once

#include <optional>
#include <string>

namespace wavlet
{

class HttpClient
{
  public:
    virtual ~HttpClient() = default;
    // Blocking GET with the platform's usual settings, called off the main thread.
    // The body whatever the status; none on a transport failure. Thread-safe.
    virtual std::optional<std::string> get(const std::string& url) = 0;
};

} // namespace wavlet
