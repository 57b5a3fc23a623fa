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
#include "tasks/base/task_context.h"

namespace kv {

namespace {

TaskContext build() {
    TaskContext c{automation(), screen(), cfg(), log(), platform::clock(), notif(), {}, {}, {}};
    c.raw_instance_names = [] { return localization().get_raw_instance_names(); };
    c.switch_to_game = [] { get_game_controller().switch_to_game(); };
    // The build target's slots stay empty until its module is wired in here.
    return c;
}

}  // namespace

TaskContext& task_context() {
    static TaskContext context = build();
    return context;
}

}  // namespace kv
