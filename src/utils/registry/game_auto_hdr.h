#pragma once

#include <string>

namespace kv {

namespace platform {
class RegistryStore;
}

// Per-executable Auto HDR preference: a text value named by the executable's path, holding
// "name=value;" pairs; AutoHDREnable is 2097 (on) or 2096 (off), absent when unset.
inline constexpr const char* kUserGpuPreferencesKey =
    "HKEY_CURRENT_USER\\Software\\Microsoft\\DirectX\\UserGpuPreferences";

// "enable", "disable" or "unset". A relative path raises std::invalid_argument; other failures
// raise std::runtime_error.
std::string get_game_auto_hdr(platform::RegistryStore& store, const std::string& game_path);
// Writes the state, keeping the other pairs and their order; "unset" removes the pair and
// deletes the value when nothing else is left.
void set_game_auto_hdr(platform::RegistryStore& store, const std::string& game_path,
                       const std::string& status = "unset");

}  // namespace kv
