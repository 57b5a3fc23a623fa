// The divergent universe's movement on the scripted game under the fake clock: the door approach in
// both modes on two client sizes, keys released when a look fails mid-approach, the battle stage's
// tries, the stage end's twelve steps, loot picked up on the way, and the event stage (one event
// followed by the door, no event at all, an obstacle broken by an attack, three time-outs ending in
// leaving, the door taken after two time-outs, five counted passes).

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "du_fixture.h"
#include "platform/fake_clock.h"
#include "support/scaled_client.h"
#include "tasks/weekly/divergent_universe/divergent_universe.h"

namespace kv {
namespace {

using test::ScriptedGame;
namespace du = test::du;

const std::string kStageId = "du_s";

// A stage's little world seen from the player: a door and an event object, each some steps right
// of the view's centre (100 reference pixels a step) and some steps near (0 far, 3 at hand). "a"
// brings what is left of the centre towards it, "d" what is right; "w" walks nearer. A tap is one
// step, a held key two steps a second. The detection boxes, the F icon and the labels are drawn
// from these positions; "f" at the door leaves the stage, "f" at the event opens its dialogue.
class World {
public:
    struct Target {
        double x = 0;
        double near = 0;
        bool shown = false;
        int shift = 0;  // reference pixels right of its step, for places between steps; read by build()
    };

    World(ScriptedGame& game, platform::FakeClock& clock) : game_(game), clock_(clock) {}

    Target door;
    Target event;
    bool blocked = false;           // "w" brings nothing nearer until an attack
    bool event_hidden_while_walking = false;  // the event is out of sight while "w" is held
    bool breakable = true;          // an attack clears `blocked`
    std::optional<double> fail_at;  // from then on every look at the stage fails

    void build() {
        auto screen = game_.screen(kStageId);
        screen.image(du::kStage, du::kStageIcon);
        screen.text("（1/13）第一位面-战斗", du::kHeader);
        draw("door", &door, 0.5);
        draw("event", &event, 0.8);
        game_.screen(kStageId).image(du::kFIcon, {1080, 597, 33, 33}).only_if([this](const ScriptedGame&) {
            return at_hand(door) || at_hand(event);
        });
        game_.screen(kStageId).image(du::kDoorLabel, {1150, 590, 50, 48}).only_if([this](const ScriptedGame&) {
            return at_hand(door);
        });
        game_.screen(kStageId).text("事件", {1210, 592, 100, 40}).only_if([this](const ScriptedGame&) {
            return at_hand(event);
        });
        for (const std::string key : {"a", "d", "w"})
            game_.on_key(kStageId, key).then([this, key](ScriptedGame&) { key_up(key); });
        game_.on_key(kStageId, "f").when([this](const ScriptedGame&) { return at_hand(door); }).to("du_door");
        game_.on_key(kStageId, "f").when([this](const ScriptedGame&) { return at_hand(event); }).to("du_dialogue");
        // An attack breaks the obstacle.
        game_.on_click_at(kStageId, {0, 0, 1920, 1080}).then([this](ScriptedGame& g) {
            if (breakable) blocked = false;
            g.state["attacks"]++;
        });
        // Through the door: a moment without the stage icon.
        game_.after("du_door", 3).to("du_next_stage");
        // The event's dialogue: one option and its "确定", back to the stage with the event used up
        // and the door in sight.
        game_.screen("du_dialogue").text("事件", du::kTitle).image(du::kEventOption, {1300, 600, 60, 40});
        game_.screen("du_dialogue").text("确定", {900, 950, 100, 40});
        game_.on_click("du_dialogue", "确定").to(kStageId).then([this](ScriptedGame& g) {
            event.shown = false;
            g.state["events_done"]++;
            if (door_after_event) door = {-2, 0, true};
        });
    }

    bool door_after_event = false;

    // Re-entering puts the player back at the entrance.
    void reset_positions(Target door_start, Target event_start) {
        door = door_start;
        event = event_start;
    }

    static bool at_hand_of(const Target& t) { return t.shown && t.near >= 3 && std::abs(std::lround(t.x)) <= 1; }

private:
    bool at_hand(const Target& t) {
        update();
        return at_hand_of(t);
    }

    void draw(const std::string& cls, Target* t, double confidence) {
        for (int xi = -6; xi <= 6; ++xi)
            for (int ni = 0; ni <= 3; ++ni) {
                const int w = 60 + 30 * ni, h = 120 + 40 * ni;
                const cv::Rect box{960 + 100 * xi + t->shift - w / 2, 420 - 20 * ni, w, h};
                game_.screen(kStageId).detection(cls, box, confidence).only_if([this, t, xi, ni](const ScriptedGame& g) {
                    update();
                    if (fail_at && clock_.monotonic() >= *fail_at) throw std::runtime_error("截图失败");
                    if (t == &event && event_hidden_while_walking) {
                        const auto keys = g.held();
                        if (std::find(keys.begin(), keys.end(), "w") != keys.end()) return false;
                    }
                    return t->shown && std::lround(t->x) == xi && std::min(3, static_cast<int>(t->near)) == ni;
                });
            }
    }

    void move(const std::string& key, double steps) {
        for (Target* t : {&door, &event}) {
            if (key == "a") t->x = std::min(6.0, t->x + steps);
            if (key == "d") t->x = std::max(-6.0, t->x - steps);
            if (key == "w" && !blocked) t->near = std::min(3.5, t->near + steps);
        }
    }

    // Held keys move the world on as time passes.
    void update() {
        const double now = clock_.monotonic();
        std::map<std::string, double> still;
        for (const std::string& key : game_.held()) {
            const auto it = held_.find(key);
            if (it != held_.end()) move(key, 2 * (now - it->second));
            still[key] = now;
        }
        held_ = std::move(still);
    }

    // A key came up (or was tapped): a held key's last part, or one step for a tap.
    void key_up(const std::string& key) {
        const auto it = held_.find(key);
        if (it == held_.end()) {
            move(key, 1);
            return;
        }
        move(key, 2 * (clock_.monotonic() - it->second));
        held_.erase(it);
    }

    ScriptedGame& game_;
    platform::FakeClock& clock_;
    std::map<std::string, double> held_;
};

// Keys that were held down longer than a tap, from the input log ("key w 1.35").
std::vector<std::string> held_keys(const std::vector<std::string>& inputs) {
    static const std::regex held(R"(key (\w+) [0-9.]+)");
    std::vector<std::string> out;
    std::smatch m;
    for (const auto& in : inputs)
        if (std::regex_match(in, m, held)) out.push_back(m[1]);
    return out;
}

int occurrences(const test::ScriptedTaskEnv& e, const std::string& text) {
    const std::string log = e.log_text();
    int n = 0;
    for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
}

std::vector<std::string> keys_only(const std::vector<std::string>& inputs) {
    std::vector<std::string> out;
    for (const auto& in : inputs)
        if (in.rfind("key ", 0) == 0) out.push_back(in);
    return out;
}

// Continuing the run from the mode's page leads back to the stage; `on_resume` runs then.
void resumable(ScriptedGame& game, std::function<void(ScriptedGame&)> on_resume) {
    du::pause_menu(game, kStageId);
    du::result_page(game);
    game.screen("main").image(du::kPrompt, {1100, 550, 60, 60});
    game.on_key("main", "f").to("divergent_main");
    game.screen("divergent_mode_select").text("继续进度", {100, 300, 200, 60});
    game.on_click("divergent_mode_select", "继续进度").to(kStageId).then([on_resume](ScriptedGame& g) {
        g.state["resumed"]++;
        if (on_resume) on_resume(g);
    });
}

TEST(DivergentMovement, DoorApproachInBothModesOnBothClientSizes) {
    struct Case {
        bool stable;
        cv::Size size;
        cv::Point origin;
        double door_x;
        int shift = 0;           // reference pixels beyond the door's step
        int steering_taps = -1;  // "a"/"d" taps while walking (held keys); -1: not counted
    };
    // Held keys steer beyond width / 12 (160 of 1920) after aligning beyond width / 10 (192):
    // a door 145 off the centre is walked to straight, one 175 off is steered once.
    const std::vector<Case> cases = {
        {false, {1920, 1080}, {0, 0}, -4},   {false, {1920, 1080}, {0, 0}, 3},
        {true, {1920, 1080}, {0, 0}, -4},    {true, {1920, 1080}, {0, 0}, 3},
        {false, {2560, 1440}, {200, 100}, -4}, {true, {2560, 1440}, {200, 100}, 3},
        {false, {1280, 720}, {60, 40}, 0},
        {false, {1920, 1080}, {0, 0}, 1, 45, 0}, {false, {1920, 1080}, {0, 0}, 1, 75, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.stable ? "stable " : "held keys ") + std::to_string(c.size.width) + " door at " +
                     std::to_string(c.door_x) + " +" + std::to_string(c.shift));
        test::ScriptedTaskEnv e(test::kDuDefaults);
        e.game.capture_cost = 0.05;
        e.config().set_value("weekly_divergent_stable_mode", c.stable);
        World world(e.game, e.clock);
        world.door = {c.door_x, 0, true, c.shift};
        world.build();
        e.game.show(kStageId);
        test::ScaledClient client(e.game, c.size, c.origin);
        TaskContext cx{client, *e.screen, e.config(), e.logger, e.clock, e.hub};
        DivergentUniverse u(cx);
        EXPECT_TRUE(u.process_random_door());
        EXPECT_TRUE(u.stage_finish);
        EXPECT_TRUE(e.logged("成功进入随意门"));
        EXPECT_EQ(e.game.shown(), "du_door");
        EXPECT_TRUE(e.game.held().empty());
        EXPECT_EQ(e.game.count_inputs("key f"), 5);
        const auto held = held_keys(e.game.inputs());
        if (c.stable) {
            EXPECT_TRUE(held.empty()) << held.size();
        } else {
            // "w" walked held; the aligning key held too when the door was off the centre.
            EXPECT_NE(std::find(held.begin(), held.end(), "w"), held.end());
            if (std::abs(c.door_x * 100 + c.shift) > 1920 / 10) {
                EXPECT_NE(std::find(held.begin(), held.end(), c.door_x < 0 ? "a" : "d"), held.end());
            }
        }
        if (c.steering_taps >= 0) {
            EXPECT_EQ(e.game.count_inputs("key a") + e.game.count_inputs("key d"), c.steering_taps);
            EXPECT_TRUE(e.logged("随意门已在屏幕中间"));
        }
    }
}

TEST(DivergentMovement, DoorApproachGivesUpWithoutADoorOrAfterItsTimeOut) {
    for (const bool stable : {false, true}) {
        SCOPED_TRACE(stable);
        test::ScriptedTaskEnv e(test::kDuDefaults);
        e.game.capture_cost = 0.05;
        e.config().set_value("weekly_divergent_stable_mode", stable);
        World world(e.game, e.clock);
        world.build();
        e.game.show(kStageId);
        TaskContext cx = e.context();
        DivergentUniverse u(cx);
        // No door: nothing pressed.
        EXPECT_FALSE(u.process_random_door());
        EXPECT_TRUE(e.game.inputs().empty());
        // A door behind something "w" cannot pass: the time-out (15 s held, 60 s stable).
        world.door = {0, 0, true};
        world.blocked = true;
        const double before = e.clock.monotonic();
        EXPECT_FALSE(u.process_random_door());
        const double took = e.clock.monotonic() - before;
        EXPECT_GE(took, stable ? 60 : 15);
        EXPECT_LT(took, stable ? 62 : 17);
        EXPECT_FALSE(u.stage_finish);
        EXPECT_TRUE(e.game.held().empty());
    }
}

TEST(DivergentMovement, KeysAreReleasedWhenALookFailsMidApproach) {
    struct Case {
        std::string what;
        double door_x;
        double fail_after;
    };
    // Failing while the aligning key is held, and while "w" is held.
    for (const Case& c : {Case{"aligning", -5, 0.3}, Case{"walking", 0, 0.5}}) {
        SCOPED_TRACE(c.what);
        test::ScriptedTaskEnv e(test::kDuDefaults);
        e.game.capture_cost = 0.05;
        World world(e.game, e.clock);
        world.door = {c.door_x, 0, true};
        world.build();
        e.game.show(kStageId);
        TaskContext cx = e.context();
        DivergentUniverse u(cx);
        world.fail_at = e.clock.monotonic() + c.fail_after;
        EXPECT_THROW(u.process_random_door(), std::runtime_error);
        EXPECT_TRUE(e.game.held().empty());
        EXPECT_FALSE(held_keys(e.game.inputs()).empty());
    }
}

TEST(DivergentMovement, BattleStageEntersTheFightOrGivesUpAfterThreeTries) {
    struct Case {
        bool stable;
        bool enemy;
        int clicks_to_fight;  // 0: the fight never starts
        bool fought;
        int re_entered;
    };
    const std::vector<Case> cases = {
        {false, true, 2, true, 0},
        {true, false, 2, true, 0},
        {false, true, 7, true, 0},  // after "s" and the second round of clicks
        {false, true, 0, false, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.clicks_to_fight) + (c.stable ? " stable" : ""));
        test::ScriptedTaskEnv e(test::kDuDefaults);
        e.game.capture_cost = 0.05;
        e.config().set_value("weekly_divergent_stable_mode", c.stable);
        du::stage(e.game, kStageId, "（1/13）第一位面-战斗", "fight");
        if (c.enemy) e.game.screen(kStageId).image(du::kEnemy, {700, 45, 200, 30});
        const int needed = c.clicks_to_fight;
        e.game.on_click_at(kStageId, {0, 0, 1920, 1080}).then([needed](ScriptedGame& g) {
            if (++g.state["hits"] == needed) g.state["fight"] = 1;
        });
        resumable(e.game, {});
        e.game.show(kStageId);
        TaskContext cx = e.context();
        DivergentUniverse u(cx);
        u.process_battle_stage();
        EXPECT_TRUE(u.process_stage);
        EXPECT_EQ(e.game.flag("fight"), c.fought);
        EXPECT_EQ(e.game.value("resumed"), c.re_entered);
        EXPECT_EQ(e.logged("INFO | 检测到敌对目标"), c.enemy);
        EXPECT_EQ(e.logged("未检测到敌对目标"), !c.enemy);
        EXPECT_EQ(e.logged("多次尝试进入战斗失败"), !c.fought);
        EXPECT_EQ(e.game.count_inputs("key s"), c.clicks_to_fight > 5 ? 1 : (c.fought ? 0 : 3));
        EXPECT_TRUE(e.game.held().empty());
        // "w" held for the look-out, with "shift" outside stable mode.
        const auto held = held_keys(e.game.inputs());
        EXPECT_NE(std::find(held.begin(), held.end(), "w"), held.end());
        EXPECT_EQ(std::find(held.begin(), held.end(), "shift") != held.end(), !c.stable);
    }
}

TEST(DivergentMovement, StageEndWalksItsTwelveStepsAndLeavesWithoutADoor) {
    test::ScriptedTaskEnv e(test::kDuDefaults);
    e.game.capture_cost = 0.05;
    World world(e.game, e.clock);
    world.build();
    resumable(e.game, {});
    e.game.show(kStageId);
    TaskContext cx = e.context();
    DivergentUniverse u(cx);
    u.process_stage = true;
    u.process_battle_stage_finish();
    EXPECT_FALSE(u.process_stage);
    EXPECT_EQ(e.game.value("resumed"), 2);
    EXPECT_EQ(e.game.value("attacks"), 3);
    EXPECT_EQ(e.game.shown(), "du_result");
    const std::vector<std::string> keys = {
        "key a 0.5", "key w 0.5",                                         // 6
        "key esc",   "key f",     "key w 2",                              // 7: re-enter, forward
        "key d 0.5", "key w 1",   "key a 0.5",                            // 8
        "key esc",   "key f",     "key w 2",                              // 9
        "key a 0.5", "key w 0.5",                                         // 10
        "key d 0.5", "key w 1",   "key a 0.5",                            // 11
        "key esc"};                                                       // 12: leave
    EXPECT_EQ(keys_only(e.game.inputs()), keys);
    EXPECT_TRUE(e.logged("尝试离开当前关卡"));
}

TEST(DivergentMovement, StageEndTakesTheDoorOnceItShows) {
    // The door comes in sight after the second re-entering: the stable door of step 9 takes it.
    test::ScriptedTaskEnv e(test::kDuDefaults);
    e.game.capture_cost = 0.05;
    World world(e.game, e.clock);
    world.build();
    resumable(e.game, [&world](ScriptedGame& g) {
        if (g.value("resumed") == 2) world.door = {2, 0, true};
    });
    e.game.show(kStageId);
    TaskContext cx = e.context();
    DivergentUniverse u(cx);
    u.process_battle_stage_finish();
    EXPECT_TRUE(u.stage_finish);
    EXPECT_EQ(e.game.shown(), "du_door");
    EXPECT_FALSE(e.logged("尝试离开当前关卡"));
    // The stable door after step 9's walk forward: only taps.
    const auto in = e.game.inputs();
    const auto walk = std::find(in.rbegin(), in.rend(), "key w 2");
    ASSERT_NE(walk, in.rend());
    EXPECT_TRUE(held_keys(std::vector<std::string>(walk.base(), in.end())).empty());
    EXPECT_EQ(e.game.value("resumed"), 2);
    EXPECT_TRUE(e.game.held().empty());
}

TEST(DivergentMovement, EventStageOneEventThenTheDoor) {
    struct Case {
        bool stable;
        World::Target event;
        bool aligned;  // turned towards before the approach: beyond width / 12 (160 of 1920)
    };
    const std::vector<Case> cases = {
        {false, {3, 0, true}, true},
        {true, {3, 0, true}, true},
        {false, {1, 0, true, 45}, false},
        {false, {1, 0, true, 75}, true},
    };
    for (const Case& c : cases) {
        const bool stable = c.stable;
        SCOPED_TRACE(std::string(stable ? "stable" : "held keys") + " event at " + std::to_string(c.event.x) + " +" +
                     std::to_string(c.event.shift));
        test::ScriptedTaskEnv e(test::kDuDefaults);
        e.game.capture_cost = 0.05;
        e.config().set_value("weekly_divergent_stable_mode", stable);
        World world(e.game, e.clock);
        world.event = c.event;
        world.door_after_event = true;
        world.build();
        resumable(e.game, {});
        e.game.show(kStageId);
        TaskContext cx = e.context();
        DivergentUniverse u(cx);
        u.process_event_stage();
        EXPECT_EQ(e.game.value("events_done"), 1);
        EXPECT_TRUE(e.logged("检测到 1 个事件"));
        EXPECT_EQ(e.logged("事件在屏幕右边，正在调整位置"), c.aligned);
        EXPECT_EQ(e.logged("事件已在屏幕中间"), !c.aligned);
        EXPECT_TRUE(e.logged("事件交互成功"));
        EXPECT_TRUE(e.logged("中断事件处理，已检测到随意门并成功进入"));
        EXPECT_TRUE(u.stage_finish);
        // The door right after the one event: no re-entering.
        EXPECT_EQ(e.game.value("resumed"), 0);
        EXPECT_EQ(e.game.count_inputs("key esc"), 0);
        EXPECT_TRUE(e.game.held().empty());
    }
}

TEST(DivergentMovement, EventStageWithoutEventsEndsAfterTwoStepsForward) {
    test::ScriptedTaskEnv e(test::kDuDefaults);
    World world(e.game, e.clock);
    world.build();
    e.game.show(kStageId);
    TaskContext cx = e.context();
    DivergentUniverse u(cx);
    u.process_event_stage();
    EXPECT_TRUE(u.process_stage);
    EXPECT_EQ(keys_only(e.game.inputs()), (std::vector<std::string>{"key w 1", "key w 1"}));
    EXPECT_TRUE(e.logged("未检测到任何事件，事件处理完成"));
}

TEST(DivergentMovement, EventBehindAnObstacleIsReachedAfterAnAttack) {
    test::ScriptedTaskEnv e(test::kDuDefaults);
    e.game.capture_cost = 0.05;
    World world(e.game, e.clock);
    world.event = {0, 0, true};
    world.blocked = true;
    world.build();
    resumable(e.game, [&world](ScriptedGame&) { world.event = {0, 0, world.event.shown}; });
    e.game.show(kStageId);
    TaskContext cx = e.context();
    DivergentUniverse u(cx);
    u.process_event_stage();
    EXPECT_EQ(e.game.value("attacks"), 1);
    EXPECT_EQ(e.game.value("events_done"), 1);
    EXPECT_TRUE(e.logged("可能遇到可破坏物遮挡，尝试攻击"));
    EXPECT_TRUE(e.logged("事件交互成功"));
    EXPECT_FALSE(e.logged("事件超时"));
    // One event and no door after it: re-entered, then the next pass finds no event.
    EXPECT_EQ(e.game.value("resumed"), 1);
    EXPECT_TRUE(u.process_stage);
    EXPECT_TRUE(e.game.held().empty());
}

TEST(DivergentMovement, EventStageLeavesAfterThreeTimeOuts) {
    test::ScriptedTaskEnv e(test::kDuDefaults);
    e.game.capture_cost = 0.05;
    World world(e.game, e.clock);
    world.event = {0, 0, true};
    world.blocked = true;
    world.build();
    // Behind something no attack breaks.
    world.breakable = false;
    resumable(e.game, [&world](ScriptedGame&) { world.event = {0, 0, true}; });
    e.game.show(kStageId);
    TaskContext cx = e.context();
    DivergentUniverse u(cx);
    u.process_event_stage();
    EXPECT_TRUE(e.logged("事件超时（第 1/3 次），重新进入关卡重试"));
    EXPECT_TRUE(e.logged("事件超时（第 2/3 次），重新进入关卡重试"));
    EXPECT_TRUE(e.logged("事件连续超时3次，尝试离开关卡"));
    EXPECT_EQ(e.game.value("resumed"), 2);
    EXPECT_EQ(e.game.shown(), "du_result");
    EXPECT_EQ(e.game.value("events_done"), 0);
    EXPECT_TRUE(e.game.held().empty());
}


// One event in the middle of the view whose box is `first` until `change_after` seconds after it
// was first seen and `then` afterwards; the F icon and its "事件" label show from `reach_after`
// seconds on, or once `attacks_to_reach` attacks were made. "f" uses the event up.
struct FixedEvent {
    cv::Rect first;
    cv::Rect then;
    double change_after = 1;
    double reach_after = 1e9;
    int attacks_to_reach = 0;  // 0: attacks do not matter
    bool popup_after_attack = false;
};

void fixed_event_stage(ScriptedGame& game, platform::FakeClock& clock, const FixedEvent& f,
                       std::shared_ptr<std::optional<double>> first_seen) {
    du::stage(game, kStageId, "（2/13）第一位面-事件");
    const auto since_seen = [&clock, first_seen]() {
        if (!*first_seen) *first_seen = clock.monotonic();
        return clock.monotonic() - **first_seen;
    };
    game.screen(kStageId).detection("event", f.first, 0.8).only_if([since_seen, f](const ScriptedGame& g) {
        return !g.flag("used") && since_seen() < f.change_after;
    });
    game.screen(kStageId).detection("event", f.then, 0.8).only_if([since_seen, f](const ScriptedGame& g) {
        return !g.flag("used") && since_seen() >= f.change_after;
    });
    const auto reached = [since_seen, f, first_seen](const ScriptedGame& g) {
        if (g.flag("used") || !*first_seen) return false;
        if (f.attacks_to_reach > 0) return g.value("attacks") >= f.attacks_to_reach;
        return since_seen() >= f.reach_after;
    };
    game.screen(kStageId).image(du::kFIcon, {1080, 597, 33, 33}).only_if(reached);
    game.screen(kStageId).text("事件", {1210, 592, 100, 40}).only_if(reached);
    game.on_key(kStageId, "f").when(reached).then([](ScriptedGame& g) { g.state["used"] = 1; });
    const bool popup = f.popup_after_attack;
    game.on_click_at(kStageId, {0, 0, 1920, 1080}).when([](const ScriptedGame& g) { return !g.flag("popup"); })
        .then([popup](ScriptedGame& g) {
            g.state["attacks"]++;
            if (popup) g.state["popup"] = 1;
        });
    game.screen(kStageId).text("点击空白处关闭", {830, 900, 250, 40}).only_if([](const ScriptedGame& g) {
        return g.flag("popup");
    });
    game.on_click(kStageId, "点击空白处关闭").then([](ScriptedGame& g) { g.state["popup"] = 0; });
}

TEST(DivergentMovement, EventApproachAttacksWhenTheBoxGrowsLessThanEightPercent) {
    struct Case {
        cv::Rect then;
        bool attacked;
    };
    // 100 x 100, then 108 x 100 (exactly 1.08) or 107 x 100, centred on the view.
    for (const Case& c : {Case{{906, 400, 108, 100}, false}, Case{{907, 400, 107, 100}, true},
                          Case{{910, 400, 100, 100}, true}}) {
        SCOPED_TRACE(c.then.width);
        test::ScriptedTaskEnv e(test::kDuDefaults);
        e.game.capture_cost = 0.05;
        auto first_seen = std::make_shared<std::optional<double>>();
        fixed_event_stage(e.game, e.clock, {{910, 400, 100, 100}, c.then, 1, 3.5}, first_seen);
        resumable(e.game, {});
        e.game.show(kStageId);
        TaskContext cx = e.context();
        DivergentUniverse u(cx);
        u.process_event_stage();
        EXPECT_EQ(e.game.value("attacks"), c.attacked ? 1 : 0);
        EXPECT_EQ(e.logged("可能遇到可破坏物遮挡，尝试攻击"), c.attacked);
        EXPECT_TRUE(e.logged("事件交互成功"));
        EXPECT_TRUE(u.process_stage);
        EXPECT_TRUE(e.game.held().empty());
    }
}

TEST(DivergentMovement, HandledPopUpAfterAnAttackRestartsTheApproachTimeOut) {
    // The event is reached 40 s after it was first seen: an approach whose attacks meet pop-ups
    // is still under way then; without pop-ups its time-out has passed and the stage is entered
    // again.
    for (const bool popups : {true, false}) {
        SCOPED_TRACE(popups);
        test::ScriptedTaskEnv e(test::kDuDefaults);
        e.game.capture_cost = 0.05;
        auto first_seen = std::make_shared<std::optional<double>>();
        FixedEvent f{{910, 400, 100, 100}, {910, 400, 100, 100}, 1, 40};
        f.popup_after_attack = popups;
        fixed_event_stage(e.game, e.clock, f, first_seen);
        resumable(e.game, {});
        e.game.show(kStageId);
        TaskContext cx = e.context();
        DivergentUniverse u(cx);
        u.process_event_stage();
        EXPECT_TRUE(e.logged("事件交互成功"));
        EXPECT_EQ(e.logged("事件超时（第 1/3 次），重新进入关卡重试"), !popups);
        EXPECT_GE(e.game.value("attacks"), 5);
        EXPECT_TRUE(e.game.held().empty());
    }
}

// Loot beside the stage (the F prompt and its label): "f" picks it up. In the battle stage the
// stage is entered again after it and the fight follows; at the stage end the door shows once the
// loot is gone and is taken without re-entering.
TEST(DivergentMovement, LootIsPickedUpInTheBattleStageAndAtTheStageEnd) {
    struct Case {
        std::string label;
        bool battle;
    };
    for (const Case& c : {Case{"战利品", true}, Case{"混沌药箱", true}, Case{"战利品", false}, Case{"混沌药箱", false}}) {
        SCOPED_TRACE(c.label + (c.battle ? " battle" : " stage end"));
        test::ScriptedTaskEnv e(test::kDuDefaults);
        e.game.capture_cost = 0.05;
        std::unique_ptr<World> world;
        if (c.battle) {
            du::stage(e.game, kStageId, "（1/13）第一位面-战斗", "fight");
            e.game.on_click_at(kStageId, {0, 0, 1920, 1080}).then([](ScriptedGame& g) { g.state["fight"] = 1; });
        } else {
            world = std::make_unique<World>(e.game, e.clock);
            world->build();
        }
        const auto loot = [](const ScriptedGame& g) { return !g.flag("looted"); };
        e.game.screen(kStageId).image(du::kPrompt, {1100, 550, 60, 60}).only_if(loot);
        e.game.screen(kStageId).text(c.label, {1210, 592, 150, 40}).only_if(loot);
        World* w = world.get();
        e.game.on_key(kStageId, "f").when(loot).then([w](ScriptedGame& g) {
            g.state["looted"] = 1;
            if (w) w->door = {2, 0, true};
        });
        resumable(e.game, {});
        e.game.show(kStageId);
        TaskContext cx = e.context();
        DivergentUniverse u(cx);
        if (c.battle) u.process_battle_stage();
        else u.process_battle_stage_finish();
        EXPECT_TRUE(e.game.flag("looted"));
        EXPECT_EQ(occurrences(e, "检测到" + c.label + "，尝试点击"), 1);
        if (c.battle) {
            // Entered again after the pickup ("f" on the world's prompt too), then the fight.
            EXPECT_EQ(e.game.value("resumed"), 1);
            EXPECT_TRUE(e.game.flag("fight"));
            EXPECT_TRUE(u.process_stage);
            EXPECT_EQ(e.game.count_inputs("key f"), 2);
        } else {
            EXPECT_EQ(e.game.value("resumed"), 0);
            EXPECT_TRUE(u.stage_finish);
            EXPECT_EQ(e.game.shown(), "du_door");
            EXPECT_EQ(e.game.count_inputs("key f"), 1 + 5);
        }
        EXPECT_TRUE(e.game.held().empty());
    }
}

// Two time-outs on an event behind something no attack breaks; in the third pass the event goes
// out of sight as the player walks and the door is in view: the pass breaks off through the door.
TEST(DivergentMovement, EventStageTakesTheDoorInAPassAfterTwoTimeOuts) {
    test::ScriptedTaskEnv e(test::kDuDefaults);
    e.game.capture_cost = 0.05;
    World world(e.game, e.clock);
    world.event = {0, 0, true};
    world.blocked = true;
    world.breakable = false;
    world.build();
    resumable(e.game, [&world](ScriptedGame& g) {
        world.event = {0, 0, true};
        if (g.value("resumed") == 2) {
            world.blocked = false;
            world.door = {0, 0, true};
            world.event_hidden_while_walking = true;
        }
    });
    e.game.show(kStageId);
    TaskContext cx = e.context();
    DivergentUniverse u(cx);
    u.process_event_stage();
    EXPECT_TRUE(e.logged("事件超时（第 2/3 次），重新进入关卡重试"));
    EXPECT_TRUE(e.logged("事件处理第 1/5 轮（超时重试 2/3）"));
    EXPECT_TRUE(e.logged("中断事件处理，已检测到随意门并成功进入"));
    EXPECT_FALSE(e.logged("事件连续超时3次"));
    EXPECT_EQ(e.game.value("resumed"), 2);
    EXPECT_EQ(e.game.value("events_done"), 0);
    EXPECT_EQ(e.game.shown(), "du_door");
    EXPECT_TRUE(u.stage_finish);
    EXPECT_TRUE(e.game.held().empty());
}

// An event that is back after every re-entering: five passes each count one interaction, then
// the stage is left.
TEST(DivergentMovement, EventStageLeavesAfterFiveCountedPasses) {
    for (const bool stable : {false, true}) {
        SCOPED_TRACE(stable);
        test::ScriptedTaskEnv e(test::kDuDefaults);
        e.game.capture_cost = 0.05;
        e.config().set_value("weekly_divergent_stable_mode", stable);
        World world(e.game, e.clock);
        world.event = {2, 0, true};
        world.build();
        resumable(e.game, [&world](ScriptedGame&) { world.event = {2, 0, true}; });
        e.game.show(kStageId);
        TaskContext cx = e.context();
        DivergentUniverse u(cx);
        u.process_event_stage();
        EXPECT_EQ(e.game.value("events_done"), 5);
        EXPECT_EQ(occurrences(e, "事件交互成功"), 5);
        EXPECT_EQ(e.game.value("resumed"), 5);
        EXPECT_TRUE(e.logged("事件处理第 5/5 轮（超时重试 0/3）"));
        EXPECT_FALSE(e.logged("事件处理第 6/5 轮"));
        EXPECT_TRUE(e.logged("事件处理超过5轮，尝试离开关卡"));
        EXPECT_EQ(e.game.shown(), "du_result");
        EXPECT_TRUE(e.game.held().empty());
    }
}

}  // namespace
}  // namespace kv
