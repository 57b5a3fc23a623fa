/*
 * Reads and writes the game's settings through a registry store, translating between stored bytes
 * and C++ values. The constructor picks the edition's key, and the typed getters and setters pass
 * it to read_registry_value and write_registry_value, which raise RegistryKeyNotFound when no key
 * was found. Switches travel as numbers through get_switch and set_switch. Resolution and frame
 * rate are JSON: parse_setting decodes them, find_member looks up members, and dump_spaced with
 * with_nul rebuilds the bytes. Changing the frame rate is a read, edit and write of the whole
 * graphics object, with no lock held here across the steps.
 */
#include "utils/registry/game_registry.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "platform/registry_store.h"

namespace kv {

using platform::RegValue;
using Json = nlohmann::ordered_json;

namespace {

constexpr const char* kResolutionValue = "GraphicsSettings_PCResolution_h431323223";
constexpr const char* kGraphicsValue = "GraphicsSettings_Model_h2986158309";
constexpr const char* kAutoBattleValue = "OtherSettings_AutoBattleOpen_h1164514826";
constexpr const char* kSaveBattleSpeedValue = "OtherSettings_IsSaveBattleSpeed_h3606297293";

// The unsigned char parameter matters: passing a negative char to tolower is undefined, and names
// may hold bytes above 127.
std::string lower_registry_name(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

std::string join_key(const std::string& root, const std::string& sub) { return root + "\\" + sub; }

// The game writes its JSON with ", " between members and ": " after names, ASCII only.
std::string dump_spaced(const Json& j) {
    // Nested values recurse, so the spacing applies at every depth; a resolution becomes {"width":
    // 1920, "height": 1080, "isFullScreen": false}. The ordered JSON type keeps members in
    // insertion order.
    if (j.is_object()) {
        std::string out = "{";
        bool first = true;
        for (const auto& [k, v] : j.items()) {
            if (!first) out += ", ";
            first = false;
            // Dumping the name as a JSON string adds its quotes and escapes.
            out += Json(k).dump(-1, ' ', true) + ": " + dump_spaced(v);
        }
        return out + "}";
    }
    if (j.is_array()) {
        std::string out = "[";
        for (std::size_t i = 0; i < j.size(); ++i) out += (i ? ", " : "") + dump_spaced(j[i]);
        return out + "]";
    }
    return j.dump(-1, ' ', true);
}

// The terminator is part of the stored data, so the result is one byte longer than the text.
std::vector<std::uint8_t> with_nul(const std::string& text) {
    std::vector<std::uint8_t> out(text.begin(), text.end());
    out.push_back(0);
    return out;
}

// Decodes a binary setting: UTF-8 text of one JSON object, NULs trimmed at both ends.
Json parse_setting(const RegValue& value) {
    std::string text;
    if (const auto* b = value.as_binary()) text.assign(b->begin(), b->end());
    else if (const auto* s = value.as_string()) text = *s;
    else throw std::runtime_error("Registry data is invalid: not a binary value.");
    auto begin = text.find_first_not_of('\0');
    // Data made only of NULs becomes empty text, which the parser rejects below, so it raises like
    // other bad JSON.
    if (begin == std::string::npos) text.clear();
    else text = text.substr(begin, text.find_last_not_of('\0') - begin + 1);
    Json j;
    try {
        j = Json::parse(text);
    } catch (const Json::exception& e) {
        // JSON errors are turned into std::runtime_error, so callers meet one exception type for
        // bad data.
        throw std::runtime_error(std::string("Registry data is invalid: ") + e.what());
    }
    if (!j.is_object()) throw std::runtime_error("Registry data is invalid: not a JSON object.");
    return j;
}

// Goes by the stored JSON type, not the numeric value: 60 passes, while 60.0 and "60" do not.
bool is_int(const Json& j) { return j.is_number_integer(); }

// The member whose name matches `name` without regard to case.
Json::iterator find_member(Json& j, const std::string& name) {
    // Both names are lowered before comparing, so "FPS" finds "fps". The first match in stored
    // order wins, and j.end() means none, so callers must compare with the end of the same object.
    std::string want = lower_registry_name(name);
    for (auto it = j.begin(); it != j.end(); ++it)
        if (lower_registry_name(it.key()) == want) return it;
    return j.end();
}

}  // namespace

GameRegistry::GameRegistry(platform::RegistryStore& store) : store_(store) {
    // The mainland key is tested first and wins when both exist. With neither, key_path_ stays
    // empty and later typed reads and writes raise.
    if (store_.key_exists(join_key(kRoot, kMainlandKey))) key_path_ = kMainlandKey;
    else if (store_.key_exists(join_key(kRoot, kGlobalKey))) key_path_ = kGlobalKey;
}

std::optional<RegValue> GameRegistry::read_registry_value(const std::string& key,
                                                          const std::optional<std::string>& sub_key,
                                                          const std::string& value_name) const {
    // Thrown outside the try block, so the caller receives this type and not the generic error
    // built below.
    if (!sub_key) throw RegistryKeyNotFound("Registry key path not found. Please ensure the game is installed.");
    try {
        return store_.get(join_key(key, *sub_key), value_name);
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("Error reading registry value: ") + e.what());
    }
}

void GameRegistry::write_registry_value(const std::string& key, const std::optional<std::string>& sub_key,
                                        const std::string& value_name, const RegValue& data) {
    if (!sub_key) throw RegistryKeyNotFound("Registry key path not found. Please ensure the game is installed.");
    try {
        store_.set(join_key(key, *sub_key), value_name, data);
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("Error writing registry value: ") + e.what());
    }
}

// Asks the store again on each call, so the answer can differ from key_path_ if a key appears or
// goes after construction. The order of the tests matches the constructor's.
std::optional<std::string> GameRegistry::get_server_by_registry() const {
    if (store_.key_exists(join_key(kRoot, kMainlandKey))) return "cn";
    if (store_.key_exists(join_key(kRoot, kGlobalKey))) return "global";
    return std::nullopt;
}

// No value comes back both when the switch is absent and when as_number yields none for the stored
// data.
std::optional<std::uint64_t> GameRegistry::get_switch(const std::string& name) const {
    auto v = read_registry_value(kRoot, key_path_, name);
    return v ? v->as_number() : std::nullopt;
}

void GameRegistry::set_switch(const std::string& name, bool value) {
    write_registry_value(kRoot, key_path_, name, RegValue::dword(value ? 1 : 0));
}

std::optional<std::uint64_t> GameRegistry::get_auto_battle_open_setting() const { return get_switch(kAutoBattleValue); }
void GameRegistry::set_auto_battle_open_setting(bool value) { set_switch(kAutoBattleValue, value); }
std::optional<std::uint64_t> GameRegistry::get_is_save_battle_speed_setting() const {
    return get_switch(kSaveBattleSpeedValue);
}
void GameRegistry::set_is_save_battle_speed_setting(bool value) { set_switch(kSaveBattleSpeedValue, value); }
// The uid is placed in the value name, so each account has its own switch: uid 123 gives a name
// starting "User_123_SpeedUpOpen".
std::optional<std::uint64_t> GameRegistry::get_user_speed_up_open_setting(const std::string& uid) const {
    return get_switch("User_" + uid + "_SpeedUpOpen_h3552997784");
}
void GameRegistry::set_user_speed_up_open_setting(const std::string& uid, bool value) {
    set_switch("User_" + uid + "_SpeedUpOpen_h3552997784", value);
}

// Returns the stored bytes unparsed, so any trailing NUL is still there.
std::optional<std::vector<std::uint8_t>> GameRegistry::get_graphics_setting() const {
    auto v = read_registry_value(kRoot, key_path_, kGraphicsValue);
    if (!v) return std::nullopt;
    if (const auto* b = v->as_binary()) return *b;
    if (const auto* s = v->as_string()) return std::vector<std::uint8_t>(s->begin(), s->end());
    return std::nullopt;
}

std::optional<GameResolution> GameRegistry::get_game_resolution() const {
    auto v = read_registry_value(kRoot, key_path_, kResolutionValue);
    if (!v) return std::nullopt;
    // An empty value counts as not set; without these two checks parse_setting would raise on the
    // empty text.
    if (const auto* b = v->as_binary(); b && b->empty()) return std::nullopt;
    if (const auto* s = v->as_string(); s && s->empty()) return std::nullopt;
    Json j = parse_setting(*v);
    auto w = find_member(j, "width"), h = find_member(j, "height"), f = find_member(j, "isFullScreen");
    if (w == j.end() || h == j.end() || f == j.end())
        throw std::runtime_error("Registry data is missing required fields: width, height, or isFullScreen.");
    // The types are checked before get, so a wrong type gives this message rather than a JSON
    // library exception.
    if (!is_int(*w) || !is_int(*h) || !f->is_boolean())
        throw std::runtime_error(
            "Registry data is invalid: width, height, and isFullScreen must be of type int, int, and bool respectively.");
    return GameResolution{w->get<int>(), h->get<int>(), f->get<bool>()};
}

// Builds a new object instead of editing the stored one, so only these three members remain
// afterwards. The insertion order here is the order written.
void GameRegistry::set_game_resolution(int width, int height, bool is_fullscreen) {
    Json j = Json::object();
    j["width"] = width;
    j["height"] = height;
    j["isFullScreen"] = is_fullscreen;
    write_registry_value(kRoot, key_path_, kResolutionValue, RegValue::binary(with_nul(dump_spaced(j))));
}

std::optional<int> GameRegistry::get_game_fps() const {
    auto v = read_registry_value(kRoot, key_path_, kGraphicsValue);
    if (!v) return std::nullopt;
    Json j = parse_setting(*v);
    auto fps = find_member(j, "FPS");
    // Settings that exist but lack the member report 60, while a missing value reports nothing.
    if (fps == j.end()) return 60;
    if (!is_int(*fps)) throw std::runtime_error("Registry data is invalid: FPS must be of type int.");
    return fps->get<int>();
}

// Needs existing graphics settings: they are parsed first and written back whole, so the other
// members and their order survive. Missing or malformed data raises before the write.
void GameRegistry::set_game_fps(int fps) {
    auto v = read_registry_value(kRoot, key_path_, kGraphicsValue);
    if (!v) throw std::runtime_error("Error reading registry value: the graphics settings value does not exist.");
    Json j = parse_setting(*v);
    // Keep a differently cased member where it is rather than adding a second one.
    if (auto it = find_member(j, "FPS"); it != j.end()) *it = fps;
    else j["FPS"] = fps;
    write_registry_value(kRoot, key_path_, kGraphicsValue, RegValue::binary(with_nul(dump_spaced(j))));
}

GameRegistry& game_registry() {
    // The edition key is chosen on the first call, since that is when the constructor runs.
    static GameRegistry instance(platform::RegistryStore::instance());
    return instance;
}

}  // namespace kv
