#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace kv {

struct HttpPart {
    std::string name;
    std::string data;
    std::string filename;       // empty: a plain field
    std::string content_type;   // empty: none given
};

// How a request reaches the network.
struct ProxySetting {
    enum class Mode { System, None, Manual, Pac };
    Mode mode = Mode::System;   // System: the usual proxy environment variables
    std::string url;            // Manual: proxy URL; Pac: address of the PAC file (evaluated per request)
};

// Lets another thread break off a running request at once: interrupt() shuts the request's
// sockets down, so a read blocked on a stalled stream returns instead of waiting for a time-out.
class HttpInterrupt {
public:
    void interrupt();
    bool interrupted() const;
    // Called by the client for each socket it opens and closes.
    void attach(int fd);
    void detach(int fd);

private:
    mutable std::mutex mutex_;
    std::set<int> fds_;
    bool interrupted_ = false;
};

struct HttpResponse;

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::vector<HttpPart> multipart;   // non-empty: a multipart/form-data body
    double connect_timeout_s = 10;
    double timeout_s = 30;             // whole request; 0 = none (streams use low-speed limits)
    double stall_timeout_s = 60;       // with timeout_s 0: a stream silent this long ends
    // Redirects are followed (at most 10). One to another origin (scheme, host or port) goes
    // without the headers given here, and is not followed at all when it would carry the body
    // there (a 307 or 308 of a request with a body): the 3xx response is returned instead. So no
    // key, token or secret reaches a host it was not meant for.
    bool follow_redirects = true;
    // A body kept in the response that grows past this ends the request with HttpError (a stream
    // through on_data bounds itself).
    std::uint64_t max_body_bytes = 32u * 1024 * 1024;
    bool verify_tls = true;
    std::string ca_bundle;             // empty: system default
    ProxySetting proxy;
    // Streaming: when set, body bytes go here instead of the response; return false to abort.
    std::function<bool(const char* data, std::size_t size)> on_data;
    // Progress (bytes so far, total or 0); return false to abort.
    std::function<bool(std::uint64_t done, std::uint64_t total)> on_progress;
    // Streaming: called once with the final response's status, headers and address before its
    // first body byte (not at all for an empty body); return false to abort.
    std::function<bool(const HttpResponse& head)> on_response;
    // Optional: lets another thread end this request (see HttpInterrupt).
    std::shared_ptr<HttpInterrupt> interrupt;
};

struct HttpResponse {
    long status = 0;
    std::vector<std::pair<std::string, std::string>> headers;   // in arrival order
    std::string body;
    std::string effective_url;
    // First header of that name, case-insensitive.
    std::optional<std::string> header(const std::string& name) const;
};

// What kind of transport failure a request met, for a reason a person can read.
enum class HttpFailure { Other, HostNotResolved, ProxyNotResolved, ConnectFailed, TimedOut, Tls };

// A transport failure (no answer). Its message never carries a URL's query, credentials or a
// token in a path: only scheme, host and port, and curl's reason.
class HttpError : public std::runtime_error {
public:
    HttpError(const std::string& message, bool aborted = false, bool timed_out = false,
              HttpFailure failure = HttpFailure::Other, std::string host = {})
        : std::runtime_error(message),
          aborted_(aborted),
          timed_out_(timed_out),
          failure_(timed_out && failure == HttpFailure::Other ? HttpFailure::TimedOut : failure),
          host_(std::move(host)) {}
    bool aborted() const { return aborted_; }
    // The connect or whole-request time-out ran out.
    bool timed_out() const { return timed_out_; }
    HttpFailure failure() const { return failure_; }
    // The server's host (and port when the address names one); empty when unknown.
    const std::string& host() const { return host_; }

private:
    bool aborted_;
    bool timed_out_;
    HttpFailure failure_;
    std::string host_;
};

// The failure in the UI language, for a person: what went wrong and with which server, without
// curl's own English text (which stays in the error's message for the log).
std::string readable_http_failure(const HttpError& error);

class HttpClient {
public:
    virtual ~HttpClient() = default;
    // Any HTTP status is a response; only transport failures throw HttpError.
    virtual HttpResponse send(const HttpRequest& request) = 0;
};

// The libcurl client.
class CurlHttpClient final : public HttpClient {
public:
    HttpResponse send(const HttpRequest& request) override;
};

// The process-wide client.
HttpClient& http_client();

// "scheme://host:port" of a URL, for error texts and logs.
std::string redact_url(const std::string& url);
// Percent-encodes a value for a query string.
std::string url_encode(const std::string& value);

}  // namespace kv
