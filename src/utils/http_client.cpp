/*
 * Sends HTTP requests through a libcurl that is loaded at run time and turns transport failures
 * into HttpError. send() sets up one easy handle, then runs it in a loop, one pass per redirect
 * hop, with next_hop() choosing the address, method, body and headers of the following pass. While
 * curl runs, its callbacks write headers and body into the response and note in a shared Transfer
 * why they stopped, which send() reads afterwards to word the error. HttpInterrupt is the part
 * touched by other threads: a mutex guards its set of open sockets, which curl's socket callbacks
 * keep current.
 */
#include "utils/http_client.h"

#include "platform/cancellation.h"
#include "module/notification/notify_text.h"
#include "utils/curl_api.h"
#include "utils/pac_proxy.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>
#include <optional>

namespace kv {

namespace {

// Serves schemes and host names as well as header names. The lambda takes unsigned char because
// std::tolower is undefined for negative values, which a plain char can hold.
std::string lower_header_name(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// libcurl, opened and set up at the first transfer; a missing library fails that transfer.
const CurlApi& loaded_curl() {
    // The pointer carries the table out of the try block. A load failure is rethrown as HttpError,
    // so callers of send() meet it as the same type as a failed connection.
    const CurlApi* api = nullptr;
    try {
        api = &curl_api();
    } catch (const std::runtime_error& e) {
        throw HttpError(e.what());
    }
    // Several threads may start their first transfer together, and call_once makes the others wait
    // until the global setup is done. send() comes through here before it creates its handle, so
    // no handle of its own exists before that setup.
    static std::once_flag once;
    std::call_once(once, [api] { api->curl_global_init(CURL_GLOBAL_DEFAULT); });
    return *api;
}

// What one send() shares with its callbacks through curl's user pointer. It lives on send()'s
// stack, which is enough because the callbacks run inside curl_easy_perform. head_reported and
// skipping_redirect_body are reset for each hop; the other two flags end the whole send and so
// need no reset.
struct Transfer {
    CURL* curl = nullptr;
    bool head_reported = false;
    const HttpRequest* request = nullptr;
    HttpResponse* response = nullptr;
    bool aborted_by_callback = false;
    // This response is a redirect that will be followed: its body is not the caller's.
    bool skipping_redirect_body = false;
    // curl reports a refused chunk as a plain write error whatever the reason, so this flag is
    // what lets send() name the size limit as the cause.
    bool body_too_large = false;
};

// "scheme://host:port" of an absolute URL, lower-cased, with the scheme's default port.
std::string origin_of(const std::string& url) {
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string::npos) return {};
    std::string scheme = lower_header_name(url.substr(0, scheme_end));
    // When no '/', '?' or '#' follows, the subtraction starts from npos and still leaves a huge
    // count, which substr cuts at the end of the string.
    std::string authority = url.substr(scheme_end + 3, url.find_first_of("/?#", scheme_end + 3) - (scheme_end + 3));
    if (auto at = authority.rfind('@'); at != std::string::npos) authority = authority.substr(at + 1);
    authority = lower_header_name(authority);
    const auto close = authority.rfind(']');
    const auto colon = authority.rfind(':');
    // The colons inside an IPv6 literal are not port separators: in "[::1]" the last colon lies
    // before the bracket, so there is no port, while "[::1]:8080" has port 8080.
    const bool has_port = colon != std::string::npos && (close == std::string::npos || colon > close);
    std::string host = has_port ? authority.substr(0, colon) : authority;
    std::string port = has_port ? authority.substr(colon + 1) : std::string();
    if (port.empty()) port = scheme == "https" ? "443" : scheme == "http" ? "80" : "";
    return scheme + "://" + host + ":" + port;
}

// Other 3xx codes, such as 304, are ordinary answers and go back to the caller.
bool is_redirect_status(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Where and how a redirect is followed; nothing when it is not.
struct NextHop {
    // send() also uses this for the first request, with the caller's own address and method, so
    // its loop treats the first pass like a later one.
    std::string url;
    std::string method;
    bool sends_body = false;
    bool keeps_headers = true;
};

// Takes the state of the hop just finished and an absolute target address. An empty result tells
// send() to return the present response. sends_body and keeps_headers are carried over and can
// turn from true to false but not back: after a redirect from A to B and then back to A, the
// caller's headers stay off.
std::optional<NextHop> next_hop(const std::string& current, const std::string& method, bool sends_body,
                                bool keeps_headers, long status, const char* location) {
    if (!is_redirect_status(status) || !location || !*location) return std::nullopt;
    NextHop next{location, method, sends_body, keeps_headers};
    // Without "://" the find gives npos and the whole string is taken as the scheme, which then
    // fails the test below.
    const std::string scheme = lower_header_name(next.url.substr(0, next.url.find("://")));
    if (scheme != "http" && scheme != "https") return std::nullopt;
    // As browsers (and curl) do: a 303, and a 301 or 302 of a POST, continue as a GET without body.
    if ((status == 303 && method != "HEAD") || ((status == 301 || status == 302) && method == "POST")) {
        // A PUT answered with 303 becomes a GET, a HEAD stays a HEAD, and a POST answered with 307
        // keeps its method and body.
        next.method = "GET";
        next.sends_body = false;
    }
    // This comes after the change to GET on purpose. A POST answered with 302 has already lost its
    // body here and may go to another origin without headers, while a 307 still carries the body
    // and stops.
    if (origin_of(next.url) != origin_of(current)) {
        if (next.sends_body) return std::nullopt;  // the body may be a secret: never re-sent elsewhere
        next.keeps_headers = false;
    }
    return next;
}

// curl calls this for each chunk of body. Returning a number other than the chunk's length makes
// curl end the transfer with a write error, which is how the zero returns below stop it.
size_t on_body(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t len = size * n;
    if (t->request->interrupt && t->request->interrupt->interrupted()) {
        t->aborted_by_callback = true;
        return 0;
    }
    if (!t->head_reported) {
        t->head_reported = true;
        if (t->request->follow_redirects) {
            // The body of a redirect is never the caller's: a followed one is replaced by the
            // next answer, and one not followed is returned without it.
            long status = 0;
            // The status has to come from curl here, because send() fills response.status after
            // the transfer has ended. The headers are already complete, since they arrive before
            // the first body byte.
            curl_api().curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
            t->skipping_redirect_body = is_redirect_status(status) && t->response->header("Location").has_value();
        }
        if (t->request->on_response && !t->skipping_redirect_body) {
            const CurlApi& api = curl_api();
            // The caller's on_response expects a filled head, so status and address are stored now
            // instead of waiting for send() to do it after the transfer.
            api.curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &t->response->status);
            char* effective = nullptr;
            api.curl_easy_getinfo(t->curl, CURLINFO_EFFECTIVE_URL, &effective);
            if (effective) t->response->effective_url = effective;
            if (!t->request->on_response(*t->response)) {
                t->aborted_by_callback = true;
                return 0;
            }
        }
    }
    // Only the final response's body counts (not the bodies of redirects).
    if (t->skipping_redirect_body) return len;
    // A streamed body is passed on without being stored or counted against max_body_bytes.
    if (t->request->on_data) {
        if (!t->request->on_data(data, len)) {
            t->aborted_by_callback = true;
            return 0;
        }
    } else {
        // Tested before appending, so the stored body never passes the limit, though it may reach
        // it exactly. With a limit of 10 and 8 bytes held, a chunk of 3 is refused and the body
        // stays at 8.
        if (t->response->body.size() + len > t->request->max_body_bytes) {
            t->body_too_large = true;
            return 0;
        }
        t->response->body.append(data, len);
    }
    return len;
}

// curl hands over one header line at a time, with its line ending and without a terminating zero,
// hence the copy by length. This callback accepts whatever comes and never stops a transfer.
size_t on_header(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t len = size * n;
    std::string line(data, len);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    if (line.rfind("HTTP/", 0) == 0) {
        // A new response (after a redirect or a 100 Continue): start its headers afresh.
        t->response->headers.clear();
        return len;
    }
    auto colon = line.find(':');
    if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        std::string value = line.substr(colon + 1);
        // Leading spaces and tabs are dropped: "Name:  x" stores "x". A value of blanks alone is
        // stored as an empty string, so the header still counts as present.
        auto b = value.find_first_not_of(" \t");
        value = b == std::string::npos ? "" : value.substr(b);
        t->response->headers.emplace_back(name, value);
    }
    return len;
}

// curl calls this once the socket exists but before it connects, so interrupt() can also break off
// a connection attempt. The user pointer here is the HttpInterrupt, not the Transfer of the other
// callbacks.
int on_sockopt(void* user, curl_socket_t fd, curlsocktype) {
    static_cast<HttpInterrupt*>(user)->attach(fd);
    return CURL_SOCKOPT_OK;
}

// Detaching must come before closing. Once closed, the number can be given to a new file or socket
// of another thread, and a late interrupt() would then shut down that one. With this callback
// installed curl leaves the closing to it.
int on_close_socket(void* user, curl_socket_t fd) {
    static_cast<HttpInterrupt*>(user)->detach(fd);
    return ::close(fd);
}

// A non-zero return makes curl abort the transfer. The two upload counters are ignored, so the
// caller's on_progress sees download figures.
int on_progress(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    // The program's work was cancelled (Ctrl+C in the runner): no request outlives that by its
    // time-out. curl calls this about once a second even while nothing arrives.
    if ((t->request->interrupt && t->request->interrupt->interrupted()) || platform::cancellation().cancelled()) {
        t->aborted_by_callback = true;
        return 1;
    }
    if (t->request->on_progress &&
        !t->request->on_progress(static_cast<std::uint64_t>(dlnow), static_cast<std::uint64_t>(dltotal))) {
        t->aborted_by_callback = true;
        return 1;
    }
    return 0;
}

// The deleters go through the loaded function table, as the rest of the code does, since libcurl
// is not called by linked names here.
struct CurlDeleter {
    void operator()(CURL* c) const { curl_api().curl_easy_cleanup(c); }
};
struct SlistDeleter {
    void operator()(curl_slist* s) const { curl_api().curl_slist_free_all(s); }
};
struct MimeDeleter {
    void operator()(curl_mime* m) const { curl_api().curl_mime_free(m); }
};

}  // namespace

// Shuts the sockets down but leaves them open, because curl still owns the descriptors and closes
// them through on_close_socket. Holding the lock keeps detach() waiting, so no descriptor in the
// set is closed during the loop. The flag stays set, so a later request with the same object ends
// too.
void HttpInterrupt::interrupt() {
    std::lock_guard lock(mutex_);
    interrupted_ = true;
    for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
}

bool HttpInterrupt::interrupted() const {
    std::lock_guard lock(mutex_);
    return interrupted_;
}

// A socket opened after interrupt() has already run is shut down at once. Both take the same lock,
// so a new socket is either in the set when interrupt() walks it or sees the flag here.
void HttpInterrupt::attach(int fd) {
    std::lock_guard lock(mutex_);
    fds_.insert(fd);
    if (interrupted_) ::shutdown(fd, SHUT_RDWR);
}

void HttpInterrupt::detach(int fd) {
    std::lock_guard lock(mutex_);
    fds_.erase(fd);
}

// Names are compared in lower case on both sides. For a header that may repeat, such as
// Set-Cookie, the remaining values have to be read from headers directly.
std::optional<std::string> HttpResponse::header(const std::string& name) const {
    std::string want = lower_header_name(name);
    for (const auto& [k, v] : headers)
        if (lower_header_name(k) == want) return v;
    return std::nullopt;
}

std::string redact_url(const std::string& url) {
    auto scheme_end = url.find("://");
    if (scheme_end == std::string::npos) return "<invalid address>";
    std::string scheme = url.substr(0, scheme_end);
    std::size_t host_start = scheme_end + 3;
    std::size_t host_end = url.find_first_of("/?#", host_start);
    std::string authority = url.substr(host_start, host_end == std::string::npos ? std::string::npos : host_end - host_start);
    // The last '@' is the one that counts: a password may contain an unescaped '@', and cutting at
    // the first would leave part of it in the result.
    auto at = authority.rfind('@');
    if (at != std::string::npos) authority = authority.substr(at + 1);  // drop credentials
    return scheme + "://" + authority;
}

// Works byte by byte, so a UTF-8 character becomes several escapes: "é" gives "%C3%A9". A space
// becomes "%20", not '+'. The loop variable is unsigned so that the shift yields an index from 0
// to 15 for bytes above 127.
std::string url_encode(const std::string& value) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : value) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

namespace {

// Sorts curl's codes into the kinds that have a readable text of their own. A code not listed
// becomes Other, for which readable_http_failure() falls back to the error's message.
HttpFailure failure_of(CURLcode rc) {
    switch (rc) {
        case CURLE_COULDNT_RESOLVE_HOST:
            return HttpFailure::HostNotResolved;
        case CURLE_COULDNT_RESOLVE_PROXY:
            return HttpFailure::ProxyNotResolved;
        case CURLE_COULDNT_CONNECT:
            return HttpFailure::ConnectFailed;
        case CURLE_OPERATION_TIMEDOUT:
            return HttpFailure::TimedOut;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
            return HttpFailure::Tls;
        default:
            return HttpFailure::Other;
    }
}

// "host" or "host:port" of a URL (no scheme, user, path or query).
std::string host_of(const std::string& url) {
    // Going through redact_url drops the credentials and path first. An address without a scheme
    // comes back as that function's fixed phrase.
    std::string shown = redact_url(url);
    const std::size_t scheme = shown.find("://");
    return scheme == std::string::npos ? shown : shown.substr(scheme + 3);
}

}  // namespace

// An error without a host gets a general word for the server in its place. The proxy case names no
// host, because the name that failed to resolve is the proxy's and not the one stored in the
// error.
std::string readable_http_failure(const HttpError& error) {
    const std::string host = error.host().empty() ? tr("服务器") : error.host();
    switch (error.failure()) {
        case HttpFailure::HostNotResolved:
            return trf("无法解析服务器地址 {host}：请检查网络连接和 DNS 设置", fmt::arg("host", host));
        case HttpFailure::ProxyNotResolved:
            return tr("无法解析代理服务器的地址：请检查代理设置");
        case HttpFailure::ConnectFailed:
            return trf("无法连接到 {host}：服务器没有响应，请检查网络连接和代理设置", fmt::arg("host", host));
        case HttpFailure::TimedOut:
            return trf("连接 {host} 超时：请检查网络连接和代理设置", fmt::arg("host", host));
        case HttpFailure::Tls:
            return trf("与 {host} 的安全连接失败：证书或 TLS 握手出错", fmt::arg("host", host));
        case HttpFailure::Other:
            break;
    }
    return trf("网络请求失败：{error}", fmt::arg("error", std::string(error.what())));
}

// Each call has its own handle and locals, so calls from several threads do not share transfer
// state. The handle is kept over all hops of the call, which lets curl reuse a connection when a
// redirect stays on the same server.
HttpResponse CurlHttpClient::send(const HttpRequest& request) {
    const CurlApi& api = loaded_curl();
    std::unique_ptr<CURL, CurlDeleter> curl(api.curl_easy_init());
    if (!curl) throw HttpError("HTTP client could not be created");
    CURL* c = curl.get();
    HttpResponse response;
    Transfer transfer{c, false, &request, &response, false};
    char errbuf[CURL_ERROR_SIZE] = {0};

    api.curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    // Without this curl may use signals for time-outs during name lookup, which does not suit a
    // program with several threads.
    api.curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    api.curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    api.curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Redirects are followed below, hop by hop, so each hop's headers and body can be chosen.
    api.curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    // curl takes whole milliseconds: 2.5 seconds becomes 2500.
    api.curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout_s * 1000));
    if (request.timeout_s > 0) {
        api.curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout_s * 1000));
    } else {
        // No overall limit for long downloads, but a stalled stream still ends.
        api.curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
        // The limit counts in whole seconds and zero would switch it off, so 0.5 is cut to 0 and
        // then raised to 1. The stream ends when it stays under one byte per second for that long.
        api.curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, std::max(1L, static_cast<long>(request.stall_timeout_s)));
    }
    // The first option checks the certificate's chain, the second, with the value 2, that the
    // certificate belongs to the host asked for. They are switched together.
    api.curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, request.verify_tls ? 1L : 0L);
    api.curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, request.verify_tls ? 2L : 0L);
    if (!request.ca_bundle.empty()) api.curl_easy_setopt(c, CURLOPT_CAINFO, request.ca_bundle.c_str());
    api.curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");

    std::string pac_proxy;
    switch (request.proxy.mode) {
        case ProxySetting::Mode::System: break;  // curl reads http_proxy, https_proxy, no_proxy
        case ProxySetting::Mode::None: api.curl_easy_setopt(c, CURLOPT_PROXY, ""); break;
        case ProxySetting::Mode::Manual: api.curl_easy_setopt(c, CURLOPT_PROXY, request.proxy.url.c_str()); break;
        case ProxySetting::Mode::Pac: {
            // The PAC script decides per address; no answer means a direct connection.
            try {
                // The script is asked once, for the first address, and its answer stays in force
                // for later hops. A request without an overall limit gives it 15 seconds. Whatever
                // goes wrong becomes an HttpError with the address redacted.
                pac_proxy = macth_pac_settings(*this, request.url, request.proxy.url,
                                               request.timeout_s > 0 ? request.timeout_s : 15.0)
                                .value_or("");
            } catch (const std::exception& e) {
                throw HttpError("proxy auto-configuration for " + redact_url(request.url) + " failed: " + e.what());
            }
            api.curl_easy_setopt(c, CURLOPT_PROXY, pac_proxy.c_str());
            break;
        }
    }

    std::unique_ptr<curl_slist, SlistDeleter> headers;
    bool has_type = false;
    for (const auto& [k, v] : request.headers) {
        // "Name;" is curl's notation for sending a header with an empty value; "Name:" with
        // nothing after it would remove the header instead.
        std::string line = v.empty() ? k + ";" : k + ": " + v;
        // Appending returns the head of the list, which is the same pointer once the list has an
        // entry. release() gives it up first, otherwise reset() would free the very list it is
        // about to hold.
        headers.reset(api.curl_slist_append(headers.release(), line.c_str()));
        has_type = has_type || lower_header_name(k) == "content-type";
    }
    // A raw body goes out as given: no form type invented for it.
    if (!has_type && request.multipart.empty() && !request.body.empty())
        headers.reset(api.curl_slist_append(headers.release(), "Content-Type:"));

    std::unique_ptr<curl_mime, MimeDeleter> mime;
    if (!request.multipart.empty()) {
        mime.reset(api.curl_mime_init(c));
        for (const auto& part : request.multipart) {
            curl_mimepart* p = api.curl_mime_addpart(mime.get());
            api.curl_mime_name(p, part.name.c_str());
            // The length is passed explicitly, so binary parts with zero bytes go out whole.
            api.curl_mime_data(p, part.data.data(), part.data.size());
            if (!part.filename.empty()) api.curl_mime_filename(p, part.filename.c_str());
            if (!part.content_type.empty()) api.curl_mime_type(p, part.content_type.c_str());
        }
    }

    api.curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    api.curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    api.curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    api.curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
    api.curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    api.curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
    // Progress reports are off by default in curl, and without them on_progress would not run and
    // cancellation would go unnoticed while a transfer is silent.
    api.curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    // Installed only with an interrupt object, because both callbacks use their user pointer
    // unchecked. Otherwise curl opens and closes its sockets by itself.
    if (request.interrupt) {
        api.curl_easy_setopt(c, CURLOPT_SOCKOPTFUNCTION, on_sockopt);
        api.curl_easy_setopt(c, CURLOPT_SOCKOPTDATA, request.interrupt.get());
        api.curl_easy_setopt(c, CURLOPT_CLOSESOCKETFUNCTION, on_close_socket);
        api.curl_easy_setopt(c, CURLOPT_CLOSESOCKETDATA, request.interrupt.get());
    }

    // A method other than GET counts as having a body even when that body is empty, so such a POST
    // is sent with length zero. HEAD is taken out again in the next line.
    const bool has_body = !request.multipart.empty() || request.method != "GET" || !request.body.empty();
    NextHop hop{request.url, request.method, has_body && request.method != "HEAD", true};
    for (int redirects = 0;; ++redirects) {
        api.curl_easy_setopt(c, CURLOPT_URL, hop.url.c_str());
        api.curl_easy_setopt(c, CURLOPT_HTTPHEADER, hop.keeps_headers ? headers.get() : nullptr);
        // The method and body of this hop, from a clean GET.
        api.curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
        // The handle remembers the last hop's verb. If it stayed, a DELETE answered with 303 would
        // be repeated as DELETE instead of GET.
        api.curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, static_cast<char*>(nullptr));
        if (hop.sends_body && mime) {
            api.curl_easy_setopt(c, CURLOPT_MIMEPOST, mime.get());
        } else if (hop.sends_body && hop.method != "GET") {
            // curl keeps the pointer and does not copy the bytes, so request.body must stay
            // unchanged until the transfer ends. The explicit size lets the body contain zero
            // bytes.
            api.curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
            api.curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        }
        if (hop.method == "HEAD") {
            // Setting the verb alone would leave curl waiting for a body that an answer to HEAD
            // does not have.
            api.curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
        } else if (hop.method != "GET" && hop.method != "POST") {
            // This replaces just the verb. A PUT is set up as a POST with its body above and then
            // renamed here.
            api.curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
        } else if (hop.method == "GET" && hop.sends_body && !request.body.empty()) {
            // Giving curl a body turns the request into a POST, so the verb is put back to GET
            // afterwards.
            api.curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
            api.curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
            api.curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, "GET");
        }
        transfer.head_reported = false;
        transfer.skipping_redirect_body = false;
        response.headers.clear();
        response.body.clear();

        CURLcode rc = api.curl_easy_perform(c);
        // An answer with status 404 or 500 still counts as success here and is returned. The size
        // limit in the message is in units of 2^20 bytes: 33554432 >> 20 gives 32.
        if (rc != CURLE_OK) {
            // Never echo the URL: its path or query may carry a token. curl's own message can name
            // the host at most, which redact_url shows anyway.
            if (transfer.body_too_large)
                throw HttpError("the answer of " + redact_url(request.url) + " is larger than " +
                                    std::to_string(request.max_body_bytes >> 20) + " MB",
                                true);
            std::string reason = api.curl_easy_strerror(rc);
            // A socket shut down by interrupt() shows up as an ordinary network error, not as a
            // callback's abort, so the interrupt is asked as well. The time-out flag also covers a
            // stream ended by the low-speed limit.
            throw HttpError("request to " + redact_url(request.url) + " failed: " + reason,
                            transfer.aborted_by_callback || (request.interrupt && request.interrupt->interrupted()),
                            rc == CURLE_OPERATION_TIMEDOUT, failure_of(rc), host_of(request.url));
        }
        // Needed even when on_body has stored the status, because that happens just for requests
        // with on_response and a non-empty body.
        api.curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
        char* effective = nullptr;
        api.curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &effective);
        if (effective) response.effective_url = effective;
        if (!request.follow_redirects) break;
        char* location = nullptr;
        // curl has already resolved a relative Location against the current address. The string
        // belongs to the handle, so next_hop() copies it before the next transfer.
        api.curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &location);
        auto next = next_hop(hop.url, hop.method, hop.sends_body, hop.keeps_headers, response.status, location);
        if (!next) break;
        // redirects counts those already followed, so ten are followed, eleven requests in all,
        // and an eleventh redirect throws.
        if (redirects == 10)
            throw HttpError("request to " + redact_url(request.url) + " failed: more than 10 redirects");
        hop = std::move(*next);
    }
    return response;
}

// The static object is built at first use, which the language makes safe between threads, and it
// has no members that calls could disturb.
HttpClient& http_client() {
    static CurlHttpClient client;
    return client;
}

}  // namespace kv
