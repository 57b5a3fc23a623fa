#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/http_server.h"

namespace kv::test {

// One pull as the record service sends it (with `uid` and `lang`).
nlohmann::ordered_json warp_record(const std::string& type, long long id, const std::string& rank = "3",
                                   const std::string& name = "");
// Records of one pool, newest first, ids from `high` down to `low`.
std::vector<nlohmann::ordered_json> warp_pool(const std::string& type, long long high, long long low);

// The gacha record service on a loopback server: pages of `size` below `end_id`, newest first.
// `hook` may answer a request itself (by its number, from 1). Set the fields before requests come.
class FakeWarpService {
public:
    using Hook = std::function<std::optional<ScriptedResponse>(const RecordedRequest&, int n)>;

    explicit FakeWarpService(LoopbackServer& server);
    // Stops the server first: its handlers use this object.
    ~FakeWarpService();
    FakeWarpService(const FakeWarpService&) = delete;
    FakeWarpService& operator=(const FakeWarpService&) = delete;

    std::map<std::string, std::vector<nlohmann::ordered_json>> pools;
    std::string uid = "100000001";
    std::string lang = "zh-cn";
    int time_zone = 8;
    Hook hook;

private:
    ScriptedResponse answer(const RecordedRequest& r);
    LoopbackServer& server_;
    std::atomic<int> count_{0};
};

// An answer of the service with a `retcode` and `message` and no data.
ScriptedResponse warp_service_answer(int retcode, const std::string& message);

// The game's files as the fetch finds them, below `root` (which must be the working folder): the
// profile's Player.log names "C:/Games/Star Rail/Game/StarRail_Data/", whose newest web cache holds
// binary bytes, an older link and then the link of `host` with `key`.
struct WarpGameFiles {
    static constexpr const char* kDataFolder = "C:/Games/Star Rail/Game/StarRail_Data/";
    static std::string cache(const std::string& version);
    static std::string link(const std::string& host, const std::string& key);
    // Writes the profile and two web caches; returns the profile folder.
    static std::filesystem::path write(const std::filesystem::path& root, const std::string& host,
                                       const std::string& key);
};

}  // namespace kv::test
