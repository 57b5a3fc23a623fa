#include "main/error_screenshot.h"
#include "main/runner.h"
#include "module/automation/automation.h"
#include "module/automation/built_automation.h"
#include "module/config/config.h"
#include "module/logger/logger.h"
#include "module/ocr/ocr.h"
#include "platform/process.h"
#include "tasks/daily/daily.h"
#include "tasks/daily/daily_wiring.h"
#include "tasks/reward/reward.h"
#include "tasks/version/app_update.h"
#include "tasks/version/version.h"
#include "module/game/cloud_game_controller.h"
#include "module/game/game_controller.h"
#include "module/notification/notification.h"
#include "module/notification/runner_notifications.h"
#include "module/workflow/workflow_action.h"
#include "tasks/activity/redemption.h"
#include "tasks/base/task_wiring.h"
#include "tasks/game/game.h"
#include "tasks/challenge/challenge_wiring.h"
#include "tasks/game/game_wiring.h"
#include "tasks/power/power.h"
#include "module/update/tool_services.h"
#include "tasks/tools/fight.h"
#include "tasks/tools/fps_unlocker.h"
#include "tasks/tools/universe.h"
#include "tasks/weekly/currency_wars/currency_wars.h"
#include "tasks/weekly/divergent_universe/divergent_universe.h"

namespace kv {

// Each task module plugs its actions in here as it is built (one block per module).
void register_tasks(RunnerActions& actions) {
    // Notifications: the "notify" action, the full run's batch and the error path's message.
    actions.notify_test = [] { send_test_notification(); };
    actions.start_batch = [] { notif().start_batch(); };
    actions.flush_batch = [] { notif().flush_batch(); };
    actions.notify_error = [](const std::string& text, const std::optional<std::string>& screenshot) {
        // The pending batch goes out first, inside the call.
        send_error_notification(text, screenshot ? std::optional<std::filesystem::path>(*screenshot) : std::nullopt);
    };

    // The error path's screenshot of the game window, under logs/screenshots.
    actions.save_error_screenshot = [] { return save_error_screenshot(); };

    // Cloud edition: get_game_controller() gives the cloud front end, built on first use; the
    // automation facades act through the front end the settings choose.
    actions.services.push_back([] { wire_game_front_ends(); });
    // Its browsers and drivers are closed at exit when this process built it.
    actions.exit_steps.push_back([] {
        if (CloudGameController* cloud = built_cloud_game()) cloud->exit_cleanup();
    });
    actions.stop_now = [] {
        if (const CloudGameController* cloud = built_cloud_game()) cloud->end_run_processes_now();
    };

    // Game start and stop, the loop wait and the game's updates through the maker's launcher.
    actions.game_start = [] { game_task().start(); };
    actions.game_stop = [] { game_task().stop(false); };
    actions.game_stop_loop = [] { game_task().stop(true); };
    actions.loop_wait = [] { game_task().after_finish_is_loop(); };
    actions.attach_game = [] { attach_to_game(); };
    actions.game_update = [] { return game_task().update_via_launcher(); };
    actions.game_pre_download = [] { return game_task().pre_download_via_launcher(); };

    // Stamina: the stamina plan and the default instance (the runner starts and stops the game
    // around every sub-task).
    actions.sub_tasks["power"] = [] { Power(task_context()).run(); };

    // Redemption codes: the stored codes of `redemption_code` (the runner starts and stops the game).
    actions.sub_tasks["redemption"] = [] { Redemption(task_context()).start(); };

    // The weekly challenge modes.
    actions.sub_tasks["forgottenhall"] = [] { challenge::start_in_process("memoryofchaos"); };
    actions.sub_tasks["purefiction"] = [] { challenge::start_in_process("purefiction"); };
    actions.sub_tasks["apocalyptic"] = [] { challenge::start_in_process("apocalyptic"); };

    // Outside tools: the Fhoe-Rail and Auto_Simulated_Universe runs (game start and stop around
    // them), their own windows, their updates and the frame-rate unlocker's. Windows and updates
    // never touch the game, so they are built without its context.
    actions.sub_tasks["fight"] = [] { Fight(task_context(), default_tool_services()).start(); };
    actions.sub_tasks["universe"] = [] { Universe(task_context(), default_tool_services()).start(); };
    actions.refusals["fight"] = [] { return Fight(task_context(), default_tool_services()).refusal(); };
    actions.refusals["universe"] = [] { return Universe(task_context(), default_tool_services()).refusal(); };
    actions.gui_tasks["fight_gui"] = [] { return Fight(default_tool_services()).gui(); };
    actions.gui_tasks["universe_gui"] = [] { return Universe(default_tool_services()).gui(); };
    actions.update_tasks["fight_update"] = [] { Fight(default_tool_services()).update(); };
    actions.update_tasks["universe_update"] = [] { Universe(default_tool_services()).update(); };
    actions.update_tasks["mobileui_update"] = [] { Genshin_StarRail_fps_unlocker(default_tool_services()).update(); };

    // Currency wars: one run of the mode, the endless form on one object, the take-over of a match.
    actions.sub_tasks["currencywars"] = [] { run_currency_wars(task_context()); };
    actions.sub_tasks["currencywarsloop"] = [] { run_currency_wars_endless(task_context()); };
    actions.sub_tasks["currencywarstemp"] = [] { run_currency_wars_takeover(task_context()); };

    // Divergent universe: one run, runs again and again on one object, the take-over of a run.
    actions.sub_tasks["divergent"] = [] { run_divergent_universe(task_context()); };
    actions.sub_tasks["divergentloop"] = [] { run_divergent_universe_endless(task_context()); };
    actions.sub_tasks["divergenttemp"] = [] { run_divergent_universe_takeover(task_context()); };

    // The full run's version notice, daily routine and rewards; the "routine" and "daily" actions;
    // the hand-over of a newer release to the updater ("app_update"); the exit's clean-up.
    actions.version_notice = [] { Version(cfg(), log(), notif(), default_update_check()).start(); };
    actions.daily_start = [] { Daily(task_context(), daily_calls(task_context())).start(); };
    actions.reward_start = [] { Reward::start(task_context()); };
    actions.sub_tasks["routine"] = [] { Daily(task_context(), daily_calls(task_context())).routine(); };
    actions.sub_tasks["daily"] = [] {
        Daily(task_context(), daily_calls(task_context())).run();
        Reward::start(task_context());
    };
    actions.app_update = [] {
        AppUpdate(cfg(), log(), default_update_check(), AppUpdate::default_updater(), platform::start_detached)
            .start();
    };
    actions.exit_steps.push_back([] { ocr().exit_ocr(); });
    actions.exit_steps.push_back([] {
        if (Automation* facade = built_automation()) facade->shutdown_debug();
    });

    // User workflows: "--workflow-name" with an optional "--workflow-step-path".
    actions.run_workflow = [](const std::string& name, const std::optional<std::string>& step_path) {
        return run_workflow_action(name, step_path);
    };
}

}  // namespace kv
