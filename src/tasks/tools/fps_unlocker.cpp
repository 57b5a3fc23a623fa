/*
 * Fetches the newest matching executable of a release straight into the configured folder. The
 * folder is checked first, so a bad setting raises before the network is used. The release answer
 * then yields one asset, whose mirrored address and digest go to an UpdateHandler that is only
 * asked to download.
 */
#include "tasks/tools/fps_unlocker.h"

#include <nlohmann/json.hpp>

#include "module/config/config.h"
#include "module/localization/localization.h"
#include "module/logger/logger.h"
#include "module/update/fastest_mirror.h"
#include "module/update/update_handler.h"
#include "tasks/exit_request.h"
#include "tasks/tools/outside_tool.h"
#include "tasks/tools/release_query.h"

namespace kv {

void Genshin_StarRail_fps_unlocker::update() {
    const auto folder =
        checked_tool_folder(services_.cfg(), "genshin_starRail_fps_unlocker_path", services_.program_folder);
    const std::string owner = services_.cfg().get_string("fps_unlocker_github_owner", "");
    const std::string url =
        FastestMirror::get_github_api_mirror(services_.cfg(), owner, "Genshin_StarRail_fps_unlocker");
    const auto release = query_release(services_, url);
    if (!release) return;
    const auto assets = release->value("assets", nlohmann::json::array());
    std::optional<ReleaseAsset> chosen;
    if (assets.is_array())
        for (const auto& a : assets) {
            const std::string name = a.is_object() ? a.value("name", std::string()) : std::string();
            // The match is case-sensitive: "Unlocker_x.exe" fits, "unlocker.exe" and
            // "Unlocker.zip" do not, and the first fit in list order wins.
            if (name.rfind("Unlocker", 0) == 0 && name.size() >= 4 && name.compare(name.size() - 4, 4, ".exe") == 0) {
                chosen = release_asset(a, url);
                break;
            }
        }
    if (!chosen) {
        services_.log().error(tr("没有找到可用更新，请稍后再试"));
        services_.pause_on_error();
        throw ExitRequest{0};
    }
    UpdateHandler handler(services_, FastestMirror::get_github_mirror(chosen->url), folder,
                          "Genshin_StarRail_fps_unlocker", std::nullopt, chosen->sha256);
    // Set before the download starts, so the file lands under one fixed name whatever the asset is
    // called.
    handler.download_file_path = folder / "unlocker.exe";
    handler.download_file();
}

}  // namespace kv
