#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/tools/warp_export.h"
#include "app/tools/warp_link.h"

namespace kv {

class Config;
class HttpClient;

namespace platform {
class Clock;
}

// "normal": per pool only the records newer than the newest stored one; "full": every record the
// service still returns, replacing the stored ones from the oldest fetched record on.
enum class WarpFetchMode { Normal, Full };

// "full" is the full mode, anything else the normal one.
WarpFetchMode warp_fetch_mode(const std::string& name);

// Shown text and title of a fetch's progress and failures; an empty title keeps the current one.
using WarpInfoSignal = WarpExport::InfoSignal;

// The record service's addresses and the overseas host markers from the configuration.
WarpServiceSettings warp_service_settings(const Config& config);

// A service base address fit to receive the authorization key: "https://host[:port]", or plain
// "http" to a loopback host only; no user, path, query or fragment. The reason when not.
std::optional<std::string> warp_service_base_problem(const std::string& base);

// The paging fetch of one store against the gacha record service. Every request ends within its
// time-outs; every pause goes through the clock.
class WarpFetch {
public:
    static constexpr int kPageSize = 20;
    static constexpr int kMaxTries = 5;

    WarpFetch(WarpExport& store, HttpClient& http, platform::Clock& clock, std::filesystem::path folder = ".");

    void set_timeouts(double connect_s, double whole_s);

    // Hands a message to the store's info signal, with the authorization key masked.
    void show_info_message(const std::string& text, const std::string& title);

    // One page's `data`, or none (expired link, service error, or every try failed).
    std::optional<nlohmann::ordered_json> get_gacha_log(const std::string& base, const std::string& gacha_type,
                                                        const std::string& query, int page, int size,
                                                        const std::string& end_id, int max_retry = kMaxTries);
    // Fills the store's empty uid, lang and time zone from a page, or refuses one that differs.
    bool init_info(const nlohmann::ordered_json& data);
    // One pool's new records, oldest first, or none when the pool failed.
    std::optional<std::vector<nlohmann::ordered_json>> get_gacha_logs(const std::string& base,
                                                                      const std::string& gacha_type,
                                                                      const std::string& query, WarpFetchMode mode);
    // Every pool merged into the store and the header stamped; false when a pool failed.
    bool fetch_data(const std::string& base, const std::string& query, WarpFetchMode mode);

private:
    std::string mask(std::string text) const;

    WarpExport& store_;
    HttpClient& http_;
    platform::Clock& clock_;
    std::filesystem::path folder_;
    double connect_timeout_s_ = 10;
    double timeout_s_ = 30;
    std::vector<std::string> secrets_;
};

// What one fetch works with: the working folder (warp.json, assets/config/version.txt), the user's
// profile folder (where the game's logs are), the service settings and the transport.
struct WarpFetchEnv {
    std::filesystem::path folder = ".";
    std::filesystem::path profile;
    WarpServiceSettings service;
    HttpClient* http = nullptr;        // null: the process-wide client
    platform::Clock* clock = nullptr;  // null: the process-wide clock
    double connect_timeout_s = 10;
    double timeout_s = 30;
};

// The profile folder named by the environment ("userprofile", else "USERPROFILE", else HOME).
std::filesystem::path warp_profile_folder();

struct WarpFetchResult {
    bool ok = false;
    std::string warplink;  // the first request address of the fetch, authorization included
};

// A whole fetch: load warp.json (an empty store when missing or damaged), find the link, fetch every
// pool and write the merged file (a damaged one first kept aside). On failure the file is untouched.
WarpFetchResult run_warp_fetch(const WarpFetchEnv& env, WarpFetchMode mode, const WarpInfoSignal& info);

}  // namespace kv
