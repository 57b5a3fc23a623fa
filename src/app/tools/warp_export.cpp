/*
 * Keeps game records grouped by pool and turns them into a sorted JSON export or an HTML page of
 * statistics. The constructor checks a loaded file and puts its records into slots made from the
 * pool table. The export merges the slots again by id, while the page walks them in table order
 * and counts the pulls between five-star results. That count follows the order in which a slot
 * holds its records, so a slot out of order gives wrong figures. Text from records is escaped
 * before it enters the Markdown that becomes HTML.
 */
#include "app/tools/warp_export.h"

#include "app/common/markdown_html.h"
#include "module/localization/localization.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <stdexcept>

namespace kv {

using nlohmann::ordered_json;

// Built once, on the first call, and constant from then on, so pointers from find_gacha_pool stay
// good while the program runs. Names are kept untranslated and go through tr() where they are
// shown.
const std::vector<GachaPool>& gacha_pools() {
    static const std::vector<GachaPool> pools = {
        {"11", tr_noop("角色活动跃迁"), "getGachaLog"},   {"12", tr_noop("光锥活动跃迁"), "getGachaLog"},
        {"21", tr_noop("角色联动跃迁"), "getLdGachaLog"}, {"22", tr_noop("光锥联动跃迁"), "getLdGachaLog"},
        {"1", tr_noop("常驻跃迁"), "getGachaLog"},        {"2", tr_noop("新手跃迁"), "getGachaLog"},
    };
    return pools;
}

const GachaPool* find_gacha_pool(std::string_view type) {
    for (const auto& pool : gacha_pools())
        if (pool.type == type) return &pool;
    return nullptr;
}

bool is_decimal_id(std::string_view id) {
    return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int compare_decimal_ids(std::string_view a, std::string_view b) {
    // Works on the text, so an id too long for an integer type still orders rightly. "0099" and
    // "100" become "99" and "100", and the shorter is smaller; "0" and "000" both become empty and
    // compare equal.
    const auto strip = [](std::string_view s) {
        const auto first = s.find_first_not_of('0');
        return first == std::string_view::npos ? std::string_view{} : s.substr(first);
    };
    a = strip(a);
    b = strip(b);
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    const int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

namespace {

// A record's value as text: a text as it is, a number written out, anything else empty.
std::string text_of(const ordered_json& record, const char* key) {
    const auto it = record.find(key);
    if (it == record.end()) return {};
    if (it->is_string()) return it->get<std::string>();
    if (it->is_number()) return it->dump();
    return {};
}

// The constructor calls this as a check and drops the result; export_data calls it for the sort
// key, so a bad record put into the public gacha_data later still throws there.
std::string record_id(const ordered_json& record) {
    const auto it = record.find("id");
    if (it == record.end() || !it->is_string() || !is_decimal_id(it->get_ref<const std::string&>()))
        throw std::runtime_error("record id is not a decimal number");
    return it->get<std::string>();
}

std::string font(std::string_view colour, std::string_view text) {
    std::string out = "<font color='";
    out += colour;
    out += "'>";
    out += text;
    out += "</font>";
    return out;
}

std::string fixed2(double value) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", value);
    return buf;
}

// "YYYY-MM-DD HH:MM:SS" -> "YYYY/MM/DD".
std::string date_of(const std::string& time) {
    std::string date = time.substr(0, time.find(' '));
    std::replace(date.begin(), date.end(), '-', '/');
    return date;
}

std::string left_aligned(const std::string& text, std::size_t width) {
    return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

const std::vector<std::string_view> kLightPalette = {"DarkRed",  "DarkOrange", "DarkKhaki",  "DarkGreen",
                                                     "DarkCyan", "DarkBlue",   "DarkMagenta"};
const std::vector<std::string_view> kDarkPalette = {"Red", "Orange", "Yellow", "Lime", "Turquoise", "Cyan", "Fuchsia"};

const char kStyle[] = "<style>p { font-size: 15px; font-weight: 500; }</style>\n";

}  // namespace

WarpExport::WarpExport(const ordered_json* config, InfoSignal signal) : info_signal(std::move(signal)) {
    info = ordered_json::object();
    info["uid"] = "";
    info["lang"] = "";
    info["region_time_zone"] = nullptr;
    info["export_timestamp"] = 0;
    info["export_app"] = "";
    info["export_app_version"] = "";
    info["srgf_version"] = "";
    // The slots are made before the early return, so an empty store has one for each pool and the
    // lookup below finds any type in the table.
    for (const auto& pool : gacha_pools()) gacha_data.emplace_back(std::string(pool.type), std::vector<ordered_json>{});
    if (config == nullptr) return;

    if (!config->is_object()) throw std::runtime_error("the record file is no object");
    const auto header = config->find("info");
    const auto list = config->find("list");
    if (header == config->end() || !header->is_object()) throw std::runtime_error("the record file has no info object");
    if (list == config->end() || !list->is_array()) throw std::runtime_error("the record file has no list");
    // The file's header replaces the defaults as a whole; a key it lacks is then missing rather
    // than blank.
    info = *header;
    for (const auto& record : *list) {
        if (!record.is_object()) throw std::runtime_error("a record is no object");
        const auto type = record.find("gacha_type");
        if (type == record.end() || !type->is_string()) throw std::runtime_error("a record has no gacha_type");
        record_id(record);
        const auto slot = std::find_if(gacha_data.begin(), gacha_data.end(), [&](const auto& entry) {
            return entry.first == type->get_ref<const std::string&>();
        });
        if (slot == gacha_data.end()) throw std::runtime_error("unknown gacha_type " + type->get<std::string>());
        slot->second.push_back(record);
    }
}

std::vector<std::pair<std::string, std::string>> WarpExport::gacha_type() const {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& pool : gacha_pools()) out.emplace_back(std::string(pool.type), tr(pool.name));
    return out;
}

std::string WarpExport::get_uid() const {
    const auto it = info.find("uid");
    if (it == info.end() || it->is_null()) return {};
    return it->is_string() ? it->get<std::string>() : it->dump();
}

bool WarpExport::has_records() const {
    return std::any_of(gacha_data.begin(), gacha_data.end(), [](const auto& entry) { return !entry.second.empty(); });
}

ordered_json WarpExport::export_data() const {
    struct Keyed {
        std::string id;
        // Points into gacha_data, which spares copying JSON during the sort and holds because
        // nothing changes the store before the list is built.
        const ordered_json* record;
    };
    std::vector<Keyed> all;
    for (const auto& [type, records] : gacha_data)
        for (const auto& record : records) all.push_back({record_id(record), &record});
    std::stable_sort(all.begin(), all.end(),
                     [](const Keyed& a, const Keyed& b) { return compare_decimal_ids(a.id, b.id) < 0; });
    ordered_json out = ordered_json::object();
    out["info"] = info;
    out["list"] = ordered_json::array();
    for (const auto& keyed : all) out["list"].push_back(*keyed.record);
    return out;
}

// Leaves out the colour drawn last, so two neighbours in a history differ. last_colour_ outlives
// the call, so this also holds from one pool's history to the next. Both palettes have seven
// different names, so at least six choices remain and the draw is not asked for an index below
// zero.
std::string WarpExport::draw_colour(const std::vector<std::string_view>& palette) {
    std::vector<std::string_view> choices;
    for (const auto colour : palette)
        if (colour != last_colour_) choices.push_back(colour);
    if (!draw_) {
        draw_ = [engine = std::mt19937(std::random_device{}())](std::size_t n) mutable {
            return std::uniform_int_distribution<std::size_t>(0, n - 1)(engine);
        };
    }
    const std::size_t index = draw_(choices.size());
    // An index past the end, which a draw given through set_draw could return, falls back to the
    // last choice.
    last_colour_ = std::string(choices.at(index < choices.size() ? index : choices.size() - 1));
    return last_colour_;
}

std::string WarpExport::data_to_html(std::string_view theme) {
    // Any theme other than "dark" gets the light palette.
    const auto& palette = theme == "dark" ? kDarkPalette : kLightPalette;
    std::string md;
    for (const auto& pool : gacha_pools()) {
        const auto slot = std::find_if(gacha_data.begin(), gacha_data.end(),
                                       [&](const auto& entry) { return entry.first == pool.type; });
        // An empty pool must be passed over: front(), back() and the division by the record count
        // below need at least one record.
        if (slot == gacha_data.end() || slot->second.empty()) continue;
        const auto& records = slot->second;

        md += "## " + font("#f18cb9", escape_markdown_text(tr(pool.name))) + "\n\n";
        md += escape_markdown_text(date_of(text_of(records.front(), "time"))) + "  \\-  " +
              escape_markdown_text(date_of(text_of(records.back(), "time"))) + "\n\n";

        // Pulls since the last five-star. Ranks 3, 4, 5, 3 count 1, 2, 3; the third record enters
        // the history with 3 and resets the count, and the last one leaves 1 as the figure still
        // open.
        std::size_t running = 0;
        std::vector<std::pair<std::string, std::size_t>> history;
        // Filled in beforehand so that these three rows show even at zero and in this order;
        // another rank gets a row after them when first met.
        std::vector<std::pair<std::string, std::size_t>> rarities = {{"5", 0}, {"4", 0}, {"3", 0}};
        for (const auto& record : records) {
            ++running;
            const std::string rank = text_of(record, "rank_type");
            auto it = std::find_if(rarities.begin(), rarities.end(), [&](const auto& r) { return r.first == rank; });
            if (it == rarities.end())
                rarities.emplace_back(rank, 1);
            else
                ++it->second;
            if (rank == "5") {
                history.emplace_back(text_of(record, "name"), running);
                running = 0;
            }
        }
        md += escape_markdown_text(tr("一共")) + " " + font("DeepSkyBlue", std::to_string(records.size())) + " " +
              escape_markdown_text(tr("抽")) + " " + escape_markdown_text(tr("已累计")) + " " +
              font("LimeGreen", std::to_string(running)) + " " + escape_markdown_text(tr("抽未出5星")) + "\n\n";

        for (const auto& [rank, count] : rarities) {
            const char* colour = rank == "5" ? "Goldenrod" : rank == "4" ? "darkorchid" : "DodgerBlue";
            // One five-star among 80 records gives 1.25.
            const double share = 100.0 * static_cast<double>(count) / static_cast<double>(records.size());
            const std::string line =
                rank + tr("星") + ": " + left_aligned(std::to_string(count), 4) + " " + fixed2(share) + "%";
            md += font(colour, escape_markdown_text(line)) + "\n\n";
        }

        if (!history.empty()) {
            md += escape_markdown_text(tr("5星历史记录") + ": ");
            std::size_t total = 0;
            for (std::size_t i = 0; i < history.size(); ++i) {
                const auto& [name, count] = history[i];
                total += count;
                if (i > 0) md += " ";
                md += font(draw_colour(palette), escape_markdown_text(name + "[" + std::to_string(count) + "]"));
            }
            md += "\n\n";
            // The open count is left out: with ranks 3, 4, 5, 3 the average is 3.00, not 4.00.
            md += escape_markdown_text(tr("五星平均出货次数为") + ": ") +
                  font("green", fixed2(static_cast<double>(total) / static_cast<double>(history.size()))) + "\n\n";
        }
        md += "---\n\n";
    }
    // The style block is put in front after the conversion, so it does not pass through the
    // Markdown step.
    return kStyle + markdown_to_html(md);
}

std::string dump_warp_json(const ordered_json& data) {
    // The replace handler swaps invalid UTF-8 for a replacement character; the library's default
    // would throw and no text would be made.
    return data.dump(4, ' ', false, ordered_json::error_handler_t::replace);
}

}  // namespace kv
