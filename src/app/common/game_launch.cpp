/*
 * Starts the local or the cloud game on a worker thread and tells the user how it went.
 * startGame() disables the start button, shows a progress bar for a cloud game, packs the
 * controller's calls into a GameStart and gives it to a GameLaunchThread. The thread reduces the
 * outcome to a status, and its signal leads to on_game_launched(), which shows the result and
 * enables the button again. An exception caught before the thread runs takes the same way out.
 */
#include "app/common/game_launch.h"

#include <QPointer>

#include <exception>

#include "app/common/qt_text.h"
#include "app/main_window.h"
#include "fluent/info_bar.h"
#include "fluent/navigation_bar.h"
#include "fluent/navigation_item.h"
#include "module/config/config.h"
#include "module/game/cloud_game_controller.h"
#include "module/game/game_controller.h"
#include "module/game/game_desktop.h"
#include "module/game/star_rail_controller.h"
#include "module/localization/localization.h"
#include "module/logger/logger.h"
#include "utils/registry/game_account_registry.h"
#include "utils/registry/game_registry.h"

namespace kv {

namespace {

// The button is looked up by its name; when there is no such item the call does nothing.
void setButtonEnabled(MainWindow& window, bool enabled) {
    if (auto* button = window.navigationInterface()->item(QStringLiteral("startGameButton")))
        button->setEnabled(enabled);
}

}  // namespace

// Nothing is started here: the lambdas run later, on the launch thread, and hold the controller by
// pointer or reference, so it must outlive that thread. With the cloud setting on but another kind
// of controller, `cloud` stays true while `failure` stays empty.
GameStart game_start_for(GameControllerBase& game, Config& config) {
    GameStart start;
    start.cloud = config.get_bool("cloud_game_enable", false);
    auto* cloud = dynamic_cast<CloudGameController*>(&game);
    if (start.cloud && cloud) {
        start.start = [cloud] { return cloud->start_game_process(false); };
        // Where nothing is downloaded, a failed start is the browser's, never a download's.
        start.browserDownloaded = [cloud] {
            return !integrated_browser_downloads() || cloud->is_integrated_browser_downloaded();
        };
        start.failure = [cloud] { return cloud->last_start_error(); };
    } else {
        start.start = [&game] { return game.start_game_process(); };
        start.browserDownloaded = [] { return true; };
    }
    return start;
}

// Exceptions end here as UNKNOWN_FAIL, because one leaving QThread::run() would end the program.
// `error` stays untouched on success, on a local failure and on a failed browser download.
GameStartStatus run_game_start(const GameStart& start, std::string& error) {
    try {
        if (start.start()) return GameStartStatus::SUCCESS;
        if (!start.cloud) return GameStartStatus::LOCAL_LAUNCH_FAIL;
        if (!start.browserDownloaded()) return GameStartStatus::BROWSER_DOWNLOAD_FAIL;
        // `failure` may be unset, and calling an empty std::function throws, which would turn this
        // result into UNKNOWN_FAIL.
        if (start.failure) error = start.failure();
        return GameStartStatus::BROWSER_LAUNCH_FAIL;
    } catch (const std::exception& e) {
        error = e.what();
    } catch (...) {
        error = "unknown error";
    }
    return GameStartStatus::UNKNOWN_FAIL;
}

bool integrated_browser_downloads() {
#ifdef _WIN32
    return true;
#else
    return false;
#endif
}

std::optional<LaunchBar> launch_start_bar(bool cloud, const std::string& browserType, bool browserDownloaded,
                                          bool downloads) {
    if (!cloud) return std::nullopt;
    // The download state counts only for the "integrated" browser. For example, "integrated" and
    // not downloaded gives the download bar with duration 10000 when `downloads` is true, and the
    // system Chromium bar with 5000 when it is false; another browser type gets the plain bar.
    if (browserType == "integrated" && !browserDownloaded) {
        if (downloads)
            return LaunchBar{q(tr("正在下载内置浏览器(ง •̀_•́)ง")), q(tr("下载成功后，将自动启动云·星穹铁道")), 10000};
        return LaunchBar{q(tr("正在启动游戏(❁´◡`❁)")), q(tr("使用系统安装的 Chromium")), 5000};
    }
    return LaunchBar{q(tr("正在启动游戏(❁´◡`❁)")), QString(), 5000};
}

LaunchResultBar launch_result_bar(GameStartStatus status, const QString& error) {
    switch (status) {
        case GameStartStatus::SUCCESS:
            return {true, q(tr("启动成功(＾∀＾●)")), QString(), 2000};
        case GameStartStatus::BROWSER_DOWNLOAD_FAIL:
            return {false, q(tr("浏览器或驱动下载失败 (╥╯﹏╰╥)")), q(tr("请检查网络连接是否正常")), 5000};
        case GameStartStatus::BROWSER_LAUNCH_FAIL:
            // The front end's reason where it knows one (a server that does not answer, a browser
            // that does not start); the general advice otherwise.
            return {false, q(tr("云游戏启动失败(╥╯﹏╰╥)")),
                    error.isEmpty() ? q(tr("请检查所选浏览器是否存在，网络连接是否正常")) : error, 5000};
        case GameStartStatus::LOCAL_LAUNCH_FAIL:
            return {false, q(tr("游戏路径配置错误(╥╯﹏╰╥)")), q(tr("请在“设置”-->“程序”中配置")), 5000};
        // Leaves the switch for the general failure bar below, which shows the exception's text as
        // it is.
        case GameStartStatus::UNKNOWN_FAIL:
            break;
    }
    return {false, q(tr("启动失败")), error, 5000};
}

GameLaunchThread::GameLaunchThread(GameStart start, QObject* parent) : QThread(parent), start_(std::move(start)) {}

// Destroying a QThread that still runs is fatal, so this blocks until run() has returned; closing
// the window during a launch can therefore wait here.
GameLaunchThread::~GameLaunchThread() {
    wait();
}

void GameLaunchThread::run() {
    std::string error;
    const GameStartStatus status = run_game_start(start_, error);
    // Set before the signal is emitted, since the receiver reads it from the thread object.
    error_msg = q(error);
    emit finished_signal(status);
}

void startGame(MainWindow& window, GameControllerBase* game) {
    setButtonEnabled(window, false);
    try {
        Config& config = cfg();
        if (!game) {
            register_cloud_game();
            game = &get_game_controller();
        }
        const bool cloud = config.get_bool("cloud_game_enable", false);
        if (cloud) {
            auto* front = dynamic_cast<CloudGameController*>(game);
            // A controller that is not the cloud one counts as downloaded, which selects the plain
            // starting bar.
            const bool downloaded = !front || front->is_integrated_browser_downloaded();
            if (auto bar = launch_start_bar(true, config.get_string("browser_type"), downloaded))
                fluent::InfoBar::info(bar->title, bar->content, &window, bar->duration);
        } else if (config.get_bool("auto_battle_detect_enable", false)) {
            // The game reads these settings when it starts. A game that never ran has none yet: the
            // launch goes on without them.
            try {
                StarRailController controller(config, game_registry(), game_account_registry(),
                                              GameDesktop::system(), &log());
                controller.change_auto_battle(true);
            } catch (const std::exception& e) {
                log().warning(std::string("the auto-battle settings were not written before the launch: ") +
                              e.what());
            }
        }
        // The previous launch has ended (the button was disabled until its result).
        if (auto* previous =
                window.findChild<GameLaunchThread*>(QStringLiteral("game_launch_thread"), Qt::FindDirectChildrenOnly)) {
            // The result is signalled from inside run(), so the button can be enabled a moment
            // before the thread has really ended; the wait covers that gap. Deleting the old
            // thread also leaves the object name to the new one.
            previous->wait();
            delete previous;
        }
        auto* thread = new GameLaunchThread(game_start_for(*game, config), &window);
        thread->setObjectName(QStringLiteral("game_launch_thread"));
        QPointer<MainWindow> target(&window);
        // With the window as context object the lambda runs in the window's thread, not in the
        // worker, so widgets are touched only there. Connecting before start() keeps a quick
        // result from being missed.
        QObject::connect(thread, &GameLaunchThread::finished_signal, &window, [target, thread](GameStartStatus status) {
            if (target) on_game_launched(*target, status, thread->error_msg);
        });
        thread->start();
    } catch (const std::exception& e) {
        log().error(std::string("the game launch could not start: ") + e.what());
        // No signal will come from a launch that never started, so the result is reported
        // directly; otherwise the button would stay disabled.
        on_game_launched(window, GameStartStatus::UNKNOWN_FAIL, q(e.what()));
    }
}

void on_game_launched(MainWindow& window, GameStartStatus status, const QString& error) {
    const LaunchResultBar bar = launch_result_bar(status, error);
    if (bar.success)
        fluent::InfoBar::success(bar.title, bar.content, &window, bar.duration);
    else
        fluent::InfoBar::warning(bar.title, bar.content, &window, bar.duration);
    // Done for success and failure alike, as it undoes the disabling at the start of startGame().
    setButtonEnabled(window, true);
}

}  // namespace kv
