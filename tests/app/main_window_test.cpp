// The main window on a recording task console (offscreen): task routing, exit-on-complete,
// hand-overs, the badge, the language change, the configuration reload, the close paths and the
// quit sequence.
#include "app/main_window.h"
#include "app/common/signal_bus.h"
#include "app/components/clickable_label.h"
#include "app/components/message_box_close_window.h"
#include "app/components/sample_card.h"
#include "app/components/setting_pivot.h"
#include "app/main_window_hooks.h"
#include "app/sub_interfaces/log_interface.h"
#include "app/sub_interfaces/setting_interface.h"
#include "app/ui_language.h"
#include "fluent/check_box.h"
#include "fluent/expand_setting_card.h"
#include "fluent/info_bar.h"
#include "fluent/navigation_bar.h"
#include "fluent/navigation_item.h"
#include "fluent/pivot.h"
#include "fluent/push_button.h"
#include "fluent/push_setting_card.h"
#include "fluent/round_menu.h"
#include "fluent/teaching_tip.h"
#include "fluent/theme.h"
#include "fluent/title_bar.h"
#include "module/config/config.h"
#include "module/localization/localization.h"
#include "platform/files.h"
#include "platform/process.h"
#include "qt_wait.h"
#include "recording_task_console.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QPointer>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QVariantAnimation>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>

namespace kv {
namespace {

using test::qt_wait_until;
using test::RecordingTaskConsole;

// Used in failure messages, to show which bars were there when the expected one was not.
QStringList barTitles(QWidget* window, fluent::InfoBarKind kind) {
    QStringList titles;
    for (auto* bar : window->findChildren<fluent::InfoBar*>())
        if (bar->kind() == kind) titles << bar->title();
    return titles;
}

// Searches the whole widget tree below the window and gives null when no bar has the title, so
// tests can also use it to prove that a bar is absent.
fluent::InfoBar* findBar(QWidget* window, const QString& title) {
    for (auto* bar : window->findChildren<fluent::InfoBar*>())
        if (bar->title() == title) return bar;
    return nullptr;
}

// Gives each test a window whose side effects are only recorded. Release checks, announcements,
// quits and settings page builds end up in the counters below, and the console notes its calls
// instead of running tasks. Tests that need something else change a copy of hooks() and pass it to
// open().
class MainWindowTest : public ::testing::Test {
protected:
    // The configuration and the language are shared by the whole process, so the keys these tests
    // change are saved here and put back in TearDown.
    void SetUp() override {
        for (const char* key : {"close_window_action", "window_memory", "window_width", "window_height", "window_x",
                                "window_y", "window_maximized", "auto_update", "ui_language"})
            saved_[key] = cfg().get_value(key);
        // With false the start-up notice would be due, which only the unreadable configuration
        // test wants.
        cfg().set_value("auto_update", true);
        ui_language_now() = "zh_CN";
        load_language("zh_CN");
    }
    void TearDown() override {
        // The window goes first, so that no live window sees the settings and the language being
        // put back.
        window.reset();
        for (const auto& [key, value] : saved_.items()) cfg().set_value(key, value);
        ui_language_now() = "zh_CN";
        load_language("zh_CN");
    }

    MainWindowHooks hooks() {
        MainWindowHooks h;
        h.createTaskConsole = [this](QWidget* parent) {
            // The pointer is replaced with each window that is opened. The console belongs to its
            // Qt parent, so the pointer must not be used after window.reset().
            console = new RecordingTaskConsole(parent);
            return console;
        };
        h.createSettingInterface = [this](QWidget* parent) {
            ++settingPagesBuilt;
            return new QWidget(parent);
        };
        // Stores the quiet flag of each check: true for the one at start-up, false for the one a
        // click on the badge asks for.
        h.checkUpdate = [this](MainWindow&, bool quiet) { updateChecks.push_back(quiet); };
        h.checkAnnouncement = [this](MainWindow&) { ++announcementChecks; };
        // Only counts, so the test's own application keeps running after a quit.
        h.quitEventLoop = [this] { ++quits; };
        // Short delays keep the tests fast, but their order matters: a hand-over's task (50 ms)
        // must start well before the window's own start-up task (300 ms). Waits elsewhere in the
        // tests, such as 250 ms after a finished task, are chosen to outlast these values.
        h.startupTaskDelayMs = 300;
        h.handoverTaskDelayMs = 50;
        h.languageRebuildDelayMs = 20;
        h.exitOnCompleteDelayMs = 100;
        h.configDebounceMs = 100;
        return h;
    }
    // The new window is constructed before the assignment destroys the previous one. Loops
    // therefore call window.reset() at the end of each round, so that two windows never exist
    // together.
    MainWindow& open(std::optional<QString> task = std::nullopt, bool exitOnComplete = false,
                     std::optional<MainWindowHooks> with = std::nullopt) {
        window = std::make_unique<MainWindow>(task, exitOnComplete, with ? *with : hooks());
        return *window;
    }

    std::unique_ptr<MainWindow> window;
    RecordingTaskConsole* console = nullptr;
    int settingPagesBuilt = 0;
    std::vector<bool> updateChecks;
    int announcementChecks = 0;
    int quits = 0;
    nlohmann::json saved_ = nlohmann::json::object();
};

TEST_F(MainWindowTest, BuildsTheNavigationTitleAndQuietReleaseCheck) {
    MainWindow& w = open();
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(w.windowTitle(), "Korvell Rurodavir");
    EXPECT_EQ(w.minimumSize(), QSize(960, 640));
    EXPECT_EQ(w.titleBar()->titleLabel()->text(), "Korvell Rurodavir " + QString::fromStdString(cfg().version()));
    auto* nav = w.navigationInterface();
    EXPECT_EQ(nav->routeKeys(fluent::NavigationPosition::Top),
              (QStringList{"homeInterface", "helpInterface", "warpInterface", "toolsInterface", "workflowInterface"}));
    EXPECT_EQ(nav->routeKeys(fluent::NavigationPosition::Bottom),
              (QStringList{"startGameButton", "logInterface", "avatar", "settingInterface"}));
    // The navigation holds the console's page widget, which is asked for through page() and not
    // through the console object.
    EXPECT_EQ(w.interface("logInterface"), console->page());
    // Without a start-up task the window asks for the quiet release check and the announcement once.
    EXPECT_EQ(updateChecks, std::vector<bool>{true});
    EXPECT_EQ(announcementChecks, 1);
    ASSERT_NE(w.updateVersionBadge, nullptr);
    EXPECT_FALSE(w.updateVersionBadge->isVisible());
    ASSERT_NE(w.tray_icon, nullptr);
    QStringList tray;
    // Separators become "-", so the comparison covers the grouping of the entries as well as their
    // texts.
    for (QAction* a : w.trayMenu->actions()) tray << (a->isSeparator() ? QString("-") : a->text());
    EXPECT_EQ(tray, (QStringList{"显示主界面", "完整运行", "-", "设置", "退出"}));
}

// Only the home page and the console are built with the window; every other page is built once,
// when it is first shown (by its item, by a switch or by its accessor), and a page whose build
// fails leaves the navigation while the page shown stays.
TEST_F(MainWindowTest, PagesAreBuiltWhenFirstShown) {
    // A page has no entry until its factory runs, so comparing the whole map also shows that no
    // other page was built.
    std::map<std::string, int> built;
    MainWindowHooks h = hooks();
    // Makes a page factory that counts under the given name. It counts before it throws, so a
    // failed attempt shows up as a build too.
    auto counting = [&built](const char* name, bool fails = false) {
        return [&built, name, fails](QWidget* parent) -> QWidget* {
            ++built[name];
            if (fails) throw std::runtime_error("broken page");
            return new QWidget(parent);
        };
    };
    h.createHomeInterface = counting("home");
    h.createHelpInterface = counting("help");
    h.createWarpInterface = counting("warp", true);
    h.createToolsInterface = counting("tools");
    h.createWorkflowInterface = counting("workflow");
    h.createSettingInterface = counting("settings");
    MainWindow& w = open(std::nullopt, false, h);
    EXPECT_EQ(built, (std::map<std::string, int>{{"home", 1}}));
    EXPECT_EQ(w.currentInterface(), w.interface("homeInterface"));
    auto* nav = w.navigationInterface();
    EXPECT_EQ(nav->routeKeys(fluent::NavigationPosition::Top),
              (QStringList{"homeInterface", "helpInterface", "warpInterface", "toolsInterface", "workflowInterface"}));

    // One way to reach a page: the action that shows it, the route key expected afterwards, and
    // the name its factory counts under.
    struct Step {
        const char* how;
        std::function<void()> show;
        const char* key;
        const char* counted;
    };
    // The last step returns to the help page already shown by the first; its count must still be 1
    // then.
    const Step steps[] = {
        {"item click", [&] { QTest::mouseClick(nav->item("helpInterface"), Qt::LeftButton); }, "helpInterface", "help"},
        {"switch by key", [&] { w.switchTo(QStringLiteral("toolsInterface")); }, "toolsInterface", "tools"},
        {"tray menu", [&] {
             for (QAction* a : w.trayMenu->actions())
                 if (a->text() == "设置") a->trigger();
         }, "settingInterface", "settings"},
        {"accessor", [&] { w.switchTo(w.workflowInterface()); }, "workflowInterface", "workflow"},
        {"item click again", [&] { QTest::mouseClick(nav->item("helpInterface"), Qt::LeftButton); }, "helpInterface",
         "help"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.how);
        step.show();
        QWidget* shown = w.currentInterface();
        ASSERT_NE(shown, nullptr);
        // The factories return widgets without a name, so the name found here was given by the
        // window from the route key.
        EXPECT_EQ(shown->objectName(), step.key);
        EXPECT_EQ(shown, w.interface(step.key));
        EXPECT_FALSE(w.isInterfacePending(step.key));
        EXPECT_EQ(built[step.counted], 1);
        EXPECT_EQ(nav->currentRouteKey(), step.key);
    }
    EXPECT_EQ(built["home"], 1);

    // The gacha page cannot be built: it leaves the navigation, the page shown stays.
    QWidget* before = w.currentInterface();
    // The click makes the one attempt to build the page. The accessor below must then give null
    // without a second attempt, so the count stays 1.
    QTest::mouseClick(nav->item("warpInterface"), Qt::LeftButton);
    EXPECT_EQ(built["warp"], 1);
    EXPECT_EQ(w.currentInterface(), before);
    EXPECT_EQ(w.warpInterface(), nullptr);
    EXPECT_EQ(built["warp"], 1) << "a failed page is not built again";
    EXPECT_EQ(nav->routeKeys(fluent::NavigationPosition::Top),
              (QStringList{"homeInterface", "helpInterface", "toolsInterface", "workflowInterface"}));
}

TEST_F(MainWindowTest, AConfigurationThatCannotBeReadIsShownInABarAndTheWindowStillOpens) {
    namespace fs = std::filesystem;
    cfg().set_value("auto_update", false);  // the notice would be due
    const fs::path file = cfg().config_path();
    // The shared configuration file is overwritten below, so its bytes are kept to be written back
    // at the end.
    const std::string before = platform::read_file(file);
    // The file saved as GBK: "1号窗口" in a value on line 2.
    const std::string gbk = "auto_update: false\nui_language: \"1\xBA\xC5\xB4\xB0\xBF\xDA\"\n";
    platform::atomic_write(file, gbk, 0600);
    // Keeps whatever the load prints out of the test output.
    testing::internal::CaptureStdout();
    cfg().load_config({}, false);
    testing::internal::GetCapturedStdout();
    // The rest of the test means nothing unless the load really failed and left a problem to show.
    ASSERT_FALSE(cfg().problem().empty());

    int notices = 0;
    MainWindowHooks h = hooks();
    // Although auto_update was false before the load, the notice must not appear on top of the
    // configuration error.
    h.runDisclaimer = [&](MainWindow&) { ++notices; };
    MainWindow& w = open(std::nullopt, false, h);
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(notices, 0);
    fluent::InfoBar* bar = findBar(&w, "配置文件无法使用");
    ASSERT_NE(bar, nullptr) << barTitles(&w, fluent::InfoBarKind::Error).join(", ").toStdString();
    EXPECT_EQ(bar->duration(), -1);
    EXPECT_TRUE(bar->content().contains(QString::fromStdString(file.string()))) << bar->content().toStdString();
    EXPECT_TRUE(bar->content().contains("第 2 行")) << bar->content().toStdString();
    // Neither the failed load nor the opening of the window may write defaults over the file; the
    // user's bytes must still be there to repair.
    EXPECT_EQ(platform::read_file(file), gbk);

    // The window is closed before the good file is written back, so it cannot react to that
    // change.
    window.reset();
    platform::atomic_write(file, before, 0600);
    cfg().load_config({}, false);
    // Removes the files named after the configuration file with ".broken-" added, so none stay
    // behind in the folder. A bare file name has an empty parent path, which cannot be iterated,
    // hence the fallback to ".".
    for (const auto& e : fs::directory_iterator(file.has_parent_path() ? file.parent_path() : fs::path(".")))
        if (e.path().filename().string().rfind(file.filename().string() + ".broken-", 0) == 0) fs::remove(e.path());
}

// What the window restores at construction, by `window_memory` and the stored values.
TEST_F(MainWindowTest, ConstructionRestoresTheRememberedWindow) {
    // The first three fields are stored before the window opens, the last two are what it must
    // look like. The stored height is 600 in each case.
    struct Case {
        const char* memory;
        int width;
        bool maximized;
        QSize size;
        bool shownMaximized;
    };
    // Sizes below the minimum of 960 x 640 are raised to it: 1200 x 600 opens as 1200 x 640 and
    // 800 x 600 as 960 x 640. "none" and "position" ignore both the stored size and the maximized
    // flag, while "size_and_position" restores the flag.
    const Case cases[] = {
        {"size", 1200, false, {1200, 640}, false},   {"size", 800, false, {960, 640}, false},
        {"none", 1200, true, {960, 640}, false},     {"size_and_position", 1100, true, {1100, 640}, true},
        {"position", 1200, true, {960, 640}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.memory) + " " + std::to_string(c.width));
        cfg().set_value("window_memory", c.memory);
        cfg().set_value("window_width", c.width);
        cfg().set_value("window_height", 600);
        cfg().set_value("window_maximized", c.maximized);
        MainWindow& w = open();
        EXPECT_EQ(w.isMaximized(), c.shownMaximized);
        // A maximized window takes its size from the screen, so the restored size can be compared
        // only for a normal one.
        if (!c.shownMaximized) {
            EXPECT_EQ(w.size(), c.size);
        }
        window.reset();
    }
}

// start_task while the console is idle or running.
TEST_F(MainWindowTest, TaskStartRoutesToTheConsoleOrWarns) {
    // What the console is doing before the start, the calls it must then receive, and whether the
    // warning bar must appear.
    struct Case {
        bool running;
        QStringList calls;
        bool warned;
    };
    for (const Case& c : {Case{false, {"startTask daily"}, false}, Case{true, {}, true}}) {
        MainWindow& w = open();
        // Starting from the home page makes the later check meaningful: the console page is shown
        // because start_task switched to it, even when the start was refused.
        w.switchTo(w.homeInterface());
        console->running = c.running;
        EXPECT_EQ(start_task("daily"), !c.running);
        EXPECT_EQ(console->calls, c.calls) << "running " << c.running;
        EXPECT_EQ(w.currentInterface(), console->page()) << "running " << c.running;
        fluent::InfoBar* bar = findBar(&w, "任务正在运行");
        EXPECT_EQ(bar != nullptr, c.warned) << "running " << c.running;
        if (bar) {
            EXPECT_EQ(bar->content(), "请先停止当前任务后再启动新任务");
            EXPECT_EQ(bar->duration(), 5000);
            EXPECT_EQ(bar->kind(), fluent::InfoBarKind::Warning);
        }
        // A home card's success tip shows only for a start that was not refused.
        CardAction action;
        action.single = true;
        action.action = [] { return start_task("daily"); };
        auto* card = new SampleCard(QString(), "日常", action, &w);
        // This starts the task a second time. It comes after the recorded calls were compared, so
        // the extra entry does not disturb that check.
        card->runAction(card->action().action);
        const auto tips = w.findChildren<fluent::TeachingTip*>();
        // The window's tree may hold other tips, so the success tip is recognised by its title.
        const bool tipped = std::any_of(tips.begin(), tips.end(),
                                        [](fluent::TeachingTip* t) { return t->title() == "执行完成(＾∀＾●)"; });
        EXPECT_EQ(tipped, !c.running) << "running " << c.running;
        window.reset();
    }
}

TEST_F(MainWindowTest, ExitOnCompleteQuitsOnlyAfterTheStartUpTaskSucceeded) {
    struct Case {
        std::optional<QString> task;
        bool exitFlag;
        int code;
        bool quits;
    };
    // Each row after the first changes one condition of it: a failing exit code, no exit flag, no
    // start-up task. Any one of these is enough to keep the program open.
    const Case cases[] = {
        {QString("daily"), true, 0, true},
        {QString("daily"), true, 1, false},
        {QString("daily"), false, 0, false},
        {std::nullopt, true, 0, false},
    };
    for (const Case& c : cases) {
        quits = 0;
        MainWindow& w = open(c.task, c.exitFlag);
        // The start-up task begins only after its delay. Finishing before the console has recorded
        // the start would test a different order of events.
        if (c.task) {
            ASSERT_TRUE(qt_wait_until([&] { return console->calls.size() == 1; }));
        }
        console->finish(c.code);
        QTest::qWait(250);  // past the 100 ms quit delay of these tests
        EXPECT_EQ(quits, c.quits ? 1 : 0)
            << "task " << c.task.value_or("-").toStdString() << " -e " << c.exitFlag << " code " << c.code;
        // The flag stays set only where the quit happened; after a failed task, or without a
        // start-up task, it must end up false.
        EXPECT_EQ(w.exit_on_complete, c.quits);
        window.reset();
    }
}

TEST_F(MainWindowTest, HandoverInTheFirstSecondReplacesTheStartUpTask) {
    MainWindowHooks h = hooks();
    MainWindow& w = open(QString("daily"), false, h);
    // Started with a task: no release check and no announcement.
    EXPECT_TRUE(updateChecks.empty());
    EXPECT_EQ(announcementChecks, 0);
    // Makes the console count as running once a task has started, so that the window's later start
    // of its own is refused.
    console->runOnStart = true;
    // At about 50 ms this starts "main". At about 300 ms the window's own timer fires, finds the
    // console busy and shows the warning, which is the sign the wait below looks for.
    w.handle_external_activate(QString("main"), true);
    EXPECT_TRUE(w.exit_on_complete);
    // The hand-over's task runs after 200 ms (50 here); the window's own delayed start then asks
    // for the same task again and is refused while it runs.
    ASSERT_TRUE(qt_wait_until([&] { return findBar(&w, "任务正在运行") != nullptr; }, 3000));
    EXPECT_EQ(console->calls, QStringList{"startTask main"});
    EXPECT_EQ(w.startup_task, QString("main"));
    // A later hand-over without -e never disarms the rule.
    w.handle_external_activate(std::nullopt, false);
    EXPECT_TRUE(w.exit_on_complete);
}

TEST_F(MainWindowTest, HandoverWithAnUnknownTaskOnlyActivates) {
    MainWindow& w = open();
    w.showMinimized();
    w.handle_external_activate(QString("rm -rf"), false);
    // Outlasts the 50 ms hand-over delay, so a task wrongly scheduled would have been recorded by
    // now.
    QTest::qWait(150);
    EXPECT_TRUE(console->calls.isEmpty());
    EXPECT_FALSE(w.startup_task.has_value());
    EXPECT_FALSE(w.isMinimized());
}

TEST_F(MainWindowTest, BadgeFollowsTheDetectedVersionAndOpensTheReleaseCheck) {
    MainWindow& w = open();
    // Drops the quiet check made at start-up, so that only checks caused by clicks are counted
    // from here.
    updateChecks.clear();
    ClickableLabel* badge = w.updateVersionBadge;
    ASSERT_NE(badge, nullptr);
    // A click while no version is detected does nothing.
    QTest::mouseClick(badge, Qt::LeftButton);
    EXPECT_TRUE(updateChecks.empty());

    w.setDetectedUpdateVersion("v9.9.9");
    EXPECT_TRUE(badge->isVisible());
    EXPECT_EQ(badge->text(), "检测到新版本：v9.9.9");
    EXPECT_TRUE(badge->styleSheet().contains("color: #f18cb9;")) << badge->styleSheet().toStdString();
    EXPECT_TRUE(badge->styleSheet().contains("font-weight: 700;"));
    // The version is also passed on to the console, as the last thing it was told.
    EXPECT_EQ(console->calls.last(), "setDetectedUpdateVersion v9.9.9");
    QTest::mouseClick(badge, Qt::LeftButton);
    EXPECT_EQ(updateChecks, std::vector<bool>{false});

    // A new theme colour restyles the badge.
    fluent::setThemeColor(QColor("#123456"));
    EXPECT_TRUE(badge->styleSheet().contains("color: #123456;"));
    // The theme colour is shared by the whole process, so it is set back for the tests that
    // follow.
    fluent::setThemeColor(QColor("#f18cb9"));

    // An empty version clears the stored one altogether, instead of keeping an empty string, and
    // hides the badge.
    w.setDetectedUpdateVersion("");
    EXPECT_FALSE(badge->isVisible());
    EXPECT_FALSE(w.detected_update_version.has_value());
}

TEST_F(MainWindowTest, LanguageChangeRebuildsPagesInTheNewLanguage) {
    MainWindowHooks h = hooks();
    int toolsBuilt = 0;
    // The tools page fails on the rebuild: it is left out, the others come back.
    h.createToolsInterface = [&toolsBuilt](QWidget* parent) -> QWidget* {
        if (++toolsBuilt > 1) throw std::runtime_error("tools page broken");
        return new QWidget(parent);
    };
    MainWindow& w = open(std::nullopt, false, h);
    ASSERT_NE(w.toolsInterface(), nullptr);  // built once in the old language
    QWidget* consolePage = console->page();
    // QPointer turns null when its widget is deleted, which is how the test later sees that the
    // old pages are really gone.
    QPointer<QWidget> oldHome = w.homeInterface();
    QPointer<QWidget> oldSettings = w.settingInterface();
    // With a task marked as running, any attempt of the rebuild to stop or start one would be
    // recorded.
    console->running = true;
    console->calls.clear();
    w.setDetectedUpdateVersion("v2.0.0");

    // The spy must exist before the signal is sent, or it could miss the rebuild.
    QSignalSpy rebuilt(&w, &MainWindow::languageRebuilt);
    emit signalBus().uiLanguageChanged("en_US");
    // Checked before the event loop runs again: the navigation is locked and the console page
    // shown at once, while the pages are replaced only after the rebuild delay.
    EXPECT_FALSE(w.navigationInterface()->isEnabled());
    EXPECT_EQ(w.currentInterface(), consolePage);
    ASSERT_TRUE(qt_wait_until([&] { return rebuilt.count() == 1; }));

    EXPECT_EQ(ui_language_now(), "en_US");
    // The tools page's build in the new language fails when it is asked for: it leaves the
    // navigation.
    EXPECT_EQ(w.toolsInterface(), nullptr);
    EXPECT_EQ(toolsBuilt, 2);
    auto* nav = w.navigationInterface();
    EXPECT_TRUE(nav->isEnabled());
    EXPECT_EQ(nav->routeKeys(fluent::NavigationPosition::Top),
              (QStringList{"homeInterface", "helpInterface", "warpInterface", "workflowInterface"}));
    EXPECT_EQ(nav->routeKeys(fluent::NavigationPosition::Bottom),
              (QStringList{"startGameButton", "logInterface", "avatar", "settingInterface"}));
    QStringList texts;
    for (const char* key : {"homeInterface", "helpInterface", "warpInterface", "workflowInterface", "startGameButton",
                            "logInterface", "avatar", "settingInterface"})
        texts << nav->item(key)->text();
    EXPECT_EQ(texts, (QStringList{"Home", "Help", "Warp records", "Workflows", QString::fromStdString(tr("启动游戏")),
                                  "Log", "Support", "Settings"}));
    // The console is the same page and its task was not touched; the settings page is new and shown.
    EXPECT_EQ(w.interface("logInterface"), consolePage);
    // The filter matches any recorded call with "Task" in its name, so both startTask and stopTask
    // would be caught.
    EXPECT_TRUE(console->calls.filter("Task").isEmpty()) << console->calls.join(", ").toStdString();
    EXPECT_TRUE(console->calls.contains("setDetectedUpdateVersion v2.0.0"));
    // The console keeps its page and shows its own texts in the new language.
    EXPECT_TRUE(console->calls.contains("retranslate")) << console->calls.join(", ").toStdString();
    // So does the tray menu, which is never rebuilt.
    QStringList tray;
    for (QAction* a : w.trayMenu->actions())
        if (!a->isSeparator()) tray << a->text();
    EXPECT_EQ(tray, (QStringList{QString::fromStdString(tr("显示主界面")), QString::fromStdString(tr("完整运行")),
                                 "Settings", QString::fromStdString(tr("退出"))}));
    // The comparison above uses tr() on both sides and would also pass if the texts had stayed
    // Chinese. This line rules that out.
    EXPECT_FALSE(tray.join("").contains(QStringLiteral("主界面")));
    // The old pages are not necessarily deleted by the time languageRebuilt arrives, so their end
    // is waited for separately.
    EXPECT_TRUE(qt_wait_until([&] { return oldHome.isNull() && oldSettings.isNull(); }));
    EXPECT_EQ(w.currentInterface(), w.settingInterface());
    // One build came from the accessor before the change, the other from the rebuild.
    EXPECT_EQ(settingPagesBuilt, 2);
    fluent::InfoBar* bar = findBar(&w, "Updated");
    ASSERT_NE(bar, nullptr) << barTitles(&w, fluent::InfoBarKind::Success).join(",").toStdString();
    EXPECT_EQ(bar->duration(), 1500);
    EXPECT_EQ(w.updateVersionBadge->text(), "New version found: v2.0.0");
}

// After a language change the settings page, built again, shows the tab the user was on.
TEST_F(MainWindowTest, LanguageChangeKeepsTheSettingsTab) {
    MainWindowHooks h = hooks();
    // The plain widget of the fixture has no tabs, so this test needs the real settings page.
    h.createSettingInterface = [](QWidget* parent) -> QWidget* { return new SettingInterface(parent); };
    MainWindow& w = open(std::nullopt, false, h);
    auto* before = qobject_cast<SettingInterface*>(w.settingInterface());
    ASSERT_NE(before, nullptr);
    w.switchTo(before);
    ASSERT_TRUE(before->showTab(QStringLiteral("programInterface")));
    QPointer<QWidget> old = before;

    QSignalSpy rebuilt(&w, &MainWindow::languageRebuilt);
    emit signalBus().uiLanguageChanged("en_US");
    ASSERT_TRUE(qt_wait_until([&] { return rebuilt.count() == 1; }));
    // Once the old page is gone, the accessor can only return the new one.
    ASSERT_TRUE(qt_wait_until([&] { return old.isNull(); }));
    auto* after = qobject_cast<SettingInterface*>(w.settingInterface());
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(w.currentInterface(), after);
    EXPECT_EQ(after->currentTab(), "programInterface");
    // The page's own idea of its tab and the highlighted pivot item must agree after the restore.
    EXPECT_EQ(after->findChild<fluent::Pivot*>()->currentRouteKey(), "programInterface");
}

TEST_F(MainWindowTest, LanguageChangeThatFailsBeforeTheRebuildWarnsAndKeepsThePages) {
    MainWindow& w = open();
    QPointer<QWidget> home = w.homeInterface();
    const int settingsBuilt = settingPagesBuilt;
    // The console fails while the language change is being handled, before the rebuild is due. The
    // text of its error must reach the user as the content of the bar.
    console->versionFails = true;
    QSignalSpy rebuilt(&w, &MainWindow::languageRebuilt);
    emit signalBus().uiLanguageChanged("ja_JP");
    // No waiting here: on this path languageRebuilt is sent before the emit returns, although no
    // page was rebuilt.
    ASSERT_EQ(rebuilt.count(), 1);
    fluent::InfoBar* bar = findBar(&w, "语言切换失败");
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->content(), "overlay gone");
    EXPECT_EQ(bar->duration(), 3000);
    EXPECT_TRUE(w.navigationInterface()->isEnabled());
    // Five times the rebuild delay of 20 ms, so a rebuild still scheduled would show up in the
    // checks below.
    QTest::qWait(100);  // no rebuild follows
    EXPECT_EQ(w.homeInterface(), home.data());
    EXPECT_EQ(settingPagesBuilt, settingsBuilt);
}

TEST_F(MainWindowTest, TrayMenuEntries) {
    MainWindow& w = open();
    // Finds an entry by its visible text, so these lookups depend on the Chinese texts loaded in
    // SetUp.
    auto action = [&w](const QString& text) -> QAction* {
        for (QAction* a : w.trayMenu->actions())
            if (a->text() == text) return a;
        return nullptr;
    };
    w.switchTo(w.homeInterface());
    // Each entry that shows something must also bring back a minimized window, so the window is
    // minimized before the settings entry and again before the main window entry.
    w.showMinimized();
    action("设置")->trigger();
    EXPECT_FALSE(w.isMinimized());
    EXPECT_EQ(w.currentInterface(), w.settingInterface());

    action("完整运行")->trigger();
    EXPECT_EQ(console->calls, QStringList{"startTask main"});
    EXPECT_EQ(w.currentInterface(), console->page());

    w.showMinimized();
    action("显示主界面")->trigger();
    EXPECT_FALSE(w.isMinimized());

    EXPECT_EQ(quits, 0);
    action("退出")->trigger();
    EXPECT_EQ(quits, 1);
    EXPECT_TRUE(console->calls.contains("cleanup"));
}

TEST_F(MainWindowTest, ReloadReplacesTheSettingsPageAndShowsItAgain) {
    MainWindow& w = open();
    // Both rounds use the same window: first with the settings page shown, then with it hidden
    // behind the home page.
    for (bool onSettings : {true, false}) {
        if (onSettings)
            w.switchTo(w.settingInterface());
        else
            w.switchTo(w.homeInterface());
        // The accessor builds the page if it is still pending. The build count is read only
        // afterwards, so that build is not mistaken for one caused by the reload.
        QPointer<QWidget> old = w.settingInterface();
        console->calls.clear();
        const int built = settingPagesBuilt;

        // Another program's store writes the file. The page shown is built again at once; a page
        // not shown is built again when it is next shown.
        Config other("./assets/config/version.txt", "./assets/config/config.example.yaml", "./config.yaml");
        // The two rounds write different widths, so the file really changes each time.
        other.set_value("window_width", onSettings ? 1001 : 1002);
        ASSERT_TRUE(qt_wait_until([&] { return old.isNull(); }, 5000)) << "on settings " << onSettings;
        EXPECT_EQ(cfg().get_int("window_width"), onSettings ? 1001 : 1002);
        EXPECT_EQ(settingPagesBuilt, built + (onSettings ? 1 : 0));
        // This must be asked before the next line, whose accessor builds a pending page. With the
        // home page shown the count goes from built to built + 1 there; with the settings page
        // shown it had already reached built + 1.
        EXPECT_EQ(w.isInterfacePending("settingInterface"), !onSettings);
        EXPECT_EQ(w.currentInterface() == w.settingInterface(), onSettings);
        EXPECT_EQ(settingPagesBuilt, built + 1);
        EXPECT_EQ(w.navigationInterface()->item("settingInterface")->text(), "设置");
        // The console survives a reload and is only told, once, to read its settings again.
        EXPECT_EQ(console->calls, QStringList{"reloadConfigState"});
        fluent::InfoBar* bar = findBar(&w, "配置已更新");
        ASSERT_NE(bar, nullptr);
        EXPECT_EQ(bar->content(), "检测到配置文件变化，已自动重新加载");
        EXPECT_EQ(bar->duration(), 2000);
        // Otherwise findBar could return this round's bar in the next round and hide a missing
        // one.
        for (auto* b : w.findChildren<fluent::InfoBar*>()) delete b;
    }
    // A write through the launcher's own store changes nothing.
    const int built = settingPagesBuilt;
    cfg().set_value("window_height", 700);
    // Well past the 100 ms debounce, so a reload caused by this write would have happened by now.
    QTest::qWait(400);
    EXPECT_EQ(settingPagesBuilt, built);
}

// The close button by `close_window_action`, and what the quit stores.
TEST_F(MainWindowTest, CloseButtonPaths) {
    struct Case {
        const char* action;
        // For "ask": the box checked, and which button.
        bool checked;
        bool minimizeButton;
        bool quits;
        const char* storedAction;
    };
    // An unknown value such as "bogus" minimizes the window and is left as stored. With "ask", the
    // answer is stored only when the box is checked; otherwise the setting stays "ask".
    const Case cases[] = {
        {"close", false, false, true, "close"},  {"minimize", false, false, false, "minimize"},
        {"bogus", false, false, false, "bogus"}, {"ask", true, true, false, "minimize"},
        {"ask", false, true, false, "ask"},      {"ask", false, false, true, "ask"},
        {"ask", true, false, true, "close"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.action) + " checked " + std::to_string(c.checked) + " minimize " +
                     std::to_string(c.minimizeButton));
        cfg().set_value("close_window_action", c.action);
        cfg().set_value("window_memory", "size");
        // A stored width of 800 differs from the 1100 the window is resized to, so the value found
        // afterwards tells whether the close path saved the size.
        cfg().set_value("window_width", 800);
        quits = 0;
        MainWindow& w = open();
        w.resize(1100, 700);
        QPointer<QWidget> settings = w.settingInterface();
        ASSERT_NE(settings, nullptr);
        if (std::string(c.action) == "ask") {
            // Must be queued before close(), which blocks in the confirmation's own event loop.
            // The timer fires inside that loop and answers the box.
            QTimer::singleShot(0, [&] {
                auto* box = w.findChild<MessageBoxCloseWindow*>();
                if (!box) {
                    // No confirmation: end whatever modal loop runs, so the test fails instead of hanging.
                    ADD_FAILURE() << "no close confirmation";
                    if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
                    return;
                }
                EXPECT_EQ(box->titleLabel()->text(), "关闭确认");
                box->rememberCheckBox()->setChecked(c.checked);
                // The yes button stands for minimizing, the cancel button for quitting.
                if (c.minimizeButton)
                    box->yesButton()->click();
                else
                    box->cancelButton()->click();
            });
        }
        w.close();
        EXPECT_EQ(quits, c.quits ? 1 : 0);
        EXPECT_EQ(cfg().get_string("close_window_action"), c.storedAction);
        if (c.quits) {
            EXPECT_FALSE(w.isVisible());
            EXPECT_EQ(cfg().get_int("window_width"), 1100);
            EXPECT_EQ(cfg().get_value("window_maximized"), nlohmann::json(false));
        } else {
            // Offscreen there is no system tray: the window is minimised instead of hidden.
            EXPECT_TRUE(w.isMinimized());
            EXPECT_EQ(cfg().get_int("window_width"), 800);
        }
        // A remembered "minimize" replaced the settings page (the new one is built when shown).
        EXPECT_EQ(w.interface("settingInterface") != settings.data(), c.checked && c.minimizeButton);
        window.reset();
    }
}

// Esc on the close confirmation cancels the close: the window stays as it was.
TEST_F(MainWindowTest, EscOnTheCloseConfirmationKeepsTheWindow) {
    cfg().set_value("close_window_action", "ask");
    quits = 0;
    MainWindow& w = open();
    bool asked = false;
    QTimer::singleShot(0, [&] {
        auto* box = w.findChild<MessageBoxCloseWindow*>();
        if (!box) {
            ADD_FAILURE() << "no close confirmation";
            if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
            return;
        }
        // Proves that the confirmation appeared; without it the checks below would also pass if
        // close() had simply done nothing.
        asked = true;
        // Checked on purpose: a cancelled close must not remember anything, so the setting still
        // has to be "ask" afterwards.
        box->rememberCheckBox()->setChecked(true);
        QTest::keyClick(box, Qt::Key_Escape);
    });
    w.close();
    EXPECT_TRUE(asked);
    EXPECT_EQ(quits, 0);
    EXPECT_TRUE(w.isVisible());
    EXPECT_FALSE(w.isMinimized());
    EXPECT_EQ(cfg().get_string("close_window_action"), "ask");
    window.reset();
}

// The order of the calls is the point. A running task is asked to stop and given 3000 ms; only if
// its child is still alive is it killed and given 1000 ms more. The console's cleanup comes last
// in each case, and with no task running it is the only call.
TEST_F(MainWindowTest, QuitStopsTheRunningTaskAndEndsAStubbornChild) {
    struct Case {
        bool running;
        bool endsInTime;
        QStringList calls;
    };
    const Case cases[] = {
        {false, true, {"cleanup"}},
        {true, true, {"stopTask user", "waitForChildEnd 3000", "cleanup"}},
        {true, false, {"stopTask user", "waitForChildEnd 3000", "killChild", "waitForChildEnd 1000", "cleanup"}},
    };
    for (const Case& c : cases) {
        quits = 0;
        MainWindowHooks h = hooks();
        int listenerStops = 0;
        // Counted apart from the console's calls: the theme listener must be stopped exactly once,
        // whether or not a task was running.
        h.stopThemeListener = [&listenerStops](MainWindow&) { ++listenerStops; };
        MainWindow& w = open(std::nullopt, false, h);
        console->running = c.running;
        console->child = c.running;
        console->childEndsInTime = c.endsInTime;
        // Drops what the console was told while the window opened, so that only the quit sequence
        // is compared.
        console->calls.clear();
        w.quitApp();
        EXPECT_EQ(console->calls, c.calls);
        EXPECT_EQ(listenerStops, 1);
        EXPECT_EQ(quits, 1);
        EXPECT_FALSE(w.isVisible());
        EXPECT_FALSE(w.tray_icon->isVisible());
        window.reset();
    }
}


// The notification tab's "发送消息" goes the whole way, as its user reaches it: the settings page
// built by the window, its notification tab, the master card's fold-out opened and the button
// clicked; the window hands the task to the real console, whose runner (the fake, recording its
// task id) is started with "notify" and ends.
TEST_F(MainWindowTest, NotificationTestButtonRunsTheNotifyTaskInTheConsole) {
    test::TempDir dir("korvell-notify-button");
    // The fake runner is linked under the real runner's file name, and the assets beside it, so
    // the folder can pass for an installation.
    std::filesystem::create_symlink(kv::test::test_bin_dir() / "kv_fake_runner",
                                    dir / platform::exe_name("Korvell Rurodavir"));
    std::filesystem::create_directory_symlink(kv::test::source_dir() / "assets", dir / "assets");
    // Declared after the folder, so it is destroyed first and the working directory is left before
    // the folder is removed.
    test::CwdGuard cwd(dir.path());
    const std::filesystem::path record = dir / "task.txt";
    test::EnvGuard env;
    // Tells the fake to write the task it was given into this file, which is read at the end.
    env.set("KV_FAKE_RUNNER", "record:" + record.string());

    MainWindowHooks h = hooks();
    LogInterface* realConsole = nullptr;
    // Replaces the recording console, so the fixture's console pointer stays null in this test and
    // realConsole is used instead.
    h.createTaskConsole = [&realConsole](QWidget* parent) {
        LogInterfaceOptions options;
        options.desktop = false;
        realConsole = new LogInterface(parent, options);
        return realConsole;
    };
    // Takes the launcher's own factory, so the page is built as in the real program and not as the
    // fixture's empty widget.
    h.createSettingInterface = launcherHooks().createSettingInterface;
    MainWindow& w = open(std::nullopt, false, h);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    auto* page = qobject_cast<SettingInterface*>(w.settingInterface());
    ASSERT_NE(page, nullptr);
    ASSERT_NE(realConsole, nullptr);
    w.switchTo(w.settingInterface());
    QPushButton* tab = page->pivot->item(QStringLiteral("NotifyInterface"));
    ASSERT_NE(tab, nullptr);
    QTest::mouseClick(tab, Qt::LeftButton);
    auto* master = qobject_cast<fluent::ExpandSettingCard*>(page->card("notification_enable"));
    auto* button = qobject_cast<fluent::PrimaryPushSettingCard*>(page->card("notify_test"));
    ASSERT_NE(master, nullptr);
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(qt_wait_until([&] { return master->isVisible(); }, 5000)) << "the notification tab is not shown";
    EXPECT_FALSE(button->button()->isVisible()) << "the fold-out starts closed";
    QTest::mouseClick(master->card(), Qt::LeftButton, {},
                      QPoint(master->card()->width() / 3, master->card()->height() / 2));
    // The click lands where the button shows once the fold-out has opened and the page has
    // scrolled it into view, as for the user's pointer.
    auto buttonIsUnderItsCentre = [&] {
        QPushButton* b = button->button();
        if (!b->isVisible() || master->expandAni()->state() == QAbstractAnimation::Running) return false;
        page->ensureWidgetVisible(b);
        QWidget* top = b->window();
        return top->childAt(b->mapTo(top, b->rect().center())) == b;
    };
    ASSERT_TRUE(qt_wait_until(buttonIsUnderItsCentre, 10000)) << "the master card's fold-out did not show the button";
    // Both spies are set up before the click: the request is sent during the click itself, and the
    // task could end soon after.
    QSignalSpy finished(realConsole, &LogInterface::taskFinished);
    QSignalSpy asked(&signalBus(), &SignalBus::startTaskSignal);
    QTest::mouseClick(button->button(), Qt::LeftButton);
    ASSERT_EQ(asked.count(), 1) << "the button asked for no task";
    EXPECT_EQ(asked.front().at(0).toString(), "notify");
    EXPECT_EQ(w.stackedWidget()->currentWidget(), realConsole->page()) << "the window shows the console";
    EXPECT_TRUE(qt_wait_until([&] { return finished.count() == 1; }, 30000)) << realConsole->logText().toStdString();
    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(finished.front().at(0).toInt(), 0);
    // Read only after taskFinished, when the runner has ended and its record is complete.
    std::ifstream in(record);
    std::string recorded;
    std::getline(in, recorded);
    EXPECT_EQ(recorded, "notify");
    // Destroyed here while the folder, the working directory and the environment are still in
    // place. TearDown would do it only after these locals are gone.
    window.reset();
}

}  // namespace
}  // namespace kv
