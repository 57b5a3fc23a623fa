// The currency wars board on the scripted game: readings of the slots, the level, the money and
// the limit, the back-row table, deployment with its eviction and rescue, the drags, selling,
// weapon fitting and experience.

#include <stdexcept>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cw_fixture.h"
#include "cw_forwarding.h"

namespace kv {
namespace {

using nlohmann::json;
using test::CwTest;

// Adds nothing to CwTest, which supplies the scene, the environment and war(); it gives these
// tests a suite name of their own.
class CurrencyWarsBoard : public CwTest {};

// A character without a name becomes "", the same mark the scene uses for an empty slot, so the
// lists kept by the code can be compared directly with the rows on the board.
std::vector<std::string> names_of(const std::vector<CurrencyWarsCharacter>& list) {
    std::vector<std::string> out;
    for (const auto& c : list) out.push_back(c.name.value_or(""));
    return out;
}

// The scripted game with every crop find after the first `hits` missing: a slot that cannot be located.
class CropMiss final : public test::ForwardingFacade {
public:
    // The number given is how many crop lookups still succeed, counted over find_element and
    // click_element together.
    CropMiss(GameFacade& inner, int hits) : ForwardingFacade(inner), hits_(hits) {}
    FindResult find_element(const json& t, const std::string& type, const FindOptions& o) override {
        // The type is tested first, so other lookups do not use up the count. With hits = 1 the
        // first crop sees 1 and passes, leaving 0; the second sees 0 and misses, as does each one
        // after it.
        if (type == "crop" && hits_-- <= 0) return {};
        return ForwardingFacade::find_element(t, type, o);
    }
    bool click_element(const json& t, const std::string& type, const FindOptions& o, const ClickOptions& c) override {
        if (type == "crop" && hits_-- <= 0) return false;
        return ForwardingFacade::click_element(t, type, o, c);
    }

private:
    int hits_;
};

TEST_F(CurrencyWarsBoard, ReadingTheSlots) {
    scene.characters = {{"丹恒", {"forward", "3"}}, {"景元", {"forward", "4"}}, {"M", {"all", "1"}},
                        {"三月七", {"backward", ""}}, {"花火", {"all", "2"}}};
    scene.front = {"丹恒", "", "景元", ""};
    // Covers each way a bench slot can turn out: empty, occupied with an unusable name, occupied
    // without a readable cost, a copy of a character already read, and a plain new one in the last
    // slot.
    scene.bench = {"", "M", "", "三月七", "丹恒", "", "", "", "花火"};
    scene.build();
    env.game.show("cw_planning");
    auto w = war();
    w->check_character_status();
    // A row is taken as empty after its first empty slot: slots 2 and 3 are never opened.
    EXPECT_EQ(names_of(w->forward_characters), (std::vector<std::string>{"丹恒", "", "", ""}));
    EXPECT_EQ(slot_clicks(0, 0), 1);
    // Slot 1 has to be opened to learn that it is empty. 景元 in slot 2 is then passed over, which
    // is why the front list above holds one name although the scene has two.
    EXPECT_EQ(slot_clicks(0, 1), 1);
    EXPECT_EQ(slot_clicks(0, 2), 0);
    EXPECT_EQ(slot_clicks(0, 3), 0);
    EXPECT_EQ(slot_clicks(1, 0), 1);
    EXPECT_EQ(slot_clicks(1, 1), 0);
    ASSERT_EQ(w->backward_characters.size(), 6u);
    // Empty bench slots by their colour, "M" as no name, an unreadable cost as 1, the copy from the cache.
    EXPECT_EQ(names_of(w->prepare_characters), (std::vector<std::string>{"", "", "", "三月七", "丹恒", "", "", "", "花火"}));
    for (int i : {0, 2, 5, 6, 7}) EXPECT_EQ(slot_clicks(2, i), 0) << i;
    // The colour says this slot is occupied, so it is opened, but "M" is not accepted as a name
    // and the entry stays unnamed.
    EXPECT_EQ(slot_clicks(2, 1), 1);
    EXPECT_EQ(w->prepare_characters[3], (CurrencyWarsCharacter{"三月七", "backward", 1}));
    EXPECT_TRUE(env.logged("无法识别角色 三月七 的费用信息，默认为 1"));
    EXPECT_EQ(w->forward_characters[0], (CurrencyWarsCharacter{"丹恒", "forward", 3}));
    EXPECT_EQ(w->prepare_characters[4], w->forward_characters[0]);
    EXPECT_TRUE(env.logged("识别到已知角色：丹恒"));
    EXPECT_TRUE(env.logged("识别到角色：花火，站位：前后台，费用：2"));
    // 丹恒, 三月七 and 花火. 景元 was not opened, "M" was refused, and the second 丹恒 added no entry.
    EXPECT_EQ(w->character_info_cache.size(), 3u);
    // Every panel opened was closed again.
    EXPECT_FALSE(scene.panel.has_value());

    // The rows are read once: the next turn reads only the bench.
    env.game.clear_inputs();
    w->check_character_status();
    EXPECT_EQ(slot_clicks(0, 0), 0);
    EXPECT_EQ(slot_clicks(1, 0), 0);
    // A cached character on the bench is still opened on the next turn, since the bench can change
    // between turns.
    EXPECT_EQ(slot_clicks(2, 3), 1);
}

TEST_F(CurrencyWarsBoard, LevelMoneyAndLimitReadings) {
    scene.build();
    auto w = war();
    // Lines of text drawn in one of the three regions and a check run on the same object. State
    // carries over from case to case, so a check that depends on the level or the two counts sets
    // them first.
    struct Case {
        std::vector<std::string> lines;  // in the region read
        cv::Rect box;
        std::function<void(CurrencyWars&)> check;
    };
    const cv::Rect level{240, 885, 100, 40}, money{1570, 895, 100, 50}, limit{860, 220, 200, 50};
    std::vector<Case> cases = {
        {{"Lv.12"}, level, [](CurrencyWars& w) {
             // Set beforehand to show that a refused reading, here 12, leaves the earlier level in
             // place.
             w.current_level = 4;
             EXPECT_FALSE(w.get_level());
             EXPECT_EQ(w.current_level, 4);
         }},
        {{"等级7级"}, level, [](CurrencyWars& w) {
             EXPECT_TRUE(w.get_level());
             EXPECT_EQ(w.current_level, 7);
         }},
        {{"V", "23"}, money, [](CurrencyWars& w) { EXPECT_EQ(w.check_money(), 23); }},
        {{"\uFF16"}, money, [](CurrencyWars& w) { EXPECT_EQ(w.check_money(), 6); }},
        {{"1 2"}, money, [this](CurrencyWars& w) {
             // Digits apart from each other are not joined to 12. The reading fails, counts as no
             // money and is logged with the text as it was read.
             EXPECT_EQ(w.check_money(), 0);
             EXPECT_TRUE(env.logged("货币数量识别失败: 1 2"));
         }},
        {{}, money, [this](CurrencyWars& w) {
             EXPECT_EQ(w.check_money(), 0);
             EXPECT_TRUE(env.logged("未能识别到货币数量"));
         }},
        {{"Lv5"}, level, [](CurrencyWars& w) {
             w.current_level = 0;
             w.diamond_count = 2;
             // The level read from the screen replaces the 0 set above: 5 + 2 = 7.
             EXPECT_EQ(w.check_character_limit(), 7);
         }},
        {{}, level, [](CurrencyWars& w) {
             w.current_level = 10;
             w.diamond_count = 1;
             // Nothing can be read here, so the level known from before is used: 10 + 1 = 11.
             EXPECT_EQ(w.check_character_limit(), 11);
         }},
        {{"i5/7:"}, limit, [](CurrencyWars& w) {
             w.current_level = 0;
             w.diamond_count = 1;
             w.peipei_count = 1;
             // Taken from "5/7" despite the stray characters. The expected numbers fit 7 - 1 - 1 =
             // 5 for the level, with both counts taken off, and then 5 + 1 = 6 for the limit,
             // where only diamond_count is added back.
             EXPECT_EQ(w.check_character_limit(), 6);
             EXPECT_EQ(w.current_level, 5);
         }},
        {{"等级提升", "金币不足", "3/8"}, limit, [](CurrencyWars& w) {
             w.current_level = 0;
             w.diamond_count = w.peipei_count = 0;
             // The lines without a fraction are skipped. With both counts at 0 the number after
             // the slash is the limit itself.
             EXPECT_EQ(w.check_character_limit(), 8);
         }},
        {{"5/"}, limit, [](CurrencyWars& w) {
             w.current_level = 4;
             w.diamond_count = 1;
             EXPECT_EQ(w.check_character_limit(), 5);  // the level known from before
         }},
        {{}, limit, [](CurrencyWars& w) {
             // With no text and no earlier level there is nothing to work from. That is reported
             // as an error, not as a limit of 0.
             w.current_level = 0;
             try {
                 w.check_character_limit();
                 ADD_FAILURE() << "no error";
             } catch (const std::runtime_error& e) {
                 EXPECT_EQ(std::string(e.what()), "无法解析角色上限信息");
             }
         }},
    };
    int k = 0;
    for (auto& c : cases) {
        SCOPED_TRACE(k);
        // A new screen for each case, so that no text of an earlier one is left in the region.
        const std::string id = "cw_reading_" + std::to_string(k++);
        auto s = env.game.screen(id);
        cv::Rect box = c.box;
        for (const auto& line : c.lines) {
            s.text(line, box);
            box.y += 1;  // same region, in this order
        }
        env.game.show(id);
        c.check(*w);
    }
}

TEST_F(CurrencyWarsBoard, BackRowTables) {
    scene.build();
    auto w = war();
    // The slot count follows diamond_count alone: 6 plus its value. The first position follows the
    // sum of both counts: 0 gives 543, 1 gives 482, 2 gives 400 and 3 gives 347, as a wider row
    // starts further left.
    struct Case {
        int peipei, diamond;
        std::size_t slots;
        int first_x;
    } cases[] = {{0, 0, 6, 543}, {0, 1, 7, 482}, {1, 0, 6, 482}, {1, 1, 7, 400}, {0, 2, 8, 400}, {2, 1, 7, 347},
                 {0, 3, 9, 347}};
    for (const Case& c : cases) {
        // Filled with three placeholders so that the check at the end of the loop can tell a
        // cleared list from one that was empty all along.
        w->backward_characters.assign(3, CurrencyWarsCharacter{"x", "all", 1});
        w->peipei_count = c.peipei;
        w->diamond_count = c.diamond;
        w->update_backward();
        EXPECT_EQ(w->backward_pos.size(), c.slots) << c.peipei << "/" << c.diamond;
        EXPECT_EQ(w->backward_pos.front().x, c.first_x);
        EXPECT_TRUE(w->backward_characters.empty());
    }
}

// A, B and C fill the three places, so D cannot simply be added. Dragging D from the bench onto B
// swaps the two and keeps the number at three; D then moves on to the front. B, now on the bench,
// comes back the same way through C, which is left on the bench.
TEST_F(CurrencyWarsBoard, DeploymentEvictsWhenTheRowsAreAtTheLimit) {
    scene.characters = {{"A", {"forward", "1"}}, {"B", {"backward", "1"}}, {"C", {"backward", "1"}},
                        {"D", {"forward", "5"}}};
    scene.front[0] = "A";
    scene.back = {"B", "C", "", "", "", ""};
    scene.bench[0] = "D";
    scene.build();
    env.game.show("cw_planning");
    auto w = war();
    w->check_character_status();
    w->deploy_and_optimize();  // level 3: three places
    // D takes front slot 1 through the first occupied slot after it (B), then B front slot 2 through C.
    EXPECT_EQ(scene.events, (std::vector<std::string>{"drag 2:0 -> 1:0", "drag 1:0 -> 0:1", "drag 2:0 -> 1:1",
                                                      "drag 1:1 -> 0:2"}));
    // Three characters are still deployed, now all in front. B stands there although its panel
    // reads "backward".
    EXPECT_EQ(scene.front, (std::vector<std::string>{"A", "D", "B", ""}));
    EXPECT_EQ(scene.bench[0], "C");
    // The lists follow the board.
    EXPECT_EQ(names_of(w->forward_characters), scene.front);
    // The lists are kept up to date by the moves themselves. Later steps address slots through
    // them, so a list that lagged behind the board would send the next drag to the wrong place.
    EXPECT_EQ(names_of(w->backward_characters), scene.back);
    EXPECT_EQ(names_of(w->prepare_characters), scene.bench);
    // Each of the four drags has let go of the mouse button.
    EXPECT_TRUE(env.game.held().empty());
    EXPECT_TRUE(env.logged("角色移动操作完成"));
}

TEST_F(CurrencyWarsBoard, DeploymentMovesOnlyWhatDiffers) {
    scene.characters = {{"A", {"forward", "3"}}, {"B", {"forward", "2"}}, {"C", {"forward", "1"}}};
    scene.front = {"A", "B", "C", ""};
    scene.build();
    // Room for five with three deployed and an empty bench, so there is no reason to move anyone.
    env.game.state["level"] = 5;
    env.game.show("cw_planning");
    auto w = war();
    w->check_character_status();
    w->deploy_and_optimize();
    EXPECT_TRUE(scene.events.empty());
    // The scene's events record finished drags; this also rules out a press that led to none.
    EXPECT_EQ(count_prefix("down "), 0);
}

TEST_F(CurrencyWarsBoard, EmptyFrontIsRescuedFromTheBackRow) {
    scene.characters = {{"B", {"backward", "2"}}};
    scene.back[0] = "B";
    scene.limit_panel = "0/0";  // no place at all
    scene.build();
    // Together with the "0/0" panel this gives the normal deployment no place to fill. The move to
    // the front asserted below must therefore come from the rescue, which does not keep to the
    // limit.
    env.game.state["level"] = 0;
    env.game.show("cw_planning");
    auto w = war();
    w->check_character_status();
    w->deploy_and_optimize();
    EXPECT_TRUE(env.logged("检测到前台角色为0，尝试从后台和备战席查找角色移动到前台"));
    EXPECT_TRUE(env.logged("从后台找到角色 B，移动到前台索引0"));
    EXPECT_EQ(scene.front[0], "B");
}

// Runs the rules of the two strategies on four boards. The first uses the fixture's environment;
// the others build their own, with the strategy in the configuration, so that no characters or
// settings carry over.
TEST_F(CurrencyWarsBoard, StrategyRulesOfTheDeployment) {
    // Aglaea: 藿藿 to back slot 0; 风堇 forced to the front while 藿藿 is not deployed.
    set("currencywars_strategy", "aglaea");
    scene.characters = {{"阿格莱雅", {"forward", "1"}}, {"丹恒", {"forward", "1"}}, {"景元", {"forward", "1"}},
                        {"彦卿", {"forward", "1"}},     {"缇宝", {"all", "2"}},     {"藿藿", {"all", "1"}}};
    scene.front = {"阿格莱雅", "丹恒", "景元", "彦卿"};
    scene.back = {"缇宝", "藿藿", "", "", "", ""};
    scene.build();
    // Six characters are on the board and six are allowed, so nobody has to be added or taken off
    // and only the order of the back row is at stake.
    env.game.state["level"] = 6;
    env.game.show("cw_planning");
    auto w = war();
    w->check_character_status();
    w->deploy_and_optimize();
    EXPECT_EQ(scene.back[0], "藿藿");
    // 藿藿 and 缇宝 trade places; neither leaves the back row.
    EXPECT_EQ(scene.back[1], "缇宝");
    EXPECT_TRUE(env.logged("阿格莱雅策略下检测到藿藿不在后台首位，尝试交换到第一个位置"));

    test::ScriptedTaskEnv e(test::kCwDefaults + std::string("currencywars_strategy: aglaea\n"));
    e.game.state["level"] = 5;
    test::CwScene s(e.game);
    s.characters = {{"阿格莱雅", {"forward", "1"}}, {"丹恒", {"forward", "1"}}, {"景元", {"forward", "1"}},
                    {"彦卿", {"forward", "1"}},     {"风堇", {"all", "2"}}};
    s.front = {"阿格莱雅", "丹恒", "景元", "彦卿"};
    s.back[0] = "风堇";
    s.build();
    e.game.show("cw_planning");
    TaskContext context = e.context();
    CurrencyWars aglaea(context);
    aglaea.check_character_status();
    aglaea.deploy_and_optimize();
    // 风堇 takes the last front slot from 彦卿, while the other three stay where they were.
    EXPECT_EQ(s.front, (std::vector<std::string>{"阿格莱雅", "丹恒", "景元", "风堇"}));

    // Seele: 希儿, once tracked, is forced into the front row (even when her panel reads "backward")
    // and then moved to front slot 0.
    struct SeeleBoard {
        // A board before and after deployment together with the exact drags, so a detour that ends
        // in the right order would still fail.
        const char* name;
        // What the panel of 希儿 reads. In the second case it is "backward", which would keep her
        // out of the front if the strategy did not overrule it.
        std::string seele_pos;
        int level;
        std::vector<std::string> front, back;
        std::vector<std::string> front_after;
        std::vector<std::string> drags;
    } boards[] = {
        {"in front, not first", "forward", 4, {"瓦尔特", "希儿", "佩拉", ""}, {"", "", "", "", "", ""},
         {"希儿", "瓦尔特", "佩拉", ""}, {"drag 0:1 -> 0:0"}},
        {"read as back-only behind a full front", "backward", 5, {"瓦尔特", "刻律德菈", "符玄", "缇宝"},
         {"希儿", "", "", "", "", ""}, {"希儿", "刻律德菈", "符玄", "瓦尔特"}, {"drag 1:0 -> 0:3", "drag 0:3 -> 0:0"}},
    };
    for (const SeeleBoard& b : boards) {
        SCOPED_TRACE(b.name);
        test::ScriptedTaskEnv seele_env(test::kCwDefaults + std::string("currencywars_strategy: seele\n"));
        seele_env.game.state["level"] = b.level;
        test::CwScene board(seele_env.game);
        board.characters = {{"瓦尔特", {"forward", "5"}}, {"刻律德菈", {"forward", "4"}}, {"符玄", {"forward", "4"}},
                            {"缇宝", {"forward", "2"}},  {"佩拉", {"all", "2"}},       {"希儿", {b.seele_pos, "3"}}};
        board.front = b.front;
        board.back = b.back;
        board.build();
        seele_env.game.show("cw_planning");
        TaskContext seele_context = seele_env.context();
        CurrencyWars seele(seele_context);
        seele.check_character_status();
        // Set while the slots are read. It is asserted before the deployment because the rules
        // tested next apply only once she is tracked; without it the later failures would point at
        // the wrong step.
        ASSERT_TRUE(seele.has_seele);
        seele.deploy_and_optimize();
        EXPECT_EQ(board.front, b.front_after);
        // On the second board the first drag swaps 希儿 with 缇宝, the cheapest in front, giving 瓦尔特,
        // 刻律德菈, 符玄, 希儿. The second swaps slot 3 with slot 0, which leaves 瓦尔特 last and 缇宝 in the
        // back row.
        EXPECT_EQ(board.events, b.drags);
        EXPECT_TRUE(seele_env.logged("希儿策略下检测到希儿不在前台首位，尝试交换到第一个位置"));
    }
}

TEST_F(CurrencyWarsBoard, MoveCharacterArguments) {
    scene.build();
    env.game.show("cw_planning");
    auto w = war();
    struct Case {
        // Kept as raw JSON so that malformed arguments can be passed: a missing index, an index
        // given as text or as a fraction, and a bare string in place of the pair.
        json src, dst;
        std::string error;
    } cases[] = {
        {json::array({"forward"}), json::array({"backward", 0}), "参数必须为 (zone, idx) 形式"},
        {json::array({"forward", "1"}), json::array({"backward", 0}), "参数必须为 (zone, idx) 形式"},
        {json::array({"forward", 1.5}), json::array({"backward", 0}), "参数必须为 (zone, idx) 形式"},
        {json::array({"forward", 0}), json("backward"), "参数必须为 (zone, idx) 形式"},
        {json::array({"middle", 0}), json::array({"backward", 0}), "zone must be 'forward', 'backward' or 'prepare'"},
        {json::array({"forward", 4}), json::array({"backward", 0}), "index 4 out of range for zone forward"},
        {json::array({"forward", 0}), json::array({"backward", 6}), "index 6 out of range for zone backward"},
        {json::array({"prepare", -1}), json::array({"backward", 0}), "index -1 out of range for zone prepare"},
    };
    for (const Case& c : cases) {
        try {
            // Must throw std::invalid_argument with the exact text. The valid indices are 0 to 3
            // in front and, before the row has grown, 0 to 5 at the back; negative ones are
            // refused too.
            w->move_character(c.src, c.dst);
            ADD_FAILURE() << c.src.dump() << " " << c.dst.dump();
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), c.error);
        }
    }
    // Both arguments are checked before the mouse is touched, so a bad destination does not leave
    // a character picked up.
    EXPECT_TRUE(env.game.inputs().empty());
}

TEST_F(CurrencyWarsBoard, UnlocatedSlotsAndSlowCharacters) {
    scene.characters = {{"花火", {"all", "2"}}, {"丹恒", {"forward", "1"}}};
    scene.bench[0] = "花火";
    scene.bench[1] = "丹恒";
    scene.build();
    env.game.show("cw_planning");
    // With 0 hits the source is not located and no button goes down. With 1 the source is found
    // and pressed and the destination is missing, so the button has to be released again before
    // the move gives up.
    for (int hits : {0, 1}) {
        SCOPED_TRACE(hits);
        CropMiss miss(env.game, hits);
        // The context is built around the wrapper, so that the lookups made by the code pass
        // through the counter.
        TaskContext context{miss, *env.screen, env.config(), env.logger, env.clock, env.hub, {}, {}, {}};
        CurrencyWars w(context);
        // Filled in by hand, because the slots are not read in this test.
        w.prepare_characters = {CurrencyWarsCharacter{"花火", "all", 2}};
        env.game.clear_inputs();
        EXPECT_FALSE(w.move_character(json::array({"prepare", 0}), json::array({"forward", 0})));
        EXPECT_TRUE(env.game.held().empty());
        EXPECT_EQ(count_prefix("down "), hits);
        // As many releases as presses; a button left down would turn the next mouse movement into
        // a drag.
        EXPECT_EQ(count_prefix("up "), hits);
        EXPECT_TRUE(env.logged(hits == 0 ? "未找到源位置，无法移动" : "未找到目标位置，无法移动"));
        // A failed move must leave the lists alone, since the character is still in its old slot.
        EXPECT_EQ(w.prepare_characters[0].name, "花火");
    }
    // A move with a slow character waits 4 s more.
    auto w = war();
    w->prepare_characters = {CurrencyWarsCharacter{"花火", "all", 2}, CurrencyWarsCharacter{"丹恒", "forward", 1}};
    // Four unnamed entries, so that the destinations 0 and 1 exist and are free.
    w->forward_characters.assign(4, {});
    double started = env.clock.monotonic();
    EXPECT_TRUE(w->move_character(json::array({"prepare", 0}), json::array({"forward", 0})));
    const double slow = env.clock.monotonic() - started;
    started = env.clock.monotonic();
    EXPECT_TRUE(w->move_character(json::array({"prepare", 1}), json::array({"forward", 1})));
    const double quick = env.clock.monotonic() - started;
    // Both moves go from bench to front and have their usual waits in common, so the difference
    // leaves just the extra time for 花火.
    EXPECT_NEAR(slow - quick, 4, 0.2);
    EXPECT_EQ(scene.front[0], "花火");
    EXPECT_EQ(w->forward_characters[1].name, "丹恒");
    EXPECT_FALSE(w->prepare_characters[1].named());
}

TEST_F(CurrencyWarsBoard, SellingSurplusBenchCharacters) {
    scene.characters = {{"A", {"forward", "1"}}, {"B", {"forward", "1"}}, {"C", {"forward", "1"}},
                        {"D", {"forward", "1"}}, {"E", {"forward", "3"}}, {"F", {"backward", "1"}},
                        {"G", {"all", "1"}}};
    scene.front = {"A", "B", "C", "D"};
    // E and F are missing from the rows and so is G, while A is a second copy of a character in
    // front. Of these four only E may be sold.
    scene.bench = {"E", "F", "G", "A", "", "", "", "", ""};
    scene.build();
    // Four places, all taken by the front row, so the bench cannot be emptied by deploying it.
    env.game.state["level"] = 4;
    env.game.show("cw_planning");
    auto w = war();
    w->check_character_status();
    w->sell_characters();
    // The front is full: the forward character not on it goes; the back row is not full, so F and G stay.
    EXPECT_EQ(scene.events.front(), "sell E");
    // Exactly one sale. The scene's whole event list is not compared, as buying experience and
    // deployment run again after the sale.
    EXPECT_EQ(events("sell E"), 1);
    EXPECT_EQ(events("sell F") + events("sell G") + events("sell A"), 0);
    EXPECT_TRUE(env.logged("检测到角色出售成功，重新执行购买经验和部署优化"));
    // The slot is cleared in the list as well, so E is not offered for sale or deployment again.
    EXPECT_FALSE(w->prepare_characters[0].named());
}

TEST_F(CurrencyWarsBoard, WeaponFitting) {
    struct Case {
        std::string type, stage;
        bool fast;
        // Fast mode skips the fitting except at one stage that depends on the type: 2-7 for
        // "normal" and 2-5 for "overclock". With fast mode off "normal" fits at 2-6 too, and the
        // type "other" fits at 1-1 even in fast mode.
        bool fitted;
    } cases[] = {{"normal", "2-7", true, true},      {"normal", "2-6", true, false}, {"overclock", "2-5", true, true},
                 {"overclock", "2-7", true, false},  {"normal", "2-6", false, true}, {"other", "1-1", true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type + " " + c.stage);
        test::ScriptedTaskEnv e(test::kCwDefaults);
        e.config().set_value("currencywars_type", c.type);
        e.config().set_value("currencywars_fast_mode", c.fast);
        test::CwScene s(e.game);
        s.characters = {{"A", {"forward", "1"}}, {"B", {"forward", "4"}}};
        s.front = {"A", "B", "", ""};
        s.recommend_button = true;
        // The button goes away after one click, so two characters make the two clicks expected
        // below.
        s.recommend_clicks = 1;
        s.build();
        e.game.show("cw_planning");
        TaskContext context = e.context();
        CurrencyWars w(context);
        w.current_stage = c.stage;
        // The list is given directly, with the cheaper A in the first slot. Working through the
        // slots in order would start with A and fail the check on the first input.
        w.forward_characters = {CurrencyWarsCharacter{"A", "forward", 1}, CurrencyWarsCharacter{"B", "forward", 4}};
        w.equip_weapons();
        EXPECT_EQ(e.game.count_inputs("click 装备推荐"), c.fitted ? 2 : 0);
        EXPECT_EQ(e.logged("当前为速通模式且非首领节点，跳过装备武器步骤"), !c.fitted);
        if (c.fitted) {
            // The more valuable character first.
            const auto in = e.game.inputs();
            // The box of front slot 1, where B with cost 4 stands. The first input must be a click
            // on its centre.
            const cv::Rect b = test::cw_slots(0)[1];
            EXPECT_EQ(in.front(), "click " + std::to_string(b.x + b.width / 2) + "," + std::to_string(b.y + b.height / 2));
        }
    }
    // A button that stays after its click: at most 10 clicks per character.
    scene.characters = {{"A", {"forward", "1"}}};
    scene.front[0] = "A";
    scene.recommend_button = true;
    // Far more than the limit, so the loop can end only through its own cap and not because the
    // button went away.
    scene.recommend_clicks = 100;
    scene.build();
    env.game.show("cw_planning");
    auto w = war();
    w->forward_characters = {CurrencyWarsCharacter{"A", "forward", 1}};
    w->equip_weapons();
    EXPECT_EQ(count("click 合成"), CurrencyWars::MAX_WEAPON_CLICKS);
    // Running into the cap must still close the character's panel, or it would cover the board for
    // the next step.
    EXPECT_FALSE(scene.panel.has_value());
}

// A purchase is a press of "f" that costs 4. Each case sets up the game and the object alike, lets
// buy_experience() run, and checks both the number of presses and the log line that names the
// reason for stopping.
TEST_F(CurrencyWarsBoard, ExperiencePurchases) {
    struct Case {
        std::string type, strategy;
        // With 2 of 8 experience, 6 are needed, which takes two purchases. Money of 3 buys none; 4
        // buys one, which does not reach the next level, so nothing is spent; 8 pays for both.
        int level, exp, need, money;
        // Matter for the "seele" strategy. Without her, buying is skipped from level 6; with her,
        // one press goes from 6 to 7 and stops there; with three stars the stop is at 9, reached
        // from 8 by one press.
        bool seele, three;
        // The overclock case with 45 money ends after 10 presses, 40 spent at 4 each. One more
        // could be paid for, so it is the highest level that stops it.
        int presses;
        const char* log;
        // In the last case the first 6 presses are refused and just 4 are made, so the money stays
        // at 8 throughout.
        int refused = 0;  // presses the game takes no money for
    } cases[] = {
        {"normal", "default", 3, 2, 8, 3, false, false, 0, "停止购买经验"},
        {"normal", "default", 3, 2, 8, 4, false, false, 0, "需购买 2 次(可购买 1 次)，货币数量 4 不足以购买到升级"},
        {"normal", "default", 3, 2, 8, 8, false, false, 2, "连续购买经验 2 次"},
        {"overclock", "default", 3, 0, 4, 45, false, false, 10, "检测到已满级，停止购买经验"},
        {"normal", "default", 10, 0, 4, 40, false, false, 0, "已达最大等级，跳过购买经验"},
        {"normal", "aglaea", 9, 0, 4, 40, false, false, 0, "当前等级9，策略为阿格莱亚，跳过购买经验"},
        {"normal", "seele", 6, 0, 4, 40, false, false, 0, "未获得希儿且等级>=6，跳过购买经验"},
        {"normal", "seele", 6, 0, 4, 40, true, false, 1, "希儿未三星且等级>=7，停止购买经验"},
        {"normal", "seele", 8, 0, 4, 40, true, true, 1, "希儿三星且等级>=9，停止购买经验"},
        // Refused purchases: the second round sees the same money and stops (the game takes money
        // again after six presses, so a purchase that kept on would still end).
        {"overclock", "default", 3, 0, 4, 8, false, false, 4, "货币数量未变化，停止购买经验", 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.log);
        test::ScriptedTaskEnv e(test::kCwDefaults);
        e.config().set_value("currencywars_type", c.type);
        e.config().set_value("currencywars_strategy", c.strategy);
        test::CwScene s(e.game);
        s.refused_presses = c.refused;
        s.build();
        e.game.state["level"] = c.level;
        e.game.state["exp"] = c.exp;
        e.game.state["exp_need"] = c.need;
        e.game.state["money"] = c.money;
        e.game.show("cw_planning");
        TaskContext context = e.context();
        CurrencyWars w(context);
        // The object's level is set to match the game's, because no reading of the board comes
        // before the purchase. The strategy limits are judged by it from the start.
        w.current_level = c.level;
        w.has_seele = c.seele;
        w.has_seele_three_star = c.three;
        w.buy_experience();
        EXPECT_EQ(e.game.count_inputs("key f"), c.presses);
        // Several cases expect 0 presses for different reasons; the log line is what tells them
        // apart.
        EXPECT_TRUE(e.logged(c.log));
    }
}

}  // namespace
}  // namespace kv
