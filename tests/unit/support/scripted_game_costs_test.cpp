// What the scripted game adds for the polling modes: fake time per capture and OCR read, and the
// keys and mouse button held at any moment.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/fake_clock.h"
#include "support/scripted_game.h"

namespace kv {
namespace {

using test::ScriptedGame;

TEST(ScriptedGameCosts, CapturesAndReadsTakeFakeTime) {
    struct Case {
        const char* name;
        std::string type;
        double capture, ocr;
        double elapsed;  // 4 attempts 1 s apart of a find that misses
    } cases[] = {
        {"free", "text", 0, 0, 3},
        {"captures", "image", 0.05, 0.5, 3 + 4 * 0.05},  // an image find reads no text
        {"captures and reads", "text", 0.05, 0.5, 3 + 4 * 0.55},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::FakeClock clock;
        ScriptedGame game(clock);
        game.capture_cost = c.capture;
        game.ocr_cost = c.ocr;
        game.screen("s").text("甲", {10, 10, 40, 20});
        game.show("s");
        FindOptions o;
        o.max_retries = 4;
        o.threshold = 0.8;
        const double start = clock.monotonic();
        const nlohmann::json target = c.type == "text" ? "乙" : "./x.png";
        EXPECT_FALSE(game.find_element(target, c.type, o).found());
        EXPECT_NEAR(clock.monotonic() - start, c.elapsed, 1e-9);
    }
    // A loop that polls without a pause of its own ends on the clock.
    platform::FakeClock clock;
    ScriptedGame game(clock);
    game.capture_cost = 0.05;
    game.show("main");
    int polls = 0;
    const double start = clock.monotonic();
    while (clock.monotonic() - start < 7 && polls < 1000) {
        game.take_screenshot({}, std::nullopt, true);
        ++polls;
    }
    EXPECT_NEAR(polls, 140, 1);
}

TEST(ScriptedGameCosts, HeldKeysAndButton) {
    platform::FakeClock clock;
    ScriptedGame game(clock);
    game.show("main");
    game.press_key_down("w");
    game.press_key_down("shift");
    game.mouse_down(100, 100);
    EXPECT_EQ(game.held(), (std::vector<std::string>{"shift", "w", "mouse"}));
    clock.sleep(3);
    game.press_key_up("w");
    game.mouse_up();
    EXPECT_EQ(game.held(), (std::vector<std::string>{"shift"}));
    EXPECT_EQ(game.count_inputs("key w 3"), 1) << "the hold measured on the fake clock";
    game.press_key_up("shift");
    EXPECT_TRUE(game.held().empty());
}

}  // namespace
}  // namespace kv
