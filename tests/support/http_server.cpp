/*
 * Runs an httplib server on a background thread and lets tests script its answers and inspect what
 * arrived. A request passes through `Impl::record`, which stores a copy under the mutex and wakes
 * waiters, and then goes to the test's handler, whose ScriptedResponse is turned into the httplib
 * answer. Handlers run on the server's threads while tests read the same list, so each access to
 * `requests` takes the mutex. The constructor returns once the server is running, and `stop` ends
 * and joins the thread.
 */
#include "support/http_server.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <httplib.h>

namespace kv::test {

namespace {
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}
}  // namespace

std::string RecordedRequest::header(const std::string& name) const {
    // The map compares names case-sensitively, so `find` would miss "content-type" for
    // "Content-Type"; hence the scan.
    for (const auto& [k, v] : headers)
        if (lower(k) == lower(name)) return v;
    return {};
}

std::string RecordedRequest::param(const std::string& name) const {
    // For a repeated name this gives just one of the values; `params` has them all.
    auto it = params.find(name);
    return it == params.end() ? std::string() : it->second;
}

struct LoopbackServer::Impl {
    std::unique_ptr<httplib::Server> owned;
    // Refers to `*owned`, so it must be declared after it: members are initialized in declaration
    // order. The object behind it may be a plain or a TLS server.
    httplib::Server& server;
    std::string scheme = "http";
    explicit Impl(std::unique_ptr<httplib::Server> s) : owned(std::move(s)), server(*owned) {}
    std::thread thread;
    int port = 0;
    mutable std::mutex mutex;
    mutable std::condition_variable cv;
    std::vector<RecordedRequest> requests;

    RecordedRequest record(const httplib::Request& req) {
        RecordedRequest r;
        r.method = req.method;
        r.path = req.path;
        // For the target "/a?b=1" the query is "b=1"; without a "?" it stays empty.
        auto q = req.target.find('?');
        if (q != std::string::npos) r.query = req.target.substr(q + 1);
        for (const auto& [k, v] : req.params) r.params.emplace(k, v);
        for (const auto& [k, v] : req.headers) r.headers.emplace(k, v);
        r.body = req.body;
        for (const auto& [name, file] : req.files)
            r.parts.push_back(RecordedPart{file.name, file.filename, file.content_type, file.content});
        {
            // The lock covers only the append. The caller gets its own copy, so a handler runs
            // unlocked and may call `requests()` itself.
            std::lock_guard lock(mutex);
            requests.push_back(r);
        }
        cv.notify_all();
        return r;
    }
};

// An empty certificate path selects plain HTTP.
LoopbackServer::LoopbackServer() : LoopbackServer(std::string(), std::string()) {}

LoopbackServer::LoopbackServer(const std::string& cert_file, const std::string& key_file)
    : impl_(std::make_unique<Impl>(cert_file.empty()
                                       ? std::make_unique<httplib::Server>()
                                       : std::unique_ptr<httplib::Server>(
                                             std::make_unique<httplib::SSLServer>(cert_file.c_str(), key_file.c_str())))) {
    if (!cert_file.empty()) {
        impl_->scheme = "https";
        if (!impl_->server.is_valid()) throw std::runtime_error("TLS server could not load its certificate");
    }
    impl_->server.set_payload_max_length(512u * 1024 * 1024);
    // A path without a handler never reaches the lambda made in `on`, so it is recorded here.
    impl_->server.set_error_handler([this](const httplib::Request& req, httplib::Response& res) {
        if (res.status == 404) impl_->record(req);
    });
    // Binding before the thread starts makes the port known by the time the constructor returns.
    impl_->port = impl_->server.bind_to_any_port("127.0.0.1");
    // The constructor then waits for the running state, because httplib's stop has no effect on a
    // server that is not running yet, and the join in `stop` would hang.
    impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
    while (!impl_->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

LoopbackServer::~LoopbackServer() { stop(); }

void LoopbackServer::stop() {
    // Makes a second call harmless, as when a test stops the server and the destructor follows.
    if (impl_->thread.joinable()) {
        impl_->server.stop();
        impl_->thread.join();
    }
}

void LoopbackServer::on(const std::string& method, const std::string& path, Handler handler) {
    auto h = [this, handler](const httplib::Request& req, httplib::Response& res) {
        // The request is recorded before the handler runs, so a test woken by `wait_for_requests`
        // may look before the answer is sent.
        ScriptedResponse out = handler(impl_->record(req));
        res.status = out.status;
        for (const auto& [k, v] : out.headers) res.set_header(k, v);
        // httplib may compress content set this way. An empty body takes this path too, as there
        // is nothing to stream.
        if (out.compress || out.body.empty()) {
            res.set_content(out.body, out.content_type);
            return;
        }
        // A body of known length from a provider is sent as it is.
        auto body = std::make_shared<const std::string>(std::move(out.body));
        // The provider is called after this lambda has returned and `out` is gone, so it shares
        // ownership of the body.
        res.set_content_provider(body->size(), out.content_type,
                                 [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                     return sink.write(body->data() + offset, length);
                                 });
    };
    if (method == "GET") impl_->server.Get(path, h);
    else if (method == "POST") impl_->server.Post(path, h);
    else if (method == "PUT") impl_->server.Put(path, h);
    else if (method == "DELETE") impl_->server.Delete(path, h);
    else if (method == "PATCH") impl_->server.Patch(path, h);
    else if (method == "OPTIONS") impl_->server.Options(path, h);
    else throw std::invalid_argument("unsupported method " + method);
}

void LoopbackServer::on(const std::string& method, const std::string& path, ScriptedResponse response) {
    on(method, path, [response](const RecordedRequest&) { return response; });
}

int LoopbackServer::port() const { return impl_->port; }

std::string LoopbackServer::url(const std::string& path) const {
    // The path is appended unchanged and must bring its own leading slash.
    return impl_->scheme + "://127.0.0.1:" + std::to_string(impl_->port) + path;
}

std::vector<RecordedRequest> LoopbackServer::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->requests;
}

bool LoopbackServer::wait_for_requests(std::size_t n, double timeout_s) const {
    std::unique_lock lock(impl_->mutex);
    // Requests that arrived before the call count too; on a timeout the result is false.
    return impl_->cv.wait_for(lock, std::chrono::duration<double>(timeout_s),
                              [&] { return impl_->requests.size() >= n; });
}

void LoopbackServer::clear() {
    std::lock_guard lock(impl_->mutex);
    // Later waits count from zero again: after this, n = 1 needs a new request.
    impl_->requests.clear();
}

// Handlers registered directly on this server bypass `record`, so the requests they answer are not
// listed.
httplib::Server& LoopbackServer::raw() { return impl_->server; }

}  // namespace kv::test
