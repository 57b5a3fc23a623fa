#pragma once

#include <optional>
#include <string>

#include "module/game/local_game_controller.h"
#include "utils/registry/game_registry.h"

namespace kv {

class Config;
class GameAccountRegistry;
class Logger;

// The local client's run settings around a start: the automation needs a 1920x1080 client area,
// no Auto HDR and the game's auto-battle switches on. The resolution and Auto HDR are put back
// once the window is up, so the player's own choice is what the game saves.
class StarRailController : public LocalGameController {
public:
    static constexpr int kResolutionChecks = 5;
    static constexpr double kResolutionCheckInterval = 10.0;

    // The primary screen's size is taken once here ((0, 0) when there is no display).
    StarRailController(Config& cfg, GameRegistry& game_registry, GameAccountRegistry& account_registry,
                       GameDesktop desktop, Logger* logger = nullptr);

    void change_resolution(int width, int height);
    void restore_resolution();
    void change_auto_hdr(const std::string& status = "unset");
    void restore_auto_hdr();
    // Raises "游戏分辨率获取失败" without a window, WrongResolution naming the size found and the
    // size needed after the last failed check (kResolutionChecks checks, kResolutionCheckInterval
    // seconds apart).
    void check_resolution(int target_width, int target_height);
    // Registry errors reach the caller.
    void change_auto_battle(bool status);

    const std::optional<GameResolution>& game_resolution() const { return game_resolution_; }
    const std::optional<std::string>& game_auto_hdr() const { return game_auto_hdr_; }
    Size screen_resolution() const { return screen_resolution_; }

private:
    void debug(const std::string& m) const { log_debug(m); }
    void error(const std::string& m) const { log_error(m); }

    GameRegistry& game_registry_;
    GameAccountRegistry& account_registry_;
    Size screen_resolution_;
    std::optional<GameResolution> game_resolution_;
    std::optional<std::string> game_auto_hdr_;
};

}  // namespace kv
