// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/SoupHttpClient.h"

#include "Diagnostics.h"
#include "tls/TrustDatabase.h"

#include <libsoup/soup.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace wavlet
{
namespace
{

using Clock = std::chrono::steady_clock;

// libsoup's own flags, as a C++ GUriFlags.
constexpr GUriFlags kHttpUriFlags = GUriFlags(SOUP_HTTP_URI_FLAGS);

bool isWebScheme(const char* scheme, bool httpsOnly)
{
    return scheme &&
           (g_ascii_strcasecmp(scheme, "https") == 0 || (!httpsOnly && g_ascii_strcasecmp(scheme, "http") == 0));
}

GUri* parse(const std::string& address)
{
    return g_uri_parse(address.c_str(), kHttpUriFlags, nullptr);
}

// "scheme://host:port" in lower case, the port filled in; empty for an address not understood.
std::string originOf(const std::string& address)
{
    GUri* uri = parse(address);
    if (!uri)
        return {};
    std::string origin;
    const char* scheme = g_uri_get_scheme(uri);
    const char* host = g_uri_get_host(uri);
    if (scheme && host && *host) {
        int port = g_uri_get_port(uri);
        if (port < 0)
            port = g_ascii_strcasecmp(scheme, "https") == 0 ? 443 : g_ascii_strcasecmp(scheme, "http") == 0 ? 80 : 0;
        origin = std::string(scheme) + "://" + host + ":" + std::to_string(port);
        std::transform(origin.begin(), origin.end(), origin.begin(),
                       [](char c) { return static_cast<char>(g_ascii_tolower(c)); });
    }
    g_uri_unref(uri);
    return origin;
}

// The first of the variables that is set and not empty.
const char* environment(std::initializer_list<const char*> names)
{
    for (const char* name : names)
        if (const char* value = std::getenv(name); value && *value)
            return value;
    return nullptr;
}

// A proxy address as the variables give it, "host:port" meaning http.
std::string proxyAddress(const char* value)
{
    return std::strstr(value, "://") ? value : std::string("http://") + value;
}

// The proxies of the usual variables, read as libcurl reads them: http_proxy (lower case only:
// HTTP_PROXY can come from a CGI request), https_proxy or HTTPS_PROXY, all_proxy or ALL_PROXY for
// the rest, no_proxy or NO_PROXY naming hosts reached directly with their subdomains ("*": all).
// Null where no proxy is set.
GProxyResolver* proxiesFromEnvironment()
{
    const char* http = environment({"http_proxy"});
    const char* https = environment({"https_proxy", "HTTPS_PROXY"});
    const char* all = environment({"all_proxy", "ALL_PROXY"});
    if (!http && !https && !all)
        return nullptr;
    std::vector<std::string> direct;
    if (const char* list = environment({"no_proxy", "NO_PROXY"})) {
        std::string text = list;
        for (std::size_t at = 0; at <= text.size();) {
            const std::size_t end = std::min(text.find(',', at), text.size());
            std::string host = text.substr(at, end - at);
            at = end + 1;
            host.erase(0, host.find_first_not_of(" \t"));
            host.erase(host.find_last_not_of(" \t") + 1);
            if (host == "*")
                return nullptr;
            if (!host.empty() && host.front() == '.')
                host.erase(0, 1);
            if (host.empty())
                continue;
            direct.push_back(host);
            direct.push_back("*." + host);
        }
    }
    std::vector<gchar*> ignore;
    for (std::string& host : direct)
        ignore.push_back(host.data());
    ignore.push_back(nullptr);
    const std::string fallback = all ? proxyAddress(all) : std::string();
    GProxyResolver* resolver = g_simple_proxy_resolver_new(all ? fallback.c_str() : nullptr, ignore.data());
    if (http)
        g_simple_proxy_resolver_set_uri_proxy(G_SIMPLE_PROXY_RESOLVER(resolver), "http", proxyAddress(http).c_str());
    if (https)
        g_simple_proxy_resolver_set_uri_proxy(G_SIMPLE_PROXY_RESOLVER(resolver), "https", proxyAddress(https).c_str());
    return resolver;
}

// The server's chain checked against the connection's own database: its authorities, the host
// name, the server purpose.
bool trusted(GTlsConnection* connection)
{
    GTlsDatabase* database = g_tls_connection_get_database(connection);
    GTlsCertificate* peer = g_tls_connection_get_peer_certificate(connection);
    if (!database || !peer)
        return false;
    GError* error = nullptr;
    const GTlsCertificateFlags flags =
        g_tls_database_verify_chain(database, peer, G_TLS_DATABASE_PURPOSE_AUTHENTICATE_SERVER,
                                    g_tls_client_connection_get_server_identity(G_TLS_CLIENT_CONNECTION(connection)),
                                    nullptr, G_TLS_DATABASE_VERIFY_NONE, nullptr, &error);
    g_clear_error(&error);
    return flags == 0;
}

// Ends each request at its deadline, from one thread of its own: libsoup's own time-out bounds
// each wait on the socket, not a whole request, nor the connection and handshake apart.
class Deadlines
{
  public:
    ~Deadlines()
    {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable())
            thread_.join();
    }

    // A request's time, until disarmed: its cancellable is cancelled when `at` passes.
    class Timer
    {
      public:
        Timer(Deadlines& owner, Clock::time_point at) : owner_(owner), cancellable_(g_cancellable_new())
        {
            id_ = owner_.arm(cancellable_, at);
        }
        ~Timer()
        {
            owner_.disarm(id_);
            g_object_unref(cancellable_);
        }
        Timer(const Timer&) = delete;
        Timer& operator=(const Timer&) = delete;
        void moveTo(Clock::time_point at) { owner_.move(id_, at); }
        GCancellable* cancellable() const { return cancellable_; }
        bool expired() const { return g_cancellable_is_cancelled(cancellable_); }

      private:
        Deadlines& owner_;
        GCancellable* cancellable_;
        unsigned long id_ = 0;
    };

  private:
    struct Entry
    {
        GCancellable* cancellable;
        Clock::time_point at;
    };

    unsigned long arm(GCancellable* cancellable, Clock::time_point at)
    {
        std::lock_guard lock(mutex_);
        // Started with the first request: an app that fetches nothing has no thread for it.
        if (!thread_.joinable())
            thread_ = std::thread([this] { run(); });
        const unsigned long id = ++lastId_;
        entries_.emplace(id, Entry{cancellable, at});
        wake_.notify_all();
        return id;
    }
    void move(unsigned long id, Clock::time_point at)
    {
        std::lock_guard lock(mutex_);
        if (auto it = entries_.find(id); it != entries_.end())
            it->second.at = at;
        wake_.notify_all();
    }
    void disarm(unsigned long id)
    {
        std::lock_guard lock(mutex_);
        entries_.erase(id);
    }
    void run()
    {
        std::unique_lock lock(mutex_);
        while (!stopping_) {
            const auto now = Clock::now();
            auto next = Clock::time_point::max();
            for (auto it = entries_.begin(); it != entries_.end();) {
                if (it->second.at <= now) {
                    g_cancellable_cancel(it->second.cancellable);
                    it = entries_.erase(it);
                } else {
                    next = std::min(next, it->second.at);
                    ++it;
                }
            }
            if (next == Clock::time_point::max())
                wake_.wait(lock);
            else
                wake_.wait_until(lock, next);
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::map<unsigned long, Entry> entries_;
    unsigned long lastId_ = 0;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace

// What every fetch shares. A channel switch then reuses the connection the switch before it
// opened, while the server keeps it open: no TCP and TLS handshake before the request, which is
// most of a fetch on a fast network.
struct SoupHttpClient::Shared
{
    SoupSession* session = nullptr;
    Deadlines deadlines;

    ~Shared()
    {
        if (session) {
            soup_session_abort(session);
            g_object_unref(session);
        }
    }
};

SoupHttpClient::SoupHttpClient() : SoupHttpClient(Options{}) {}

SoupHttpClient::SoupHttpClient(Options options) : options_(std::move(options)), shared_(std::make_unique<Shared>())
{
    // Redirects and time-outs are this class's; the socket's own time-out is not wanted. Requests
    // from the task threads at once may each have a connection of their own.
    shared_->session = soup_session_new_with_options("user-agent", "Wavlet/" WAVLET_VERSION, "timeout", 0u, "max-conns",
                                                     32, "max-conns-per-host", 8, nullptr);
    // The process's one certificate store (the system's authorities, parsed only when a chain
    // names one), not GIO's own, which parses them all for every connection.
    std::string why;
    GTlsDatabase* db = newTrustDatabase(options_.extraCaFile, &why);
    if (!why.empty())
        note("net: %s%s", db ? "" : "keeping GIO's certificate store: ", why.c_str());
    if (db) {
        soup_session_set_tls_database(shared_->session, db);
        // Also the process's default: each new TLS connection asks GIO for it before libsoup
        // hands over the session's, and GIO would parse every authority to make its own (~4 MB
        // of heap for the life of the process).
        g_tls_backend_set_default_database(g_tls_backend_get_default(), db);
        g_object_unref(db);
    }
    // The bodies compressed as the server likes (libsoup adds the decoder itself; said here so
    // that it stays so).
    if (!soup_session_has_feature(shared_->session, SOUP_TYPE_CONTENT_DECODER))
        soup_session_add_feature_by_type(shared_->session, SOUP_TYPE_CONTENT_DECODER);
    // The environment's proxies, or none; never GIO's default resolver, which loads libproxy.
    GProxyResolver* proxies = proxiesFromEnvironment();
    soup_session_set_proxy_resolver(shared_->session, proxies);
    if (proxies)
        g_object_unref(proxies);
}

SoupHttpClient::~SoupHttpClient() = default;

std::optional<std::string> SoupHttpClient::get(const std::string& url)
{
    HttpResponse response = request(HttpRequest{.url = url});
    // The status is not looked at: whatever body arrived is the answer.
    if (response.outcome != HttpResponse::Outcome::Answered)
        return std::nullopt;
    return std::move(response.body);
}

HttpResponse SoupHttpClient::request(const HttpRequest& request)
{
    // Redirects are followed here, not by libsoup: it would send every header to wherever a
    // redirect leads, a key for one service included.
    const std::string origin = originOf(request.url);
    // The origin's own headers (a key) travel in the clear only where the caller says so.
    const bool originTakesHeaders =
        !origin.empty() && (origin.rfind("https://", 0) == 0 || request.originHeadersOverPlainHttp);
    // One time limit for the whole request, redirects included: a server that redirects slowly
    // must not make each hop a request of its own.
    const auto until = Clock::now() + std::chrono::seconds(request.timeoutSeconds ? request.timeoutSeconds
                                                                                  : options_.totalTimeoutSeconds);
    std::string url = request.url;
    for (long followed = 0;; ++followed) {
        std::string next;
        HttpResponse response = fetchOnce(url, request, originTakesHeaders && originOf(url) == origin, until, next);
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

HttpResponse SoupHttpClient::fetchOnce(const std::string& url, const HttpRequest& request, bool toOrigin,
                                       std::chrono::steady_clock::time_point until, std::string& redirect)
{
    HttpResponse response;
    // Only web addresses, also where a redirect points: never file://, ftp:// and the like.
    GUri* uri = parse(url);
    if (!uri || !isWebScheme(g_uri_get_scheme(uri), request.httpsOnly) || !g_uri_get_host(uri) ||
        !*g_uri_get_host(uri)) {
        note("fetching %s failed: not a%s web address", url.c_str(), request.httpsOnly ? "n https" : "");
        if (uri)
            g_uri_unref(uri);
        return response;
    }
    SoupMessage* message = soup_message_new_from_uri(SOUP_METHOD_GET, uri);
    g_uri_unref(uri);
    if (!message)
        return response;
    soup_message_add_flags(message, SOUP_MESSAGE_NO_REDIRECT);
    SoupMessageHeaders* headers = soup_message_get_request_headers(message);
    const auto add = [&](const std::string& name, const std::string& value) {
        // A header value with a line break would start another header.
        if (name.empty() || name.find_first_of("\r\n:") != std::string::npos ||
            value.find_first_of("\r\n") != std::string::npos)
            return;
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    };
    for (const auto& [name, value] : request.headers)
        add(name, value);
    if (toOrigin)
        for (const auto& [name, value] : request.originHeaders)
            add(name, value);

    // Until the request is on its way (the connection made, the TLS handshake done, or an open
    // connection taken) the connection time-out bounds it too.
    const auto started = Clock::now();
    if (started >= until) {
        note("fetching %s failed: timed out", url.c_str());
        g_object_unref(message);
        return response;
    }
    const auto total = until;
    const auto connected = started + std::chrono::seconds(options_.connectTimeoutSeconds);
    struct Phase
    {
        Deadlines::Timer timer;
        Clock::time_point total;
        bool untrusted = false;
    } phase{{shared_->deadlines, std::min(total, connected)}, total};
    // A TLS session resumed from GIO's cache, which the whole process shares, was verified only
    // against the trust of the client that began it: each handshake is checked again against ours.
    g_signal_connect(message, "network-event",
                     G_CALLBACK(+[](SoupMessage*, GSocketClientEvent event, GIOStream* connection, gpointer data) {
                         if (event != G_SOCKET_CLIENT_TLS_HANDSHAKED || !G_IS_TLS_CLIENT_CONNECTION(connection))
                             return;
                         auto* p = static_cast<Phase*>(data);
                         if (!trusted(G_TLS_CONNECTION(connection))) {
                             p->untrusted = true;
                             g_cancellable_cancel(p->timer.cancellable());
                         }
                     }),
                     &phase);
    g_signal_connect(message, "wrote-headers", G_CALLBACK(+[](SoupMessage*, gpointer data) {
                         auto* p = static_cast<Phase*>(data);
                         p->timer.moveTo(p->total);
                     }),
                     &phase);

    GError* error = nullptr;
    const std::size_t limit = request.maxBodyBytes ? request.maxBodyBytes : options_.maxBodyBytes;
    bool overflow = false;
    std::string body;
    if (GInputStream* stream = soup_session_send(shared_->session, message, phase.timer.cancellable(), &error)) {
        char buffer[16 * 1024];
        for (;;) {
            const gssize n = g_input_stream_read(stream, buffer, sizeof buffer, phase.timer.cancellable(), &error);
            if (n <= 0)
                break;
            if (body.size() + std::size_t(n) > limit) {
                overflow = true;
                break;
            }
            body.append(buffer, std::size_t(n));
        }
        // Closing an unread body drops the connection rather than reading it to the end.
        g_input_stream_close(stream, nullptr, nullptr);
        g_object_unref(stream);
    }
    if (error || overflow) {
        const char* why = overflow          ? "body too large"
                          : phase.untrusted ? "the server's certificate is not trusted"
                          : g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED) ? "timed out"
                                                                                     : error->message;
        note("fetching %s failed: %s", url.c_str(), why);
        response.outcome = error && error->domain == G_RESOLVER_ERROR ? HttpResponse::Outcome::HostNotFound
                                                                      : HttpResponse::Outcome::Failed;
        g_clear_error(&error);
        g_object_unref(message);
        return response;
    }
    response.status = soup_message_get_status(message);
    if (response.status >= 300 && response.status < 400) {
        const char* location = soup_message_headers_get_one(soup_message_get_response_headers(message), "Location");
        if (location && *location) {
            if (GUri* next = g_uri_parse_relative(soup_message_get_uri(message), location, kHttpUriFlags, nullptr)) {
                gchar* text = g_uri_to_string(next);
                redirect = text;
                g_free(text);
                g_uri_unref(next);
            }
        }
    }
    g_object_unref(message);
    response.outcome = HttpResponse::Outcome::Answered;
    response.body = std::move(body);
    return response;
}

SoupHttpClient::Options SoupHttpClient::optionsFromEnvironment()
{
    Options options;
    if (const char* ca = std::getenv("WAVLET_CA_FILE"); ca && *ca == '/')
        options.extraCaFile = ca;
    else if (ca && *ca)
        note("WAVLET_CA_FILE must be an absolute path; ignored");
    return options;
}

} // namespace wavlet
