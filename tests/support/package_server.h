#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace httplib {
class Server;
}

namespace kv::test {

// A package on loopback that answers Range requests itself (206, 200 or 416), can name the file,
// can break the connection half way and can stall.
struct Package {
    std::string content;
    bool ranges = true;                 // answer a Range with 206 (else a plain 200)
    std::string content_disposition;
    std::atomic<int> drop_next{0};      // GETs that break off half way
    std::atomic<bool> stall{false};     // stop after the first piece until `stop`
    std::atomic<bool> stop{false};
    std::atomic<bool> stalled{false};   // a stalled answer is waiting (false again once it ends)
    std::mutex mutex;
    std::vector<std::string> range_headers;

    std::vector<std::string> seen();
};

void serve_package(httplib::Server& server, const std::string& path, std::shared_ptr<Package> package);

// Bytes that are not all alike, so an offset error shows.
std::string make_content(std::size_t n);

}  // namespace kv::test
