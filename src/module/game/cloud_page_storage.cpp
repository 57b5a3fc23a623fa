/*
 * Switches auto battle and two related settings in a copy of a page's storage, where the game save
 * is JSON kept as text inside other JSON text. apply_auto_battle opens both layers, sets the flags
 * and packs the layers again from the inside out, so entries it does not touch are carried over.
 * The packing goes through dump_spaced_ascii, which puts a space after commas and colons and
 * writes non-ASCII characters as escapes.
 */
#include "module/game/cloud_page_storage.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace kv {

using nlohmann::json;

namespace {

// A missing, empty or non-object layer becomes an empty object, so a fresh storage can be filled
// too. Text that is not valid JSON throws out of apply_auto_battle.
json parse_object(const json& text) {
    if (!text.is_string() || text.get<std::string>().empty()) return json::object();
    json parsed = json::parse(text.get<std::string>());
    return parsed.is_object() ? parsed : json::object();
}

void escape_string(const std::string& s, std::string& out) {
    out += '"';
    for (std::size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        char32_t cp;
        int len;
        if (c < 0x80)
            cp = c, len = 1;
        else if ((c >> 5) == 6)
            cp = c & 0x1f, len = 2;
        else if ((c >> 4) == 14)
            cp = c & 0x0f, len = 3;
        else
            cp = c & 0x07, len = 4;
        for (int k = 1; k < len && i + k < s.size(); ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3f);
        i += len;
        switch (cp) {
            case '"':
                out += "\\\"";
                continue;
            case '\\':
                out += "\\\\";
                continue;
            case '\n':
                out += "\\n";
                continue;
            case '\r':
                out += "\\r";
                continue;
            case '\t':
                out += "\\t";
                continue;
            case '\b':
                out += "\\b";
                continue;
            case '\f':
                out += "\\f";
                continue;
            default:
                break;
        }
        if (cp < 0x20 || (cp >= 0x7f && cp < 0x10000)) {
            out += fmt::format("\\u{:04x}", static_cast<unsigned>(cp));
        } else if (cp >= 0x10000) {
            const char32_t v = cp - 0x10000;
            out += fmt::format("\\u{:04x}\\u{:04x}", static_cast<unsigned>(0xd800 + (v >> 10)),
                               static_cast<unsigned>(0xdc00 + (v & 0x3ff)));
        } else {
            out += static_cast<char>(cp);
        }
    }
    out += '"';
}

// Walks the value recursively, because the library's compact dump leaves out the spaces:
// {"a":[1,2]} becomes {"a": [1, 2]}.
void dump_into(const json& v, std::string& out) {
    if (v.is_object()) {
        out += '{';
        bool first = true;
        for (const auto& [k, item] : v.items()) {
            if (!first) out += ", ";
            first = false;
            escape_string(k, out);
            out += ": ";
            dump_into(item, out);
        }
        out += '}';
    } else if (v.is_array()) {
        out += '[';
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (i) out += ", ";
            dump_into(v[i], out);
        }
        out += ']';
    } else if (v.is_string()) {
        escape_string(v.get<std::string>(), out);
    } else {
        out += v.dump();
    }
}

}  // namespace

std::string dump_spaced_ascii(const json& value) {
    std::string out;
    dump_into(value, out);
    return out;
}

json apply_auto_battle(const json& storage, bool status, const std::function<void(const std::string&)>& debug) {
    json items = storage;
    json outer = parse_object(items.contains("cg_hkrpg_cn_cloudData") ? items["cg_hkrpg_cn_cloudData"] : json());
    if (!outer.contains("value") || !outer["value"].is_object()) outer["value"] = json::object();
    json save = parse_object(outer["value"].contains("RPGCloudSave") ? outer["value"]["RPGCloudSave"] : json());
    json ints = save.contains("IntDicts") && save["IntDicts"].is_object() ? save["IntDicts"] : json::object();

    const int flag = status ? 1 : 0;
    ints["OtherSettings_AutoBattleOpen"] = flag;
    debug(fmt::format("设置自动战斗为 {}", status ? "开启" : "关闭"));
    ints["OtherSettings_IsSaveBattleSpeed"] = flag;
    debug(fmt::format("设置自动战斗状态为 {}", status ? "保存" : "不保存"));
    const json uid = ints.contains("App_LastUserID") ? ints["App_LastUserID"] : json();
    // The number 0, an empty string and "0" all count as no user, so no speed entry is made for
    // them.
    const bool has_uid = (uid.is_number() && uid.get<double>() != 0) ||
                         (uid.is_string() && !uid.get<std::string>().empty() && uid.get<std::string>() != "0");
    if (has_uid) {
        // A string is used as it is, since dump would add quotes to the key; the number 123 gives
        // "User_123_SpeedUpOpen".
        const std::string id = uid.is_string() ? uid.get<std::string>() : uid.dump();
        ints["User_" + id + "_SpeedUpOpen"] = flag;
        debug(fmt::format("设置战斗二倍速为 {}", status ? "开启" : "关闭"));
    } else {
        debug("未检测到 UID，跳过设置战斗二倍速");
    }
    // ints and save are copies, so each must be put back before the layer around it is turned into
    // text.
    save["IntDicts"] = ints;
    outer["value"]["RPGCloudSave"] = dump_spaced_ascii(save);
    items["cg_hkrpg_cn_cloudData"] = dump_spaced_ascii(outer);
    return items;
}

}  // namespace kv
