// The maker's launcher on a real X server: a test window with the launcher's title shows its
// update dialog and then its start screen; the launcher front end finds and raises it, and the
// launcher automation reads it with the real OCR engine and clicks the texts. A game window
// showing the same text stands beside it, so a click in the wrong window would show.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>

#include "module/automation/launcher_automation.h"
#include "module/game/launcher_controller.h"
#include "module/logger/logger.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "platform/x11_window_system.h"
#include "support/eventually.h"
#include "support/programs.h"
#include "support/render_text.h"
#include "support/scene_render.h"
#include "support/scratch_config.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"
#include "support/x11_automation.h"
#include "support/xvfb_session.h"

namespace kv {
namespace {

using nlohmann::json;

const std::string kLauncherTitle = "米哈游启动器";

class LauncherE2e : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::can_render_scenes()) GTEST_SKIP() << "built without Qt renders";
        session = std::make_unique<test::XvfbSession>();
        config =
            std::make_unique<test::ScratchConfig>(dir.path() / "config", "game_title_name: " + test::kGameTitle + "\n");
        x11 = std::make_unique<test::X11Automation>(session->display(), config->get(), logger, clock);
        windows = x11->windows.get();
    }

    GameDesktop game_desktop() {
        GameDesktop d;
        d.windows = [this]() -> platform::WindowSystem& { return *windows; };
        d.clock = [this]() -> platform::Clock& { return clock; };
        return d;
    }

    // Shows `image` in a window titled `title` at (x, y); returns the window's process.
    std::unique_ptr<platform::Process> show(const cv::Mat& image, const std::string& title, const std::string& name,
                                            int x, int y) {
        const auto png = dir.path() / (name + ".png");
        cv::imwrite(png.string(), image);
        auto process = session->start_test_window(png, title, dir.path() / (name + ".log"), x, y);
        test::eventually([&] {
            for (const auto& w : windows->list_windows())
                if (w.title == title && w.visible) return true;
            return false;
        });
        return process;
    }
    // The press points (window pixels) of the left-button clicks in a window's event log.
    std::vector<cv::Point> clicks(const std::string& name) {
        std::vector<cv::Point> out;
        for (const auto& [x, y] : test::left_clicks(dir.path() / (name + ".log"))) out.emplace_back(x, y);
        return out;
    }

    test::TempDir dir{"korvell-launcher-e2e"};
    Logger logger{"DEBUG", 30, dir.path() / "logs"};
    platform::SystemClock clock;
    std::unique_ptr<test::XvfbSession> session;
    std::unique_ptr<test::ScratchConfig> config;
    std::unique_ptr<test::X11Automation> x11;
    platform::X11WindowSystem* windows = nullptr;
};

TEST_F(LauncherE2e, FindsTheLauncherWindowAndClicksItsButtons) {
    test::TextStyle style;
    style.pixel_size = 34;
    style.color = cv::Scalar(250, 250, 250);
    style.background = cv::Scalar(70, 50, 40);

    // The game's own window, with a start text of its own, away from the launcher.
    std::vector<test::PlacedText> game_texts = {{"开始游戏", 200, 300, style, {}}};
    auto game = show(test::render_screen(game_texts, 640, 480, style), test::kGameTitle, "game", 1700, 100);

    // The launcher's self-update dialog.
    std::vector<test::PlacedText> dialog = {
        {"发现新版本", 480, 200, style, {}}, {"稍后", 420, 420, style, {}}, {"立即更新", 700, 420, style, {}}};
    auto launcher = show(test::render_screen(dialog, 1280, 720, style), kLauncherTitle, "dialog", 100, 80);

    LauncherController front(kv::test::dist_dir().string() + "/absent/launcher.exe", "HYP.exe", kLauncherTitle, &logger,
                             game_desktop());
    ASSERT_NE(front.get_window_handle(), 0u) << "the launcher window did not appear";
    EXPECT_TRUE(front.switch_to_game());

    LauncherAutomation automation(kLauncherTitle, config->get(), logger, clock, *x11->shot, *x11->input, *x11->ocr);
    EXPECT_FALSE(automation.find_element("更新游戏", "text"));
    ASSERT_TRUE(automation.click_element("稍后", "text"));
    ASSERT_TRUE(test::eventually([&] { return !clicks("dialog").empty(); }));
    EXPECT_TRUE(dialog[1].rect.contains(clicks("dialog").front()))
        << clicks("dialog").front() << " outside " << dialog[1].rect;
    launcher.reset();
    ASSERT_TRUE(test::eventually([&] { return front.get_window_handle() == 0; }));

    // The start screen after the update: "更新游戏" is gone, "开始游戏" is there.
    std::vector<test::PlacedText> start = {{"公告", 80, 80, style, {}}, {"开始游戏", 980, 600, style, {}}};
    launcher = show(test::render_screen(start, 1280, 720, style), kLauncherTitle, "start", 100, 80);
    ASSERT_TRUE(test::eventually([&] { return front.get_window_handle() != 0; }));
    EXPECT_TRUE(front.switch_to_game());
    EXPECT_FALSE(automation.find_element(json::array({"更新游戏", "重试"}), "text"));
    ASSERT_TRUE(automation.click_element(json::array({"更新游戏", "开始游戏"}), "text"));
    EXPECT_EQ(automation.matched_text(), "开始游戏");
    ASSERT_TRUE(test::eventually([&] { return !clicks("start").empty(); }));
    EXPECT_TRUE(start[1].rect.contains(clicks("start").front()))
        << clicks("start").front() << " outside " << start[1].rect;
    ASSERT_NE(automation.screenshot(), nullptr);
    EXPECT_EQ(automation.screenshot()->image().cols, 1280);

    // Nothing reached the game's window: a marker click of the test's own, sent after all of the
    // above, is the first and only click the window records (input arrives in order).
    ASSERT_TRUE(x11->input->mouse_click(1700 + 100, 100 + 150));
    ASSERT_TRUE(test::eventually([&] { return !clicks("game").empty(); }));
    EXPECT_EQ(clicks("game").size(), 1u);
}

}  // namespace
}  // namespace kv
