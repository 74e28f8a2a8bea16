// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Asks DR's radio API over HTTPS with the app's HTTP client. The key goes to the API's own host
// over https only; a refusal of the key is told once a run.

#include "dr/DrRadioOptions.h"
#include "platform/HttpClient.h"

#include <atomic>
#include <memory>
#include <optional>
#include <string>

namespace wavlet
{

class DrApi
{
  public:
    static constexpr std::size_t kMaxBodyBytes = 1024 * 1024;

    DrApi(const DrRadioOptions& options, std::shared_ptr<HttpClient> http);

    // The body at the path under the API's base; none on any failure, then `refused` tells
    // whether DR said no to the key. Safe from several threads.
    std::optional<std::string> getJson(const std::string& path, bool* refused = nullptr) const;

  private:
    std::string base_;
    std::string key_;
    long timeoutSeconds_;
    std::shared_ptr<HttpClient> http_;
    mutable std::atomic<bool> refusalTold_{false}; // once a run: the key does not change meanwhile
};

} // namespace wavlet
