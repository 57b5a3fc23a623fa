/*
 * Drives the external Fhoe-Rail program, either as a released executable or from its Python
 * source, depending on the configured mode. start() first settles whether and how it can run, then
 * prepares the team, the tool's configuration and the game screen, and finally waits for the tool
 * under a timeout. gui() opens the tool's own window instead and does not wait for it. The spec
 * supplies the names and settings keys that the OutsideTool base works with.
 */
#include "tasks/tools/fight.h"

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "module/config/config.h"
#include "module/localization/localization.h"
#include "module/logger/logger.h"
#include "module/notification/notify_text.h"
#include "module/screen/screen.h"
#include "platform/process.h"
#include "tasks/base/base.h"
#include "tasks/base/task_context.h"
#include "tasks/base/team.h"
#include "tasks/tools/tool_settings.h"

namespace kv {

namespace fs = std::filesystem;

// The values are matched to ToolSpec's members by position, so their order must follow that
// struct. The object is built on the first call and shared by later ones.
const ToolSpec& Fight::spec() {
    static const ToolSpec s{
        "Fhoe-Rail",
        "fight_path",
        "fight_operation_mode",
        "fight_requirements",
        "fight_timeout",
        "fight_github_owner",
        "Fhoe-Rail",
        std::string("map"),
        "Fhoe-Rail/archive/master.zip",
        "Fhoe-Rail-master",
        {"Fhoe-Rail.exe"},
        {"fhoe.py", "点这里啦.exe"},
        tr_noop("锄大地路径不存在: {path}"),
    };
    return s;
}

Fight::Fight(TaskContext& ctx, ToolServices services) : OutsideTool(std::move(services), spec(), &ctx) {}

Fight::Fight(ToolServices services) : OutsideTool(std::move(services), spec(), nullptr) {}

// A mode other than "exe" or "source" is passed over silently here, whereas start() throws for it.
void Fight::update() {
    const std::string m = mode();
    if (m == "exe")
        update_from_release("Fhoe-Rail");
    else if (m == "source")
        update_from_source();
}

std::optional<std::string> Fight::refusal() const {
    if (!windows()) return tr("锄大地功能仅支持 Windows 平台");
    // Headless mode is a reason to refuse only together with the cloud game; either setting alone
    // lets the run go on.
    if (cfg().get_bool("cloud_game_enable", false) && cfg().get_bool("browser_headless_enable", false))
        return tr("锄大地不支持无界面模式运行");
    return std::nullopt;
}

bool Fight::start() {
    Logger& log = OutsideTool::log();
    log.hr(tr("准备锄大地"), 0);
    if (auto why = refusal()) {
        // The wrong platform is reported as a warning, a conflict in the settings on Windows as an
        // error.
        if (windows())
            log.error(*why);
        else
            log.warning(*why);
        return false;
    }
    const double timeout = timeout_seconds();
    std::vector<std::string> command;
    // The command is built before anything is prepared, so an invalid mode throws while the team
    // and the game screen are still untouched.
    if (mode() == "exe")
        command = {fs::absolute(folder() / "Fhoe-Rail.exe").string()};
    else if (mode() == "source")
        command = python_command("fhoe.py");
    else
        throw std::runtime_error(
            trf("配置项 {key} 无效: {value}", fmt::arg("key", spec_.mode_key), fmt::arg("value", mode())));

    before_start();
    if (cfg().get_bool("fight_team_enable", false)) Team::change_to(game(), cfg().get_value("fight_team_number", 1));
    // Comes before the launch so that the tool starts with the configuration written for this run.
    fhoe_config::auto_config(cfg(), folder());
    log.info(tr("开始锄大地"));
    game().screen.change_to("main");

    if (run_with_timeout(log, command, timeout, folder(), run_environment())) {
        // Saved on success alone, so a failed or timed-out run leaves the previous timestamp in
        // place.
        cfg().save_timestamp("fight_timestamp");
        Base::send_notification_with_screenshot(game(), notify_template(cfg(), "FightCompleted", tr("锄大地已完成")),
                                                "all");
        return true;
    }
    log.error(tr("锄大地失败"));
    log.error(trf("锄大地日志路径: {path}", fmt::arg("path", (folder() / "logs").string())));
    Base::send_notification_with_screenshot(game(), notify_template(cfg(), "FightNotCompleted", tr("锄大地未完成")),
                                            "error");
    return false;
}

bool Fight::gui() {
    before_start();
    platform::ProcessSpec window;
    window.cwd = folder();
    if (mode() == "exe") {
        // Made absolute because the process gets folder() as its working directory, against which
        // a relative path could resolve wrongly.
        window.program = fs::absolute(folder() / "Fhoe-Rail.exe").string();
        window.args = {"--debug"};
    } else if (mode() == "source") {
        window.program = fs::absolute(folder() / "点这里啦.exe").string();
        // The inherited environment is dropped and refilled from run_environment(), so the window
        // gets the same variables as a run from start().
        window.clear_env = true;
        const ToolEnvironment env = run_environment();
        for (const auto& [k, v] : *env) window.env[k] = v;
    } else {
        return false;
    }
    // Returns without waiting for the window to close, so true means it was launched and says
    // nothing about how the tool fared.
    platform::start_detached(window);
    return true;
}

}  // namespace kv
