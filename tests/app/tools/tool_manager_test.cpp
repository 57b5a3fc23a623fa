// The tool manager: the capture rules (foreground switch and its wait), file loads to RGB, the worker
// and the window it opens (maximised or not, workflow options reaching only their own window), the
// error bar, one request at a time, and the engine made on first use.
#include "app/tools/tool_manager.h"

#include <QApplication>
#include <QPushButton>

#include <atomic>
#include <fstream>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <opencv2/imgproc.hpp>

#include "../qt_wait.h"
#include "app/tools/auto_plot.h"
#include "app/tools/screenshot_app.h"
#include "clock_plot_scheduler.h"
#include "fluent/info_bar.h"
#include "module/logger/logger.h"
#include "platform/fake_clock.h"
#include "platform/fake_window_system.h"
#include "support/scratch_config.h"
#include "support/scripted_game.h"
#include "support/temp_dir.h"
#include "utils/image_codec.h"

namespace kv {
namespace {

using test::qt_wait_until;

// The title here is the one captures and the dialogue engine are expected to receive. Cloud and
// background modes are off, so by default a capture switches to the game first.
constexpr const char* kDefaults =
    "game_title_name: 崩坏：星穹铁道\ncloud_game_enable: false\nuse_background_screenshot: false\n"
    "hotkey_auto_battle: v\n";

// The error bars shown on any top-level window, as "title|content".
std::vector<std::string> error_bars() {
    // Searches each top-level window with all its descendants, so a bar is found wherever it was
    // attached. Tests compare the whole list, which also catches a duplicate or unexpected bar.
    std::vector<std::string> out;
    for (QWidget* top : QApplication::topLevelWidgets())
        for (auto* bar : top->findChildren<fluent::InfoBar*>())
            out.push_back(bar->title().toStdString() + "|" + bar->content().toStdString());
    return out;
}

struct Harness {
    test::TempDir dir{"korvell-tools"};
    test::ScratchConfig config{dir.path(), kDefaults};
    Logger logger{"DEBUG", 30, dir / "logs"};
    platform::FakeClock clock;
    platform::FakeWindowSystem windows;
    test::ScriptedGame game{clock};
    // Shown in the constructor, so it is among the top-level widgets that error_bars() searches.
    QWidget host;  // the launcher window that receives error bars

    int switches = 0;
    bool switch_ok = true;
    // Can be replaced by a test. When a request comes through start(), this runs away from the
    // test's thread, so it must not touch widgets.
    std::function<std::optional<cv::Mat>()> capture = [] { return cv::Mat(1080, 1920, CV_8UC3, cv::Scalar(1, 2, 3)); };
    std::vector<std::string> titles;
    platform::Size screen{1920, 1080};
    std::vector<ScreenshotWindowOptions> windows_made;
    std::vector<std::string> plots_made;

    Harness() {
        host.resize(400, 300);
        host.show();
    }
    // Windows opened by a test delete themselves only after closing, through a queued event.
    // Closing them and delivering that event here keeps them from being found among the top-level
    // widgets of the next test.
    ~Harness() {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (qobject_cast<ScreenshotApp*>(top)) top->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The callbacks capture this harness, so it has to be declared before the manager and outlive
    // it. They record each call and read the scripted fields when called, which lets a test change
    // `switch_ok` or `capture` between requests.
    ToolManagerPorts ports() {
        ToolManagerPorts p;
        p.switch_to_game = [this] {
            ++switches;
            return switch_ok;
        };
        p.capture = [this](const std::string& title) {
            titles.push_back(title);
            return capture();
        };
        p.primary_screen_size = [this] { return screen; };
        // Builds a real engine on fakes and records the title it was given, so the list also
        // counts how many engines were made.
        p.make_plot = [this](const std::string& title) {
            plots_made.push_back(title);
            AutoPlotPorts ports;
            ports.facade = &game;
            ports.windows = &windows;
            ports.config = &config.get();
            ports.clock = &clock;
            ports.logger = &logger;
            ports.scheduler = std::make_unique<test::ClockPlotScheduler>(clock);
            return std::make_unique<AutoPlot>(title, std::move(ports));
        };
        p.make_window = [this](const cv::Mat& rgb, const ScreenshotWindowOptions& options) {
            // Recording the options here shows what each window really received, after the manager
            // has dealt with them.
            windows_made.push_back(options);
            ScreenshotServices s;
            s.message = [](QWidget*, const QString&, const QString&) {};
            // Handed over as a raw pointer because the window deletes itself when closed.
            return new ScreenshotApp(rgb, options, s);
        };
        return p;
    }
    std::vector<double> sleeps() const { return clock.sleeps(); }
};

// Cloud or background mode skips both the switch and the wait after it. Otherwise a failed switch
// ends the request before the wait, and a capture that returns nothing gives the same message as a
// failed switch. An exception's text is added to its own prefix.
TEST(ToolManager, CaptureBringsTheGameForwardUnlessCloudOrBackground) {
    enum class Shot { Image, Nothing, Throws };
    struct Case {
        bool cloud;
        bool background;
        bool switch_ok;
        Shot shot;
        bool ok;
        int switches;
        bool waited;
        std::string error;
    };
    const std::string no_window = "无法获取游戏窗口截图，请确认游戏窗口已打开";
    const Case cases[] = {
        {false, false, true, Shot::Image, true, 1, true, ""},
        {true, false, true, Shot::Image, true, 0, false, ""},
        {false, true, true, Shot::Image, true, 0, false, ""},
        {false, false, false, Shot::Image, false, 1, false, no_window},
        {false, false, true, Shot::Nothing, false, 1, true, no_window},
        {true, false, true, Shot::Throws, false, 0, false, "截图时发生异常：display went away"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.cloud << c.background << c.switch_ok << static_cast<int>(c.shot));
        Harness h;
        h.config.get().set_value("cloud_game_enable", c.cloud);
        h.config.get().set_value("use_background_screenshot", c.background);
        h.switch_ok = c.switch_ok;
        // Throws, returns nothing or returns an image as the row asks, covering the three ways a
        // capture can end.
        h.capture = [&]() -> std::optional<cv::Mat> {
            if (c.shot == Shot::Throws) throw std::runtime_error("display went away");
            if (c.shot == Shot::Nothing) return std::nullopt;
            return cv::Mat(720, 1280, CV_8UC3, cv::Scalar(9, 8, 7));
        };
        ToolManager manager(h.config.get(), h.logger, h.clock, h.ports());
        // The synchronous form: the result, the error text and the image can be read as soon as it
        // returns, with no event loop.
        EXPECT_EQ(manager.run_screenshot(), c.ok);
        EXPECT_EQ(manager.screenshot_error_message(), c.error);
        EXPECT_EQ(h.switches, c.switches);
        const auto sleeps = h.sleeps();
        // Only sleeps of exactly 0.5 seconds are counted, so a wait of another length would not
        // affect this check.
        EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), 0.5), c.waited ? 1 : 0);
        if (c.ok) {
            // cv::Mat takes rows first and cv::Size takes width first, so the 720 x 1280 matrix
            // has the size 1280 x 720.
            EXPECT_EQ(manager.screenshot_data().size(), cv::Size(1280, 720));
            EXPECT_EQ(h.titles, std::vector<std::string>{"崩坏：星穹铁道"});
        }
    }
}

// The captured image is 1920 x 1080 in both cases; only the reported screen size differs.
TEST(ToolManager, WindowOpensMaximisedOnlyOnSmallScreens) {
    for (const auto& [screen, maximised] :
         {std::pair{platform::Size{1920, 1080}, true}, std::pair{platform::Size{2560, 1440}, false}}) {
        Harness h;
        h.screen = screen;
        ToolManager manager(h.config.get(), h.logger, h.clock, h.ports());
        ASSERT_TRUE(manager.start("screenshot"));
        // The capture runs on a worker and the window appears later on this thread, so the test
        // has to process events until it exists.
        ASSERT_TRUE(qt_wait_until([&] { return manager.screenshot_window() != nullptr; }));
        ScreenshotApp* window = manager.screenshot_window();
        EXPECT_TRUE(window->isVisible());
        EXPECT_EQ(window->isMaximized(), maximised) << screen.width;
        EXPECT_EQ(window->buttons().size(), 9u);
        EXPECT_TRUE(error_bars().empty());
    }
}

// The options belong to one request. They must be dropped when it fails as well as when it
// succeeds, or the next plain screenshot would open with a workflow button.
TEST(ToolManager, WorkflowOptionsReachOnlyTheirOwnCapture) {
    Harness h;
    ToolManager manager(h.config.get(), h.logger, h.clock, h.ports());
    h.switch_ok = false;  // the game is closed
    ASSERT_TRUE(manager.start_workflow_capture("template", std::string("日常")));
    ASSERT_TRUE(qt_wait_until([&] { return !error_bars().empty(); }));
    EXPECT_EQ(error_bars(), std::vector<std::string>{"截图失败(╥╯﹏╰╥)|无法获取游戏窗口截图，请确认游戏窗口已打开"});
    EXPECT_FALSE(manager.screenshot_window_options().has_value());

    h.switch_ok = true;
    // The error bar can appear while the manager is still busy, and start() refuses a request in
    // that state.
    ASSERT_TRUE(qt_wait_until([&] { return !manager.busy(); }));
    ASSERT_TRUE(manager.start("screenshot"));
    ASSERT_TRUE(qt_wait_until([&] { return manager.screenshot_window() != nullptr; }));
    EXPECT_EQ(manager.screenshot_window()->buttons().size(), 9u);

    ASSERT_TRUE(qt_wait_until([&] { return !manager.busy(); }));
    ScreenshotApp* plain = manager.screenshot_window();
    ASSERT_TRUE(manager.start_workflow_capture("ocr", std::nullopt));
    // The pointer is already set from the earlier window, so waiting for non-null would return at
    // once. The test waits for it to change instead.
    ASSERT_TRUE(qt_wait_until([&] { return manager.screenshot_window() != plain; }));
    // The 9 plain buttons and the one for the OCR region.
    EXPECT_EQ(manager.screenshot_window()->buttons().size(), 10u);
    EXPECT_EQ(h.windows_made.back(), (ScreenshotWindowOptions{"ocr", std::nullopt}));
    EXPECT_TRUE(plain->isVisible());  // the earlier window stays open
}

TEST(ToolManager, FileLoadGivesRgbOrNamesTheFault) {
    Harness h;
    ToolManager manager(h.config.get(), h.logger, h.clock, h.ports());
    // A PNG with transparency opens as its colours.
    cv::Mat bgra(20, 30, CV_8UC4, cv::Scalar(10, 20, 30, 0));
    // Alpha is 0 throughout, so blending with a background would lose the colours. The loader has
    // to drop the channel and keep them.
    ImageCodec::write(h.dir / "alpha.png", bgra);
    ASSERT_TRUE(manager.run_screenshot_from_file((h.dir / "alpha.png").string()));
    const cv::Mat rgb = manager.screenshot_data();
    ASSERT_EQ(rgb.type(), CV_8UC3);
    // Written as blue 10, green 20, red 30, and read back in RGB order as 30, 20, 10.
    EXPECT_EQ(rgb.at<cv::Vec3b>(5, 5), cv::Vec3b(30, 20, 10));

    std::ofstream(h.dir / "junk.png") << "not a picture";
    EXPECT_FALSE(manager.run_screenshot_from_file((h.dir / "junk.png").string()));
    // Only the prefix is compared, because the rest is the text of the decoding error.
    EXPECT_EQ(manager.screenshot_error_message().rfind("读取图片时发生异常：", 0), 0u);
    EXPECT_FALSE(manager.run_screenshot_from_file(""));
    EXPECT_EQ(manager.screenshot_error_message(), "图片文件不存在，请重新选择");

    // A missing file does not refuse the request: start returns true and the fault arrives later
    // as an error bar. The list holds just this one, so the synchronous failures above showed no
    // bars.
    ASSERT_TRUE(manager.start_screenshot_from_file((h.dir / "gone.png").string()));
    ASSERT_TRUE(qt_wait_until([&] { return !error_bars().empty(); }));
    EXPECT_EQ(error_bars(), std::vector<std::string>{"截图失败(╥╯﹏╰╥)|图片文件不存在，请重新选择"});

    ASSERT_TRUE(qt_wait_until([&] { return !manager.busy(); }));
    ASSERT_TRUE(manager.start_screenshot_from_file((h.dir / "alpha.png").string()));
    ASSERT_TRUE(qt_wait_until([&] { return manager.screenshot_window() != nullptr; }));
    EXPECT_EQ(h.windows_made.back(), ScreenshotWindowOptions{});
}

TEST(ToolManager, OneRequestAtATime) {
    Harness h;
    // The promise holds the worker inside its capture, which keeps the first request open for as
    // long as the test needs.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> captures{0};
    h.capture = [&]() -> std::optional<cv::Mat> {
        ++captures;
        released.wait();
        return cv::Mat(1080, 1920, CV_8UC3, cv::Scalar(0, 0, 0));
    };
    ToolManager manager(h.config.get(), h.logger, h.clock, h.ports());
    ASSERT_TRUE(manager.start("screenshot"));
    // Waits until the worker has entered the capture, so the refusals below are tested against a
    // request that is surely running.
    ASSERT_TRUE(qt_wait_until([&] { return captures.load() == 1; }));
    // All three ways to ask for a screenshot are refused while one is open. They are dropped and
    // not queued, as the single capture and single window at the end show.
    EXPECT_FALSE(manager.start("screenshot"));
    EXPECT_FALSE(manager.start_workflow_capture("template", std::nullopt));
    EXPECT_FALSE(manager.start_screenshot_from_file((h.dir / "x.png").string()));
    release.set_value();
    ASSERT_TRUE(qt_wait_until([&] { return manager.screenshot_window() != nullptr && !manager.busy(); }));
    EXPECT_EQ(captures.load(), 1);
    EXPECT_EQ(h.windows_made.size(), 1u);
    EXPECT_EQ(h.windows_made[0], ScreenshotWindowOptions{});
}

// The engine is created once and kept, so options set before the start still apply and a later
// title change does not reach it.
TEST(ToolManager, EngineIsMadeOnFirstUseWithTheTitleOfThatMoment) {
    Harness h;
    ToolManager manager(h.config.get(), h.logger, h.clock, h.ports());
    EXPECT_FALSE(manager.start("unknown"));
    // Stopping without an engine must not create one.
    manager.stop_plot();
    EXPECT_EQ(manager.autoplot_instance(), nullptr);

    // Setting options is enough to create the engine, with the title configured at that moment,
    // but does not start it.
    manager.update_plot_options({{"auto_click", false}});
    ASSERT_NE(manager.autoplot_instance(), nullptr);
    EXPECT_FALSE(manager.autoplot_instance()->is_running);
    EXPECT_FALSE(manager.autoplot_instance()->auto_click());

    // Changed after the engine was made, so the engine still carries the first title below.
    h.config.get().set_value("game_title_name", "另一个标题");
    ASSERT_TRUE(manager.start("plot"));
    AutoPlot& engine = *manager.autoplot_instance();
    EXPECT_TRUE(engine.is_running);
    EXPECT_FALSE(engine.auto_click());  // the options given before the start
    EXPECT_EQ(engine.game_title(), "崩坏：星穹铁道");
    manager.stop_plot();
    EXPECT_FALSE(engine.is_running);
    // A single entry: starting reused the engine that the options call had made.
    EXPECT_EQ(h.plots_made, std::vector<std::string>{"崩坏：星穹铁道"});
}

}  // namespace
}  // namespace kv
