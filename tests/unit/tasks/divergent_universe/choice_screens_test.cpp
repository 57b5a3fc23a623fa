// The divergent universe's choice screens on the scripted game under the fake clock: the title
// check's dispatch, each card handler's preference, fallback and confirm, the mask, the event
// dialogue with its bound, and the next-station choice with its re-draws.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "du_fixture.h"
#include "tasks/weekly/divergent_universe/divergent_universe.h"

namespace kv {
namespace {

using test::DuTest;
using test::ScriptedGame;
namespace du = test::du;

// Runs the choice screen handlers of DivergentUniverse against scripted screens and compares the
// inputs they send, the log and the time on the fake clock with what each case expects. Most tests
// are tables: a case draws its texts and images, shows the screen, calls one handler directly and
// checks the result. The title test goes through check_title instead, to prove that a title
// reaches its handler. Screens that must change, such as the event dialogue and the re-draws, do
// so through integers in the game's `state`, which click rules update and visibility conditions
// read.
const std::string kEventNext = "./assets/images/screen/divergent_universe/event_next.png";
const std::string kEventChoose = "./assets/images/screen/divergent_universe/event_choose.png";

// The input the scripted game logs for a click at the centre of `r` where nothing is drawn.
std::string click_at_centre(const cv::Rect& r) {
    // Integer division drops the half pixel. The left equation card {281, 244, 417, 607} gives 979
    // / 2 and 1095 / 2, so the text is "click 489,547".
    return "click " + std::to_string((2 * r.x + r.width) / 2) + "," + std::to_string((2 * r.y + r.height) / 2);
}

// A badge in the top-left corner of a card (inside its region, away from its centre).
cv::Rect badge(const cv::Rect& card) {
    // A click on something drawn is logged under its name, not its coordinates. Keeping the badge
    // off the centre lets the expected click stay a pair of numbers: for the card at 281,244 the
    // badge ends at 351,294, far from the centre 489,547.
    return {card.x + 10, card.y + 10, 60, 40};
}

TEST(DivergentChoices, TitlesRunTheirHandlers) {
    struct Case {
        std::string title;            // "" : no choice screen
        std::string shown_with;       // a text the handler acts on, at `at`
        cv::Rect at;
        // A marker that starts with "click " must occur exactly once among the inputs; other text
        // is looked for in the log; an empty one checks neither.
        std::string handler_marker;   // an input or a log line of the handler
    };
    // The entry for 存档管理 has no marker because its handler is expected to send no input at all,
    // which is checked separately below. The last entry draws no title, so check_title has to
    // return false.
    const std::vector<Case> cases = {
        {"欢愉假面", "确定", {900, 900, 100, 40}, "click 确定"},
        {"选择方程", "", {}, "未检测到优先可选项，默认选择中间的方程"},
        {"选择祝福", "", {}, "未检测到优先可选项，默认选择中间的祝福"},
        {"选择奇物", "", {}, "未检测到优先可选项，默认选择中间的奇物"},
        {"丢弃奇物", "丢弃", {1700, 955, 60, 36}, "click 丢弃"},
        {"愿力满盈", "", {}, "未检测到优先可选项，默认选择中间的奇迹"},
        {"选择下一站", "战斗", {600, 500, 150, 40}, "选择 “战斗” 站点卡"},
        {"事件", "", {}, "click " + kEventNext},
        {"选择站点卡", "确定", {1592, 922, 66, 32}, "click 确定"},
        {"存档管理", "", {}, ""},
        {"混沌药箱", "获得", {1300, 500, 100, 40}, "click 获得"},
        {"", "", {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        test::ScriptedTaskEnv e(test::kDuDefaults);
        TaskContext cx = e.context();
        if (!c.title.empty()) e.game.screen("du_choice").text(c.title, du::kTitle);
        if (!c.shown_with.empty()) e.game.screen("du_choice").text(c.shown_with, c.at);
        if (c.title == "事件")
            e.game.screen("du_choice").image(kEventNext, {900, 900, 80, 40}).only_if([](const ScriptedGame& g) {
                // The button goes away once clicked. This lets the dialogue end after one click,
                // as the marker's count of one demands.
                return !g.flag("next");
            });
        e.game.on_click("du_choice", kEventNext).then([](ScriptedGame& g) { g.state["next"] = 1; });
        e.game.show("du_choice");
        DivergentUniverse u(cx);
        EXPECT_EQ(u.check_title(), !c.title.empty());
        EXPECT_EQ(e.logged("检测到 “" + c.title + "” 界面"), !c.title.empty());
        // With a start position of 0, rfind can match only at the beginning of the string, so this
        // is a prefix test.
        if (c.handler_marker.rfind("click ", 0) == 0) {
            EXPECT_EQ(e.game.count_inputs(c.handler_marker), 1);
        } else if (!c.handler_marker.empty()) {
            EXPECT_TRUE(e.logged(c.handler_marker));
        }
        if (c.title == "存档管理") {
            EXPECT_TRUE(e.game.inputs().empty());
        }
    }
}

// One card choice: the handler, its three card regions, its preferences (image or text), its
// fallback regions, its confirm region and default message.
struct CardScreen {
    std::string name;
    void (DivergentUniverse::*handler)();
    // Left, middle and right; the card indices in the test cases below refer to this order.
    cv::Rect cards[3];
    std::string first;   // first preference: a template
    std::string second;  // second preference: a template, or a text (`second_is_text`); "" none
    bool second_is_text = false;
    // Regions clicked in this order when no preference is found. The middle card comes last in
    // each list, so where there are two clicks it is the one clicked last.
    std::vector<cv::Rect> fallback;
    cv::Rect confirm;
    std::string default_message;
};

const std::vector<CardScreen>& card_screens() {
    // Built on the first call and kept until the program ends, so references to its entries stay
    // valid. The order matters too: another test takes the blessing screen by index 1.
    static const std::vector<CardScreen> screens = {
        {"equation",
         &DivergentUniverse::process_equation,
         {{281, 244, 417, 607}, {753, 243, 418, 609}, {1222, 243, 418, 606}},
         du::kNewEquation,
         "已展开",
         true,
         {{753, 243, 418, 609}},
         {1657, 948, 99, 49},
         "未检测到优先可选项，默认选择中间的方程"},
        {"blessing",
         &DivergentUniverse::process_blessing,
         {{280, 241, 409, 611}, {758, 242, 407, 608}, {1236, 242, 409, 610}},
         du::kNewBlessing,
         du::kRecBlessing,
         false,
         {{519, 241, 408, 610}, {758, 242, 407, 608}},
         {1644, 934, 88, 48},
         "未检测到优先可选项，默认选择中间的祝福"},
        {"relic",
         &DivergentUniverse::process_relic_selection,
         {{281, 242, 407, 610}, {757, 242, 410, 610}, {1235, 242, 410, 610}},
         du::kNewRelic,
         "",
         false,
         {{517, 242, 409, 610}, {757, 242, 410, 610}},
         {1660, 948, 93, 49},
         "未检测到优先可选项，默认选择中间的奇物"},
        {"wish",
         &DivergentUniverse::process_wish,
         {{268, 244, 406, 627}, {756, 245, 408, 624}, {1246, 245, 406, 623}},
         du::kNewWish,
         "",
         false,
         {{519, 257, 392, 599}, {756, 245, 408, 624}},
         {551, 942, 805, 62},
         "未检测到优先可选项，默认选择中间的奇迹"},
    };
    return screens;
}

TEST(DivergentChoices, CardHandlersPreferBadgesThenFallBackAndConfirm) {
    // Where the preferences are drawn (card index, -1 none) and the clicks expected.
    struct Case {
        std::string what;
        // Index into `cards` of the card that carries the first preference, or -1 when none does;
        // `second_on` works the same way.
        int first_on;
        int second_on;
    };
    // The first case puts the better preference on the right card and the weaker one on the left,
    // so a handler that simply took the leftmost badge would fail.
    const std::vector<Case> cases = {
        {"first preference wins over the second", 2, 0},
        {"first preference on the left card", 0, -1},
        {"second preference alone", -1, 1},
        {"nothing preferred: the fallback", -1, -1},
    };
    for (const CardScreen& s : card_screens()) {
        for (const Case& c : cases) {
            // Relic and wish have no second preference, so they run two of the four cases;
            // equation and blessing run all four.
            if (c.second_on >= 0 && s.second.empty()) continue;
            SCOPED_TRACE(s.name + ": " + c.what);
            test::ScriptedTaskEnv e(test::kDuDefaults);
            TaskContext cx = e.context();
            auto screen = e.game.screen("du_cards");
            if (c.first_on >= 0) screen.image(s.first, badge(s.cards[c.first_on]));
            if (c.second_on >= 0) {
                if (s.second_is_text) screen.text(s.second, badge(s.cards[c.second_on]));
                else screen.image(s.second, badge(s.cards[c.second_on]));
            }
            // Inset by 4 on each side so that the text lies wholly inside the confirm region. For
            // the equation screen that is {1661, 952, 91, 41}.
            screen.text("确认", {s.confirm.x + 4, s.confirm.y + 4, s.confirm.width - 8, s.confirm.height - 8});
            e.game.show("du_cards");
            const double before = e.clock.monotonic();
            (DivergentUniverse(cx).*s.handler)();
            std::vector<std::string> want;
            if (c.first_on >= 0) want.push_back(click_at_centre(s.cards[c.first_on]));
            else if (c.second_on >= 0) want.push_back(click_at_centre(s.cards[c.second_on]));
            else
                for (const cv::Rect& r : s.fallback) want.push_back(click_at_centre(r));
            want.push_back("click 确认");
            // Comparing the whole list checks the order as well, and fails on any extra click.
            EXPECT_EQ(e.game.inputs(), want);
            EXPECT_EQ(e.logged(s.default_message), c.first_on < 0 && c.second_on < 0);
            if (c.first_on >= 0) {
                EXPECT_TRUE(e.logged("检测到 “图鉴未收集” 选项，尝试点击"));
            }
            // Exactly 5 seconds on every path: the second click of a two-region fallback must not
            // add any waiting time.
            EXPECT_DOUBLE_EQ(e.clock.monotonic() - before, 2 + 1 + 2);
        }
    }
}

TEST_F(DuTest, CardChoiceWithoutItsConfirmIsLeftOpen) {
    // Entry 1 is the blessing screen, used here for the number of its fallback clicks.
    const CardScreen& s = card_screens()[1];
    env.game.screen("du_cards").text("选择祝福", du::kTitle);
    env.game.show("du_cards");
    // Ten attempts have nine gaps of one second between them, so with the other pauses the handler
    // takes at least 2 + 1 + 9 + 2 = 14 seconds.
    const double before = env.clock.monotonic();
    universe()->process_blessing();
    EXPECT_EQ(count("click 确认"), 0);
    // The two fallback clicks are the only inputs: when the confirm text is not found, nothing is
    // clicked in its place.
    EXPECT_EQ(env.game.inputs().size(), s.fallback.size());
    // Ten attempts a second apart.
    EXPECT_GE(env.clock.monotonic() - before, 2 + 1 + 9 + 2);
    EXPECT_EQ(env.game.shown(), "du_cards");
}

TEST(DivergentChoices, MaskByNameOrTheMiddleOne) {
    struct Case {
        std::vector<std::string> lines;  // OCR lines in the mask list
        bool choose_prompt;              // "选择一张面具" shown (else "确定")
        std::vector<std::string> inputs;
    };
    // In the first case the bare "面具" above is passed over for a line with a full name. In the
    // second no line has one, so a fixed point is clicked. In the third "确定" is on screen instead
    // of the prompt, and the listed mask is left alone.
    const std::vector<Case> cases = {
        {{"面具", "欢愉面具", "悲伤面具"}, true, {"click 选择一张面具", "click 欢愉面具"}},
        {{"面具", "具"}, true, {"click 选择一张面具", "click 483,738"}},
        {{"欢愉面具"}, false, {"click 确定"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.inputs.back());
        test::ScriptedTaskEnv e(test::kDuDefaults);
        TaskContext cx = e.context();
        auto screen = e.game.screen("du_mask");
        screen.text(c.choose_prompt ? "选择一张面具" : "确定", {1500, 900, 200, 40});
        // Lines are 120 apart, at y 525, 645 and 765. The fallback point 483,738 lies on none of
        // them, so its click is logged as bare coordinates.
        for (std::size_t i = 0; i < c.lines.size(); ++i)
            screen.text(c.lines[i], {400, 525 + static_cast<int>(i) * 120, 160, 40});
        e.game.show("du_mask");
        DivergentUniverse(cx).process_mask();
        EXPECT_EQ(e.game.inputs(), c.inputs);
        EXPECT_EQ(e.logged("默认选择中间的面具"), c.inputs.back() == "click 483,738");
    }
}

TEST_F(DuTest, EventDialogueStepsThroughButtonsAndOptionsFromTheLast) {
    // event_next, then event_choose, then two options: the last option's "确定" ends the dialogue.
    env.game.screen("du_event").image(kEventNext, {900, 900, 80, 40}).only_if([](const ScriptedGame& g) {
        return g.value("step") == 0;
    });
    env.game.screen("du_event").image(kEventChoose, {900, 800, 80, 40}).only_if([](const ScriptedGame& g) {
        return g.value("step") == 1;
    });
    env.game.on_click("du_event", kEventNext).then([](ScriptedGame& g) { g.state["step"] = 1; });
    env.game.on_click("du_event", kEventChoose).then([](ScriptedGame& g) { g.state["step"] = 2; });
    // Both options use the same template, so the input log cannot say which was clicked. The rule
    // by position stores the option's y in `option` for that purpose.
    for (const int y : {400, 600}) {
        env.game.screen("du_event").image(du::kEventOption, {1300, y, 60, 40}).only_if([](const ScriptedGame& g) {
            return g.value("step") == 2;
        });
        env.game.on_click_at("du_event", {1300, y, 60, 40}).then([y](ScriptedGame& g) { g.state["option"] = y; });
    }
    // "确定" appears only after the lower option at y 600 was clicked. A handler starting with the
    // upper one would need a second option click and miss the expected list.
    env.game.screen("du_event").text("确定", {900, 950, 100, 40}).only_if([](const ScriptedGame& g) {
        return g.value("option") == 600;
    });
    env.game.on_click("du_event", "确定").then([](ScriptedGame& g) { g.state["step"] = 3; });
    env.game.show("du_event");
    universe()->process_event();
    const std::vector<std::string> want = {"click " + kEventNext, "click " + kEventChoose, "click " + du::kEventOption,
                                           "scroll -1 x20", "click 确定"};
    EXPECT_EQ(env.game.inputs(), want);
    // "确定" is still drawn at this point, since `option` stays 600. The dialogue ends because no
    // next, choose or option image is left.
    EXPECT_EQ(env.game.value("step"), 3);
}

TEST_F(DuTest, EventDialogueEndsAfterAHundredRounds) {
    // An option whose "确定" never closes the dialogue.
    env.game.screen("du_event").image(du::kEventOption, {1300, 600, 60, 40}).text("确定", {900, 950, 100, 40});
    env.game.show("du_event");
    const double before = env.clock.monotonic();
    universe()->process_event();
    // Each round makes one scroll and one confirm click, so both counts equal the bound on rounds.
    EXPECT_EQ(count("click 确定"), DivergentUniverse::MAX_SWEEP_ROUNDS);
    EXPECT_EQ(count("scroll -1 x20"), DivergentUniverse::MAX_SWEEP_ROUNDS);
    // The whole run must average less than 3 seconds a round on the fake clock.
    EXPECT_LT(env.clock.monotonic() - before, DivergentUniverse::MAX_SWEEP_ROUNDS * 3);
}

// The next-station screen: three cards whose tags depend on the draw (state `draw`), the re-draw
// button with its text, a confirmation after each re-draw, and the choice's "确定".
struct StationScreen {
    // Tags run from left to right. The last entry stays on screen for all later draws, so a single
    // entry means that re-drawing changes nothing.
    std::vector<std::vector<std::string>> draws;  // per draw, the three tags ("" none)
    // The number at the end is how many re-draws are left. The script does not count it down, so
    // it reads the same after every re-draw.
    std::string redraw_text = "重抽3";
    bool cannot_redraw = false;  // "当前无法重抽" after a re-draw click
};

void station_screen(ScriptedGame& game, const StationScreen& s) {
    // The tags are placed 50 right of and 300 below each card's corner, well inside the card they
    // belong to.
    const cv::Rect cards[3] = {{570, 433, 252, 403}, {835, 432, 251, 405}, {1097, 432, 252, 405}};
    auto screen = game.screen("du_next");
    screen.text("选择下一站", du::kTitle);
    for (std::size_t d = 0; d < s.draws.size(); ++d)
        for (int i = 0; i < 3; ++i) {
            const std::string& tag = s.draws[d][static_cast<std::size_t>(i)];
            if (tag.empty()) continue;
            // An earlier draw is visible only while `draw` equals its index, the last one from its
            // index on. With two draws, the first shows at 0 and the second at 1, 2 and so on.
            const bool last = d + 1 == s.draws.size();
            const int draw = static_cast<int>(d);
            screen.text(tag, {cards[i].x + 50, cards[i].y + 300, 150, 40}).only_if([draw, last](const ScriptedGame& g) {
                return last ? g.value("draw") >= draw : g.value("draw") == draw;
            });
        }
    screen.text(s.redraw_text, {600, 945, 150, 40});
    screen.text("确定", {1100, 945, 100, 40});
    if (s.cannot_redraw)
        screen.text("当前无法重抽", {885, 285, 140, 30}).only_if([](const ScriptedGame& g) { return g.flag("asked"); });
    else
        screen.image(du::kConfirm, {900, 600, 120, 50}).only_if([](const ScriptedGame& g) { return g.flag("asked"); });
    // The region also covers the re-draw text at {600, 945, 150, 40}, so a click on that text
    // counts as well. It only raises the question; the cards change on the confirmation below.
    game.on_click_at("du_next", {560, 940, 374, 56}).then([](ScriptedGame& g) {
        g.state["asked"] = 1;
        g.state["redraws"]++;
    });
    // Confirming hides the prompt and moves to the next draw. With `cannot_redraw` this image is
    // not drawn, so `draw` stays 0 and the cards remain.
    game.on_click("du_next", du::kConfirm).then([](ScriptedGame& g) {
        g.state["asked"] = 0;
        g.state["draw"]++;
    });
}

TEST(DivergentChoices, NextStationRedrawsUntilAPriorityStationShows) {
    struct Case {
        std::string what;
        StationScreen screen;
        int redraws;
        std::string chosen;  // "" : no choice
    };
    // Five draws without a priority station, then one with nothing but 首领. A fifth re-draw would
    // bring up that sixth set and change the choice, so expecting 奇遇, the leftmost tag of the
    // fifth set, proves that the handler stopped in time.
    const std::vector<std::vector<std::string>> never = {
        {"冒险", "奇遇", ""}, {"冒险", "", "奇遇"}, {"奇遇", "冒险", ""}, {"", "冒险", "奇遇"}, {"奇遇", "", "冒险"},
        {"首领", "首领", "首领"}};
    // 首领 wins from the right-hand card, so priority goes before position. Where no re-draw is
    // left, the first card has no tag and 冒险 on the middle card is taken: leftmost means the
    // leftmost tag that was read.
    const std::vector<Case> cases = {
        {"defaults: 首领 first", {{{"战斗", "事件", "首领"}}}, 0, "首领"},
        {"a re-draw brings numbered cards", {{{"冒险", "奇遇", ""}, {"战斗", "事件", "空白"}}}, 1, "战斗"},
        {"当前无法重抽: the leftmost of what was read", {{{"奇遇", "冒险", ""}}, "重抽3", true}, 1, "奇遇"},
        {"no re-draw left", {{{"", "冒险", "奇遇"}}, "重抽0"}, 0, "冒险"},
        {"no re-draw left, bare count", {{{"", "冒险", "奇遇"}}, "0"}, 0, "冒险"},
        // Four re-draws at most: the fifth pass chooses from what it read.
        {"the fifth pass makes no re-draw", {never}, 4, "奇遇"},
        {"no tag on any card", {{{"", "", ""}}}, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::ScriptedTaskEnv e(test::kDuDefaults);
        TaskContext cx = e.context();
        station_screen(e.game, c.screen);
        e.game.show("du_next");
        DivergentUniverse(cx).process_next_station();
        EXPECT_EQ(e.game.value("redraws"), c.redraws);
        // With no tag read, the handler must not confirm, and must not log a choice of any
        // station.
        if (c.chosen.empty()) {
            EXPECT_EQ(e.game.count_inputs("click 确定"), 0);
            EXPECT_FALSE(e.logged("选择 “"));
            continue;
        }
        EXPECT_TRUE(e.logged("选择 “" + c.chosen + "” 站点卡")) << e.log_text();
        EXPECT_EQ(e.game.count_inputs("click " + c.chosen), 1);
        EXPECT_EQ(e.game.count_inputs("click 确定"), 1);
        // The tag is clicked before the choice is confirmed.
        const auto in = e.game.inputs();
        EXPECT_EQ(in.back(), "click 确定");
    }
}

TEST(DivergentChoices, NextStationFollowsTheUsersPriorities) {
    struct Case {
        nlohmann::json settings;
        std::vector<std::string> tags;
        int redraws;
        std::string chosen;
    };
    // The lower number goes first: 事件 with 1 beats 战斗 with 5, although 战斗 is further left. In the
    // second case the disabled 战斗 does not stop the re-drawing, yet after four re-draws it is
    // still chosen over 冒险, so disabling a station does not bar it from the final choice.
    const std::vector<Case> cases = {
        {{{"divergent_station_priority_enable", true}, {"divergent_station_priority", {{"事件", 1}, {"战斗", 5}}}},
         {"战斗", "事件", ""},
         0,
         "事件"},
        // 战斗 disabled: no priority station, a re-draw; the second draw holds the same cards.
        {{{"divergent_station_priority_enable", true},
          {"divergent_station_priority", {{"事件", 1}}},
          {"divergent_station_disabled", {"战斗"}}},
         {"冒险", "战斗", "冒险"},
         4,
         "战斗"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chosen);
        test::ScriptedTaskEnv e(test::kDuDefaults);
        TaskContext cx = e.context();
        // The settings are stored before DivergentUniverse is constructed, so they are in place
        // whether they are read in its constructor or in the handler.
        for (const auto& [key, value] : c.settings.items()) e.config().set_value(key, value);
        // One draw serves every pass, and the text stays "重抽3". The stop after four re-draws
        // therefore comes from the handler's own limit, not from the number shown.
        station_screen(e.game, {{c.tags}});
        e.game.show("du_next");
        DivergentUniverse(cx).process_next_station();
        EXPECT_EQ(e.game.value("redraws"), c.redraws);
        EXPECT_TRUE(e.logged("选择 “" + c.chosen + "” 站点卡")) << e.log_text();
    }
}

TEST(DivergentChoices, DiscardStationCardAndChaosBox) {
    struct Case {
        std::string what;
        void (DivergentUniverse::*handler)();
        std::vector<std::pair<std::string, cv::Rect>> texts;
        std::vector<std::string> inputs;
    };
    // The discard points 721,547 and 962,547 are the centres of the relic screen's two fallback
    // regions. With the notice shown, 冒险 is picked although 铸造 is further left; without it the
    // card is not touched and only "确定" is clicked. In the chaos box 获得 goes before 离开 when both
    // are there.
    const std::vector<Case> cases = {
        {"discard",
         &DivergentUniverse::process_relic_discard,
         {{"丢弃", {1700, 955, 60, 36}}},
         {"click 721,547", "click 962,547", "click 丢弃"}},
        {"station card with its notice",
         &DivergentUniverse::process_station_card,
         {{"删除一个区域", {200, 140, 300, 40}}, {"冒险", {300, 400, 100, 40}}, {"铸造", {100, 400, 100, 40}},
          {"确定", {1592, 922, 66, 32}}},
         {"click 冒险", "click 确定"}},
        {"station card without the notice",
         &DivergentUniverse::process_station_card,
         {{"冒险", {300, 400, 100, 40}}, {"确定", {1592, 922, 66, 32}}},
         {"click 确定"}},
        {"chaos box: take it",
         &DivergentUniverse::process_chaos_box,
         {{"获得", {1300, 500, 100, 40}}, {"离开", {1300, 600, 100, 40}}, {"确定", {1300, 800, 100, 40}}},
         {"click 获得", "click 确定"}},
        {"chaos box: leave it",
         &DivergentUniverse::process_chaos_box,
         {{"离开", {1300, 600, 100, 40}}, {"确定", {1300, 800, 100, 40}}},
         {"click 离开", "click 确定"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::ScriptedTaskEnv e(test::kDuDefaults);
        TaskContext cx = e.context();
        // No click rules are set, so the texts stay after being clicked. The exact input list
        // therefore also proves that each handler clicks once and moves on.
        for (const auto& [text, box] : c.texts) e.game.screen("du_choice").text(text, box);
        e.game.show("du_choice");
        (DivergentUniverse(cx).*c.handler)();
        EXPECT_EQ(e.game.inputs(), c.inputs);
    }
}

}  // namespace
}  // namespace kv
