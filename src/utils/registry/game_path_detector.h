#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace kv {

class Config;
namespace platform {
class RegistryStore;
}

// Finds the installed game and the maker's launcher and stores their paths in the settings
// `game_path` and `launcher_path`. Nothing here raises for a missing install: a source that finds
// nothing simply fails and the next one is tried.
class GamePathDetector {
public:
    static constexpr const char* kGameExe = "StarRail.exe";
    static constexpr const char* kLauncherExe = "launcher.exe";

    GamePathDetector(Config& cfg, platform::RegistryStore& store);

    // From the maker's launcher's install keys (mainland first, then global).
    std::optional<std::string> get_game_path() const;
    std::optional<std::string> get_launcher_path() const;

    // Reads an installer file ("game_install_path=<folder>" lines); sets `game_path` from the
    // first line whose folder exists.
    bool update_game_path_from_config(const std::filesystem::path& program_config_path);
    // "config.ini" in the working folder of a shortcut file.
    std::optional<std::filesystem::path> get_link_target(const std::filesystem::path& lnk_path) const;

    bool detect_from_hoyoplay();
    bool detect_from_default_install_path();
    bool detect_from_start_menu();
    // Nothing when the configured game path exists; else the three sources above in order.
    void detect_game_path();
    // No value when the configured launcher path exists; else whether the launcher was found.
    std::optional<bool> detect_launcher_path();

private:
    std::optional<std::string> find_in_keys(const char* const* keys, const char* value_name, const char* exe) const;

    Config& cfg_;
    platform::RegistryStore& store_;
};

}  // namespace kv
