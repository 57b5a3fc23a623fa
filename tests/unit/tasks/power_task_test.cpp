// Spending stamina on the scripted game: runs per instance type, the stamina plan written back,
// the top-up from reserved stamina, immersifiers.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "module/config/config.h"
#include "support/scripted_task_env.h"
#include "tasks/power/power.h"

namespace kv {
namespace {

using test::ScriptedGame;

const std::string kPowerDir = "./assets/images/share/power/trailblaze_power/";
const std::string kConfirm = "./assets/images/zh_CN/base/confirm.png";

// Starting config of every test here. `instance_names` gives the default instance of a type; the
// challenge count is the most attempts put into one run. With 24 for a golden calyx, 30 attempts
// become a run of 24 and one of 6.
const char* kPowerDefaults = R"(instance_type: 拟造花萼（金）
instance_names:
  拟造花萼（金）: 晨钟之蕾
  拟造花萼（赤）: 灼痕之蕾
  凝滞虚影: 雾隐之形
  侵蚀隧洞: 潮汐之径
  饰品提取: 星砂回廊
  历战余响: 残响的尽头
instance_names_challenge_count:
  拟造花萼（金）: 24
  拟造花萼（赤）: 24
  凝滞虚影: 8
  侵蚀隧洞: 6
  饰品提取: 6
  历战余响: 3
power_plan: []
build_target_enable: false
use_reserved_trailblaze_power: false
use_fuel: false
merge_immersifier: false
merge_immersifier_limit: 12
)";

// The counters: stamina on the map, immersifiers on the instance guide.
void counters(ScriptedGame& g) {
    // The braces are filled from the game's state: with `stamina` at 95 the map shows "95/300".
    // Tests change the state and the next reading follows.
    g.screen("map").text("{stamina}/300", {1600, 45, 150, 36});
    // Hiding this line lets a test put a garbled counter in the same place without the good one
    // being read as well.
    g.screen("guide3").text("{immersifier}/12", {1640, 48, 120, 36}).only_if([](const ScriptedGame& s) {
        return !s.flag("hide_counter");
    });
}

// One call of the instance runner, with its arguments in the order they were passed. Comparing
// whole vectors of these checks the number and order of the calls too.
struct PlayedRun {
    std::string type, name;
    int attempts, runs;
    bool operator==(const PlayedRun&) const = default;
};
// gtest finds this operator when it prints a mismatch, so a failure shows "type name 24x1" instead
// of raw bytes.
[[maybe_unused]] std::ostream& operator<<(std::ostream& os, const PlayedRun& r) {
    return os << r.type << " " << r.name << " " << r.attempts << "x" << r.runs;
}

// Records the runs asked for; each answers with the next scripted result (true when none left).
struct RunRecorder {
    std::vector<PlayedRun> runs;
    std::vector<bool> results;
    // The returned function holds `this`, so the recorder has to outlive the `Power` that uses it
    // and must not be moved meanwhile. It only records: no stamina leaves the game's state, which
    // is why a later reading in the same test sees the same amount.
    InstanceRun fn() {
        return [this](const std::string& type, const std::string& name, int attempts, int n) {
            runs.push_back({type, name, attempts, n});
            if (results.empty()) return true;
            // Results are used up from the front. {false} therefore fails the first call, and
            // every call after it succeeds.
            const bool r = results.front();
            results.erase(results.begin());
            return r;
        };
    }
};

// The expected attempts come from stamina divided by the cost of the type, rounded down: 95 / 30 =
// 3 on a shadow, 300 / 10 = 30 on a golden calyx. Ornaments cost 40 and add the immersifiers in
// stock: 100 / 40 + 5 = 7, or just the 5 when only immersifiers may be used.
TEST(PowerProcess, SplitsAttemptsIntoRunsByType) {
    struct Case {
        const char* name;
        std::string type;
        // `planned` at 0 means no limit from a plan; 5 holds the 30 attempts that 300 stamina
        // would allow down to 5.
        int stamina, immersifiers, planned;
        bool immersifier_only;
        // Kept as json because the config may hold something that is no number. "many" must fall
        // back to the type's limit, 8 on a shadow, just as 30 on a calyx falls back to 24.
        nlohmann::json count;  // instance_names_challenge_count for the type
        std::vector<bool> results;
        // Attempts in successful runs only. After three failed runs of 3 this is 0, although
        // `runs` lists all three calls.
        int done;
        // Failed calls are listed too. With 260 stamina the first run of 24 fails and is asked for
        // again, then the last 2 follow: three calls, but 24 + 2 = 26 done.
        std::vector<PlayedRun> runs;
        std::string log;
    } cases[] = {
        {"95 on a shadow",
         "凝滞虚影",
         95,
         0,
         0,
         false,
         8,
         {},
         3,
         {{"凝滞虚影", "雾隐之形", 3, 1}},
         "开拓力: 95 = 3 次挑战"},
        {"300 on a calyx asking 30",
         "拟造花萼（金）",
         300,
         0,
         0,
         false,
         30,
         {},
         30,
         {{"拟造花萼（金）", "晨钟之蕾", 24, 1}, {"拟造花萼（金）", "晨钟之蕾", 6, 1}},
         "拟造花萼（金） 挑战次数设置错误，已自动调整为 24"},
        {"count not a number",
         "凝滞虚影",
         60,
         0,
         0,
         false,
         "many",
         {},
         2,
         {{"凝滞虚影", "雾隐之形", 2, 1}},
         "凝滞虚影 挑战次数设置错误，已自动调整为 8"},
        {"ornaments, stamina and stock",
         "饰品提取",
         100,
         5,
         0,
         false,
         6,
         {},
         7,
         {{"饰品提取", "星砂回廊", 6, 1}, {"饰品提取", "星砂回廊", 1, 1}},
         "开拓力: 100 + 沉浸器: 5 = 7 次挑战"},
        {"ornaments, stock only",
         "饰品提取",
         100,
         5,
         0,
         true,
         6,
         {},
         5,
         {{"饰品提取", "星砂回廊", 5, 1}},
         "只使用沉浸器进行 5 次挑战"},
        {"plan caps the attempts",
         "拟造花萼（金）",
         300,
         0,
         5,
         false,
         24,
         {},
         5,
         {{"拟造花萼（金）", "晨钟之蕾", 5, 1}},
         "剩余计划挑战次数: 5，实际可挑战次数调整为: 5"},
        {"too little stamina", "侵蚀隧洞", 39, 0, 0, false, 6, {}, 0, {}, "开拓力 < 40"},
        {"three failed runs",
         "凝滞虚影",
         90,
         0,
         0,
         false,
         8,
         {false, false, false},
         0,
         {{"凝滞虚影", "雾隐之形", 3, 1}, {"凝滞虚影", "雾隐之形", 3, 1}, {"凝滞虚影", "雾隐之形", 3, 1}},
         "检测到该次副本未正常运行，重试：3/3"},
        {"a failed full run reads again",
         "拟造花萼（金）",
         260,
         0,
         0,
         false,
         24,
         {false},
         26,
         {{"拟造花萼（金）", "晨钟之蕾", 24, 1},
          {"拟造花萼（金）", "晨钟之蕾", 24, 1},
          {"拟造花萼（金）", "晨钟之蕾", 2, 1}},
         "检测到该次副本未正常运行，重试：1/3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh environment for each case keeps the config, the log and the game's state of one
        // case out of the next.
        test::ScriptedTaskEnv env(kPowerDefaults);
        counters(env.game);
        env.game.state = {{"stamina", c.stamina}, {"immersifier", c.immersifiers}};
        env.game.show("main");
        nlohmann::json counts = env.config().get_value("instance_names_challenge_count");
        // Only the count of the tested type is replaced; the whole map is then written back, so
        // the other types keep their defaults.
        counts[c.type] = c.count;
        env.config().set_value("instance_names_challenge_count", counts);
        RunRecorder recorder;
        recorder.results = c.results;
        TaskContext ctx = env.context();
        Power power(ctx, recorder.fn());
        const std::string name = env.config().get_value("instance_names")[c.type].get<std::string>();
        EXPECT_EQ(power.process(c.type, name, c.planned, c.immersifier_only), c.done);
        EXPECT_EQ(recorder.runs, c.runs);
        EXPECT_TRUE(env.logged(c.log)) << env.log_text();
    }
}

TEST(PowerProcess, UnknownTypeIsAnErrorNamingIt) {
    test::ScriptedTaskEnv env(kPowerDefaults);
    TaskContext ctx = env.context();
    RunRecorder recorder;
    try {
        // No counter is laid out for this test: the type has to be refused by itself, before a run
        // is asked for.
        Power(ctx, recorder.fn()).process("混沌回忆", "x");
        // `FAIL()` returns from the test and throws nothing, so this handler sees only what
        // `process` throws.
        FAIL() << "no error";
    } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find("混沌回忆"), std::string::npos);
    }
    EXPECT_TRUE(recorder.runs.empty());
}

// 120 stamina pays for 120 / 40 = 3 of the 5 planned attempts, so the first entry goes back with
// 2. The one-element entry has no usable form and is dropped, while the entry named "无" is kept
// untouched. That leaves two entries.
TEST(PowerPlan, KeepsWhatDidNotRunAndWritesTheRestBack) {
    test::ScriptedTaskEnv env(kPowerDefaults);
    counters(env.game);
    env.game.state["stamina"] = 120;
    env.game.show("main");
    env.config().set_value("power_plan", nlohmann::json::parse(R"([["侵蚀隧洞", "潮汐之径", 5], ["一项"],
                                                                   ["凝滞虚影", "无", 2]])"));
    RunRecorder recorder;
    TaskContext ctx = env.context();
    // True means that at least one entry ran, even though the plan is not finished.
    EXPECT_TRUE(Power(ctx, recorder.fn()).execute_power_plan());
    EXPECT_EQ(recorder.runs, (std::vector<PlayedRun>{{"侵蚀隧洞", "潮汐之径", 3, 1}}));
    EXPECT_EQ(env.config().get_value("power_plan"),
              nlohmann::json::parse(R"([["侵蚀隧洞", "潮汐之径", 2], ["凝滞虚影", "无", 2]])"));
    EXPECT_TRUE(env.logged("体力计划格式错误，跳过: [\"一项\"]"));
    EXPECT_TRUE(env.logged("副本验证失败: 凝滞虚影 - 无，保留该计划"));
    EXPECT_TRUE(env.logged("体力计划执行完成，剩余计划数: 2"));

    // Not enough stamina: this entry and every later one stay as they are.
    env.game.state["stamina"] = 20;
    env.config().set_value("power_plan",
                           nlohmann::json::parse(R"([["侵蚀隧洞", "潮汐之径", 2], ["凝滞虚影", "雾隐之形", 1],
                                                                   ["未知类型", "x", 1]])"));
    recorder.runs.clear();
    // 20 is below both the 40 of the first entry and the 30 of the second. The result is false,
    // and the three entries must still be there.
    EXPECT_FALSE(Power(ctx, recorder.fn()).execute_power_plan());
    EXPECT_TRUE(recorder.runs.empty());
    EXPECT_EQ(env.config().get_value("power_plan").size(), 3u);
    EXPECT_TRUE(env.logged("无法执行: 侵蚀隧洞 - 潮汐之径，保留该计划"));
    EXPECT_TRUE(env.logged("体力不足，无法执行任何体力计划"));

    // An entry whose type is unknown is an error that keeps it; the next one still runs.
    env.game.state["stamina"] = 30;
    env.config().set_value("power_plan",
                           nlohmann::json::parse(R"([["未知类型", "x", 1], ["凝滞虚影", "雾隐之形", 1]])"));
    // 30 is exactly one attempt on a shadow. Its entry is then used up and disappears, leaving
    // only the unknown one. An error moves on to the next entry, whereas a lack of stamina ends
    // the pass.
    EXPECT_TRUE(Power(ctx, recorder.fn()).execute_power_plan());
    EXPECT_EQ(env.config().get_value("power_plan"), nlohmann::json::parse(R"([["未知类型", "x", 1]])"));
    EXPECT_TRUE(env.logged("执行体力计划时出错: 未知的副本类型: 未知类型，保留该计划"));
}

// Stamina stays at 50 through all the parts because the recorder spends none. The expected
// attempts therefore depend only on the instance chosen: 50 / 10 = 5 on the default calyx, 50 / 30
// = 1 on the shadow.
TEST(PowerRun, DefaultInstanceBuildTargetAndSwitchedOff) {
    test::ScriptedTaskEnv env(kPowerDefaults);
    counters(env.game);
    env.game.state["stamina"] = 50;
    env.game.show("main");
    RunRecorder recorder;
    {
        TaskContext ctx = env.context();
        EXPECT_TRUE(Power(ctx, recorder.fn()).run());
        EXPECT_EQ(recorder.runs, (std::vector<PlayedRun>{{"拟造花萼（金）", "晨钟之蕾", 5, 1}}));
    }
    // Build target on but not wired in: the error is logged and the default stays.
    env.config().set_value("build_target_enable", true);
    // The recorder is shared by all the parts, so it is emptied before each one; otherwise `at(0)`
    // would still show the earlier run.
    recorder.runs.clear();
    {
        TaskContext ctx = env.context();
        EXPECT_TRUE(Power(ctx, recorder.fn()).run());
        EXPECT_EQ(recorder.runs.at(0).type, "拟造花萼（金）");
        EXPECT_TRUE(env.logged("获取培养目标副本失败"));
    }
    // A build target that names an instance is used.
    env.build_target_instance = [] { return InstanceChoice{"凝滞虚影", "雷鸣之形"}; };
    recorder.runs.clear();
    {
        TaskContext ctx = env.context();
        EXPECT_TRUE(Power(ctx, recorder.fn()).run());
        // The name comes from the build target, not from `instance_names`, whose shadow is 雾隐之形.
        EXPECT_EQ(recorder.runs, (std::vector<PlayedRun>{{"凝滞虚影", "雷鸣之形", 1, 1}}));
        EXPECT_TRUE(env.logged("使用培养目标副本: 凝滞虚影 - 雷鸣之形"));
    }
    // The default switched off.
    env.build_target_instance = nullptr;
    env.config().set_value("build_target_enable", false);
    nlohmann::json names = env.config().get_value("instance_names");
    // "无" as the name switches the type off: `run` returns false and asks for no run, although the
    // stamina would allow five attempts.
    names["拟造花萼（金）"] = "无";
    env.config().set_value("instance_names", names);
    recorder.runs.clear();
    TaskContext ctx = env.context();
    EXPECT_FALSE(Power(ctx, recorder.fn()).run());
    EXPECT_TRUE(recorder.runs.empty());
    EXPECT_TRUE(env.logged("拟造花萼（金）未开启"));
}

// The map's top-up dialog: the icon opens it, reserved stamina is chosen, the slider's handle is
// dragged onto the plus button, confirmed, closed.
void top_up_dialog(ScriptedGame& g, bool handle) {
    counters(g);
    g.screen("map").image(kPowerDir + "trailblaze_power.png", {1592, 42, 30, 30});
    g.on_click("map", kPowerDir + "trailblaze_power.png").to("topup");
    g.screen("topup")
        .image(kConfirm, {1000, 800, 200, 60})
        .image(kPowerDir + "reserved_trailblaze_power.png", {700, 400, 120, 120});
    g.on_click("topup", kPowerDir + "reserved_trailblaze_power.png").to("topup_reserved");
    g.screen("topup_reserved").image(kConfirm, {1000, 800, 200, 60});
    g.on_click("topup_reserved", kConfirm).to("slider");
    auto slider = g.screen("slider");
    slider.image(kConfirm, {1000, 800, 200, 60}).image(kPowerDir + "plus.png", {1300, 600, 40, 40});
    // Without the handle the slider page still opens, but there is nothing to take hold of.
    if (handle) slider.image(kPowerDir + "button.png", {800, 600, 30, 40});
    // Only this drag sets `amount`. Confirming without it would move nothing, so a changed reserve
    // proves that the drag came first.
    g.on_drag("slider", {800, 600, 30, 40}, {1300, 600, 40, 40}).then([](ScriptedGame& s) {
        s.state["amount"] = s.value("reserve");
    });
    // The amount is taken from the reserve as it is added to the stamina, so the sum of the two
    // stays the same.
    g.on_click("slider", kConfirm).to("topped").then([](ScriptedGame& s) {
        s.state["stamina"] += s.value("amount");
        s.state["reserve"] -= s.value("amount");
    });
    g.on_key("topped", "esc").to("map");
    // Escape also leads back from the half-way pages, so a top-up that is given up can still reach
    // the map.
    g.on_key("topup", "esc").to("map");
    g.on_key("slider", "esc").to("map");
}

TEST(PowerGet, TopsUpFromReservedStaminaByDraggingTheSliderToItsMaximum) {
    for (bool handle : {true, false}) {
        SCOPED_TRACE(handle ? "handle" : "no handle");
        test::ScriptedTaskEnv env(kPowerDefaults);
        env.config().set_value("use_reserved_trailblaze_power", true);
        top_up_dialog(env.game, handle);
        env.game.state = {{"stamina", 35}, {"reserve", 60}};
        env.game.show("main");
        TaskContext ctx = env.context();
        // No instance runner is passed, as reading the stamina plays nothing.
        Power power(ctx);
        if (handle) {
            EXPECT_EQ(power.get(), 95);
            EXPECT_EQ(env.game.value("reserve"), 0);
            // The drag runs between the centres of the two boxes: 800 + 30 / 2 = 815 and 1300 + 40
            // / 2 = 1320, both at 600 + 40 / 2 = 620. The whole reserve of 60 is added to 35,
            // giving 95.
            EXPECT_EQ(env.game.count_inputs("drag 815,620 -> 1320,620"), 1);
            EXPECT_TRUE(env.logged("开拓力: 95/300"));
        } else {
            // The button is released and nothing more is done; the reading goes on.
            EXPECT_EQ(power.get(), 35);
            // A mouse button left pressed would disturb every later input, so exactly one release
            // is expected even though no drag took place.
            const auto inputs = env.game.inputs();
            EXPECT_EQ(std::count_if(inputs.begin(), inputs.end(),
                                    [](const std::string& i) { return i.rfind("up ", 0) == 0; }),
                      1);
            EXPECT_EQ(std::count_if(inputs.begin(), inputs.end(),
                                    [](const std::string& i) { return i.rfind("drag", 0) == 0; }),
                      0);
        }
        // The loop wait's reading never tops up.
        env.game.clear_inputs();
        env.game.show("main");
        EXPECT_EQ(power.get(false), handle ? 95 : 35);
        EXPECT_EQ(env.game.count_inputs("click " + kPowerDir + "trailblaze_power.png"), 0);
    }
}

TEST(PowerImmersifiers, CountMergeAndUnreadableCounter) {
    test::ScriptedTaskEnv env(kPowerDefaults);
    counters(env.game);
    const std::string icon = "./assets/images/share/power/immersifier/immersifier.png";
    env.game.screen("guide3").image(icon, {1626, 44, 30, 30});
    env.game.on_click("guide3", icon).to("merge");
    env.game.screen("merge").image(kPowerDir + "plus.png", {1300, 600, 40, 40}).image(kConfirm, {1000, 800, 200, 60});
    // The dialog starts at one immersifier, so n of them need n - 1 clicks on plus. The confirm
    // handler adds that one back and takes 40 stamina for each.
    env.game.on_click("merge", kPowerDir + "plus.png").then([](ScriptedGame& s) { ++s.state["merging"]; });
    env.game.on_click("merge", kConfirm).to("merged").then([](ScriptedGame& s) {
        s.state["immersifier"] += s.value("merging") + 1;
        s.state["stamina"] -= 40 * (s.value("merging") + 1);
    });
    env.game.on_key("merged", "esc").to("guide3");
    env.game.state = {{"stamina", 130}, {"immersifier", 4}};
    env.game.show("main");
    env.config().set_value("merge_immersifier", true);
    env.config().set_value("merge_immersifier_limit", 6);
    TaskContext ctx = env.context();
    Power power(ctx);
    power.preprocess();
    // min(130 // 40, 6 - 4) = 2: one plus click, then confirm.
    EXPECT_EQ(env.game.value("immersifier"), 6);
    EXPECT_EQ(env.game.value("stamina"), 50);
    EXPECT_TRUE(env.logged("准备合成 2 个沉浸器"));
    // The count now equals the limit of 6, so a second merge has to stop with a message instead of
    // opening the dialog.
    power.merge("immersifier");
    EXPECT_TRUE(env.logged("沉浸器已达到上限"));

    // A counter with "/12" but no number before it reads as unreadable.
    env.game.screen("guide3").text("沉浸器/12", {1630, 42, 150, 40}).only_if([](const ScriptedGame& s) {
        return s.flag("garbled");
    });
    env.game.state["garbled"] = 1;
    // Both flags are needed: one brings up the garbled text, the other removes the readable
    // counter that would still give 6.
    env.game.state["hide_counter"] = 1;
    EXPECT_EQ(power.get_immersifier_count(), 0);
    EXPECT_TRUE(env.logged("沉浸器数量识别失败"));
}

}  // namespace
}  // namespace kv
