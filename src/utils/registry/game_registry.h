#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kv::platform {
class RegistryStore;
struct RegValue;
}  // namespace kv::platform

namespace kv {

// Raised when no edition of the game has a settings key for this user.
class RegistryKeyNotFound : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct GameResolution {
    int width = 0;
    int height = 0;
    bool is_fullscreen = false;
    bool operator==(const GameResolution&) const = default;
};

// The game's own settings in its registry key, in the formats the game reads: JSON objects with a
// trailing NUL in binary values, switches as 0/1 numbers. The key of the installed edition is
// chosen once, at construction.
class GameRegistry {
public:
    static constexpr const char* kRoot = "HKEY_CURRENT_USER";
    static constexpr const char* kMainlandKey = "SOFTWARE\\miHoYo\\崩坏：星穹铁道";
    static constexpr const char* kGlobalKey = "SOFTWARE\\Cognosphere\\Star Rail";

    explicit GameRegistry(platform::RegistryStore& store);

    platform::RegistryStore& store() const { return store_; }

    // Raw access under a root key ("HKEY_CURRENT_USER"). No value when the key or the value does
    // not exist; a missing sub_key raises RegistryKeyNotFound.
    std::optional<platform::RegValue> read_registry_value(const std::string& key,
                                                          const std::optional<std::string>& sub_key,
                                                          const std::string& value_name) const;
    void write_registry_value(const std::string& key, const std::optional<std::string>& sub_key,
                              const std::string& value_name, const platform::RegValue& data);

    // "cn", "global", or no value when neither edition's key exists.
    std::optional<std::string> get_server_by_registry() const;
    const std::optional<std::string>& get_registry_key_path() const { return key_path_; }

    std::optional<std::uint64_t> get_auto_battle_open_setting() const;
    void set_auto_battle_open_setting(bool value);
    std::optional<std::uint64_t> get_is_save_battle_speed_setting() const;
    void set_is_save_battle_speed_setting(bool value);
    std::optional<std::uint64_t> get_user_speed_up_open_setting(const std::string& uid) const;
    void set_user_speed_up_open_setting(const std::string& uid, bool value);

    std::optional<std::vector<std::uint8_t>> get_graphics_setting() const;
    std::optional<GameResolution> get_game_resolution() const;
    void set_game_resolution(int width, int height, bool is_fullscreen);
    std::optional<int> get_game_fps() const;
    void set_game_fps(int fps);

private:
    std::optional<std::uint64_t> get_switch(const std::string& name) const;
    void set_switch(const std::string& name, bool value);

    platform::RegistryStore& store_;
    std::optional<std::string> key_path_;
};

// The process-wide game settings on the installation's registry store, built on first use.
GameRegistry& game_registry();

}  // namespace kv
