// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/CurlHttpClient.h"

#include "Diagnostics.h"

#include <curl/curl.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>

namespace wavlet
{
namespace
{

struct Sink
{
    std::string body;
    std::size_t limit = 0;
    bool overflow = false;
};

std::size_t collect(char* data, std::size_t size, std::size_t count, void* user)
{
    auto* sink = static_cast<Sink*>(user);
    const std::size_t n = size * count;
    if (sink->body.size() + n > sink->limit) {
        sink->overflow = true;
        return 0; // makes libcurl stop with CURLE_WRITE_ERROR
    }
    sink->body.append(data, n);
    return n;
}

struct EasyDeleter
{
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};

struct SlistDeleter
{
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

struct UrlDeleter
{
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// "scheme://host:port" in lower case, the port filled in; empty for an address not understood.
std::string originOf(const std::string& address)
{
    std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    if (!url || curl_url_set(url.get(), CURLUPART_URL, address.c_str(), 0) != CURLUE_OK)
        return {};
    std::string origin;
    for (CURLUPart part : {CURLUPART_SCHEME, CURLUPART_HOST, CURLUPART_PORT}) {
        char* text = nullptr;
        if (curl_url_get(url.get(), part, &text, part == CURLUPART_PORT ? CURLU_DEFAULT_PORT : 0) != CURLUE_OK)
            return {};
        for (const char* c = text; *c; ++c)
            origin += static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
        origin += part == CURLUPART_SCHEME ? "://" : part == CURLUPART_HOST ? ":" : "";
        curl_free(text);
    }
    return origin;
}

} // namespace

// What every fetch shares. A channel switch then reuses the connection the switch before it
// opened, while the server keeps it open: no TCP and TLS handshake and no loading of the trust
// store before the request, which is most of a fetch on a fast network.
struct CurlHttpClient::Shared
{
    Shared()
    {
        share = curl_share_init();
        if (!share)
            return;
        curl_share_setopt(share, CURLSHOPT_LOCKFUNC, lock);
        curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, unlock);
        curl_share_setopt(share, CURLSHOPT_USERDATA, this);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    }
    ~Shared()
    {
        if (share)
            curl_share_cleanup(share);
    }

    // Fetches run on several task threads at once; libcurl asks for a lock per kind of data.
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user)
    {
        static_cast<Shared*>(user)->mutexes[data].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* user) { static_cast<Shared*>(user)->mutexes[data].unlock(); }

    CURLSH* share = nullptr;
    std::mutex mutexes[CURL_LOCK_DATA_LAST];
};

CurlHttpClient::CurlHttpClient() : CurlHttpClient(Options{}) {}

CurlHttpClient::CurlHttpClient(Options options) : options_(std::move(options))
{
    // Not thread-safe in libcurl 7.88: done once here, on the main thread.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    shared_ = std::make_unique<Shared>();
}

CurlHttpClient::~CurlHttpClient()
{
    shared_.reset();
    curl_global_cleanup();
}

std::optional<std::string> CurlHttpClient::get(const std::string& url)
{
    HttpResponse response = request(HttpRequest{.url = url});
    // The status is not looked at: whatever body arrived is the answer.
    if (response.outcome != HttpResponse::Outcome::Answered)
        return std::nullopt;
    return std::move(response.body);
}

HttpResponse CurlHttpClient::request(const HttpRequest& request)
{
    // Redirects are followed here, not by libcurl: it would send every header to wherever a
    // redirect leads, a key for one service included.
    const std::string origin = originOf(request.url);
    std::string url = request.url;
    for (long followed = 0;; ++followed) {
        std::string next;
        HttpResponse response = fetchOnce(url, request, !origin.empty() && originOf(url) == origin, next);
        const bool redirected = response.outcome == HttpResponse::Outcome::Answered && response.status >= 300 &&
                                response.status < 400 && !next.empty();
        if (!redirected)
            return response;
        if (followed >= options_.maxRedirects) {
            note("fetching %s failed: more than %ld redirects", request.url.c_str(), options_.maxRedirects);
            return HttpResponse{};
        }
        if (request.httpsOnly && next.rfind("https://", 0) != 0) {
            note("fetching %s failed: redirected to %s, which is not https", request.url.c_str(), next.c_str());
            return HttpResponse{};
        }
        url = std::move(next);
    }
}

HttpResponse CurlHttpClient::fetchOnce(const std::string& url, const HttpRequest& request, bool toOrigin,
                                       std::string& redirect)
{
    HttpResponse response;
    std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
    if (!handle)
        return response;
    CURL* h = handle.get();
    Sink sink;
    sink.limit = request.maxBodyBytes ? request.maxBodyBytes : options_.maxBodyBytes;
    char error[CURL_ERROR_SIZE] = {};

    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    if (shared_->share)
        curl_easy_setopt(h, CURLOPT_SHARE, shared_->share);
    // Only web addresses, also where a redirect points: never file://, ftp:// and the like.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, request.httpsOnly ? "https" : "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, options_.connectTimeoutSeconds);
    curl_easy_setopt(h, CURLOPT_TIMEOUT,
                     request.timeoutSeconds ? request.timeoutSeconds : options_.totalTimeoutSeconds);
    // Signals cannot carry time-outs on worker threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    // The system's authorities from their directory, where OpenSSL reads only the few a server's
    // chain names, not the whole bundle it would parse for every fetch (~0.8 MB, ~5 ms); the
    // extra file, if any, adds to them.
    curl_easy_setopt(h, CURLOPT_CAINFO, options_.extraCaFile.empty() ? nullptr : options_.extraCaFile.c_str());
    curl_easy_setopt(h, CURLOPT_CAPATH, "/etc/ssl/certs");
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(h, CURLOPT_USERAGENT, "Wavlet/" WAVLET_VERSION);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
    std::unique_ptr<curl_slist, SlistDeleter> headers;
    const auto add = [&](const std::string& name, const std::string& value) {
        // A header value with a line break would start another header.
        if (name.find_first_of("\r\n:") != std::string::npos || value.find_first_of("\r\n") != std::string::npos)
            return true;
        curl_slist* grown = curl_slist_append(headers.get(), (name + ": " + value).c_str());
        if (!grown)
            return false;
        (void)headers.release();
        headers.reset(grown);
        return true;
    };
    for (const auto& [name, value] : request.headers)
        if (!add(name, value))
            return response;
    if (toOrigin)
        for (const auto& [name, value] : request.originHeaders)
            if (!add(name, value))
                return response;
    if (headers)
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    // Proxies: libcurl reads http_proxy, https_proxy and no_proxy from the environment itself.

    const CURLcode result = curl_easy_perform(h);
    if (result != CURLE_OK) {
        note("fetching %s failed: %s", url.c_str(),
             sink.overflow ? "body too large" : (*error ? error : curl_easy_strerror(result)));
        response.outcome =
            result == CURLE_COULDNT_RESOLVE_HOST ? HttpResponse::Outcome::HostNotFound : HttpResponse::Outcome::Failed;
        return response;
    }
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
    const char* location = nullptr;
    if (curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location)
        redirect = location;
    response.outcome = HttpResponse::Outcome::Answered;
    response.body = std::move(sink.body);
    return response;
}

CurlHttpClient::Options CurlHttpClient::optionsFromEnvironment()
{
    Options options;
    if (const char* ca = std::getenv("WAVLET_CA_FILE"); ca && *ca == '/')
        options.extraCaFile = ca;
    else if (ca && *ca)
        note("WAVLET_CA_FILE must be an absolute path; ignored");
    return options;
}

} // namespace wavlet
