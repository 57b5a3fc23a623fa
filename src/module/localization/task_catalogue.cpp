/*
 * Maps task ids to display names in the current UI language. The fixed source list feeds both the
 * id check and the translated catalogue, which is built once per language. Command code that needs
 * the catalogue with errors reported to a stream goes through open_task_catalogue.
 */
#include "module/localization/task_catalogue.h"

#include <exception>
#include <mutex>
#include <ostream>

#include "module/config/config.h"
#include "module/localization/localization.h"
#include "module/localization/per_language.h"
#include "platform/files.h"

namespace kv {

// The order here is the order of the catalogue. The views point at string literals, so they stay
// valid for the whole process.
const std::vector<std::pair<std::string_view, std::string_view>>& task_source_names() {
    static const std::vector<std::pair<std::string_view, std::string_view>> names = {
        {"main", tr_noop("完整运行")},
        {"routine", tr_noop("日常")},
        {"daily", tr_noop("每日实训")},
        {"power", tr_noop("清体力")},
        {"game_update", tr_noop("更新游戏")},
        {"game_pre_download", tr_noop("预下载游戏")},
        {"app_update", tr_noop("更新珂薇vud")},
        {"currencywars", tr_noop("货币战争")},
        {"divergent", tr_noop("差分宇宙")},
        {"fight", tr_noop("锄大地")},
        {"universe", tr_noop("模拟宇宙")},
        {"forgottenhall", tr_noop("混沌回忆")},
        {"purefiction", tr_noop("虚构叙事")},
        {"apocalyptic", tr_noop("末日幻影")},
        {"currencywarsloop", tr_noop("货币战争循环")},
        {"currencywarstemp", tr_noop("货币战争中途接管")},
        {"divergentloop", tr_noop("差分宇宙循环")},
        {"divergenttemp", tr_noop("差分宇宙中途接管")},
        {"universe_gui", tr_noop("模拟宇宙原生界面")},
        {"fight_gui", tr_noop("锄大地原生界面")},
        {"universe_update", tr_noop("模拟宇宙更新")},
        {"fight_update", tr_noop("锄大地更新")},
        {"mobileui_update", tr_noop("触屏模式更新")},
        {"game", tr_noop("启动游戏")},
        {"notify", tr_noop("测试消息推送")},
        {"redemption", tr_noop("兑换码")},
    };
    return names;
}

const TaskCatalogue& AVAILABLE_TASKS() {
    // The first use loads the configured language; a later language change gives the names in
    // the new language.
    static std::once_flag loaded;
    std::call_once(loaded, [] { load_language(); });
    static PerLanguage<TaskCatalogue> catalogue([] {
        TaskCatalogue out;
        for (const auto& [id, source] : task_source_names()) out.emplace_back(std::string(id), tr(source));
        return out;
    });
    return catalogue.get();
}

// Compares with the untranslated list, so it needs neither configuration nor language tables. The
// match is exact and case-sensitive.
bool is_task_id(std::string_view id) {
    for (const auto& [task, source] : task_source_names())
        if (task == id) return true;
    return false;
}

// Returns a pointer the caller does not own, or nullptr after writing the reason to err. The
// folder change stands outside the try, so an exception from it would reach the caller.
const TaskCatalogue* open_task_catalogue(std::ostream& err) {
    platform::chdir_to_exe_dir();
    try {
        // Called for its failure: load_language swallows a configuration error and falls back to
        // zh_CN, so without this line the error would not reach err.
        cfg();
        return &AVAILABLE_TASKS();
    } catch (const std::exception& e) {
        err << e.what() << std::endl;
        return nullptr;
    }
}

}  // namespace kv
