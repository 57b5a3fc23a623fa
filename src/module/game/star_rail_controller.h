#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "utils/registry/game_registry.h"

namespace kv {

class Config;
class GameAccountRegistry;
class Logger;
namespace platform {
class Clock;
}

// The local client's run settings around a start: the automation needs a 1920x1080 client area,
// no Auto HDR and the game's auto-battle switches on. The resolution and Auto HDR are put back
// once the window is up, so the player's own choice is what the game saves.
class StarRailController {
public:
    using Size = std::pair<int, int>;
    // Client-area size of the game window, no value without a window.
    using ResolutionProbe = std::function<std::optional<Size>()>;

    static constexpr int kResolutionChecks = 5;
    static constexpr double kResolutionCheckInterval = 10.0;

    // `screen_resolution`: the primary screen's size, taken once by the caller.
    StarRailController(Config& cfg, GameRegistry& game_registry, GameAccountRegistry& account_registry,
                       platform::Clock& clock, Size screen_resolution, ResolutionProbe get_resolution,
                       Logger* logger = nullptr);

    void change_resolution(int width, int height);
    void restore_resolution();
    void change_auto_hdr(const std::string& status = "unset");
    void restore_auto_hdr();
    // Raises "游戏分辨率获取失败" without a window, "游戏分辨率不正确" after the last failed check.
    void check_resolution(int target_width, int target_height);
    // Registry errors reach the caller.
    void change_auto_battle(bool status);

    const std::optional<GameResolution>& game_resolution() const { return game_resolution_; }
    const std::optional<std::string>& game_auto_hdr() const { return game_auto_hdr_; }
    Size screen_resolution() const { return screen_resolution_; }
    const std::string& game_path() const { return game_path_; }

private:
    void debug(const std::string& m) const;
    void error(const std::string& m) const;

    GameRegistry& game_registry_;
    GameAccountRegistry& account_registry_;
    platform::Clock& clock_;
    Size screen_resolution_;
    ResolutionProbe get_resolution_;
    Logger* logger_;
    std::string game_path_;
    std::optional<GameResolution> game_resolution_;
    std::optional<std::string> game_auto_hdr_;
};

}  // namespace kv
