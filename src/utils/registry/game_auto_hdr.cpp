/*
 * Reads and changes one setting inside a text value that may hold several. Both public functions
 * normalise the executable path into the value's name, then use read_pairs to fetch the text and
 * split it into an ordered list. The setter edits that list and joins it back, so a write replaces
 * the whole value and carries the other pairs along. Text that is not made of name=value items
 * raises an error before anything is written.
 */
#include "utils/registry/game_auto_hdr.h"

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "platform/registry_store.h"

namespace kv {

namespace {

constexpr const char* kPairName = "AutoHDREnable";
constexpr const char* kEnabled = "2097";
constexpr const char* kDisabled = "2096";

using Pairs = std::vector<std::pair<std::string, std::string>>;

// The result names the registry value, so redundant "." and ".." parts are removed to let two
// spellings of one path reach the same value.
std::string normalized(const std::string& game_path) {
    std::filesystem::path p(game_path);
    if (!p.is_absolute()) throw std::invalid_argument("'" + game_path + "' is not an absolute path.");
    return p.lexically_normal().string();
}

Pairs parse_pairs(const std::string& data) {
    Pairs pairs;
    std::size_t start = 0;
    // With "A=1;" the first pass leaves start at 4, the size; the second finds an empty item,
    // which is skipped, and start becomes 5, ending the loop.
    while (start <= data.size()) {
        std::size_t end = data.find(';', start);
        if (end == std::string::npos) end = data.size();
        std::string item = data.substr(start, end - start);
        start = end + 1;
        if (item.empty()) continue;
        auto eq = item.find('=');
        // Exactly one '=' is accepted, so "A" and "A=1=2" both raise.
        if (eq == std::string::npos || item.find('=', eq + 1) != std::string::npos)
            throw std::runtime_error("malformed setting '" + item + "'");
        pairs.emplace_back(item.substr(0, eq), item.substr(eq + 1));
    }
    return pairs;
}

std::string join_pairs(const Pairs& pairs) {
    std::string out;
    for (const auto& [name, value] : pairs) out += name + "=" + value + ";";
    return out;
}

// The stored pairs, or no value when the value does not exist.
std::optional<Pairs> read_pairs(platform::RegistryStore& store, const std::string& name) {
    auto value = store.get(kUserGpuPreferencesKey, name);
    if (!value) return std::nullopt;
    const std::string* text = value->as_string();
    if (!text) throw std::runtime_error("the value is not text");
    return parse_pairs(*text);
}

}  // namespace

std::string get_game_auto_hdr(platform::RegistryStore& store, const std::string& game_path) {
    std::string name = normalized(game_path);
    try {
        auto pairs = read_pairs(store, name);
        if (!pairs) return "unset";
        for (const auto& [n, v] : *pairs) {
            // An entry with neither known value is passed over, so the answer is "unset" unless a
            // later duplicate matches.
            if (n != kPairName) continue;
            if (v == kEnabled) return "enable";
            if (v == kDisabled) return "disable";
        }
        return "unset";
    } catch (const std::exception& e) {
        throw std::runtime_error("Error getting Auto HDR status for '" + game_path + "': " + e.what());
    }
}

void set_game_auto_hdr(platform::RegistryStore& store, const std::string& game_path, const std::string& status) {
    std::string name = normalized(game_path);
    try {
        if (status != "unset" && status != "enable" && status != "disable")
            throw std::invalid_argument("unknown status");
        auto pairs = read_pairs(store, name);
        if (status == "unset") {
            if (!pairs) return;
            Pairs kept;
            for (auto& p : *pairs)
                if (p.first != kPairName) kept.push_back(std::move(p));
            // Moving strings out leaves the element count of pairs unchanged, so equal sizes mean
            // the entry was absent and nothing needs writing.
            if (kept.size() == pairs->size()) return;
            if (kept.empty()) store.delete_value(kUserGpuPreferencesKey, name);
            else store.set(kUserGpuPreferencesKey, name, platform::RegValue::string(join_pairs(kept)));
            return;
        }
        Pairs updated = pairs.value_or(Pairs{});
        std::string data = status == "enable" ? kEnabled : kDisabled;
        bool found = false;
        // There is no break after a match, so duplicates all end with the same value.
        for (auto& [n, v] : updated) {
            if (n == kPairName) {
                v = data;
                found = true;
            }
        }
        if (!found) updated.emplace_back(kPairName, data);
        store.set(kUserGpuPreferencesKey, name, platform::RegValue::string(join_pairs(updated)));
    } catch (const std::exception& e) {
        throw std::runtime_error("Error setting Auto HDR for '" + game_path + "' with status '" + status +
                                 "': " + e.what());
    }
}

}  // namespace kv
