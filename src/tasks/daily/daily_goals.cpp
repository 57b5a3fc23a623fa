/*
 * Holds the table of known training goals and finds one by its exact text. The order matters:
 * Daily::run works from top to bottom and stops at 500 points, so the long universe goals near the
 * end are tried only when the earlier ones did not suffice.
 */
#include "tasks/daily/daily_goals.h"

namespace kv {

const std::vector<DailyGoal>& daily_goals() {
    using P = GoalPerformer;
    // Built once, on the first call, and constant afterwards, so the pointers returned by
    // find_daily_goal stay valid.
    static const std::vector<DailyGoal> goals = {
        {"登录游戏", 100, P::Always},
        {"派遣委托或收取1次委托奖励", 100, P::Dispatch},
        {"累计消耗120点开拓力", 200, P::Never},
        {"使用支援角色并获得战斗胜利1次", 200, P::Never},
        {"完成1次「拟造花萼（金）」", 100, P::Never},
        {"完成1次「拟造花萼（赤）」", 100, P::Never},
        {"完成1次「凝滞虚影」", 100, P::Never},
        {"完成1次「侵蚀隧洞」", 100, P::Never},
        {"完成1次「历战余响」", 100, P::Never},
        {"将任意角色等级提升1次", 100, P::Never},
        {"将任意遗器等级提升1次", 100, P::Never},
        {"将任意光锥等级提升1次", 100, P::Never},
        {"分解任意1件遗器", 100, P::Never},
        {"完成1个日常任务", 100, P::Never},
        {"累计消灭20个敌人", 100, P::MemoryOne, 2},
        {"使用1次「万能合成机」", 100, P::Synthesis},
        {"拍照1次", 100, P::Photo},
        {"累计施放2次秘技", 200, P::Technique},
        {"累计击碎3个可破坏物", 200, P::Objects},
        {"完成1次「忘却之庭」", 100, P::MemoryOne, 1},
        {"单场战斗中，触发3种不同属性的弱点击破", 100, P::MemoryOne, 1},
        {"累计触发弱点击破效果5次", 100, P::MemoryOne, 1},
        {"利用弱点进入战斗并获胜3次", 100, P::MemoryOne, 3},
        {"施放终结技造成制胜一击1次", 100, P::MemoryOne, 1},
        {"通关「模拟宇宙」（任意世界）的1个区域", 500, P::UniverseDaily},
        {"完成1次「差分宇宙」或「模拟宇宙」", 500, P::UniverseDaily},
        {"完成1次「差分宇宙」或「货币战争」", 500, P::Never},
    };
    return goals;
}

const DailyGoal* find_daily_goal(const std::string& text) {
    for (const auto& goal : daily_goals())
        if (goal.text == text) return &goal;
    return nullptr;
}

}  // namespace kv
