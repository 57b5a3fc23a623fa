// The scripted game itself: its finds answer as the facade does, its moves follow the inputs
// they are scripted on, and the real screen graph walks it on the shipped screens.json.
#include "support/scripted_game.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "module/screen/screen.h"
#include "platform/fake_clock.h"
#include "support/scripted_task_env.h"

namespace kv {
namespace {

using test::ScriptedGame;

// Small screens are declared on a ScriptedGame, then finds or inputs are sent and the answer, the
// screen now shown and the input record are checked. Places are written in 1920x1080 pixels and
// turned into client fractions for the crops. Time comes from a fake clock, so holds, retries and
// timeouts take no real time and can be checked exactly. A screen is declared first and then
// shown, and state values set on the game fill in texts and switch conditional elements. The last
// tests use a ready-made task environment, where the screen graph drives the game and
// notifications are recorded.
Crop crop(int x, int y, int w, int h) {
    return {x / 1920.0, y / 1080.0, w / 1920.0, h / 1080.0};
}

TEST(ScriptedGame, FindsAnswerLikeTheFacade) {
    platform::FakeClock clock;
    ScriptedGame g(clock);
    g.state["stamina"] = 95;
    // The calls chain, and only_if applies to the element just before it: the badge is conditional
    // while the icon is found with the flag unset. {stamina} is filled from the state, so that
    // text reads "95/300".
    g.screen("map")
        .image("icon.png", {1600, 40, 40, 40}, 0.93)
        .text("{stamina}/300", {1650, 45, 120, 40})
        .text("传送", {900, 600, 80, 40})
        .count("slot.png", 3)
        .colour({0, 900, 200, 100}, true)
        .image("badge.png", {100, 100, 20, 20})
        .only_if([](const ScriptedGame& s) { return s.flag("badge"); });
    g.show("map");

    FindOptions o;
    o.threshold = 0.9;
    // The icon's declared score of 0.93 passes 0.9 here and fails 0.95 below.
    EXPECT_EQ(*g.find_element("icon.png", "image", o).box, (Box{{1600, 40}, {1640, 80}}));
    o.threshold = 0.95;
    EXPECT_FALSE(g.find_element("icon.png", "image", o));  // below the threshold
    // Without a threshold, the next miss can come from the crop alone.
    o.threshold.reset();
    o.crop = crop(0, 0, 960, 540);
    EXPECT_FALSE(g.find_element("icon.png", "image", o));  // outside the crop
    o.crop = crop(1500, 0, 420, 200);
    o.relative = true;
    // Relative boxes count from the crop's corner: 1600 - 1500 = 100 and 40 - 0 = 40.
    EXPECT_EQ(*g.find_element("icon.png", "image", o).box, (Box{{100, 40}, {140, 80}}));

    EXPECT_EQ(g.get_single_line_text(crop(1588, 35, 198, 56), std::vector<std::string>{"+"}, 3, 0), "95/300");
    FindOptions t;
    // With include the target may be a part of the line, and matched_text then gives the target
    // "/300", not the line "95/300". With include off the whole line has to match, so the same
    // target misses.
    t.include = true;
    EXPECT_TRUE(g.find_element("/300", "text", t));
    EXPECT_EQ(g.matched_text(), "/300");
    t.include = false;
    EXPECT_FALSE(g.find_element("/300", "text", t));
    FindOptions c;
    c.threshold = 0.8;
    c.pixel_bgr = std::array<int, 3>{233, 233, 233};
    // The answer is the number declared for the template.
    EXPECT_EQ(g.find_element("slot.png", "image_count", c).count, 3);
    // This crop lies inside the declared area, x 0 to 200 and y 900 to 1000; the next one lies
    // outside it and gets false.
    EXPECT_TRUE(g.is_rgb_ratio_above_threshold(crop(20, 920, 40, 40), {255, 255, 255}, 0.5, 0, true));
    EXPECT_FALSE(g.is_rgb_ratio_above_threshold(crop(1000, 20, 40, 40), {255, 255, 255}, 0.5, 0, true));
    // An unknown find type throws, so a mistyped one cannot pass for an element that is absent.
    EXPECT_THROW(g.find_element("x", "no_such_type", {}), std::invalid_argument);

    // A conditional element shows while its condition holds; retries wait on the fake clock.
    FindOptions retry;
    // Four attempts have three waits between them, 3 * 0.5 = 1.5 seconds; there is no wait after
    // the last.
    retry.max_retries = 4;
    retry.retry_delay = 0.5;
    const double before = clock.monotonic();
    EXPECT_FALSE(g.find_element("badge.png", "image", retry));
    EXPECT_DOUBLE_EQ(clock.monotonic() - before, 1.5);
    // A non-zero state value makes the flag true, and the same find now hits.
    g.state["badge"] = 1;
    EXPECT_TRUE(g.find_element("badge.png", "image", retry));
}

TEST(ScriptedGame, MovesOnTheInputsTheyAreScriptedOn) {
    struct Case {
        const char* name;
        // Runs on a new game for each case, so no case sees the screen or the inputs of another.
        std::function<void(ScriptedGame&, platform::FakeClock&)> act;
        std::string screen;  // where the game is afterwards
        std::string last_input;
    } cases[] = {
        {"click on a template",
         [](ScriptedGame& g, platform::FakeClock&) { g.click_element("plus.png", "image", {}, {}); }, "topup",
         "click plus.png"},
        {"click on a text", [](ScriptedGame& g, platform::FakeClock&) { g.click_element("传送", "text", {}, {}); },
         "arrival", "click 传送"},
        {"click on a point of an area", [](ScriptedGame& g, platform::FakeClock&) { g.mouse_click(50, 1050); }, "menu",
         "click 50,1050"},
        {"a click elsewhere stays", [](ScriptedGame& g, platform::FakeClock&) { g.mouse_click(5, 5); }, "map",
         "click 5,5"},
        {"key tap", [](ScriptedGame& g, platform::FakeClock&) { g.press_key("esc", 0.2); }, "main", "key esc"},
        {"key held too briefly", [](ScriptedGame& g, platform::FakeClock&) { g.press_key("w", 1); }, "map", "key w 1"},
        {"key held long enough",
         [](ScriptedGame& g, platform::FakeClock& clock) {
             // The hold is the clock time between down and up. Three seconds meet the scripted
             // minimum, while the one-second press in the case before is recorded but leaves the
             // map in place.
             g.press_key_down("w");
             clock.advance(3);
             g.press_key_up("w");
         },
         "walked", "key w 3"},
        {"wheel down 12 notches", [](ScriptedGame& g, platform::FakeClock&) { g.mouse_scroll(12, -1, true); },
         "list_end", "scroll -1 x12"},
        {"wheel up does not", [](ScriptedGame& g, platform::FakeClock&) { g.mouse_scroll(12, 1, true); }, "map",
         "scroll 1 x12"},
        {"drag from the handle to the plus",
         [](ScriptedGame& g, platform::FakeClock&) {
             // The press at (810,510) is in the handle's box and the release at (1210,520) in the
             // plus's box; the move needs both.
             g.mouse_down(810, 510);
             g.mouse_move(1210, 520);
             g.mouse_up();
         },
         "dragged", "drag 810,510 -> 1210,520"},
        {"drag that ends elsewhere",
         [](ScriptedGame& g, platform::FakeClock&) {
             // Same start, but x 400 is outside the target, so the drag is recorded and the screen
             // stays.
             g.mouse_down(810, 510);
             g.mouse_move(400, 520);
             g.mouse_up();
         },
         "map", "drag 810,510 -> 400,520"},
        {"seconds on the screen",
         [](ScriptedGame& g, platform::FakeClock&) { g.take_screenshot({}, std::nullopt, true); }, "timed_out", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::FakeClock clock;
        ScriptedGame g(clock);
        g.screen("map")
            .image("plus.png", {1200, 500, 40, 40})
            .text("传送", {900, 600, 80, 40})
            .image("handle.png", {800, 500, 20, 20});
        g.on_click("map", "plus.png").to("topup");
        g.on_click("map", "传送").to("arrival");
        // The area spans x 0 to 100 and y 1000 to 1080: a click at (50,1050) is inside it, one at
        // (5,5) is not.
        g.on_click_at("map", {0, 1000, 100, 80}).to("menu");
        g.on_key("map", "esc").to("main");
        g.on_key("map", "w", 3).to("walked");
        // Direction and notches both count: 12 notches down move the game, 12 up do not.
        g.on_wheel("map", -1, 12).to("list_end");
        g.on_drag("map", {800, 500, 20, 20}, {1200, 500, 40, 40}).to("dragged");
        g.after("map", 60).to("timed_out");
        g.show("map");
        // The limit is tested from both sides: a capture at 59 seconds must still show the map,
        // then one more second brings the clock to 60 and the case's own capture makes the move.
        if (std::string(c.name) == "seconds on the screen") {
            clock.advance(59);
            g.take_screenshot({}, std::nullopt, true);
            EXPECT_EQ(g.shown(), "map");
            clock.advance(1);
        }
        c.act(g, clock);
        EXPECT_EQ(g.shown(), c.screen);
        // An empty last_input means the record is not checked; the timeout case sends no input.
        if (!c.last_input.empty()) {
            ASSERT_FALSE(g.inputs().empty());
            EXPECT_EQ(g.inputs().back(), c.last_input);
        }
    }
}

TEST(ScriptedGame, TheScreenGraphWalksItOnTheShippedScreens) {
    test::ScriptedTaskEnv env;
    env.game.show("main");
    ASSERT_TRUE(env.screen->get_current_screen());
    EXPECT_EQ(env.screen->current_screen(), "main");
    env.screen->change_to("mail");
    EXPECT_EQ(env.game.shown(), "mail");
    // main has no direct step to mail here: the graph goes through menu, and the list of visits
    // shows the whole route in order.
    EXPECT_EQ(env.game.visits(), (std::vector<std::string>{"main", "menu", "mail"}));
    env.screen->change_to("map");
    EXPECT_EQ(env.game.shown(), "map");
    // An edge whose action does not move the game ends in the graph's own failure.
    env.game.on_key("map", "esc").to("map");  // declared before the graph's: esc now leads nowhere
    env.game.show("map");
    // The key press is accepted but leads back to the map, so the graph never sees main and must
    // throw rather than report success.
    EXPECT_THROW(env.screen->change_to("main"), ScreenError);
}

TEST(ScriptedTaskEnv, RecordsWhatReachesTheHubWithItsLevel) {
    test::ScriptedTaskEnv env;
    env.hub.notify("一", std::nullopt, "all");
    env.hub.notify("二", std::nullopt, "error");
    const auto sent = env.sent();
    // A fatal check, because the lines below index both entries.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].content, "一");
    EXPECT_EQ(sent[0].level, "all");
    EXPECT_EQ(sent[1].level, "error");
}

}  // namespace
}  // namespace kv
