// The tools page's auto-dialogue and screenshot cards on a tool manager over fakes: what reaches
// the engine and when, and which source the screenshot window opens on.
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "../qt_wait.h"
#include "../tools/clock_plot_scheduler.h"
#include "app/card/auto_plot_setting_card.h"
#include "app/common/file_chooser.h"
#include "app/sub_interfaces/tools_interface.h"
#include "app/tools/auto_plot.h"
#include "app/tools/screenshot_app.h"
#include "app/tools/tool_manager.h"
#include "fluent/check_box.h"
#include "fluent/info_bar.h"
#include "fluent/message_box.h"
#include "fluent/push_button.h"
#include "fluent/push_setting_card.h"
#include "fluent/switch_button.h"
#include "module/logger/logger.h"
#include "platform/fake_clock.h"
#include "platform/fake_window_system.h"
#include "support/scratch_config.h"
#include "support/scripted_game.h"
#include "support/temp_dir.h"
#include "utils/image_codec.h"

namespace kv {
namespace {

using fluent::InfoBar;
using fluent::InfoBarKind;

// Checks that clicks on a tools page travel through a real tool manager to an auto-dialogue engine
// and a screenshot window, with the game, the clock and the window system faked. The fixture's
// ports give the manager a fixed capture, an engine made on demand and a window factory that notes
// the width of its image. The tests work the page's widgets, then read the engine's state, the
// page's info bars or the noted widths. Bars are compared as "kind|title" strings in child order,
// so one comparison covers severity, wording and sequence.
std::vector<std::string> bars(QWidget* page) {
    std::vector<std::string> out;
    for (auto* bar : page->findChildren<InfoBar*>(Qt::FindDirectChildrenOnly))
        out.push_back(std::to_string(static_cast<int>(bar->kind())) + "|" + bar->title().toStdString());
    return out;
}

struct Tools {
    // Declared first and so destroyed last: the configuration and the log files live in this
    // folder.
    test::TempDir dir{"korvell-tools-page"};
    test::ScratchConfig config{dir.path(),
                               "game_title_name: 崩坏：星穹铁道\ncloud_game_enable: true\n"
                               "use_background_screenshot: false\nhotkey_auto_battle: v\n"};
    Logger logger{"DEBUG", 30, dir / "logs"};
    platform::FakeClock clock;
    platform::FakeWindowSystem windows;
    test::ScriptedGame game{clock};
    std::vector<int> window_sizes;  // width of each image a screenshot window opened on
    // Declared after the fakes its ports point to, so it is destroyed while they still exist.
    std::unique_ptr<ToolManager> manager;
    // Destroyed before the manager and takes its child page along, so the page's raw toolManager
    // pointer does not outlive its target.
    QWidget host;
    ToolsInterface* page;

    // Several ports capture `this`, so a Tools object has to stay where it was built.
    Tools() {
        ToolManagerPorts p;
        p.switch_to_game = [] { return true; };
        p.capture = [](const std::string&) { return cv::Mat(1080, 1920, CV_8UC3, cv::Scalar(1, 2, 3)); };
        p.primary_screen_size = [] { return platform::Size{1920, 1080}; };
        // Called when the manager first needs an engine, which lets a test tell "not made yet"
        // from "made but stopped".
        p.make_plot = [this](const std::string& title) {
            AutoPlotPorts ports;
            ports.facade = &game;
            ports.windows = &windows;
            ports.config = &config.get();
            ports.clock = &clock;
            ports.logger = &logger;
            ports.scheduler = std::make_unique<test::ClockPlotScheduler>(clock);
            return std::make_unique<AutoPlot>(title, std::move(ports));
        };
        // The width alone identifies the source later: 1920 for the capture above, 40 for the file
        // the screenshot test writes.
        p.make_window = [this](const cv::Mat& rgb, const ScreenshotWindowOptions& options) {
            window_sizes.push_back(rgb.cols);
            ScreenshotServices s;
            s.message = [](QWidget*, const QString&, const QString&) {};
            return new ScreenshotApp(rgb, options, s);
        };
        manager = std::make_unique<ToolManager>(config.get(), logger, clock, std::move(p));
        page = new ToolsInterface(&host);
        page->toolManager = manager.get();
    }
    // The chooser a test installs refers to locals of that test and must not stay in place for the
    // next one. Screenshot windows are top-level and not held by the fixture, so they are closed
    // here, and the deferred deletes are delivered at once, while the fakes still exist.
    ~Tools() {
        set_file_chooser({});
        for (QWidget* top : QApplication::topLevelWidgets())
            if (qobject_cast<ScreenshotApp*>(top)) top->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Null until the switch has been turned on for the first time.
    AutoPlot* engine() { return manager->autoplot_instance(); }
};

TEST(ToolsPageTools, AutoDialogueSwitchDrivesTheEngineAndBoxesReachItOnlyWhileOn) {
    Tools t;
    AutoPlotSettingCard* card = t.page->automaticPlotCard;
    ASSERT_TRUE(card->isEnabled());
    const std::string started = std::to_string(static_cast<int>(InfoBarKind::Success)) + "|自动对话已启动";
    const std::string stopped = std::to_string(static_cast<int>(InfoBarKind::Information)) + "|自动对话已停止";

    // A box changed while the switch is off reaches nothing (the engine is not even made).
    card->autoSkipCheckBox()->setChecked(false);
    EXPECT_EQ(t.engine(), nullptr);

    card->switchButton()->setChecked(true);
    ASSERT_NE(t.engine(), nullptr);
    EXPECT_TRUE(t.engine()->is_running);
    EXPECT_FALSE(t.engine()->auto_skip());  // the boxes as they were at switch-on
    EXPECT_EQ(bars(t.page), std::vector<std::string>{started});

    // While the switch is on, a box change goes straight to the running engine.
    card->autoClickCheckBox()->setChecked(false);
    EXPECT_FALSE(t.engine()->auto_click());

    // On again while it runs: the options go over and the bar shows, the engine is not restarted.
    const int session = t.engine()->session();
    // With its signals blocked the box cannot report the change itself, so the new value can reach
    // the engine only through the handler call below.
    card->autoClickCheckBox()->blockSignals(true);
    card->autoClickCheckBox()->setChecked(true);
    card->autoClickCheckBox()->blockSignals(false);
    t.page->onAutoPlotSwitchChanged(true);
    EXPECT_TRUE(t.engine()->auto_click());
    EXPECT_EQ(t.engine()->session(), session);
    EXPECT_EQ(bars(t.page), (std::vector<std::string>{started, started}));

    card->switchButton()->setChecked(false);
    EXPECT_FALSE(t.engine()->is_running);
    EXPECT_EQ(bars(t.page).back(), stopped);
    // The engine still exists after the stop, so its unchanged flag shows that the box is no
    // longer forwarded.
    card->autoPhoneDetectCheckBox()->setChecked(false);
    EXPECT_TRUE(t.engine()->auto_phone_detect_enable());
}

TEST(ToolsPageTools, ScreenshotSourceBoxCapturesOrOpensTheChosenFile) {
    Tools t;
    const std::filesystem::path image = t.dir / "shot.png";
    {
        // cv::Mat takes rows before columns, so this image is 40 wide and 20 high.
        const auto png = ImageCodec::encode_png(cv::Mat(20, 40, CV_8UC3, cv::Scalar(9, 9, 9)));
        // The temporary stream closes at the end of the statement, so the file is complete before
        // a case opens it.
        std::ofstream(image, std::ios::binary)
            .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    }
    enum class Answer { Capture, Choose, Cancel };
    struct Case {
        const char* name;
        Answer answer;
        QString chosen;
        // Expected image widths; an empty list means that no window may open.
        std::vector<int> windows;
    } cases[] = {
        {"capture", Answer::Capture, {}, {1920}},
        {"chosen file", Answer::Choose, QString::fromStdString(image.string()), {40}},
        {"no file chosen", Answer::Choose, {}, {}},
        {"cancel", Answer::Cancel, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        t.window_sizes.clear();
        QStringList chooser_calls;
        set_file_chooser([&](QWidget*, const QString& title, const QString&, const QString& filter) {
            chooser_calls << title + "|" + filter;
            return c.chosen;
        });
        QStringList buttons;
        QString title;
        // The click further down returns only once the source box is answered, so a timer started
        // beforehand has to find and answer the box from inside its event loop.
        QTimer timer;
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, [&] {
            for (QWidget* w : QApplication::allWidgets()) {
                auto* box = qobject_cast<fluent::MessageBox*>(w);
                // allWidgets also lists hidden widgets, such as a box from an earlier round that
                // is not deleted yet.
                if (!box || box->isHidden()) continue;
                // Stopped before the click, so a file chooser or a nested event loop cannot lead
                // to a second answer.
                timer.stop();
                title = box->titleLabel()->text();
                QPushButton* pick = nullptr;
                for (int i = 0; i < box->buttonLayout()->count(); ++i)
                    if (auto* b = qobject_cast<QPushButton*>(box->buttonLayout()->itemAt(i)->widget())) {
                        buttons << b->text();
                        if (b->text() == "手动选择图片") pick = b;
                    }
                // If the choose button is not found the box is cancelled, so the test fails on its
                // expectations instead of hanging.
                if (c.answer == Answer::Capture)
                    box->yesButton()->click();
                else if (c.answer == Answer::Choose && pick)
                    pick->click();
                else
                    box->cancelButton()->click();
                return;
            }
        });
        timer.start();
        t.page->gameScreenshotCard->button()->click();
        EXPECT_EQ(title, "截图来源");
        EXPECT_EQ(buttons, (QStringList{"捕获游戏窗口", "手动选择图片", "取消"}));
        EXPECT_EQ(chooser_calls.size(), c.answer == Answer::Choose ? 1 : 0);
        if (!chooser_calls.isEmpty()) {
            EXPECT_EQ(chooser_calls[0], "选择图片|图片文件 (*.png *.jpg *.jpeg *.bmp *.webp)");
        }
        // Only the cases that expect a window wait for one; the others rely on the manager
        // becoming idle.
        if (!c.windows.empty()) {
            EXPECT_TRUE(test::qt_wait_until([&] { return !t.window_sizes.empty(); }));
        }
        EXPECT_TRUE(test::qt_wait_until([&] { return !t.manager->busy(); }));
        // Gives a window that should not open a last chance to appear before the widths are
        // compared.
        QCoreApplication::processEvents();
        EXPECT_EQ(t.window_sizes, c.windows);
    }
}

}  // namespace
}  // namespace kv
