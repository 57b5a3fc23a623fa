#include "module/localization/task_catalogue.h"

#include "module/localization/localization.h"

namespace kv {

const std::vector<std::pair<std::string_view, std::string_view>>& task_source_names() {
    static const std::vector<std::pair<std::string_view, std::string_view>> names = {
        {"main", "完整运行"},
        {"routine", "日常"},
        {"daily", "每日实训"},
        {"power", "清体力"},
        {"game_update", "更新游戏"},
        {"game_pre_download", "预下载游戏"},
        {"app_update", "更新珂薇vud"},
        {"currencywars", "货币战争"},
        {"divergent", "差分宇宙"},
        {"fight", "锄大地"},
        {"universe", "模拟宇宙"},
        {"forgottenhall", "混沌回忆"},
        {"purefiction", "虚构叙事"},
        {"apocalyptic", "末日幻影"},
        {"currencywarsloop", "货币战争循环"},
        {"currencywarstemp", "货币战争中途接管"},
        {"divergentloop", "差分宇宙循环"},
        {"divergenttemp", "差分宇宙中途接管"},
        {"universe_gui", "模拟宇宙原生界面"},
        {"fight_gui", "锄大地原生界面"},
        {"universe_update", "模拟宇宙更新"},
        {"fight_update", "锄大地更新"},
        {"mobileui_update", "触屏模式更新"},
        {"game", "启动游戏"},
        {"notify", "测试消息推送"},
        {"redemption", "兑换码"},
    };
    return names;
}

const TaskCatalogue& AVAILABLE_TASKS() {
    static const TaskCatalogue catalogue = [] {
        load_language();
        TaskCatalogue out;
        for (const auto& [id, source] : task_source_names()) out.emplace_back(std::string(id), tr(source));
        return out;
    }();
    return catalogue;
}

bool is_task_id(std::string_view id) {
    for (const auto& [task, source] : task_source_names())
        if (task == id) return true;
    return false;
}

}  // namespace kv
