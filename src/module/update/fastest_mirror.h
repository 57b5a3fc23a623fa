#pragma once

#include <string>
#include <vector>

namespace kv {

class Config;
class HttpClient;
struct ToolServices;

// Release-API addresses of outside repositories and the fastest of several package indexes.
class FastestMirror {
public:
    // Download addresses are used as they are.
    static std::string get_github_mirror(const std::string& download_url);
    // The relay form (`update_github_relay_base` followed by the whole direct address) of the
    // release query of `user`/`repo` on `update_github_api_base`: the latest release, or all.
    static std::string get_github_api_mirror(const Config& config, const std::string& user, const std::string& repo,
                                             bool latest = true);
    // find_fastest_mirror over `pypi_mirror_urls`.
    static std::string get_pypi_mirror(const ToolServices& services, double timeout = 5);
    // HEAD probes of every address at once, each timed on the monotonic clock; the address of the
    // quickest 200, or the first of the list when none answered 200. Empty for an empty list.
    static std::string find_fastest_mirror(HttpClient& client, const std::vector<std::string>& mirror_urls,
                                           double timeout = 5);
};

}  // namespace kv
