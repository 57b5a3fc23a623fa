/*
 * Builds the single task context that callers share and fills its slots. build() binds the service
 * references and the slots that need no context; task_context() then lets wire_build_target work
 * on the stored object and returns it by reference.
 */
#include "tasks/base/task_wiring.h"

#include <nlohmann/json.hpp>

#include "module/automation/automation.h"
#include "module/config/config.h"
#include "module/game/game_controller.h"
#include "module/game/game_controller_base.h"
#include "module/localization/localization.h"
#include "module/logger/logger.h"
#include "module/notification/notification.h"
#include "module/screen/screen.h"
#include "platform/clock.h"
#include "utils/registry/game_registry.h"
#include "tasks/activity/game_server.h"
#include "tasks/base/task_context.h"
#include "tasks/power/build_target.h"

namespace kv {

namespace {

TaskContext build() {
    // The values follow the field order of TaskContext, so a field inserted in the middle shifts
    // what the later ones initialise.
    TaskContext c{automation(), screen(), cfg(), log(), platform::clock(), notif(), {}, {}, {}, {}, {}};
    // These slots call their accessors when they are used, so building the context does not fetch
    // the game controller.
    c.raw_instance_names = [] { return localization().get_raw_instance_names(); };
    c.copy_to_game = [](const std::string& text) { get_game_controller().copy(text); };
    c.game_server = [] { return current_game_server(cfg(), game_registry()); };
    c.switch_to_game = [] { get_game_controller().switch_to_game(); };
    return c;
}

}  // namespace

TaskContext& task_context() {
    // Both statics are initialised once, on the first call and in this order; the comma expression
    // turns the wiring call into an initialiser.
    static TaskContext context = build();
    // The build target answers through the context it reads with, so it is wired once the
    // context has its final place.
    static const bool wired = (wire_build_target(context), true);
    (void)wired;
    return context;
}

}  // namespace kv
