/*
 * Plays the gacha record service and lays out the game files that lead to it, so a fetch can run
 * from log file to last page without the network. Tests fill the pools with generated records;
 * each request is counted, offered to the hook, and otherwise answered with one page cut from the
 * pool it names. The written profile and web caches supply the link whose query those requests
 * carry. Pools must be listed newest first, because a page takes the first matching records in
 * list order.
 */
#include "warp_fake_service.h"

#include <chrono>
#include <fstream>

namespace kv::test {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

// The id is sent as text, and an empty name becomes "item <id>", so a test can tell from the name
// which record it sees.
ordered_json warp_record(const std::string& type, long long id, const std::string& rank, const std::string& name) {
    return ordered_json{{"uid", "100000001"},
                        {"gacha_id", "4001"},
                        {"gacha_type", type},
                        {"item_id", "20000"},
                        {"count", "1"},
                        {"time", "2026-01-02 03:04:05"},
                        {"name", name.empty() ? "item " + std::to_string(id) : name},
                        {"lang", "zh-cn"},
                        {"item_type", "光锥"},
                        {"rank_type", rank},
                        {"id", std::to_string(id)}};
}

// Both ends are included; `high` below `low` gives an empty pool.
std::vector<ordered_json> warp_pool(const std::string& type, long long high, long long low) {
    std::vector<ordered_json> out;
    for (long long id = high; id >= low; --id) out.push_back(warp_record(type, id));
    return out;
}

FakeWarpService::FakeWarpService(LoopbackServer& server) : server_(server) {
    // One handler serves both calls, so the pool comes from the gacha_type parameter alone and not
    // from the path.
    server.on("GET", R"(/common/hkrpg_gacha_record/api/(getGachaLog|getLdGachaLog))",
              [this](const RecordedRequest& r) { return answer(r); });
}

FakeWarpService::~FakeWarpService() {
    // Runs before the pools and the hook are destroyed, so no handler can still be reading them.
    server_.stop();
}

ScriptedResponse FakeWarpService::answer(const RecordedRequest& r) {
    // The number is taken once per request and keeps rising for the life of the object; changing
    // the hook or the pools does not restart it.
    const int n = ++count_;
    // A hook that returns nothing lets the request go on to the normal answer.
    if (hook)
        if (auto scripted = hook(r, n)) return *scripted;
    const std::string type = r.param("gacha_type");
    const std::size_t size = std::stoul(r.param("size"));
    const std::string end_id = r.param("end_id");
    ordered_json list = ordered_json::array();
    // Works on a copy of each record, so the uid and lang set below don't change the pool. A pool
    // nobody filled gives a successful answer with an empty list.
    for (auto item : pools[type]) {
        // "0" asks for the newest page; any other end_id is exclusive. With ids 1045 to 1001, size
        // 20 and end_id 1026, the page holds 1025 to 1006.
        if (end_id != "0" && std::stoll(item["id"].get<std::string>()) >= std::stoll(end_id)) continue;
        if (list.size() == size) break;
        // The service's own fields win over the record's, so a test can pose as another account or
        // language by changing one field.
        item["uid"] = uid;
        item["lang"] = lang;
        list.push_back(item);
    }
    const ordered_json body = {{"retcode", 0},
                               {"message", "OK"},
                               {"data",
                                {{"page", r.param("page")},
                                 {"size", r.param("size")},
                                 {"list", list},
                                 {"region", "prod_gf_cn"},
                                 {"region_time_zone", time_zone}}}};
    return {200, body.dump(), "application/json", {}};
}

// The HTTP status stays 200: the failure shows only in `retcode`, with `data` null.
ScriptedResponse warp_service_answer(int retcode, const std::string& message) {
    return {200,
            ordered_json{{"retcode", retcode}, {"message", message}, {"data", nullptr}}.dump(),
            "application/json",
            {}};
}

std::string WarpGameFiles::cache(const std::string& version) {
    return std::string(kDataFolder) + "webCaches/" + version + "/Cache/Cache_Data/data_2";
}

// `key` goes in unchanged, so it must already be percent-encoded. The link has paging values of
// its own (page 4, size 5, pool 1, end_id 77) that a fetch has to replace.
std::string WarpGameFiles::link(const std::string& host, const std::string& key) {
    return "https://" + host + "/hkrpg/event/e20211215gacha-v2/index.html?authkey_ver=1&sign_type=2" +
           "&auth_appid=webview_gacha&win_mode=fullscreen&gacha_id=abc&timestamp=1700000000&region=prod_gf_cn" +
           "&default_gacha_type=11&lang=zh-cn&authkey=" + key + "&page=4&size=5&gacha_type=1&end_id=77" +
           "&game_biz=hkrpg_cn&os_system=Windows";
}

namespace {
void put(const fs::path& path, const std::string& bytes) {
    // The stream below would fail silently if the folder did not exist.
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}
}  // namespace

fs::path WarpGameFiles::write(const fs::path& root, const std::string& host, const std::string& key) {
    const fs::path profile = root / "profile";
    put(profile / "AppData/LocalLow" / fs::u8path("miHoYo/崩坏：星穹铁道") / "Player.log",
        "[Subsystems] Discovering in '" + std::string(kDataFolder) + "UnitySubsystems'\n");
    // The explicit lengths keep the zero bytes, which would otherwise end the literal early; the
    // last one ends the link.
    put(root / cache("2.3.0.1"),
        std::string("\x01\x00\xff\xfe", 4) + link("webstatic.mihoyo.com", "STALEKEY") + std::string("\x00", 1));
    // Two links in one file, separated by binary bytes: the later one must win.
    put(root / cache("2.4.0.0"), std::string("\x00\x13\xc3\x28 binary ", 12) +
                                     link("webstatic.mihoyo.com", "OLDKEY0old%2Bkey") + std::string("\x00\x00\xfa", 3) +
                                     link(host, key) + "\xff\xff tail\n");
    // Both files were written moments apart, so their times are set two hours apart to make clear
    // which cache is newest.
    fs::last_write_time(root / cache("2.3.0.1"), fs::last_write_time(root / cache("2.4.0.0")) - std::chrono::hours(2));
    return profile;
}

}  // namespace kv::test
