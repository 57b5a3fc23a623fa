/*
 * Turns a release query into checked data for the updaters. query_release fetches and parses the
 * answer, and release_asset takes the address and digest out of one asset of it. An HTTP status
 * other than 200 gives no value, while a malformed body or asset raises the error built by
 * bad_answer, which puts the address through redact_url first.
 */
#include "tasks/tools/release_query.h"
#include "utils/json_depth.h"

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "module/config/config.h"
#include "module/localization/localization.h"
#include "module/logger/logger.h"
#include "module/notification/notify_text.h"
#include "module/update/tool_services.h"
#include "module/update/version_check.h"
#include "utils/http_client.h"

namespace kv {

namespace {

std::runtime_error bad_answer(const std::string& source) {
    return std::runtime_error(trf("更新信息格式错误: {source}", fmt::arg("source", redact_url(source))));
}

// A key that is absent, null or not a string gives an empty string, so odd field types do not
// throw.
std::string release_text_field(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::optional<nlohmann::json> query_release(const ToolServices& services, const std::string& url) {
    HttpRequest req;
    req.url = url;
    req.timeout_s = 10;
    for (const auto& [k, v] : services.cfg().useragent()) req.headers.emplace_back(k, v);
    const HttpResponse response = services.client->send(req);
    if (response.status != 200) {
        services.log().error(trf("获取更新信息失败：{status}", fmt::arg("status", response.status)));
        return std::nullopt;
    }
    nlohmann::json release;
    try {
        // Measured on the raw text, so an overly nested body is refused before a tree is built
        // from it.
        if (json_nesting_depth(response.body) > kMaxJsonDepth) throw bad_answer(url);
        release = nlohmann::json::parse(response.body);
    } catch (const nlohmann::json::parse_error&) {
        throw bad_answer(url);
    }
    if (!release.is_object()) throw bad_answer(url);
    return release;
}

ReleaseAsset release_asset(const nlohmann::json& asset, const std::string& source) {
    if (!asset.is_object()) throw bad_answer(source);
    ReleaseAsset out;
    out.name = release_text_field(asset, "name");
    out.url = release_text_field(asset, "browser_download_url");
    if (out.url.empty()) throw bad_answer(source);
    const std::string digest = release_text_field(asset, "digest");
    // "sha256" is read only when "digest" is empty or absent.
    out.sha256 = normalize_sha256(digest.empty() ? release_text_field(asset, "sha256") : digest);
    return out;
}

}  // namespace kv
