#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

// Where the gacha record service lives: the mainland and overseas base addresses (scheme and
// host) and the host fragments that mark an overseas authorization link.
struct WarpServiceSettings {
    std::string mainland_base;
    std::string overseas_base;
    std::vector<std::string> overseas_markers;
};

// The service's base address and the link's query without its paging keys.
struct WarpServiceQuery {
    std::string base;
    std::string query;
};

// The game's data folders named in a player log: every "X:/…/StarRail_Data/" on one line, distinct,
// in order of first appearance.
std::vector<std::string> find_data_folders(std::string_view log_text);

// The data folders named by the game's two Player.log files under `profile`
// (AppData/LocalLow/miHoYo/崩坏：星穹铁道 first, then AppData/LocalLow/Cognosphere/Star Rail);
// an unreadable log is skipped.
std::vector<std::string> detect_game_locale(const std::filesystem::path& profile);

// Bytes decoded as UTF-8, invalid bytes dropped.
std::string decode_utf8_lossy(std::string_view bytes);

// The last gacha authorization link in a text: the shortest text on one line starting with
// "https", holding "&auth_appid=webview_gacha&", then "authkey=", and ending with
// "&game_biz=hkrpg_".
std::optional<std::string> find_last_gacha_link(std::string_view text);

// The link in the newest web cache file (webCaches/*/Cache/Cache_Data/data_2) of a data folder,
// read from a copy in a fresh temporary folder; none on any failure.
std::optional<std::string> get_url_from_cache_text(const std::filesystem::path& data_folder);
// The first link found in the folders, in order.
std::optional<std::string> get_url(const std::vector<std::string>& data_folders);

// The base address (overseas when the link's host holds a marker) and the link's query with its
// values decoded, repeated keys kept, empty values dropped, `page`, `size`, `gacha_type` and
// `end_id` removed, form-encoded again.
WarpServiceQuery remove_query_params(const std::string& link, const WarpServiceSettings& settings);

}  // namespace kv
