/*
 * Each test gets its own environment, scene and context. The test fills in `scene`, calls its
 * build(), chooses the screen to show and runs the object from war(). That object acts on the
 * scripted game, and the counting helpers then read back the recorded inputs and the scene's
 * events.
 */
#pragma once

// A currency wars test on the scripted game: the environment, the scene and a context over them.

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cw_scene.h"
#include "module/config/config.h"
#include "support/scripted_task_env.h"
#include "tasks/base/task_context.h"
#include "tasks/weekly/currency_wars/currency_wars.h"

namespace kv::test {

// Ends in a line break, so a test can append another `key: value` line.
inline const char* kCwDefaults = R"(
currencywars_type: "normal"
currencywars_rank_difficulty: "current"
currencywars_strategy: "default"
currencywars_fast_mode: false
currencywars_strategy_restart_on_special_tags: false
currencywars_remembrance_trailblazer_name: ""
currencywars_bonus_enable: false
currencywars_timestamp: 0
auto_battle_detect_enable: true
hotkey_auto_battle: v
refresh_hour: 4
)";

class CwTest : public ::testing::Test {
protected:
    CwTest() : env(kCwDefaults), scene(env.game), ctx(env.context()) {
        env.game.state["level"] = 3;
        env.game.state["exp"] = 0;
        // One press of f gives 4 points, enough for level 4, but it needs 4 money and the test
        // starts with 0.
        env.game.state["exp_need"] = 4;
        env.game.state["money"] = 0;
        env.game.capture_cost = 0.01;
    }

    void set(const std::string& key, const nlohmann::json& value) { env.config().set_value(key, value); }

    // A new object on the context, its debug captures in the test's folder.
    std::unique_ptr<CurrencyWars> war(CurrencyWars::Hooks hooks = {}) {
        auto w = std::make_unique<CurrencyWars>(ctx, std::move(hooks));
        w->debug_dir = env.dir.path() / "debug";
        return w;
    }

    int count(const std::string& entry) const { return env.game.count_inputs(entry); }
    int count_prefix(const std::string& prefix) const {
        const auto in = env.game.inputs();
        return static_cast<int>(
            std::count_if(in.begin(), in.end(), [&](const std::string& s) { return s.rfind(prefix, 0) == 0; }));
    }
    int events(const std::string& e) const {
        return static_cast<int>(std::count(scene.events.begin(), scene.events.end(), e));
    }
    // Clicks on the centre of a slot of the scene.
    int slot_clicks(int zone, int index) const {
        // Halves round down: front slot 0 at 684,324 sized 123x145 gives "click 745,396".
        const cv::Rect r = cw_slots(zone)[index];
        return count("click " + std::to_string(r.x + r.width / 2) + "," + std::to_string(r.y + r.height / 2));
    }

    // Members are built in this order: `scene` and `ctx` both need `env` first.
    ScriptedTaskEnv env;
    CwScene scene;
    TaskContext ctx;
};

}  // namespace kv::test
