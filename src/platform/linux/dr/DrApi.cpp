// SPDX-License-Identifier: GPL-3.0-or-later
#include "dr/DrApi.h"

#include "Diagnostics.h"
#include "dr/DrJson.h"

namespace wavlet
{

// Makes one bounded https request per getJson call and hands back the body or none. The
// constructor only notes a base that is not https; getJson is what turns it away, before the
// client is asked. A 401 or 403 is told apart from other failures through `refused`, and the flag
// refusalTold_, shared by the calling threads, keeps its note to one.
DrApi::DrApi(const DrRadioOptions& options, std::shared_ptr<HttpClient> http)
    : base_(options.apiBase), key_(options.apiKey), timeoutSeconds_(options.timeoutSeconds), http_(std::move(http))
{
    if (!drjson::isHttps(base_ + "/"))
        note("dr: %s is not an https address; nothing is asked", base_.c_str());
}

std::optional<std::string> DrApi::getJson(const std::string& path, bool* refused) const
{
    // Cleared before the first return, so the caller never reads a value left from an earlier
    // call.
    if (refused)
        *refused = false;
    if (!drjson::isHttps(base_ + "/"))
        return std::nullopt;
    HttpRequest request;
    request.url = base_ + path;
    request.headers.emplace_back("Accept", "application/json");
    // The key is for the API's own host: never sent where a redirect leads elsewhere, and
    // nothing read over plain http.
    if (!key_.empty())
        request.originHeaders.emplace_back("x-apikey", key_);
    request.httpsOnly = true;
    request.maxBodyBytes = kMaxBodyBytes;
    request.timeoutSeconds = timeoutSeconds_;
    HttpResponse response = http_->request(request);
    if (response.outcome == HttpResponse::Outcome::Answered && (response.status == 401 || response.status == 403)) {
        if (refused)
            *refused = true;
        // exchange sets the flag and gives its old value in one step: of several threads refused
        // at once, one sees false and writes the note.
        if (!refusalTold_.exchange(true))
            note("dr: %s answered %ld: DR refuses %s; the key is the setting drApiKey (or WAVLET_DR_API_KEY); "
                 "asking again later",
                 request.url.c_str(), response.status, key_.empty() ? "requests without a key" : "the key sent");
        return std::nullopt;
    }
    if (!response.ok()) {
        if (response.outcome == HttpResponse::Outcome::Answered)
            note("dr: %s answered %ld", request.url.c_str(), response.status);
        return std::nullopt;
    }
    return std::move(response.body);
}

} // namespace wavlet
