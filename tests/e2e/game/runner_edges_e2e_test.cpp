// The runner at the edges of the headless cloud edition, where no game is running before a run:
// a take-over has nothing to take over and says so at once, a workflow with no game to act on is a
// failure, and a task this platform cannot run is refused before any browser starts.
#include <string>

#include <gtest/gtest.h>

#include "module/config/config.h"
#include "module/game/cloud_game_controller.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/process.h"
#include "sim/sim_app.h"
#include "sim/sim_browser.h"
#include "sim/sim_server.h"
#include "support/eventually.h"
#include "support/runner_folder.h"
#include "support/text_search.h"
#include "support/time_scale.h"
#include "utils/webdriver.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

TEST(RunnerEdgesE2E, HeadlessCloudRefusesWhatItCannotDoAndFailsAWorkflowWithoutAGame) {
    test::SimServer server{test::SimServer::default_scene()};
    test::RunnerFolder folder("korvell-runner-edges");
    Config& c = folder.cfg();
    c.set_value("cloud_game_enable", true);
    test::use_sim_cloud(c, server.cloud_url(), free_loopback_port());
    const fs::path flow = folder.path() / "config/workflows/2b1c0d4e-0000-4000-8000-0000000000e1";
    fs::create_directories(flow);
    platform::atomic_write(flow / "workflow.yaml", "name: 领取\nsteps: [{type: click_text, text: 全部领取}]\n");
    folder.hold_cloud_lock();
    const std::string tag = CloudGameController::installation_tag(folder.path());
    const std::map<std::string, std::optional<std::string>> from_launcher = {{"KORVELL_GUI_STARTED", "true"}};
    platform::SystemClock clock;

    // A take-over: nothing runs to take over, and the run says so without opening a browser.
    double started = clock.monotonic();
    const auto takeover = folder.run({"currencywarstemp"}, from_launcher, 60);
    // About 2 s on an idle machine, most of it the OCR engine's start; the bound leaves room for a
    // loaded one.
    EXPECT_LT(clock.monotonic() - started, kv::test::scaled(15)) << folder.log_text();
    EXPECT_EQ(takeover.exit_code, 1) << takeover.output;
    std::string log = folder.log_text();
    EXPECT_TRUE(test::contains(log, "没有可接管的游戏")) << log;
    EXPECT_FALSE(test::contains(log, "正在启动")) << log;

    // A task this platform cannot run is refused before the game is started for it.
    const auto fight = folder.run({"fight"}, from_launcher, 60);
    EXPECT_EQ(fight.exit_code, 1) << fight.output;
    log = folder.log_text();
    EXPECT_TRUE(test::contains(log, "锄大地功能仅支持 Windows 平台")) << log;
    EXPECT_TRUE(test::contains(log, "任务 fight 未执行")) << log;
    EXPECT_FALSE(test::contains(log, "正在启动")) << log;
    EXPECT_FALSE(test::contains(log, "开始运行")) << log;
    EXPECT_TRUE(test::processes_with_argument(tag).empty());

    // A workflow acts on the game as it finds it: a fresh headless browser shows no game.
    const auto workflow = folder.run({"--workflow-name", "领取"}, from_launcher, 120);
    EXPECT_EQ(workflow.exit_code, 1) << workflow.output;
    log = folder.log_text();
    EXPECT_TRUE(test::contains(log + workflow.output, "没有可操作的游戏")) << workflow.output << log;
    EXPECT_FALSE(test::contains(workflow.output, "流程执行完成")) << workflow.output;
    EXPECT_TRUE(test::eventually([&] { return test::processes_with_argument(tag).empty(); }, 5));
}

}  // namespace
}  // namespace kv
