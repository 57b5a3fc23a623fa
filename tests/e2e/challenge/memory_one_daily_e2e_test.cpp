// Memory one as the daily routine reaches it: `Korvell Rurodavir daily` in the cloud edition
// (headless Chromium) on the simulated game reads the training page with the memory of chaos goal
// open and 400 points done, wins one fight on "memory", counts the goal and, at 500, collects the
// training reward.
#include <algorithm>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "challenge_e2e.h"
#include "module/config/config.h"
#include "sim/sim_server.h"
#include "support/runner_folder.h"
#include "support/text_search.h"

namespace kv {
namespace {

using nlohmann::json;

TEST(ChallengeE2E, MemoryOneThroughTheDailyRoutineCountsItsGoal) {
    test::RunnerFolder folder("korvell-memory-one-daily");
    test::SimServer server{test::SimServer::default_scene()};
    test::start_cloud(server);
    // The day so far: logged in, the photo and both technique casts done; the memory of chaos goal
    // is shown where the objects goal stands otherwise.
    server.set_state({{"g_moc_show", 1}, {"g_moc", 0}, {"g_photo", 1}, {"g_tech", 2}, {"activity", 400}});
    Config& c = folder.cfg();
    test::use_cloud(c, server);
    c.set_value("daily_memory_one_enable", true);

    // The cloud runs' turn first, so the time-out below is this run's own and not the wait.
    folder.hold_cloud_lock();
    const auto run = folder.run({"daily"}, {}, 600);
    const std::string log = folder.log_text();
    ASSERT_EQ(run.exit_code, 0) << run.output << log;
    for (const char* line : {"完成任务: 完成1次「忘却之庭」", "实训分数已达标"})
        EXPECT_TRUE(test::contains(log, line)) << line << "\n" << log;
    const json state = server.state();
    EXPECT_EQ(state.value("g_moc", -1), 1) << "the memory fight won";
    EXPECT_EQ(state.value("activity", -1), 500);
    EXPECT_EQ(state.value("chest", -1), 1) << "the training reward collected";
    const auto events = server.events();
    EXPECT_EQ(std::count_if(events.begin(), events.end(),
                            [](const test::SimEvent& e) {
                                return e.screen == "memory_fight" && e.type == "keydown" &&
                                       (e.key == "v" || e.key == "V");
                            }),
              1)
        << "one fight";
    // What the in-process run of memory one checked, seen here through the runner: level 01 opened,
    // the set-up's frame and four portraits clicked, the end page left through back.png.
    auto on = [&](const char* screen) {
        return std::count_if(events.begin(), events.end(),
                             [&](const test::SimEvent& e) { return e.screen == screen && e.type == "click"; });
    };
    EXPECT_GE(on("memory"), 1) << "level 01 clicked";
    EXPECT_GE(on("memory_setup"), 5) << "the frame and four portraits";
    EXPECT_GE(on("memory_end"), 1) << "the end page left through back.png";
    EXPECT_FALSE(test::contains(log, " | ERROR | ")) << log;
}

}  // namespace
}  // namespace kv
