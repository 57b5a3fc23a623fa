/*
 * Brings the game to a known screen and ends a run. start_game() makes up to three attempts
 * through local_start() or cloud_start(), as `cloud_game_enable` says, and returns once
 * current_screen reports a known screen. The waits on the way poll with wait_until(); a probe that
 * throws ends its wait early and lands in start_game()'s handlers. stop() returns to its caller
 * for another pass when `detect_loop` meets "Loop", and otherwise leaves by exception. Services
 * and settings are reached through ctx_, and the waits use its clock.
 */
#include "tasks/game/game.h"

#include <algorithm>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "module/automation/game_facade.h"
#include "module/config/config.h"
#include "module/game/game_controller_base.h"
#include "module/game/wrong_resolution.h"
#include "module/localization/localization.h"
#include "module/logger/logger.h"
#include "platform/clock.h"
#include "tasks/exit_request.h"
#include "tasks/game/game_ports.h"
#include "tasks/game/game_text.h"
#include "utils/date.h"

namespace kv {

namespace {

// The actions after which the computer or the session is acted on: no pause for Enter there.
bool is_system_action(const std::string& action) {
    for (const char* a : {"Shutdown", "Sleep", "Hibernate", "Restart", "Logoff", "TurnOffDisplay", "RunScript"})
        if (action == a) return true;
    return false;
}

// "Loop" belongs here because stop() without `detect_loop` also hands it to shutdown(). "None",
// the default, is not in the set, so shutdown() is not called for it.
bool closes_game(const std::string& action) {
    return action == "Exit" || action == "Loop" || is_system_action(action);
}

}  // namespace

Game::Game(GameTaskContext context) : ctx_(std::move(context)) {}

// The condition is tried before the first sleep, so a state already reached costs no wait. The
// deadline is looked at only between passes: a slow condition can overrun it, and a timeout of 0
// returns false without calling the condition. With a timeout of 7200 and a period of 60 there are
// at most about 120 calls.
bool Game::wait_until(platform::Clock& clock, const std::function<bool()>& condition, double timeout, double period) {
    const double deadline = clock.monotonic() + timeout;
    while (clock.monotonic() < deadline) {
        if (condition()) return true;
        clock.sleep(period);
    }
    return false;
}

void Game::start() {
    ctx_.logger.hr(tr("开始运行"), 0);
    start_game();
    ctx_.logger.hr(tr("完成"), 2);
}

void Game::start_game() {
    const bool cloud = ctx_.config.get_bool("cloud_game_enable", false);
    for (int attempt = 1; attempt <= START_ATTEMPTS; ++attempt) {
        // Declared outside the try block so that stop_game can still reach the client from the
        // handlers. It stays null for the cloud edition, and when make_local itself throws.
        std::unique_ptr<LocalClient> local;
        auto stop_game = [&] {
            // An error while stopping is logged and dropped here; otherwise it would replace the
            // start's own error and break off the remaining attempts.
            try {
                if (cloud)
                    ctx_.cloud().stop_game();
                else if (local)
                    local->stop_game();
            } catch (const std::exception& e) {
                ctx_.logger.error(e.what());
            }
        };
        try {
            if (cloud) {
                cloud_start();
            } else {
                local = ctx_.make_local();
                local_start(*local);
            }
            // A screen time-out is no exception: the game is stopped and the loop goes on. After
            // the third such attempt the throw below the loop reports it.
            if (wait_until(ctx_.clock, ctx_.current_screen, SCREEN_WAIT)) return;
            ctx_.logger.error(tr("获取当前界面超时"));
            stop_game();
        } catch (const WrongResolution& e) {
            // Another start finds the same window size: give up with the sizes, at once.
            ctx_.logger.error(fill(tr("尝试启动游戏时发生错误：{error}"), {{"error", e.what()}}));
            stop_game();
            // ClientTooOld is itself a std::exception, so its handler has to stand before the
            // general one below or it would never be chosen.
            throw;
        } catch (const ClientTooOld& e) {
            ctx_.logger.error(fill(tr("尝试启动游戏时发生错误：{error}"), {{"error", e.what()}}));
            stop_game();
            // The last attempt rethrows before the launcher is tried, so one start runs at most
            // two updates. The next attempt follows whatever the update returned.
            if (attempt == START_ATTEMPTS) throw;
            if (ctx_.config.get_bool("update_via_launcher", false)) update_via_launcher();
        } catch (const std::exception& e) {
            ctx_.logger.error(fill(tr("尝试启动游戏时发生错误：{error}"), {{"error", e.what()}}));
            stop_game();
            if (attempt == START_ATTEMPTS) throw;
        }
    }
    // No attempt reached a known screen: a run that goes on from here would act on nothing.
    throw GameTimeout(tr("获取当前界面超时"));
}

// Returns once the game window is usable; every failure leaves as an exception for start_game() to
// handle.
void Game::local_start(LocalClient& client) {
    Config& cfg = ctx_.config;
    // A game that is already open skips launch and login, and its display settings are not
    // touched. Whether it shows a known screen is left to the wait in start_game().
    if (client.switch_to_game()) {
        client.check_resolution(REFERENCE_WIDTH, REFERENCE_HEIGHT);
        // The path is looked up from a running process, hence here, where the game is known to be
        // up.
        if (cfg.get_bool("auto_set_game_path_enable", false)) update_game_path();
        ctx_.clock.sleep(1);
        return;
    }
    // These settings are changed before the process starts and put back once the window has been
    // found, or once the wait for it has timed out.
    if (cfg.get_bool("auto_set_resolution_enable", false)) {
        client.change_resolution(REFERENCE_WIDTH, REFERENCE_HEIGHT);
        client.change_auto_hdr("disable");
    }
    if (cfg.get_bool("auto_battle_detect_enable", false)) client.change_auto_battle(true);
    if (!client.start_game_process()) throw std::runtime_error(tr("启动游戏失败"));

    ctx_.clock.sleep(LAUNCH_PAUSE);
    if (!wait_until(
            ctx_.clock, [&] { return client.switch_to_game(); }, WINDOW_WAIT)) {
        client.restore_resolution();
        client.restore_auto_hdr();
        // Say which window was looked for: a title that differs from the game's is the usual cause.
        throw GameTimeout(fill(tr("切换到游戏超时：没有找到标题为 {title} 的游戏窗口"),
                               {{"title", cfg.get_string("game_title_name")}}));
    }
    ctx_.clock.sleep(LAUNCH_PAUSE);
    client.restore_resolution();
    client.restore_auto_hdr();
    client.check_resolution(REFERENCE_WIDTH, REFERENCE_HEIGHT);

    // The setting is in minutes: the default 10 gives 600 seconds, at one probe per second.
    const double login_timeout = cfg.get_double("start_game_timeout", 10) * 60;
    if (!wait_until(
            ctx_.clock, [&] { return local_login_probe(); }, login_timeout))
        throw GameTimeout(tr("查找并点击进入按钮超时"));
    client.check_resolution(REFERENCE_WIDTH, REFERENCE_HEIGHT);
    ctx_.clock.sleep(LAUNCH_PAUSE);
    ctx_.eyes.press_mouse();
}

void Game::update_game_path() {
    const std::string name = ctx_.config.get_string("game_process_name");
    auto exe = ctx_.find_game_executable ? ctx_.find_game_executable(name) : std::nullopt;
    // No match, an empty path or an unchanged one leaves the setting as it is, so nothing is
    // written without need.
    if (!exe || exe->empty() || *exe == ctx_.config.get_string("game_path")) return;
    ctx_.config.set_value("game_path", *exe);
    ctx_.logger.info(fill(tr("游戏路径更新成功：{path}"), {{"path", *exe}}));
}

void Game::cloud_start() {
    CloudClient& cloud = ctx_.cloud();
    if (!cloud.start_game_process()) throw std::runtime_error(tr("启动或连接浏览器失败"));
    // A session already in the game needs neither the entry step nor the login wait.
    if (cloud.is_in_game()) return;
    if (!cloud.enter_cloud_game()) throw std::runtime_error(tr("进入云游戏失败"));
    ctx_.clock.sleep(LAUNCH_PAUSE);
    const double login_timeout = ctx_.config.get_double("start_game_timeout", 10) * 60;
    if (!wait_until(
            ctx_.clock, [&] { return cloud_login_probe(); }, login_timeout))
        throw GameTimeout(tr("查找并点击进入按钮超时"));
    ctx_.clock.sleep(LAUNCH_PAUSE);
}

void Game::play_audio() {
    // The sound is an extra: its failure is only a warning, so that the shutdown or loop wait that
    // follows in stop() still takes place.
    try {
        ctx_.logger.info(tr("开始播放音频"));
        if (ctx_.play_sound) ctx_.play_sound();
        ctx_.logger.info(tr("播放音频完成"));
    } catch (const std::exception& e) {
        ctx_.logger.warning(fill(tr("播放音频时发生错误：{error}"), {{"error", e.what()}}));
    }
}

// The order matters: the notice and the sound come before shutdown(), which may end the session,
// and so does the release of the OCR engine. The loop branch returns before all this and does its
// own notice and release.
void Game::stop(bool detect_loop) {
    ctx_.logger.hr(tr("停止运行"), 0);
    const std::string action = ctx_.config.get_string("after_finish", "None");
    const bool audio = ctx_.config.get_bool("play_audio", false);
    if (detect_loop && action == "Loop") {
        if (audio) play_audio();
        after_finish_is_loop();
        return;
    }
    if (detect_loop) notify_after_finish_not_loop();
    if (audio) play_audio();
    if (ctx_.exit_ocr) ctx_.exit_ocr();
    if (closes_game(action) && !ctx_.active().shutdown(action)) {
        // The front end has logged why; a run whose final action failed did not succeed.
        throw std::runtime_error(fill(tr("执行系统操作失败：{action}"), {{"action", action}}));
    }
    ctx_.logger.hr(tr("完成"), 2);
    if (!is_system_action(action) && ctx_.pause_on_success) ctx_.pause_on_success();
    // Reached on success of any action outside the loop branch; ExitRequest is no std::exception,
    // so handlers for those do not swallow it.
    throw ExitRequest{0};
}

std::string Game::template_text(const std::string& name, const std::string& fallback) const {
    nlohmann::json templates = ctx_.config.get_value("notify_template", nlohmann::json::object());
    // A template setting that is no object, lacks the name or holds something other than a string
    // gives the fallback text.
    if (templates.is_object() && templates.contains(name) && templates[name].is_string())
        return templates[name].get<std::string>();
    return fallback;
}

void Game::notify_after_finish_not_loop() {
    const int stamina = ctx_.read_stamina();
    // Time until the cap of 300 at 360 seconds a point: with 180 stamina, 120 * 360 = 43200
    // seconds, or 12 hours. An unreadable value arrives as 0 and gives 108000 seconds, or 30
    // hours.
    const long long seconds = static_cast<long long>(STAMINA_CAP - stamina) * STAMINA_SECONDS;
    const std::string text =
        fill(template_text("FullTime", tr("开拓力 {power}，将在 {time} 回满")),
             {{"power", std::to_string(stamina)}, {"time", Date::calculate_future_time(ctx_.clock, seconds)}});
    ctx_.logger.info(text);
    ctx_.flush_batch(text, "all");
}

// Sleeps in slices of at most 60 seconds and reads the clock again after each, so a jump of that
// clock is noticed within one slice. A wait of 150 seconds is slept as 60, 60 and 30.
bool Game::sleep_until(double target) {
    while (true) {
        const double left = target - ctx_.clock.now();
        if (left <= 0) return true;
        ctx_.clock.sleep(std::min(LONGEST_SLEEP, left));
    }
}

// Works out the wait by stamina or by a fixed time, closes the game, announces the next start and
// sleeps. Returning means "run again now"; a bad time or a start from the graphical interface
// leaves by exception instead.
void Game::after_finish_is_loop() {
    Config& cfg = ctx_.config;
    long long wait = 0;
    std::string shown;
    if (cfg.get_string("loop_mode", "power") == "power") {
        const int stamina = ctx_.read_stamina();
        const long long limit = cfg.get_int("power_limit", 240);
        // Enough stamina for another pass already: return without a wait, with the game left open
        // and the OCR engine kept.
        if (stamina >= limit) {
            ctx_.logger.info(fill(tr("开拓力 >= {power_limit}"), {{"power_limit", std::to_string(limit)}}));
            ctx_.logger.info(tr("即将再次运行"));
            ctx_.logger.hr(tr("完成"), 2);
            ctx_.flush_batch("", "all");
            return;
        }
        ctx_.active().stop_game();
        // The earlier of two moments wins. With a limit of 240 and 200 stamina, the first is 40 *
        // 360 = 14400 seconds; if the refresh hour is 3 hours off, the second is 10800 + 30 =
        // 10830 and is taken. The margin puts the start just after the refresh hour.
        const long long by_stamina = (limit - stamina) * STAMINA_SECONDS;
        const long long by_refresh =
            Date::get_time_next_x_am(ctx_.clock, static_cast<int>(cfg.get_int("refresh_hour", 4))) + REFRESH_MARGIN;
        wait = std::min(by_stamina, by_refresh);
        shown = Date::calculate_future_time(ctx_.clock, wait);
    } else {
        const std::string scheduled = cfg.get_string("scheduled_time");
        // The time is checked before stop_game(), so an invalid one leaves the game running.
        auto seconds = Date::time_to_seconds(ctx_.clock, scheduled);
        // A wait computed from a bad time would start the next pass at a time nobody chose.
        if (auto* message = std::get_if<std::string>(&seconds))
            throw std::runtime_error(
                fill(tr("定时运行时间无效：{time}（{message}）"), {{"time", scheduled}, {"message", *message}}));
        ctx_.active().stop_game();
        wait = std::get<long long>(seconds);
        shown = Date::calculate_future_time(ctx_.clock, scheduled);
    }

    // The exception keeps the caller from starting another pass, which a plain return would ask
    // for.
    if (ctx_.gui_started && ctx_.gui_started()) {
        const std::string refusal = tr("通过图形界面启动，程序不支持循环模式，请使用日志界面的定时运行功能");
        ctx_.logger.error(refusal);
        ctx_.flush_batch(refusal, "error");
        ctx_.logger.hr(tr("完成"), 2);
        throw ExitRequest{0};
    }
    const std::string text = fill(template_text("ContinueTime", tr("将在 {time} 继续运行")), {{"time", shown}});
    ctx_.logger.info(text);
    ctx_.flush_batch(text, "all");
    ctx_.logger.hr(tr("完成"), 2);
    if (ctx_.exit_ocr) ctx_.exit_ocr();
    sleep_until(ctx_.clock.now() + static_cast<double>(wait));
    // Read again after the sleep, so that settings edited during the wait count in the next pass.
    if (ctx_.reload_config) ctx_.reload_config();
}

}  // namespace kv
