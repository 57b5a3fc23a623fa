// The runner's "daily" action as the local client under Xvfb (real capture, OCR and XTest input)
// against the simulated game in a Chromium app window: the training page is read over its two
// pages, the photo and both trial goals (technique and objects) are played, and at 500 points the
// training reward is collected.
#include <unistd.h>

#include <algorithm>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "module/config/config.h"
#include "platform/registry_store.h"
#include "sim/sim_app.h"
#include "sim/sim_server.h"
#include "support/runner_folder.h"
#include "support/text_search.h"
#include "support/xvfb_session.h"

namespace kv {
namespace {

using nlohmann::json;

TEST(DailyLocalE2E, ReadsBothPagesPlaysThePhotoAndTrialGoalsAndCollectsTheReward) {
    test::XvfbSession session;
    test::SimServer server{test::SimServer::default_scene()};
    // The day so far: logged in (100 points); nothing in the mail.
    server.set_state({{"mail_unread", 0}, {"activity", 100}});
    test::RunnerFolder folder("korvell-daily-local");
    const test::SimApp game = test::install_local_game(folder, server, "enter");
    test::EndApp end_game{game.profile};

    const auto run =
        folder.run({"daily"}, {{"KORVELL_CLOUD_GAME_ENABLE", "false"}, {"DISPLAY", session.display()}}, 400);
    const std::string log = folder.log_text();
    ASSERT_EQ(run.exit_code, 0) << run.output << log;

    // Page 2 was read after the wheel over the list: its goals are in the day's listing.
    const auto events = server.events();
    EXPECT_TRUE(std::any_of(events.begin(), events.end(),
                            [](const test::SimEvent& e) { return e.type == "wheel" && e.screen == "guide2"; }));
    for (const char* line : {"分解任意1件遗器: ", "累计消耗120点开拓力: ", "累计击碎3个可破坏物: "})
        EXPECT_TRUE(test::contains(log, line)) << line << "\n" << log;

    // 100 + the photo 100 + the technique 200 + the objects 200: the reward at the next row.
    for (const char* line :
         {"完成任务: 拍照1次", "完成任务: 累计施放2次秘技", "完成任务: 累计击碎3个可破坏物", "实训分数已达标"})
        EXPECT_TRUE(test::contains(log, line)) << line << "\n" << log;
    const json state = server.state();
    EXPECT_EQ(state.value("g_photo", -1), 1) << state.dump();
    EXPECT_EQ(state.value("g_tech", -1), 2) << state.dump();
    EXPECT_EQ(state.value("g_obj", -1), 3) << state.dump();
    EXPECT_EQ(state.value("activity", -1), 500) << state.dump();
    EXPECT_EQ(state.value("chest", -1), 1) << "the training reward collected";
    EXPECT_FALSE(test::contains(log, " | ERROR | ")) << log;
}

}  // namespace
}  // namespace kv
