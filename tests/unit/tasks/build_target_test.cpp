// The build target's list read on a scripted guide page in both schemes, the scroll walk, the
// drop matching and the getters' choices.
#include "tasks/power/build_target.h"

#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>

#include "build_target_scene.h"
#include "module/config/config.h"
#include "support/scripted_task_env.h"
#include "tasks/power/build_target_handler.h"

namespace kv {
namespace {

using G = test::ScriptedGame;
using test::ListScene;
using test::Row;
using test::read_list;
using test::rows_for;

// Known names by type. The two calyx kinds are separate types here, while the type line of their
// scripted page reads only 拟造花萼; the kind has to come from the title.
nlohmann::ordered_json known_names() {
    return nlohmann::ordered_json::parse(R"({
        "拟造花萼（金）": {"晨钟之蕾": "角色经验材料"},
        "拟造花萼（赤）": {"灼痕之蕾": "", "寒枝之蕾": ""},
        "凝滞虚影": {"雾隐之形": ""},
        "侵蚀隧洞": {"潮汐之径": ""},
        "饰品提取": {"星砂回廊": "", "月影回廊": ""},
        "历战余响": {"残响的尽头": ""}
    })");
}

using Pairs = std::vector<InstanceChoice>;

// Both parts are ratios from 0 to 1. For abc and abd the edit distance is 1 of 3 and the common
// subsequence 2 of 3, so each part gives 2/3. Two empty texts count as equal, which also covers
// the division by a length of zero.
TEST(BuildTargetSimilarity, EditDistanceAndCommonSubsequenceAreAveraged) {
    struct Case {
        const char* a;
        const char* b;
        double score;
    } cases[] = {
        {"灼痕之蕾", "灼痕之蕾", 1.0},
        {"abc", "abd", 2.0 / 3.0},
        {"", "", 1.0},
        {"", "a", 0.0},
        {"cccuu", "cccvv", 0.6},
        {"ab", "ba", 0.25},  // distance 2 of 2, common subsequence 1: (0 + 0.5) / 2
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        EXPECT_NEAR(build_target_similarity(c.a, c.b), c.score, 1e-9);
    }
}

TEST(BuildTargetDrops, ScoresAreRoundedThenThresholdedAndTiesKeepFileOrder) {
    test::ScriptedTaskEnv env;
    // Has no rows; it is here to write the drops file and to reset the static state of BuildTarget
    // before and after the test.
    ListScene scene(env, {});
    // The texts have 31 and 41 letters and share 23. Edit distance 18 gives 1 - 18/41 = 0.56098,
    // the common subsequence gives 2 * 23 / 72 = 0.63889, and the mean is 0.59993. Rounding to two
    // or three places would lift that to 0.6, yet the match has to be refused.
    const std::string below_a = std::string(23, 'c') + std::string(8, 'u');   // 0.59993 against below_b
    const std::string below_b = std::string(23, 'c') + std::string(18, 'v');
    // Parsed as ordered_json because the plain json type sorts its keys, and the tie below is
    // decided by the order in the file.
    scene.drops(nlohmann::ordered_json::parse(R"({
        "凝滞虚影": {"雾隐之形": ["abd"], "雷鸣之形": ["abe"]},
        "侵蚀隧洞": {"潮汐之径": [")" + below_b + R"("]}
    })"));
    auto ctx = env.context();
    DropHandler handler(ctx, {}, (env.dir / "instance_drops.json").string());
    EXPECT_EQ(handler.index_size(), 3u);
    EXPECT_EQ(handler.match("abc"), InstanceChoice("凝滞虚影", "雾隐之形"));  // 0.6667 twice: file order
    // The exact match scores 1.0 and beats the earlier abd, which scores only 0.6667: file order
    // matters between equal scores only.
    EXPECT_EQ(handler.match("abe"), InstanceChoice("凝滞虚影", "雷鸣之形"));
    EXPECT_EQ(handler.match(below_a), std::nullopt);
    EXPECT_TRUE(env.logged("未找到与 '" + below_a + "' 匹配的副本信息"));

    // A missing index is logged and matches nothing.
    DropHandler missing(ctx, {}, (env.dir / "none.json").string());
    // The constructor does not throw on a file it cannot read; the handler stays usable with an
    // empty index.
    EXPECT_EQ(missing.index_size(), 0u);
    EXPECT_TRUE(env.logged("加载 instance_drops 文件时出错: "));
    EXPECT_EQ(missing.match("abd"), std::nullopt);
}

TEST(BuildTargetRead, DropSchemeReadsEveryRowOfFivePagesAndNotifiesWithTheList) {
    test::ScriptedTaskEnv env("build_target_scheme: drop\n");
    std::vector<Row> rows;
    nlohmann::ordered_json drops = nlohmann::ordered_json::object();
    Pairs expected;
    // Page p, counted from 0, ends at row 3p + 3, so five pages cover rows 0 to 15 and the last
    // two rows stay unread. Row 2 is an ornament placed early, to show that this scheme reads on
    // past it.
    for (int k = 0; k < 18; ++k) {
        const std::string type = k == 2 ? "饰品提取" : "凝滞虚影";
        const std::string name = "目标" + std::to_string(k);
        const std::string drop = "掉落物品" + std::to_string(k) + "号";
        rows.push_back({type, name + " · " + type, drop, ""});
        drops[type][name] = {drop};
        if (k < 16) expected.emplace_back(type, name);  // page 5 ends at row 15
    }
    ListScene scene(env, rows);
    scene.drops(drops);
    auto ctx = env.context();
    BuildTarget::init_build_targets(ctx);

    // Types in the order first seen, names in list order.
    Pairs ordered;
    // Regroups the expected pairs by type: row 2 moves behind all rows of the first type, although
    // it was read third.
    for (const char* type : {"凝滞虚影", "饰品提取"})
        for (const auto& p : expected)
            if (p.first == type) ordered.push_back(p);
    EXPECT_EQ(BuildTarget::get_target_instances(ctx), ordered);
    EXPECT_EQ(BuildTarget::build_target_name(), "开拓者之刃");
    // One more scroll than there are anchor matches: the four matches below join the five pages,
    // and the remaining scroll is made without one.
    EXPECT_EQ(env.game.count_inputs("scroll -1 x12"), 5);
    // The anchor is the last row's strip, one row high.
    ASSERT_EQ(scene.anchor_heights.size(), 4u);
    for (int h : scene.anchor_heights) EXPECT_EQ(h, 40);
    const auto sent = env.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].level, "all");
    EXPECT_TRUE(sent[0].image);
    // rfind with position 0 can match only at the very start, so this is a prefix check. 目标2 is
    // missing from the line because it is the ornament, listed under its own type.
    EXPECT_EQ(sent[0].content.rfind("培养目标开拓者之刃的待刷副本:\n凝滞虚影 - 目标0, 目标1, 目标3", 0), 0u) << sent[0].content;
    EXPECT_NE(sent[0].content.find("\n饰品提取 - 目标2"), std::string::npos);
}

// Here names come from the instance pages and are checked against the known ones. In row 2 the
// drop's pop-up names 寒枝之蕾, which replaces the title's 灼痕之蕾. In row 3 the stray x is corrected to
// the closest known name. Row 4 matches nothing, so it is logged and left out while the walk goes
// on. Row 5 is an ornament, is kept, and ends the walk.
TEST(BuildTargetRead, InstanceSchemeValidatesNamesAndStopsAtTheFirstOrnament) {
    test::ScriptedTaskEnv env("build_target_scheme: instance\n");
    env.raw_instance_names = known_names();
    ListScene scene(env, {
                             {"凝滞虚影", "雾隐之形 · 凝滞虚影", "", ""},
                             {"拟造花萼", "灼痕之蕾 · 拟造花萼（赤）", "某材料", "寒枝之蕾"},
                             {"拟造花萼", "晨钟之蕾x · 拟造花萼（金）", "", ""},
                             {"凝滞虚影", "无名之形 · 凝滞虚影", "", ""},
                             {"饰品提取", "星砂回廊", "", ""},
                             {"侵蚀隧洞", "潮汐之径 · 侵蚀隧洞", "", ""},
                         });
    auto ctx = env.context();
    BuildTarget::init_build_targets(ctx);
    // Pairs stand in list order, and the calyx types carry their kind, as in the known names.
    EXPECT_EQ(BuildTarget::get_target_instances(ctx), (Pairs{{"凝滞虚影", "雾隐之形"},
                                                           {"拟造花萼（赤）", "寒枝之蕾"},
                                                           {"拟造花萼（金）", "晨钟之蕾"},
                                                           {"饰品提取", "星砂回廊"}}));
    EXPECT_TRUE(env.logged("目标副本识别错误，(凝滞虚影, 无名之形) 不在任何已知副本列表中"));
    EXPECT_FALSE(env.logged("潮汐之径"));  // nothing after the first ornament is read
}

TEST(BuildTargetRead, ALostAnchorKeepsThePairsOfTheFirstPage) {
    test::ScriptedTaskEnv env("build_target_scheme: drop\n");
    // Five rows, one more than a page holds: the last can be reached only by scrolling, and so
    // only with a working anchor.
    ListScene scene(env, {{"凝滞虚影", "", "甲掉落", ""}, {"凝滞虚影", "", "乙掉落", ""}, {"凝滞虚影", "", "丙掉落", ""},
                          {"凝滞虚影", "", "丁掉落", ""}, {"凝滞虚影", "", "戊掉落", ""}});
    scene.drops(nlohmann::ordered_json::parse(
        R"({"凝滞虚影": {"甲": ["甲掉落"], "乙": ["乙掉落"], "丙": ["丙掉落"], "丁": ["丁掉落"], "戊": ["戊掉落"]}})"));
    // Takes effect although the scene is already built, because the matcher reads this member at
    // each call. It then reports a score of 0.4 instead of 0.99.
    scene.lose_anchor = true;
    auto ctx = env.context();
    BuildTarget::init_build_targets(ctx);
    EXPECT_EQ(BuildTarget::get_target_instances(ctx),
              (Pairs{{"凝滞虚影", "甲"}, {"凝滞虚影", "乙"}, {"凝滞虚影", "丙"}, {"凝滞虚影", "丁"}}));
    EXPECT_TRUE(env.logged("滚动锚点跟踪失败"));
    // Three short scrolls in the opposite direction try to bring the anchor back into view before
    // the walk gives up.
    EXPECT_EQ(env.game.count_inputs("scroll 1 x2"), 3);
    ASSERT_EQ(env.sent().size(), 1u);
    // A list cut short by a lost anchor is reported like a complete one, not as an error.
    EXPECT_EQ(env.sent()[0].level, "all");
}

TEST(BuildTargetRead, AnUnreadableDropEndsTheWalkWithTheSchemesError) {
    test::ScriptedTaskEnv env("build_target_scheme: drop\n");
    // The second row's drop resembles none in the index. The third would match, but is not
    // reached: in this scheme an unmatched drop ends the walk instead of being skipped.
    ListScene scene(env, {{"凝滞虚影", "", "甲掉落", ""}, {"凝滞虚影", "", "完全不同", ""}, {"凝滞虚影", "", "丙掉落", ""}});
    scene.drops(nlohmann::ordered_json::parse(R"({"凝滞虚影": {"甲": ["甲掉落"], "丙": ["丙掉落"]}})"));
    auto ctx = env.context();
    BuildTarget::init_build_targets(ctx);
    EXPECT_EQ(BuildTarget::get_target_instances(ctx), (Pairs{{"凝滞虚影", "甲"}}));
    const auto sent = env.sent();
    ASSERT_EQ(sent.size(), 2u);
    // The error goes out first, and what was read up to then is kept. Only the number of messages
    // shows the second one; its text is not checked.
    EXPECT_EQ(sent[0].content, "获取培养目标副本时出错，已提前返回当前已获取列表。\n详细情况请检查日志。");
    EXPECT_EQ(sent[0].level, "error");
}

TEST(BuildTargetRead, AFailedReadIsNotRepeatedByLaterGetters) {
    test::ScriptedTaskEnv env("build_target_scheme: drop\n");
    ListScene scene(env, {}, /*entry=*/false);
    auto ctx = env.context();
    // There is no call to init_build_targets here: the first getter does the read itself. The
    // other two have to reuse its empty result, since another read would send another error
    // message, and exactly one is expected below.
    EXPECT_EQ(BuildTarget::get_target_instance(ctx), std::nullopt);
    EXPECT_EQ(BuildTarget::get_target_echo_instance(ctx), std::nullopt);
    EXPECT_TRUE(BuildTarget::get_target_instances(ctx).empty());
    EXPECT_TRUE(env.logged("未能识别培养目标入口"));
    const auto sent = env.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].content, "未能获取到任何培养目标副本信息，回退至默认的设置");
    EXPECT_EQ(sent[0].level, "error");
}

// A weekly count of N gives the last N days of a week that starts on Monday to the ornament. With
// 2, days 0 to 4 go to the erosion tunnel and days 5 and 6 to the ornament; 0 and 7 are the two
// ends. A text instead of a number counts as 0.
TEST(BuildTargetChoice, OrnamentDaysFollowTheWeeklyCountOnTheLocalCalendar) {
    const Pairs pairs{{"侵蚀隧洞", "潮汐之径"}, {"饰品提取", "星砂回廊"}};
    test::ScriptedTaskEnv env("build_target_scheme: drop\n"
                              "build_target_ornament_weekly_count: 2\n"
                              "build_target_use_user_instance_when_only_erosion_and_ornament: false\n");
    ListScene scene(env, rows_for(pairs));
    // Reads the list once, before the loops; what follows changes only the config and the clock.
    read_list(env, scene, pairs);
    auto ctx = env.context();
    // Local noon of Monday 2026-01-05 and the six days after it.
    std::tm monday{};
    // tm_year counts from 1900 and tm_mon from 0, so these fields mean January 2026.
    monday.tm_year = 126;
    monday.tm_mon = 0;
    monday.tm_mday = 5;
    monday.tm_hour = 12;
    // A negative value lets mktime find out whether daylight saving time applies. The fields are
    // read as local time, so the test does not depend on the machine's zone.
    monday.tm_isdst = -1;
    const double monday_noon = static_cast<double>(std::mktime(&monday));
    const InstanceChoice erosion = pairs[0], ornament = pairs[1];
    struct Case {
        nlohmann::json count;
        std::vector<InstanceChoice> by_day;  // Monday .. Sunday
    } cases[] = {
        {2, {erosion, erosion, erosion, erosion, erosion, ornament, ornament}},
        {0, {erosion, erosion, erosion, erosion, erosion, erosion, erosion}},
        {7, {ornament, ornament, ornament, ornament, ornament, ornament, ornament}},
        {"two", {erosion, erosion, erosion, erosion, erosion, erosion, erosion}},
    };
    for (const auto& c : cases) {
        // Set after the list was read: the count is looked up when a target is chosen, not stored
        // with the list.
        env.config().set_value("build_target_ornament_weekly_count", c.count);
        for (int day = 0; day < 7; ++day) {
            SCOPED_TRACE(c.count.dump() + " day " + std::to_string(day));
            // Starting from noon leaves room on both sides, so a clock change of an hour within
            // the week would not move a step of 86400 seconds onto another date.
            env.clock.set_now(monday_noon + day * 86400.0);
            EXPECT_EQ(BuildTarget::get_target_instance(ctx), c.by_day[day]);
        }
    }
    EXPECT_TRUE(env.logged("build_target_ornament_weekly_count 不是数字，按 0 计算"));
    // The list holds nothing but these two types, so with the option on the getter returns empty
    // on all seven days and leaves the choice to the user's own instance.
    env.config().set_value("build_target_use_user_instance_when_only_erosion_and_ornament", true);
    for (int day = 0; day < 7; ++day) {
        env.clock.set_now(monday_noon + day * 86400.0);
        EXPECT_EQ(BuildTarget::get_target_instance(ctx), std::nullopt);
    }
    EXPECT_TRUE(env.logged("培养目标仅识别到侵蚀隧洞/饰品提取，按配置回退至自定义副本"));
}

// The echo of war stands first in the list, yet the stamina getter passes over it; it is returned
// only by its own getter. The fallback option is on but has no effect, because 凝滞虚影 is neither
// erosion nor ornament.
TEST(BuildTargetChoice, EchoOfWarIsSkippedForStaminaAndTheFirstNameOfATypeWins) {
    const Pairs pairs{{"历战余响", "残响的尽头"}, {"凝滞虚影", "雾隐之形"}, {"凝滞虚影", "雷鸣之形"}};
    test::ScriptedTaskEnv env("build_target_scheme: drop\n"
                              "build_target_use_user_instance_when_only_erosion_and_ornament: true\n");
    ListScene scene(env, rows_for(pairs));
    read_list(env, scene, pairs);
    auto ctx = env.context();
    EXPECT_EQ(BuildTarget::get_target_instance(ctx), InstanceChoice("凝滞虚影", "雾隐之形"));
    EXPECT_EQ(BuildTarget::get_target_echo_instance(ctx), InstanceChoice("历战余响", "残响的尽头"));

    // The context's slots answer through the same result.
    wire_build_target(ctx);
    // Makes sure the slot is filled before the next line calls it.
    ASSERT_TRUE(ctx.build_target_instance);
    EXPECT_EQ(ctx.build_target_instance(), InstanceChoice("凝滞虚影", "雾隐之形"));
    EXPECT_EQ(ctx.build_target_echo_instance(), InstanceChoice("历战余响", "残响的尽头"));
}

TEST(BuildTargetAnchor, TheRowStripIsFoundAgainAfterTheListMoved) {
    // A fixed seed gives the same noise on each run, so the score limits below do not depend on
    // chance.
    cv::RNG rng(7);
    cv::Mat list(676, 969, CV_8UC3);
    rng.fill(list, cv::RNG::UNIFORM, 0, 255);
    // Cut from rows 500 to 539. clone makes a copy of its own; without it the strip would be a
    // view into the pixels of `list`.
    const cv::Mat strip = list(cv::Rect(0, 500, 969, 40)).clone();
    // The list moved up by 380 pixels: the strip now sits at 120.
    cv::Mat moved(676, 969, CV_8UC3, cv::Scalar(0, 0, 0));
    // Rows 380 to 675 land at 0 to 295, and the rest stays black as if the list had ended. The
    // strip from row 500 is now at 500 - 380 = 120.
    list(cv::Rect(0, 380, 969, 296)).copyTo(moved(cv::Rect(0, 0, 969, 296)));
    const auto [score, at] = match_list_anchor(moved, strip);
    EXPECT_GT(score, 0.95);
    EXPECT_EQ(at.y, 120);
    // A page without it scores low; an empty or oversized anchor scores 0.
    cv::Mat other(676, 969, CV_8UC3);
    rng.fill(other, cv::RNG::UNIFORM, 0, 255);
    EXPECT_LT(match_list_anchor(other, strip).first, 0.95);
    EXPECT_EQ(match_list_anchor(other, cv::Mat()).first, 0.0);
    // The arguments are swapped on purpose: an anchor of 676 rows cannot fit into a page of 40,
    // and the function has to answer 0 for that instead of failing.
    EXPECT_EQ(match_list_anchor(strip, list).first, 0.0);
}

}  // namespace
}  // namespace kv
