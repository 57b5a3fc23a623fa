#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace httplib {
class Server;
}

namespace kv::test {

struct RecordedPart {
    std::string name;
    std::string filename;
    std::string content_type;
    std::string content;
};

struct RecordedRequest {
    std::string method;
    std::string path;
    std::string query;                                   // raw query, without "?"
    std::multimap<std::string, std::string> params;      // decoded query and form fields
    std::multimap<std::string, std::string> headers;     // names as received
    std::string body;
    std::vector<RecordedPart> parts;                     // multipart/form-data parts

    // First header of that name, case-insensitive; empty when absent.
    std::string header(const std::string& name) const;
    std::string param(const std::string& name) const;
};

struct ScriptedResponse {
    int status = 200;
    std::string body;
    std::string content_type = "text/plain";
    std::multimap<std::string, std::string> headers;
    // Whether the server may compress the body for a client that accepts it, as outside servers
    // do. Its brotli runs at the slowest setting, about 2 CPU-ms a kilobyte: a large file served
    // again and again goes as it is.
    bool compress = true;
};

// An HTTP server on 127.0.0.1 with a port chosen by the system, running on its own thread. It
// records every request and answers from handlers; unknown paths answer 404.
class LoopbackServer {
public:
    using Handler = std::function<ScriptedResponse(const RecordedRequest&)>;

    LoopbackServer();
    // HTTPS with the given PEM certificate and key (see tls_cert.h).
    LoopbackServer(const std::string& cert_file, const std::string& key_file);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    // Path is an exact path or a regular expression (httplib's routing). Register before use;
    // registering after start is safe but races requests already in flight.
    void on(const std::string& method, const std::string& path, Handler handler);
    void on(const std::string& method, const std::string& path, ScriptedResponse response);

    int port() const;
    std::string url(const std::string& path = "") const;
    std::vector<RecordedRequest> requests() const;
    // Waits (real time, bounded) until at least n requests arrived.
    bool wait_for_requests(std::size_t n, double timeout_s = 10) const;
    void clear();
    // The underlying server, for tests that need streaming or odd answers (include httplib.h).
    httplib::Server& raw();
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kv::test
