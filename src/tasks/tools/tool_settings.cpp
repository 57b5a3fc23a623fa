/*
 * Carries the user's choices into the settings files of the outside tools, one in JSON and two in
 * YAML. The tool's file is read, or defaults or an example stand in when there is none; then the
 * chosen keys are changed and the result goes back through an atomic write. auto_config in either
 * namespace skips that last write when no choice differs, while divergent writes each time. A file
 * that cannot be read or has the wrong shape raises an error naming it and is not overwritten.
 */
#include "tasks/tools/tool_settings.h"
#include "platform/outside_file.h"

#include <stdexcept>
#include <vector>

#include <nlohmann/json.hpp>

#include "module/config/config.h"
#include "platform/files.h"
#include "utils/yaml_document.h"

namespace kv {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

// The stored choice that means the tool's own value stays; such a setting is not copied.
const char* const kLeave = "不配置";

// Used only when the tool has no config.json yet, as the base onto which the choices are laid.
ordered_json fhoe_defaults() {
    return ordered_json{{"version", "2.1.18"},
                        {"real_width", 0},
                        {"real_height", 0},
                        {"map_debug", false},
                        {"github_proxy", ""},
                        {"rawgithub_proxy", ""},
                        {"webhook_url", ""},
                        {"start", false},
                        {"picture_version", "0"},
                        {"star_version", "0"},
                        {"open_map", "m"},
                        {"script_debug", false},
                        {"auto_shutdown", 0},
                        {"taskkill_name", ""},
                        {"auto_final_fight_e", false},
                        {"auto_final_fight_e_cnt", 20},
                        {"allow_fight_e_buy_prop", false},
                        {"auto_run_in_map", true},
                        {"detect_fight_status_time", 5},
                        {"map_version", "default"},
                        {"main_map", "1"},
                        {"allow_run_again", false},
                        {"allow_run_next_day", false},
                        {"allow_map_buy", false},
                        {"allow_snack_buy", false}};
}

std::string read_named(const fs::path& file) {
    auto text = platform::try_read_regular_file(file, platform::kMaxTextFileBytes);
    if (!text) throw std::runtime_error("无法读取文件: " + file.string());
    return *text;
}

// Keys of every mapping in sorted order, as the tool's own writer leaves them.
ordered_json sorted(const ordered_json& value) {
    // {"b": 1, "a": [{"d": 1, "c": 2}]} becomes {"a": [{"c": 2, "d": 1}], "b": 1}: mappings inside
    // lists are sorted too, while the list keeps its order.
    if (value.is_object()) {
        std::vector<std::string> keys;
        for (auto it = value.begin(); it != value.end(); ++it) keys.push_back(it.key());
        std::sort(keys.begin(), keys.end());
        ordered_json out = ordered_json::object();
        for (const auto& k : keys) out[k] = sorted(value.at(k));
        return out;
    }
    if (value.is_array()) {
        ordered_json out = ordered_json::array();
        for (const auto& v : value) out.push_back(sorted(v));
        return out;
    }
    return value;
}

// The settings file (copied from its example when missing) and its mapping.
ordered_json load_info(const fs::path& file, const fs::path& example) {
    if (!fs::exists(file)) {
        if (!fs::exists(example)) throw std::runtime_error("示例配置文件不存在: " + example.string());
        platform::atomic_write(file, read_named(example));
    }
    ordered_json doc;
    try {
        doc = YamlDocument::parse_value(read_named(file));
    } catch (const YamlError& e) {
        throw std::runtime_error("配置文件格式错误: " + file.string() + ": " + e.what());
    }
    // Callers write into doc["config"] without a further test, so a file whose "config" is absent
    // or not a mapping is refused here.
    if (!doc.is_object() || !doc.contains("config") || !doc["config"].is_object())
        throw std::runtime_error("配置文件格式错误: " + file.string() + ": config");
    return doc;
}

void write_info(const fs::path& file, const ordered_json& doc) {
    // The text is made from the values alone, so comments in the tool's file do not survive.
    platform::atomic_write(file, YamlDocument{}.dump(sorted(doc)));
}

void divergent(const Config& config, const fs::path& universe_path, const std::string& type_key) {
    const fs::path file = universe_path / "info.yml";
    ordered_json doc = load_info(file, universe_path / "info_example.yml");
    // Only "cycle" gives true; an unset type counts as "normal" and gives false. The team comes
    // from the same setting for both callers, which differ only in the type key.
    doc["config"]["weekly_mode"] = config.get_string(type_key, "normal") == "cycle";
    doc["config"]["team"] = config.get_value("divergent_team_type", "");
    write_info(file, doc);
}

}  // namespace

namespace fhoe_config {

void auto_config(const Config& config, const fs::path& fight_path) {
    const fs::path file = fight_path / "config.json";
    ordered_json current;
    if (fs::exists(file)) {
        try {
            current = ordered_json::parse(read_named(file));
        } catch (const ordered_json::parse_error& e) {
            throw std::runtime_error("配置文件格式错误: " + file.string() + ": " + e.what());
        }
        if (!current.is_object()) throw std::runtime_error("配置文件格式错误: " + file.string());
    } else {
        current = fhoe_defaults();
    }
    // Each choice is copied as the settings page stored it, unless it is the "leave" value.
    std::vector<std::pair<std::string, nlohmann::json>> chosen;
    auto take = [&](const char* tool_key, const char* setting, const nlohmann::json& leave) {
        const nlohmann::json value = config.get_value(setting, leave);
        // An unset setting falls back to the leave value and is therefore dropped. The main map
        // uses "0" for this, the other three kLeave.
        if (value != leave) chosen.emplace_back(tool_key, value);
    };
    take("allow_map_buy", "fight_allow_map_buy", kLeave);
    take("allow_snack_buy", "fight_allow_snack_buy", kLeave);
    take("main_map", "fight_main_map", "0");
    take("map_version", "fight_map_version", kLeave);
    bool differs = false;
    // contains comes first, because operator[] would add the missing key as null. The comparison
    // minds types: true and "true" differ.
    for (const auto& [key, value] : chosen)
        if (!current.contains(key) || nlohmann::json(current[key]) != value) differs = true;
    // With no config.json and a single choice that equals its default, such as main map "1",
    // nothing differs and no file is created.
    if (!differs) return;
    for (const auto& [key, value] : chosen) current[key] = value;
    platform::atomic_write(file, current.dump(4) + "\n");
}

}  // namespace fhoe_config

namespace asu_config {

void auto_config_divergent(const Config& config, const fs::path& universe_path) {
    divergent(config, universe_path, "divergent_type");
}

void auto_config_divergent_weekly(const Config& config, const fs::path& universe_path) {
    divergent(config, universe_path, "weekly_divergent_type");
}

void auto_config(const Config& config, const fs::path& universe_path) {
    const fs::path file = universe_path / "info_old.yml";
    ordered_json doc = load_info(file, universe_path / "info_example_old.yml");
    auto& section = doc["config"];
    const nlohmann::json fate = config.get_value("universe_fate", kLeave);
    const nlohmann::json difficulty = config.get_value("universe_difficulty", 0);
    const bool set_fate = fate != kLeave;
    // 0 is the leave value here, as kLeave is for the fate.
    const bool set_difficulty = difficulty != 0;
    const bool fate_differs = set_fate && (!section.contains("fate") || nlohmann::json(section["fate"]) != fate);
    const bool difficulty_differs =
        set_difficulty && (!section.contains("difficulty") || nlohmann::json(section["difficulty"]) != difficulty);
    // This skips the rewrite only; load_info may already have created the file from its example.
    if (!fate_differs && !difficulty_differs) return;
    if (set_fate) section["fate"] = fate;
    if (set_difficulty) section["difficulty"] = difficulty;
    write_info(file, doc);
}

}  // namespace asu_config

}  // namespace kv
