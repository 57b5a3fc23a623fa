/*
 * Adjusts the game's display and battle settings in the registry and checks the size of the
 * running window. The change methods read the stored value, keep it in an optional member and
 * write the wanted one; the matching restore methods write the kept value back, so a change must
 * run before its restore. An empty optional means there is nothing to undo. check_resolution
 * instead polls the live window and throws if the size stays wrong. Resolution and HDR registry
 * errors are logged here, while change_auto_battle lets them through.
 */
#include "module/game/star_rail_controller.h"

#include <stdexcept>
#include <tuple>

#include <fmt/format.h>

#include "module/config/config.h"
#include "module/game/wrong_resolution.h"
#include "module/localization/localization.h"
#include "module/logger/logger.h"
#include "module/notification/notify_text.h"
#include "platform/clock.h"
#include "utils/registry/game_account_registry.h"
#include "utils/registry/game_auto_hdr.h"

namespace kv {

namespace {

std::string mode_label(bool fullscreen) { return tr(fullscreen ? "全屏" : "窗口"); }

std::string hdr_label(const std::string& state) {
    if (state == "enable") return tr("启用");
    if (state == "disable") return tr("禁用");
    return tr("未设置");
}

std::string switch_label(bool on) { return tr(on ? "开启" : "关闭"); }
std::string kept_label(bool on) { return tr(on ? "启用" : "禁用"); }

}  // namespace

namespace {

// A failed query gives (0, 0). change_resolution then picks full screen for a normal target, as 0
// exceeds neither side, and check_resolution adds its hint about a small desktop.
StarRailController::Size primary_screen(const GameDesktop& desktop) {
    try {
        auto size = desktop.windows().primary_screen_size();
        return {size.width, size.height};
    } catch (const std::exception&) {
        return {0, 0};
    }
}

}  // namespace

// The base class is built first and takes over the desktop parameter by move, so the screen size
// is read through this->desktop() and not from the moved-from parameter.
StarRailController::StarRailController(Config& cfg, GameRegistry& game_registry, GameAccountRegistry& account_registry,
                                       GameDesktop desktop, Logger* logger)
    : LocalGameController(cfg, std::move(desktop), logger),
      game_registry_(game_registry),
      account_registry_(account_registry),
      screen_resolution_(primary_screen(this->desktop())) {}

// With a 1920x1080 target, a 2560x1440 screen gives a window, since 2560 > 1920, and a 1920x1080
// screen gives full screen.
void StarRailController::change_resolution(int width, int height) {
    try {
        game_resolution_ = game_registry_.get_game_resolution();
        if (!game_resolution_) return;
        // Full screen only when the screen is no larger than the target in either direction.
        bool fullscreen = !(screen_resolution_.first > width || screen_resolution_.second > height);
        GameResolution wanted{width, height, fullscreen};
        // The kept value is dropped when the registry already matches, so restore_resolution has
        // nothing to write.
        if (*game_resolution_ == wanted) {
            game_resolution_.reset();
            return;
        }
        game_registry_.set_game_resolution(width, height, fullscreen);
        debug(trf("修改游戏分辨率: {}x{} ({}) --> {}x{} ({})", game_resolution_->width, game_resolution_->height,
                  mode_label(game_resolution_->is_fullscreen), width, height, mode_label(fullscreen)));
    } catch (const RegistryKeyNotFound&) {
        debug(tr("指定的注册表项未找到"));
    } catch (const std::exception& e) {
        error(trf("读取注册表值时发生错误: {}", e.what()));
    }
}

// The kept value is not cleared here, so a second call writes the same resolution again.
void StarRailController::restore_resolution() {
    if (!game_resolution_) return;
    try {
        const auto& r = *game_resolution_;
        game_registry_.set_game_resolution(r.width, r.height, r.is_fullscreen);
        debug(trf("恢复游戏分辨率: {}x{} ({})", r.width, r.height, mode_label(r.is_fullscreen)));
    } catch (const std::exception& e) {
        error(trf("写入注册表值时发生错误: {}", e.what()));
    }
}

// The state is compared as text, and a match clears the kept value so that restore_auto_hdr does
// nothing. Errors are only logged at debug level and do not stop the caller.
void StarRailController::change_auto_hdr(const std::string& status) {
    try {
        game_auto_hdr_ = get_game_auto_hdr(game_registry_.store(), game_path());
        if (*game_auto_hdr_ == status) {
            game_auto_hdr_.reset();
            return;
        }
        set_game_auto_hdr(game_registry_.store(), game_path(), status);
        debug(trf("修改游戏自动 HDR: {} --> {}", hdr_label(*game_auto_hdr_), hdr_label(status)));
    } catch (const std::exception& e) {
        debug(trf("修改游戏自动 HDR 设置时发生错误：{}", e.what()));
    }
}

void StarRailController::restore_auto_hdr() {
    if (!game_auto_hdr_) return;
    try {
        set_game_auto_hdr(game_registry_.store(), game_path(), *game_auto_hdr_);
        debug(trf("恢复游戏自动 HDR: {}", hdr_label(*game_auto_hdr_)));
    } catch (const std::exception& e) {
        debug(trf("恢复游戏自动 HDR 设置时发生错误：{}", e.what()));
    }
}

// The window is measured afresh on each pass, so a player can correct it while this waits. With 5
// checks 10 seconds apart the waits add up to at most 40 seconds. A window that cannot be measured
// ends the loop at once.
void StarRailController::check_resolution(int target_width, int target_height) {
    // Declared outside the loop because the final exception reports the last size measured.
    int w = 0, h = 0;
    for (int check = 1; check <= kResolutionChecks; ++check) {
        auto size = get_resolution();
        if (!size) throw std::runtime_error(tr("游戏分辨率获取失败"));
        std::tie(w, h) = *size;
        if (w == target_width && h == target_height) {
            debug(trf("游戏分辨率: {}x{}", w, h));
            return;
        }
        error(trf("游戏分辨率: {}x{}，请在游戏设置内手动切换为 {}x{} 窗口（没有窗口再选择全屏幕）运行", w, h, target_width,
                  target_height));
        if (screen_resolution_.first < target_width || screen_resolution_.second < target_height)
            error(trf("桌面分辨率: {}x{}，你可能需要更大的显示器或使用 HDMI/VGA 显卡欺骗器（或尝试将显示器缩放修改为 100%）",
                      screen_resolution_.first, screen_resolution_.second));
        // No wait follows the last check, since nothing would be measured after it.
        if (check < kResolutionChecks) {
            error(trf("将在 {} 秒后重新检查分辨率（第 {}/{} 次）", static_cast<int>(kResolutionCheckInterval), check,
                      kResolutionChecks));
            desktop().clock().sleep(kResolutionCheckInterval);
        }
    }
    throw WrongResolution(trf("游戏分辨率不正确：游戏窗口为 {}x{}，需要 {}x{}（已检查 {} 次）", w, h, target_width,
                              target_height, kResolutionChecks));
}

// Each setting is written only if it already exists and differs from the wanted value: a stored 0
// with status true is compared with 1 and rewritten, while an absent value is left absent.
void StarRailController::change_auto_battle(bool status) {
    const std::uint64_t want = status ? 1 : 0;
    if (auto v = game_registry_.get_auto_battle_open_setting(); v && *v != want) {
        game_registry_.set_auto_battle_open_setting(status);
        debug(trf("修改自动战斗状态: {} --> {}", switch_label(*v != 0), switch_label(status)));
    }
    if (auto v = game_registry_.get_is_save_battle_speed_setting(); v && *v != want) {
        game_registry_.set_is_save_battle_speed_setting(status);
        debug(trf("修改沿用自动战斗设置: {} --> {}", kept_label(*v != 0), kept_label(status)));
    }
    // The double-speed setting is stored per account, so it needs the UID. Without one, the two
    // settings above keep their changes and only this one is skipped.
    auto uid = account_registry_.gamereg_uid();
    if (!uid) {
        debug(tr("未检测到 UID，跳过修改战斗二倍速设置"));
        return;
    }
    std::string text = std::to_string(*uid);
    if (auto v = game_registry_.get_user_speed_up_open_setting(text); v && *v != want) {
        game_registry_.set_user_speed_up_open_setting(text, status);
        debug(trf("修改战斗二倍速状态: {} --> {}", switch_label(*v != 0), switch_label(status)));
    }
}

}  // namespace kv
