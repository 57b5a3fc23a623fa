/*
 * Serves a byte string over HTTP and misbehaves on request, for tests of resumed downloads. The
 * handler logs the Range header, settles status and headers, then leaves a content provider to
 * send the body in pieces after it has returned. The shared Package carries the test's switches in
 * and the observations out; the drop and stall switches are read once per GET.
 */
#include "support/package_server.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace kv::test {

std::vector<std::string> Package::seen() {
    std::lock_guard lock(mutex);
    return range_headers;
}

std::string make_content(std::size_t n) {
    std::string s(n, '\0');
    // The i / 7 term keeps the pattern from repeating every 256 bytes: byte 0 is 0, but byte 256
    // is 36.
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
    return s;
}

void serve_package(httplib::Server& srv, const std::string& path, std::shared_ptr<Package> p) {
    srv.Get(path, [p](const httplib::Request& req, httplib::Response& res) {
        // The server would slice the body by the Range header on its own; this handler decides.
        const_cast<httplib::Request&>(req).ranges.clear();
        std::string range = req.get_header_value("Range");
        {
            std::lock_guard lock(p->mutex);
            p->range_headers.push_back(range);
        }
        std::size_t start = 0;
        const std::size_t size = p->content.size();
        if (!range.empty() && p->ranges) {
            // Skips "bytes=" and parses up to the dash, so "bytes=100-199" gives 100. The end is
            // ignored: the answer runs to the last byte.
            start = std::stoull(range.substr(6));
            if (start >= size) {
                res.status = 416;
                res.set_header("Content-Range", "bytes */" + std::to_string(size));
                res.set_content("", "text/plain");
                return;
            }
            res.status = 206;
            res.set_header("Content-Range",
                           "bytes " + std::to_string(start) + "-" + std::to_string(size - 1) + "/" + std::to_string(size));
        } else {
            res.status = 200;
        }
        if (!p->content_disposition.empty()) res.set_header("Content-Disposition", p->content_disposition);
        auto body = std::make_shared<std::string>(p->content.substr(start));
        // With drop_next at 2, the next two GETs break off and the third does not. The counter
        // goes on falling below zero, so set it rather than add to it.
        bool drop = p->drop_next.fetch_sub(1) > 0;
        bool stall = p->stall;
        res.set_content_provider(body->size(), "application/octet-stream",
                                 [body, drop, stall, p](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                     // The full length has already been announced, so stopping at
                                     // half leaves the client with a short body.
                                     std::size_t limit = drop ? body->size() / 2 : body->size();
                                     // The first piece goes out before the stall, so a body of up
                                     // to 16384 bytes is sent whole. The wait ends on stop or
                                     // after about 10 seconds, and both ways break the connection.
                                     if (stall && offset > 0) {
                                         p->stalled = true;
                                         for (int i = 0; i < 1000 && !p->stop; ++i)
                                             std::this_thread::sleep_for(std::chrono::milliseconds(10));
                                         p->stalled = false;
                                         return false;
                                     }
                                     if (offset >= limit) return false;
                                     std::size_t n = std::min({length, limit - offset, std::size_t(16384)});
                                     sink.write(body->data() + offset, n);
                                     return true;
                                 });
    });
}


}  // namespace kv::test
