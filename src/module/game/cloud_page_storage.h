#pragma once

#include <functional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace kv {

// The cloud page keeps the game's settings in its local storage: the item
// "cg_hkrpg_cn_cloudData" holds a JSON text whose "value" holds the save "RPGCloudSave", itself a
// JSON text with the integer settings under "IntDicts". Given the whole storage (key -> text),
// returns it with the auto-battle, kept-speed and (with a known user id) double-speed switches
// set; `debug` receives one line per change.
nlohmann::json apply_auto_battle(const nlohmann::json& storage, bool status,
                                 const std::function<void(const std::string&)>& debug);

// JSON text the way the page's own writer spaces it: ", " between members, ": " after names,
// non-ASCII characters escaped as \uXXXX.
std::string dump_spaced_ascii(const nlohmann::json& value);

}  // namespace kv
