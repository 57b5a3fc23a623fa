/*
 * Runs a separate simulated-universe program from the game's screens and collects the mode's
 * rewards afterwards, and also installs updates of that program. A run goes from start, which
 * writes the program's settings, through start_simulation, which launches it under a time limit,
 * to finalize_simulation and get_reward; a failed launch or time-out skips the last two. The
 * category string chooses the screen, the executable and the flags at each stage, with "divergent"
 * on one side and any other value on the other. For that reason start must reduce a weekly
 * category to "divergent" before handing it on.
 */
#include "tasks/tools/universe.h"
#include "utils/json_depth.h"

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "module/automation/game_facade.h"
#include "module/config/config.h"
#include "module/localization/localization.h"
#include "module/logger/logger.h"
#include "module/notification/notify_text.h"
#include "module/screen/screen.h"
#include "module/update/version_check.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "tasks/base/base.h"
#include "tasks/base/finds.h"
#include "tasks/base/task_context.h"
#include "tasks/exit_request.h"
#include "tasks/power/build_target.h"
#include "tasks/power/relicset.h"
#include "tasks/tools/tool_settings.h"
#include "utils/http_client.h"

namespace kv {

namespace fs = std::filesystem;

namespace {

const char* const kPrompt = "./assets/images/share/base/F.png";
const char* const kUniverseRedMark = "./assets/images/share/base/RedExclamationMark.png";
const char* const kOneKeyReceive = "./assets/images/zh_CN/universe/one_key_receive.png";
const char* const kClickClose = "./assets/images/zh_CN/base/click_close.png";
// Crops are fractions of the picture in the order x, y, width, height. On a 1920 by 1080 picture
// this one is 998, 473, 392, 296 in pixels.
const Crop kPromptCrop{0.5197916666666667, 0.43796296296296294, 0.20416666666666666, 0.2740740740740741};
const Crop kRedMarkCrop{0.0, 0.812037037037037, 0.21979166666666666, 0.18703703703703703};
const Crop kImmersifierCrop{0.8453125, 0.037037037037037035, 0.084375, 0.04814814814814815};
const char* const kUniverseOrnament = "饰品提取";

// Takes an integer, or a float without a fraction: 3 and 3.0 both give 3, while 3.5 and the string
// "3" throw with the key and the value in the message. A key that is not set reads as 0.
int whole_number(const Config& config, const std::string& key) {
    const nlohmann::json value = config.get_value(key, 0);
    if (value.is_number_integer()) return value.get<int>();
    if (value.is_number_float() && value.get<double>() == static_cast<double>(static_cast<int>(value.get<double>())))
        return static_cast<int>(value.get<double>());
    throw std::runtime_error(
        trf("配置项 {key} 不是有效的数字: {value}", fmt::arg("key", key), fmt::arg("value", value.dump())));
}

// Folds a missing key and a value of another type into the empty string, so callers have a single
// failure case to test.
std::string universe_text_field(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A separator is added only once there is output, so the text has no space at either end. Nothing
// is quoted, which is enough for the log line but would not do for a shell.
std::string joined(const std::vector<std::string>& words) {
    std::string out;
    for (const auto& w : words) out += (out.empty() ? "" : " ") + w;
    return out;
}

}  // namespace

const ToolSpec& Universe::spec() {
    // Built on the first call and kept for the life of the process, so both constructors can hand
    // the base a reference to the same object.
    static const ToolSpec s{
        "Auto_Simulated_Universe",
        "universe_path",
        "universe_operation_mode",
        "universe_requirements",
        "universe_timeout",
        "universe_github_owner",
        "Auto_Simulated_Universe",
        std::nullopt,
        "Auto_Simulated_Universe/archive/refs/heads/main.zip",
        "Auto_Simulated_Universe-main",
        {"diver.exe"},
        {"diver.py"},
        tr_noop("模拟宇宙路径不存在: {path}"),
    };
    return s;
}

Universe::Universe(TaskContext& ctx, ToolServices services) : OutsideTool(std::move(services), spec(), &ctx) {}

// The base gets no task context here, so methods that call game() do not belong on an object built
// this way.
Universe::Universe(ToolServices services) : OutsideTool(std::move(services), spec(), nullptr) {}

// Only "exe" mode looks at update_source; "source" mode ignores it. Any other mode returns without
// doing or logging anything.
void Universe::update() {
    const std::string m = mode();
    if (m == "exe") {
        if (cfg().get_string("update_source", "GitHub") == "MirrorChyan")
            update_from_mirror();
        else
            update_from_release("Auto_Simulated_Universe");
    } else if (m == "source") {
        update_from_source();
    }
}

// Asks the mirror for the newest package and passes its address and digest to install. A status
// other than 200 is logged and ends the runner through ExitRequest, as a missing key does; a 200
// answer of the wrong shape throws instead.
void Universe::update_from_mirror() {
    Logger& log = OutsideTool::log();
    checked_folder();
    const std::string cdk = cfg().get_string("mirrorchyan_cdk", "");
    if (cdk.empty()) {
        log.error(tr("未设置 Mirror酱 CDK"));
        services_.pause_on_error();
        throw ExitRequest{0};
    }
    // Trailing slashes are stripped so that the path appended below, which starts with one, does
    // not end up with two in a row.
    std::string base = cfg().get_string("update_mirrorchyan_base", "https://mirrorchyan.com");
    while (!base.empty() && base.back() == '/') base.pop_back();
    const std::string resource = cfg().get_string("universe_mirrorchyan_resource", "");
    // Kept without the key, because the exception texts further down are built from this string.
    const std::string address = base + "/api/resources/" + url_encode(resource) + "/latest";
    // The key travels in the query only; logs show it masked.
    log.debug("Mirror酱 API: " + address + "?cdk=***&user_agent=kvl_app");
    HttpRequest req;
    req.url = address + "?cdk=" + url_encode(cdk) + "&user_agent=kvl_app";
    req.timeout_s = 10;
    for (const auto& [k, v] : cfg().useragent()) req.headers.emplace_back(k, v);
    const HttpResponse response = services_.client->send(req);
    nlohmann::json body;
    try {
        // The nesting is measured on the raw text, so a body that is too deep is never parsed. It
        // becomes null just like one that fails to parse, and the is_object tests below handle
        // both.
        body = json_nesting_depth(response.body) > kMaxJsonDepth ? nlohmann::json() : nlohmann::json::parse(response.body);
    } catch (const nlohmann::json::parse_error&) {
        body = nullptr;
    }
    if (response.status == 200) {
        if (!body.is_object())
            throw std::runtime_error(trf("更新信息格式错误: {source}", fmt::arg("source", redact_url(address))));
        const auto code = body.find("code");
        // An answer without numeric code 0 and the message "success" ends the update quietly, with
        // nothing installed. A code sent as the string "0" does not equal the number 0 and ends
        // here too.
        if (code == body.end() || *code != 0 || universe_text_field(body, "msg") != "success") return;
        const auto data = body.find("data");
        // An absent `data`, one that is not an object and one without a text `url` all give an
        // empty address. Getting past the next test therefore proves that `data` is an object,
        // which the dereference in the install call relies on.
        const std::string url =
            data != body.end() && data->is_object() ? universe_text_field(*data, "url") : std::string();
        if (url.empty())
            throw std::runtime_error(trf("更新信息格式错误: {source}", fmt::arg("source", redact_url(address))));
        install(url, spec_.extract_name, universe_text_field(*data, "sha256"));
        return;
    }
    log.error(tr("Mirror酱 API 请求失败"));
    // The body may be null at this point, hence the object test first. A text known for the code
    // replaces the server's own message.
    if (body.is_object() && body.contains("code") && body["code"].is_number_integer()) {
        std::string message = universe_text_field(body, "msg");
        if (const char* known = cdk_error_message(body["code"].get<long long>())) message = known;
        log.error(message);
    }
    services_.pause_on_error();
    throw ExitRequest{0};
}

// A windowless browser matters only together with the cloud game, so that setting alone does not
// refuse a run.
std::optional<std::string> Universe::refusal() const {
    if (!windows()) return tr("模拟宇宙功能仅支持 Windows 平台");
    if (cfg().get_bool("cloud_game_enable", false) && cfg().get_bool("browser_headless_enable", false))
        return tr("模拟宇宙不支持无界面模式运行");
    return std::nullopt;
}

// Refusals, the count and the time-out are dealt with before the game is touched, and the settings
// are written before the program is launched. A refusal returns false with a log line only; a
// failed run also sends a notification with a screenshot.
bool Universe::start(std::optional<int> nums, bool save, std::optional<std::string> category) {
    Logger& log = OutsideTool::log();
    log.hr(tr("准备模拟宇宙"), 0);
    if (auto why = refusal()) {
        // On Windows the refusal comes from the user's settings and is an error; on another
        // platform it is merely a warning.
        if (windows())
            log.error(*why);
        else
            log.warning(*why);
        return false;
    }
    // Presence is tested, not the value: an explicit 0 is kept and does not fall back to the
    // setting.
    const int count = nums ? *nums : whole_number(cfg(), "universe_count");
    std::string kind = category ? *category : cfg().get_string("universe_category", "divergent");
    timeout_seconds();  // a bad time-out fails before the game is touched

    before_start();
    if (kind == "divergent") {
        asu_config::auto_config_divergent(cfg(), folder());
        game().screen.change_to("divergent_main");
    } else if (kind == "divergent_weekly") {
        // From here on the weekly run differs only in the settings written for it. Left as
        // "divergent_weekly", the category would make build_simulation_command pick simul.exe and
        // reach_mode_screen open "universe_main".
        kind = "divergent";
        asu_config::auto_config_divergent_weekly(cfg(), folder());
        game().screen.change_to("divergent_main");
    } else {
        asu_config::auto_config(cfg(), folder());
        game().screen.change_to("universe_main");
    }
    game().clock.sleep(2);
    // The mode's screen is left again; start_simulation finds its own way back through
    // reach_mode_screen.
    game().screen.change_to("main");

    start_calibration();
    if (start_simulation(count, save, kind)) return true;
    log.error(tr("模拟宇宙失败"));
    log.error(trf("模拟宇宙日志路径: {path}", fmt::arg("path", (folder() / "logs").string())));
    Base::send_notification_with_screenshot(
        game(), notify_template(cfg(), "SimulatedUniverseNotCompleted", tr("模拟宇宙未完成")), "error");
    return false;
}

// Does nothing and reports success. The caller ignores the result, so returning false here would
// not stop a run.
bool Universe::start_calibration() {
    return true;
}

// In "exe" mode, "divergent" with 3 runs and the GPU setting off gives diver.exe --cpu --nums=3.
// Another category with the bonus on and 0 runs gives simul.exe --bonus=1, because zero leaves the
// count flag out.
std::vector<std::string> Universe::build_simulation_command(int nums, const std::string& category) const {
    const bool divergent = category == "divergent";
    std::vector<std::string> command;
    if (mode() == "exe")
        command = {fs::absolute(folder() / (divergent ? "diver.exe" : "simul.exe")).string()};
    else
        command = python_command(divergent ? "diver.py" : "simul.py");
    if (divergent && !cfg().get_bool("universe_enable_gpu", false)) command.push_back("--cpu");
    if (!divergent && cfg().get_bool("universe_bonus_enable", false)) command.push_back("--bonus=1");
    if (nums != 0) command.push_back("--nums=" + std::to_string(nums));
    return command;
}

// When the interaction prompt is visible, one key press opens the screen and only the change has
// to be awaited; otherwise the screen is reached by normal navigation. The key is fixed to "f",
// not read from the settings.
void Universe::reach_mode_screen(const std::string& category) {
    const std::string target = category == "divergent" ? "divergent_main" : "universe_main";
    if (game().facade.find_element(kPrompt, "image", finds::image(0.9, 1, kPromptCrop))) {
        game().facade.press_key("f");
        game().screen.wait_for_screen_change(target);
    } else {
        game().screen.change_to(target);
    }
}

// Returns false when run_with_timeout does, and then neither the timestamp nor the rewards are
// touched.
bool Universe::start_simulation(int nums, bool save, const std::string& category) {
    reach_mode_screen(category);
    log().info(tr("开始模拟宇宙"));
    const auto command = build_simulation_command(nums, category);
    log().debug(trf("模拟宇宙命令: {command}", fmt::arg("command", joined(command))));
    if (!run_with_timeout(log(), command, timeout_seconds(), folder(), run_environment())) return false;
    finalize_simulation(save, category);
    return true;
}

void Universe::finalize_simulation(bool save, const std::string& category) {
    // Saved before the reward steps, so a failure while collecting does not lose the record of the
    // finished run.
    if (save) cfg().save_timestamp("universe_timestamp");
    game().screen.wait_for_screen_change("main");
    get_reward(category);
    // Relics are broken down only outside "divergent", and only with both settings on.
    if (category != "divergent" && cfg().get_bool("universe_bonus_enable", false) &&
        cfg().get_bool("break_down_level_four_relicset", false))
        Relicset(game()).run();
}

void Universe::get_reward(const std::string& category) {
    log().info(tr("开始领取奖励"));
    reach_mode_screen(category);
    game().clock.sleep(1);
    GameFacade& facade = game().facade;
    // Each step runs only if the one before it succeeded. Without a red mark the claiming is
    // skipped, yet the completion notice at the end still goes out.
    if (facade.click_element(kUniverseRedMark, "image", finds::image(0.9, 1, kRedMarkCrop)) &&
        facade.click_element(kOneKeyReceive, "image", finds::image(0.9, 10)) &&
        facade.find_element(kClickClose, "image", finds::image(0.8, 10))) {
        game().clock.sleep(2);
        // The condition above only found the closing text and did not click it, so this screenshot
        // is taken with the reward dialog still open. The click follows afterwards.
        Base::send_notification_with_screenshot(
            game(), notify_template(cfg(), "SimulatedUniverseRewardClaimed", tr("模拟宇宙奖励已领取")), "all");
        facade.click_element(kClickClose, "image", finds::image(0.8, 10));
        game().clock.sleep(1);
        facade.press_key("esc");
        if (category == "divergent" && cfg().get_bool("universe_bonus_enable", false)) process_ornament();
    }
    Base::send_notification_with_screenshot(
        game(), notify_template(cfg(), "SimulatedUniverseCompleted", tr("模拟宇宙已完成")), "all");
}

void Universe::process_ornament() {
    Logger& log = OutsideTool::log();
    game().screen.change_to("guide3");
    const auto text = game().facade.get_single_line_text(kImmersifierCrop, std::vector<std::string>{"+", "米"}, 3);
    // The text is expected in the form "5/12": the slash is then at index 1 and the part before
    // it, "5", is the count. An unreadable line and one without "/12" both end up as npos.
    const auto slash = text ? text->find("/12") : std::string::npos;
    if (slash == std::string::npos) {
        log.error(tr("沉浸器数量识别失败"));
        return;
    }
    int count = 0;
    // std::stoi throws when nothing numeric precedes the slash, as in a bare "/12", and when the
    // number does not fit an int.
    try {
        count = std::stoi(text->substr(0, slash));
    } catch (const std::exception&) {
        log.error(tr("沉浸器数量识别失败"));
        return;
    }
    log.info(trf("沉浸器: {count}/12", fmt::arg("count", count)));
    if (count <= 0) return;
    const nlohmann::json names = cfg().get_value("instance_names", nlohmann::json::object());
    // contains comes before operator[] because indexing a const JSON object requires the key to
    // exist. The configured name is the starting choice and may be replaced by the build target
    // below.
    std::string instance =
        names.is_object() && names.contains(kUniverseOrnament) && names[kUniverseOrnament].is_string()
            ? names[kUniverseOrnament].get<std::string>()
            : std::string();
    if (cfg().get_bool("build_target_enable", false)) {
        try {
            // The first ornament pair of the whole list, whatever the stamina routine would choose.
            const auto pairs = target_instances ? target_instances() : BuildTarget::get_target_instances(game());
            for (const auto& [type, name] : pairs) {
                if (type != kUniverseOrnament) continue;
                instance = name;
                log.info(trf("使用培养目标副本: {name}", fmt::arg("name", instance)));
                break;
            }
        } catch (const std::exception& e) {
            // A failed lookup is not fatal: the instance chosen so far is used.
            log.error(trf("获取培养目标副本失败: {error}", fmt::arg("error", e.what())));
        }
    }
    Power(game(), run_instance).process(kUniverseOrnament, instance, 0, true);
}

bool Universe::gui() {
    before_start();
    platform::ProcessSpec window;
    window.cwd = folder();
    window.program = fs::absolute(folder() / "gui.exe").string();
    window.clear_env = true;
    for (const auto& [k, v] : cfg().env()) window.env[k] = v;
    // An environment from run_environment replaces the configured variables completely; the two
    // sets are not merged. The program is started detached, so the true returned below says
    // nothing about how it ends.
    if (auto env = run_environment()) {
        window.env.clear();
        for (const auto& [k, v] : *env) window.env[k] = v;
    }
    platform::start_detached(window);
    return true;
}

bool Universe::run_daily() {
    return false;
}

}  // namespace kv
