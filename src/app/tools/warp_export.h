#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace kv {

// What a record fetch reports to the gacha page.
enum class WarpStatus { FAILURE = 0, SUCCESS = 1, UPDATE = 2, COPY = 3 };

// One pool type: its `gacha_type`, its (untranslated) name and the service call that lists it.
struct GachaPool {
    std::string_view type;
    std::string_view name;
    std::string_view call;
};

// The fixed pool table, in the order of fetching, display and statistics.
const std::vector<GachaPool>& gacha_pools();
const GachaPool* find_gacha_pool(std::string_view type);

// Orders two decimal ids as numbers: leading zeros ignored, the longer is larger, then digit by
// digit. Negative, zero or positive like strcmp. Both must be valid (see is_decimal_id).
int compare_decimal_ids(std::string_view a, std::string_view b);
bool is_decimal_id(std::string_view id);

// The in-memory gacha record store. Loading fails (throws std::runtime_error) on a header that is
// no object, a list that is no array, a record that is no object, a `gacha_type` outside the pool
// table or an `id` that is no decimal text.
class WarpExport {
public:
    // A fetch's progress or failure text and its title (empty: keep the current title).
    using InfoSignal = std::function<void(const std::string& text, const std::string& title)>;
    // Returns an index below `n` (n >= 1); the statistics draw their colours through it.
    using Draw = std::function<std::size_t(std::size_t n)>;

    explicit WarpExport(const nlohmann::ordered_json* config = nullptr, InfoSignal info_signal = {});

    // Pool type to translated name, in table order.
    std::vector<std::pair<std::string, std::string>> gacha_type() const;

    std::string get_uid() const;
    // `info` first, then every record sorted by id (stable, pools in table order).
    nlohmann::ordered_json export_data() const;
    // The statistics as HTML; `theme` is "light" or "dark".
    std::string data_to_html(std::string_view theme);

    // Replaces the random colour draw (tests make it deterministic).
    void set_draw(Draw draw) { draw_ = std::move(draw); }
    bool has_records() const;

    nlohmann::ordered_json info;
    // For each pool type in table order, its records in ascending id order.
    std::vector<std::pair<std::string, std::vector<nlohmann::ordered_json>>> gacha_data;
    std::optional<std::string> warplink;
    InfoSignal info_signal;

private:
    std::string draw_colour(const std::vector<std::string_view>& palette);

    Draw draw_;
    std::string last_colour_;
};

// Writes `data` as warp.json text: 4-space indent, non-ASCII as is, keys in insertion order.
std::string dump_warp_json(const nlohmann::ordered_json& data);

}  // namespace kv
