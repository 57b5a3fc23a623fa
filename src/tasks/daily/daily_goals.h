#pragma once

#include <string>
#include <vector>

namespace kv {

// What performs a daily-training goal.
enum class GoalPerformer {
    Never,          // only counted when the game reports it done
    Always,         // done by being logged in
    Dispatch,       // the dispatch reward
    MemoryOne,      // memory one, `count` fights
    Synthesis,      // one material synthesis
    Photo,          // one in-game photo
    Technique,      // the technique key twice in the character trial
    Objects,        // destructible objects struck in the character trial
    UniverseDaily,  // the simulated-universe tool's daily run
};

// One goal of the daily training: its text as the map stores it, its points and its performer.
struct DailyGoal {
    std::string text;
    int points = 0;
    GoalPerformer performer = GoalPerformer::Never;
    int count = 0;  // fights of memory one
};

// The goals the routine knows, in the order it works them.
const std::vector<DailyGoal>& daily_goals();
// The goal of the table with this text, or null.
const DailyGoal* find_daily_goal(const std::string& text);

// Points at which the daily training's reward is collected.
constexpr int DAILY_TARGET_SCORE = 500;

}  // namespace kv
