/*
 * Binds the game task to the process's real services. Thin adapters put the local controller, the
 * cloud browser, the launcher and the launcher's window behind the interfaces of game_ports.h, and
 * process_context() gathers them, with callbacks for screens, stamina, accounts, notifications and
 * sound, into one GameTaskContext. game_task() builds the single Game from that context on its
 * first call and hands out the same object afterwards. attach_to_game() does not use that object:
 * it works on the controllers directly and reports failure by throwing.
 */
#include "tasks/game/game_wiring.h"
#include "module/screen/screen.h"

#include <filesystem>

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "module/automation/automation.h"
#include "module/automation/launcher_automation.h"
#include "module/config/config.h"
#include "module/game/cloud_game_controller.h"
#include "module/game/game_controller.h"
#include "module/game/launcher_controller.h"
#include "module/game/star_rail_controller.h"
#include "module/localization/localization.h"
#include "module/logger/logger.h"
#include "module/notification/notification.h"
#include "module/notification/notify_image.h"
#include "module/ocr/ocr.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "platform/registry_store.h"
#include "tasks/game/game.h"
#include "tasks/game/game_ports.h"
#include "tasks/game/game_text.h"
#include "tasks/power/power.h"
#include "utils/audio_player.h"
#include "utils/console.h"
#include "utils/registry/account_manager.h"
#include "utils/registry/game_account_registry.h"
#include "utils/registry/game_path_detector.h"
#include "utils/registry/game_registry.h"

namespace kv {

namespace {

// Owns its controller by value, so the clients that make_local hands out for separate start
// attempts share no controller object, just the config and registries passed in here.
class StarRailClient final : public LocalClient {
public:
    StarRailClient() : game_(cfg(), game_registry(), game_account_registry(), GameDesktop::system(), &log()) {}
    bool switch_to_game() override { return game_.switch_to_game(); }
    void check_resolution(int w, int h) override { game_.check_resolution(w, h); }
    void change_resolution(int w, int h) override { game_.change_resolution(w, h); }
    void change_auto_hdr(const std::string& status) override { game_.change_auto_hdr(status); }
    void restore_resolution() override { game_.restore_resolution(); }
    void restore_auto_hdr() override { game_.restore_auto_hdr(); }
    void change_auto_battle(bool status) override { game_.change_auto_battle(status); }
    bool start_game_process() override { return game_.start_game_process(); }
    bool stop_game() override { return game_.stop_game(); }

private:
    StarRailController game_;
};

// Holds no state of its own: every call goes through cloud_game(), the same accessor that
// attach_to_game() uses.
class CloudBrowser final : public CloudClient {
public:
    bool start_game_process() override { return cloud_game().start_game_process(); }
    bool is_in_game() override { return cloud_game().is_in_game(); }
    bool enter_cloud_game() override { return cloud_game().enter_cloud_game(); }
    bool stop_game() override { return cloud_game().stop_game(); }
};

bool current_screen() {
    return screen().get_current_screen();
}
void change_to(const std::string& id) {
    screen().change_to(id);
}

class MakersLauncher final : public LauncherClient {
public:
    MakersLauncher(const std::string& path, const std::string& process_name, const std::string& window_name)
        : launcher_(path, process_name, window_name, &log()) {}
    bool start_game_process(const std::string& argument) override { return launcher_.start_game_process(argument); }
    bool switch_to_game() override { return launcher_.switch_to_game(); }
    bool stop_game() override { return launcher_.stop_game(); }

private:
    LauncherController launcher_;
};

class LauncherWindowEyes final : public LauncherEyes {
public:
    explicit LauncherWindowEyes(const std::string& title) : eyes_(title, &log()) {}
    bool click_text(const std::string& text) override { return eyes_.click_element(text, "text"); }
    bool find_text(const std::string& text) override { return eyes_.find_element(text, "text").found(); }
    // Gives the caller its own copy of the pixels, so the image does not depend on the capture
    // object once this returns. With no capture yet, or an empty one, the result is an empty Mat;
    // notify_with_image takes that as "no picture".
    cv::Mat screenshot() override {
        cv::Mat bgr;
        if (auto shot = eyes_.screenshot(); shot && !shot->empty()) bgr = shot->bgr_frame().clone();
        return bgr;
    }

private:
    LauncherAutomation eyes_;
};

// Matches processes whose name contains the given text and returns the first one whose executable
// path can be read. A process that yields no info or an empty path is passed over rather than
// ending the search.
std::optional<std::string> find_game_executable(const std::string& name) {
    platform::KillByNameOptions options;
    options.match = platform::NameMatch::Contains;
    for (pid_t pid : platform::find_by_name(name, options))
        if (auto info = platform::process_info(pid); info && !info->exe.empty()) return info->exe.string();
    return std::nullopt;
}

// The finish sound through the first media player found; none, or a player that fails, is a
// failure the stop logs.
void play_sound() { audio_player().play("./assets/audio/pa.mp3"); }

// Hands the reader its screen change and its text recognition as callbacks, so Power::get works
// without touching the screen or automation singletons itself.
int read_stamina() {
    StaminaReader reader{change_to,
                         [](const Crop& crop, const std::vector<std::string>& blacklist) {
                             return automation().get_single_line_text(crop, blacklist);
                         },
                         log()};
    return Power::get(reader);
}

// The config, logger, clock and automation are bound when the context is built. The other services
// sit behind callbacks and are looked up when a callback runs, so building the context does not
// itself ask for the screen, OCR or notification objects.
GameTaskContext process_context() {
    // Static because c.cloud returns a reference to it, which has to stay valid after this
    // function has returned.
    static CloudBrowser cloud;
    GameTaskContext c{cfg(), log(), platform::clock(), automation()};
    c.make_local = [] { return std::make_unique<StarRailClient>(); };
    c.cloud = []() -> CloudClient& { return cloud; };
    c.active = []() -> GameControllerBase& { return get_game_controller(); };
    c.current_screen = current_screen;
    c.close_connection_dialog = [] { screen().close_connection_dialog(); };
    c.read_stamina = read_stamina;
    // Without a registered uid both halves of the pair are empty, and the account store is not
    // asked at all.
    c.stored_credentials = []() -> std::pair<std::optional<std::string>, std::optional<std::string>> {
        auto uid = game_account_registry().gamereg_uid();
        if (!uid) return {};
        return account_manager().load_acc_and_pwd(*uid);
    };
    c.find_game_executable = find_game_executable;
    c.flush_batch = [](const std::string& extra, const std::string& level) { notif().flush_batch(extra, level); };
    // The message is logged first, so it reaches the log even if preparing the picture or sending
    // fails. An empty image becomes an absent picture, not an empty attachment.
    c.notify_with_image = [](const std::string& message, const std::string& level, const cv::Mat& image) {
        log().info(message);
        std::optional<NotifyImage> picture;
        if (!image.empty()) picture = NotifyImage::from_mat(image);
        notif().notify(message, picture, level);
    };
    c.exit_ocr = [] { ocr().exit_ocr(); };
    c.play_sound = play_sound;
    c.reload_config = [] { cfg().load_config(); };
    c.pause_on_success = [] { pause_on_success(); };
    c.gui_started = is_gui_started;
    c.make_launcher = [](const std::string& path, const std::string& process, const std::string& title) {
        return std::make_unique<MakersLauncher>(path, process, title);
    };
    c.make_launcher_eyes = [](const std::string& title) { return std::make_unique<LauncherWindowEyes>(title); };
    // Builds a new detector for each call, so nothing found by an earlier detector object is
    // carried over.
    c.registry_launcher_path = [] {
        return GamePathDetector(cfg(), platform::RegistryStore::instance()).get_launcher_path();
    };
    return c;
}

}  // namespace

// The function-local static delays construction to the first call, and the language guarantees
// that it happens once even with concurrent callers.
Game& game_task() {
    static Game game(process_context());
    return game;
}

void attach_to_game() {
    // A take-over acts on a game that is already running; it never starts one.
    if (cfg().get_bool("cloud_game_enable", false)) {
        CloudGameController& cloud = cloud_game();
        const bool headless = cfg().get_bool("browser_headless_enable", false);
        // Has to come before start_game_process(), which may start a browser: checked afterwards,
        // a browser opened by this very call could pass for a running one.
        if (cloud.get_kvl_browsers(headless).empty())
            throw std::runtime_error(
                headless ? tr("没有可接管的游戏：无窗口模式的云游戏浏览器在每次运行结束时关闭，没有正在运行的游戏可接管，请改用不带 temp 的任务")
                         : tr("没有可接管的游戏：没有正在运行的云游戏浏览器，请先在浏览器中进入游戏"));
        if (!cloud.start_game_process()) throw std::runtime_error(tr("启动或连接浏览器失败"));
        // A connected browser is not enough, since it may be showing a page outside the game.
        if (!cloud.is_in_game()) throw std::runtime_error(tr("没有可接管的游戏：云游戏浏览器不在游戏中，请先进入游戏"));
    }
    log().hr(tr("切换到游戏窗口"), 0);
    // The window switch is tried in both modes, but a false result is an error just for the local
    // game. In cloud mode the browser checks above have already decided that there is a game to
    // take over.
    if (!StarRailClient().switch_to_game() && !cfg().get_bool("cloud_game_enable", false)) {
        throw std::runtime_error(
            fill(tr("没有可接管的游戏：没有找到游戏窗口 {title}"), {{"title", cfg().get_string("game_title_name")}}));
    }
    log().hr(tr("完成"), 2);
}

}  // namespace kv
