#pragma once

#include <cstdint>
#include <optional>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "module/update/download_proxy.h"

namespace kv {

class HttpClient;

// A newer release and the package to fetch.
struct UpdateInfo {
    std::string source;        // "GitHub" or "MirrorChyan"
    std::string url;
    std::string file_name;
    std::string version;
    std::string sha256;        // 64 lower-case hex digits, or empty
    std::optional<std::uint64_t> size;  // bytes of the package as the release announces it
    std::string release_note;
    std::string html_url;
};

// A failed check; the message is shown to the user.
class VersionCheckError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Where the release sources live (settings, so tests and forks can point elsewhere).
struct UpdateEndpoints {
    std::vector<std::string> github_api_urls;             // latest release: direct, then relay
    std::vector<std::string> github_prerelease_urls;      // all releases: direct, then relay
    std::string mirror_url;                               // the mirror's resource query, no query
};

// The endpoints built from the settings under "updates".
UpdateEndpoints update_endpoints();

// What a check needs besides its arguments; tests inject a client and endpoints.
struct VersionCheckServices {
    HttpClient& client;
    UpdateEndpoints endpoints;
    UpdateProxies proxies;
};

std::string get_local_version();
bool is_update_available(const std::string& remote_version, const std::string& local_version);
std::string normalize_sha256(const std::string& value);
// The mirror service's text for its key errors 7001 to 7005 (untranslated), null for other codes.
const char* cdk_error_message(long long code);
// The first asset whose address contains "full" (full) or does not (not full).
std::optional<nlohmann::json> pick_asset(const nlohmann::json& assets, bool full = true);

// The first address whose HEAD probe answers 200; the first of the list when none does. Losing
// probes run on until their time-out, so `client` must outlive them (the process-wide one does).
std::string find_fastest_api(const std::vector<std::string>& urls, HttpClient& client,
                             const UpdateProxies& proxies, double timeout_s = 5);

std::optional<UpdateInfo> check_mirrorchyan(const VersionCheckServices& services, const std::string& cdk,
                                            bool prerelease, const std::string& current_version);
std::optional<UpdateInfo> check_github(const VersionCheckServices& services, bool prerelease,
                                       const std::string& current_version, bool full);

std::optional<UpdateInfo> check_for_update(const VersionCheckServices& services,
                                           const std::string& source = "GitHub", const std::string& cdk = {},
                                           bool prerelease = false, bool full = true,
                                           bool mirrorchyan_fallback = true);
// With the process-wide client, the configured endpoints and the current proxies.
std::optional<UpdateInfo> check_for_update(const std::string& source = "GitHub", const std::string& cdk = {},
                                           bool prerelease = false, bool full = true,
                                           bool mirrorchyan_fallback = true);

}  // namespace kv
