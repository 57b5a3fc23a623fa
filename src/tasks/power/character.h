#pragma once

#include <string>

namespace kv {

struct ClientRegion;
struct TaskContext;

// Borrows a support character from a friend in the team screen before a fight, while the
// daily-training entry for it is open or when forced by `borrow_character_enable`.
class Character {
public:
    static constexpr const char* DAILY_TASK = "使用支援角色并获得战斗胜利1次";

    // True when a support was taken or none was needed. `type` "standard" or "ornament".
    static bool borrow(TaskContext& ctx, const std::string& type = "standard");

    static bool is_borrow_disabled(TaskContext& ctx);
    static bool click_support_button(TaskContext& ctx, const std::string& type);
    // One pass over the wanted friends; true when one was clicked. `client` is the game client's
    // region on the screen (client_region_of_capture).
    static bool find_and_select_support(TaskContext& ctx, const ClientRegion& client);
    static bool find_character_and_click(TaskContext& ctx, const std::string& character_id,
                                         const std::string& friend_name, const ClientRegion& client);
    static bool confirm_selection(TaskContext& ctx, const std::string& type);
    static bool process_support_selection_result(TaskContext& ctx);
    static bool complete_ornament_borrow(TaskContext& ctx);
    static void complete_daily_task(TaskContext& ctx);
    static void scroll_support_list(TaskContext& ctx);
    static void exit_support_list(TaskContext& ctx, const std::string& type);
};

}  // namespace kv
