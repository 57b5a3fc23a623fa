#pragma once

#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace kv {

struct ToolServices;

// One asset of a release: its address and the digest the release lists (empty when none).
struct ReleaseAsset {
    std::string name;
    std::string url;
    std::string sha256;
};

// GET of a release query (time-out 10 s, the store's User-Agent). An answer other than 200 logs
// "获取更新信息失败：{status}" and gives no value; an answer that is not a JSON object raises an
// error naming the source. A network failure rises as it is.
std::optional<nlohmann::json> query_release(const ToolServices& services, const std::string& url);

// The asset's address and digest; an asset without an address raises an error naming `source`.
ReleaseAsset release_asset(const nlohmann::json& asset, const std::string& source);

}  // namespace kv
