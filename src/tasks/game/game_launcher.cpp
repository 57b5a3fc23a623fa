/*
 * Updates the game, or starts its pre-download, by clicking the buttons of the maker's launcher by
 * their text. Both entry points first call open_launcher(), which finds and starts the launcher,
 * deals with its own update and hands over the launcher with the eyes that read its window. From
 * then on the entry point owns both and decides whether the launcher is closed.
 */
#include <filesystem>

#include <opencv2/core.hpp>

#include "module/config/config.h"
#include "module/localization/localization.h"
#include "module/logger/logger.h"
#include "platform/clock.h"
#include "tasks/game/game.h"
#include "tasks/game/game_ports.h"

namespace kv {

namespace {

// All in seconds. The two probe values are the periods handed to wait_until(), far longer than its
// default of 1 because downloads take a while.
constexpr double kAfterStart = 10;
constexpr double kAfterWindow = 5;
constexpr double kLauncherUpdateProbe = 30;
constexpr double kGameUpdateProbe = 60;
constexpr double kPreDownloadPause = 10;

}  // namespace

// An early `return {}` yields two null pointers, so callers need to test only the launcher. Where
// the launcher was already started, it is stopped first.
std::pair<std::unique_ptr<LauncherClient>, std::unique_ptr<LauncherEyes>> Game::open_launcher(const std::string& game) {
    Config& cfg = ctx_.config;
    std::optional<std::string> path;
    const std::string configured = cfg.get_string("launcher_path");
    std::error_code ec;
    // The configured path wins if it names an existing file, otherwise the registry is asked. With
    // `ec` passed, a path that cannot be examined counts as no file instead of throwing.
    if (!configured.empty() && std::filesystem::is_regular_file(configured, ec))
        path = configured;
    else if (ctx_.registry_launcher_path)
        path = ctx_.registry_launcher_path();
    if (!path || path->empty()) {
        ctx_.logger.error(tr("未找到米哈游启动器路径"));
        return {};
    }
    const std::string title = cfg.get_string("launcher_title_name");
    auto launcher = ctx_.make_launcher(*path, cfg.get_string("launcher_process_name"), title);
    launcher->start_game_process("--game=" + game);
    ctx_.clock.sleep(kAfterStart);
    if (!launcher->switch_to_game()) {
        ctx_.logger.error(tr("未找到米哈游启动器窗口"));
        launcher->stop_game();
        return {};
    }
    ctx_.clock.sleep(kAfterWindow);
    auto eyes = ctx_.make_launcher_eyes(title);

    // Postponing is tried first, so the launcher updates itself only when no such button is found.
    // With neither button the flow simply goes on.
    if (eyes->click_text("稍后")) {
        ctx_.logger.info(tr("已点击稍后更新启动器按钮"));
        ctx_.clock.sleep(5);
    } else if (eyes->click_text("立即更新")) {
        ctx_.logger.info(tr("已点击启动器更新按钮，等待更新完成..."));
        ctx_.notify_with_image(tr("检测到启动器可更新已开始下载"), "all", eyes->screenshot());
        ctx_.clock.sleep(10);
        // Either button shows that the launcher is usable again. It is looked for every 30 seconds
        // for up to 3600, about 120 times.
        auto ready = [&] { return eyes->find_text("更新游戏") || eyes->find_text("开始游戏"); };
        if (!wait_until(ctx_.clock, ready, LAUNCHER_SELF_UPDATE_WAIT, kLauncherUpdateProbe)) {
            launcher->stop_game();
            ctx_.logger.error(tr("等待启动器更新超时"));
            return {};
        }
        ctx_.logger.info(tr("启动器更新完成"));
    }
    return {std::move(launcher), std::move(eyes)};
}

bool Game::update_via_launcher(const std::string& game) {
    auto [launcher, eyes] = open_launcher(game);
    if (!launcher) return false;
    // Stays true when there is no update button, since that is taken as a game already up to date.
    bool updated = true;
    if (eyes->click_text("更新游戏")) {
        ctx_.logger.info(tr("已点击更新游戏按钮，等待更新完成..."));
        ctx_.notify_with_image(tr("检测到游戏可更新已开始下载"), "all", eyes->screenshot());
        // `eyes` is a structured binding, which C++17 does not let a lambda capture directly,
        // hence the reference with an initialiser. A click on retry counts as not done, so the
        // wait goes on.
        auto done = [&, &eyes = eyes] {
            if (eyes->click_text("重试")) {
                ctx_.logger.info(tr("检测到重试按钮，正在点击..."));
                return false;
            }
            return eyes->find_text("开始游戏");
        };
        // The setting is in hours: the default 2 gives 7200 seconds, about 120 probes.
        const double timeout = ctx_.config.get_double("update_game_timeout", 2) * 3600;
        updated = wait_until(ctx_.clock, done, timeout, kGameUpdateProbe);
        if (updated)
            ctx_.logger.info(tr("游戏更新完成"));
        else
            ctx_.logger.error(tr("等待游戏更新超时"));
    } else {
        ctx_.logger.info(tr("未找到更新游戏按钮，可能已是最新版本"));
    }
    launcher->stop_game();
    return updated;
}

bool Game::pre_download_via_launcher(const std::string& game) {
    auto [launcher, eyes] = open_launcher(game);
    if (!launcher) return false;
    if (eyes->click_text("预下载")) {
        ctx_.clock.sleep(kPreDownloadPause);
        // The download needs this second click. Without it the code falls through to the branch
        // that closes the launcher, and still returns true.
        if (eyes->click_text("确认下载")) {
            ctx_.logger.info(tr("已点击预下载按钮..."));
            ctx_.notify_with_image(tr("检测到预下载已开始下载"), "all", eyes->screenshot());
            return true;  // the launcher stays open so that the download goes on
        }
    }
    ctx_.logger.info(tr("未找到预下载按钮，可能已是最新版本"));
    launcher->stop_game();
    return true;
}

}  // namespace kv
