/*
 * Answers questions about screen reachability and names by asking the environment's screen graph,
 * and turns a std::exception from a query into a plain fallback value.
 */
#include "module/workflow/workflow_screens.h"

#include <exception>

#include "module/logger/logger.h"
#include "module/screen/screen.h"
#include "module/workflow/workflow_environment.h"

namespace kv {

std::vector<std::pair<std::string, std::string>> get_switchable_screen_targets(const std::string& start_screen,
                                                                               bool include_start) {
    const auto& env = workflow_environment();
    try {
        return env.screen_graph().get_switchable_screens(start_screen, include_start);
    } catch (const std::exception& e) {
        env.log().error("获取可切换界面失败：" + std::string(e.what()));
        return {};
    }
}

std::string get_switchable_screen_name(const std::string& screen_id) {
    if (screen_id.empty()) return "";
    try {
        return workflow_environment().screen_graph().get_name(screen_id);
    } catch (const std::exception&) {
        // The id stands in for the name, so the caller still has something to show; unlike in the
        // two reachability queries, nothing is logged here.
        return screen_id;
    }
}

bool can_change_to_screen_from_main(const std::string& screen_id) {
    // Answered before the environment is touched, so an empty id logs no error.
    if (screen_id.empty()) return false;
    const auto& env = workflow_environment();
    try {
        return env.screen_graph().can_change_from("main", screen_id);
    } catch (const std::exception& e) {
        env.log().error("判断界面是否可切换失败：" + std::string(e.what()));
        return false;
    }
}

}  // namespace kv
