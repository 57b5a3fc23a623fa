// The game launch from the navigation button: the status over edition, result, exception and the
// integrated browser, the start and result bars, and the button disabled until the result.
#include "app/common/game_launch.h"

#include "../qt_wait.h"
#include "../recording_task_console.h"
#include "app/main_window.h"
#include "fluent/info_bar.h"
#include "fluent/navigation_bar.h"
#include "fluent/navigation_item.h"
#include "module/config/config.h"
#include "module/game/game_controller_base.h"
#include "module/game/game_desktop.h"
#include "module/localization/localization.h"
#include "platform/registry_store.h"
#include "support/temp_dir.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

namespace kv {
namespace {

using test::qt_wait_until;

// Drives run_game_start() with plain callbacks, so neither a game nor a browser is needed. Each
// row fixes what the callbacks answer and names the status and error text expected from that
// combination.
TEST(GameLaunchStatus, OverEditionResultAndBrowser) {
    // Throwing is a third outcome beside the two return values, as it leads to a status of its own
    // whichever edition is started.
    enum class Result { True, False, Throws };
    struct Case {
        bool cloud;
        Result result;
        bool downloaded;
        GameStartStatus status;
        std::string error;
    };
    const Case cases[] = {
        {false, Result::True, true, GameStartStatus::SUCCESS, ""},
        {false, Result::False, true, GameStartStatus::LOCAL_LAUNCH_FAIL, ""},
        {false, Result::False, false, GameStartStatus::LOCAL_LAUNCH_FAIL, ""},  // no browser for the local client
        {true, Result::True, false, GameStartStatus::SUCCESS, ""},
        // A failed browser start carries the front end's reason.
        {true, Result::False, true, GameStartStatus::BROWSER_LAUNCH_FAIL, "host not resolved"},
        {true, Result::False, false, GameStartStatus::BROWSER_DOWNLOAD_FAIL, ""},
        {false, Result::Throws, true, GameStartStatus::UNKNOWN_FAIL, "window system gone"},
        {true, Result::Throws, false, GameStartStatus::UNKNOWN_FAIL, "window system gone"},
    };
    for (const Case& c : cases) {
        GameStart start;
        start.cloud = c.cloud;
        // Counts the calls, because asking about the browser when it has no bearing on the outcome
        // is a failure even if the status is right.
        int downloadedAsked = 0;
        start.start = [&] {
            if (c.result == Result::Throws) throw std::runtime_error("window system gone");
            return c.result == Result::True;
        };
        start.browserDownloaded = [&] {
            ++downloadedAsked;
            return c.downloaded;
        };
        // Gives the same reason in every row, so the rows that expect an empty error show where it
        // must not be used. A failed local start, for example, yields LOCAL_LAUNCH_FAIL with no
        // text although a reason was on offer.
        start.failure = [] { return std::string("host not resolved"); };
        std::string error;
        EXPECT_EQ(run_game_start(start, error), c.status) << c.cloud << " " << static_cast<int>(c.result);
        EXPECT_EQ(error, c.error);
        // The browser's state is asked after a failed cloud start only.
        EXPECT_EQ(downloadedAsked, c.cloud && c.result == Result::False ? 1 : 0);
    }
}

TEST(GameLaunchBars, StartBarOverEditionBrowserTypeAndDownload) {
    struct Case {
        bool cloud;
        const char* browserType;
        bool downloaded;
        bool downloads;     // the platform downloads a missing integrated build
        const char* title;  // null: no bar
        const char* content;
        int duration;
    };
    // The long download notice needs all of cloud, "integrated", not downloaded and a platform
    // that downloads. Changing only the type to "chrome" turns the 10000 bar into the ordinary
    // 5000 one.
    const Case cases[] = {
        {false, "integrated", false, true, nullptr, "", 0},
        {true, "integrated", false, true, "正在下载内置浏览器(ง •̀_•́)ง", "下载成功后，将自动启动云·星穹铁道", 10000},
        {true, "integrated", true, true, "正在启动游戏(❁´◡`❁)", "", 5000},
        {true, "chrome", false, true, "正在启动游戏(❁´◡`❁)", "", 5000},
        {true, "edge", true, true, "正在启动游戏(❁´◡`❁)", "", 5000},
        // Where nothing is downloaded, no download is announced: the system's Chromium starts.
        {false, "integrated", false, false, nullptr, "", 0},
        {true, "integrated", false, false, "正在启动游戏(❁´◡`❁)", "使用系统安装的 Chromium", 5000},
        {true, "chrome", false, false, "正在启动游戏(❁´◡`❁)", "", 5000},
    };
    // The expected texts are the Chinese ones, so the language is loaded before a bar is built.
    load_language("zh_CN");
    for (const Case& c : cases) {
        const auto bar = launch_start_bar(c.cloud, c.browserType, c.downloaded, c.downloads);
        // Ends the test on a mismatch, because the lines after it dereference either the bar or
        // the expected title.
        ASSERT_EQ(bar.has_value(), c.title != nullptr) << c.browserType;
        if (!bar) continue;
        EXPECT_EQ(bar->title, QString::fromUtf8(c.title));
        EXPECT_EQ(bar->content, QString::fromUtf8(c.content));
        EXPECT_EQ(bar->duration, c.duration);
    }
#ifndef _WIN32
    EXPECT_FALSE(integrated_browser_downloads());
    // Called without the fourth argument, the function gives the same content as the row that
    // passes false for it, in line with what integrated_browser_downloads() reports here.
    EXPECT_EQ(launch_start_bar(true, "integrated", false)->content, "使用系统安装的 Chromium");
#endif
    // The emoticon's grave accent is U+0060.
    EXPECT_TRUE(launch_start_bar(true, "chrome", true)->title.contains(QChar(0x60)));
}

// The error text matters for some statuses only: BROWSER_LAUNCH_FAIL shows it if it is not empty
// and otherwise falls back to fixed advice, while UNKNOWN_FAIL puts it under a general title, so
// "boom" becomes the content.
TEST(GameLaunchBars, ResultBarForEachStatus) {
    struct Case {
        GameStartStatus status;
        const char* error;
        bool success;
        const char* title;
        const char* content;
        int duration;
    };
    const Case cases[] = {
        {GameStartStatus::SUCCESS, "", true, "启动成功(＾∀＾●)", "", 2000},
        {GameStartStatus::BROWSER_DOWNLOAD_FAIL, "", false, "浏览器或驱动下载失败 (╥╯﹏╰╥)", "请检查网络连接是否正常",
         5000},
        // The front end's reason where it has one, the general advice where it has none.
        {GameStartStatus::BROWSER_LAUNCH_FAIL, "无法连接云游戏页面 https://x.invalid/cloud：无法解析服务器地址 x.invalid",
         false, "云游戏启动失败(╥╯﹏╰╥)", "无法连接云游戏页面 https://x.invalid/cloud：无法解析服务器地址 x.invalid",
         5000},
        {GameStartStatus::BROWSER_LAUNCH_FAIL, "", false, "云游戏启动失败(╥╯﹏╰╥)",
         "请检查所选浏览器是否存在，网络连接是否正常", 5000},
        {GameStartStatus::LOCAL_LAUNCH_FAIL, "", false, "游戏路径配置错误(╥╯﹏╰╥)", "请在“设置”-->“程序”中配置", 5000},
        {GameStartStatus::UNKNOWN_FAIL, "boom", false, "启动失败", "boom", 5000},
    };
    load_language("zh_CN");
    for (const Case& c : cases) {
        const LaunchResultBar bar = launch_result_bar(c.status, QString::fromUtf8(c.error));
        EXPECT_EQ(bar.success, c.success) << c.title;
        EXPECT_EQ(bar.title, QString::fromUtf8(c.title));
        EXPECT_EQ(bar.content, QString::fromUtf8(c.content));
        EXPECT_EQ(bar.duration, c.duration);
    }
}

// A front end whose start the test decides.
class FakeGame : public GameControllerBase {
public:
    explicit FakeGame(std::function<bool()> start)
        : GameControllerBase(GameDesktop::system()), start_(std::move(start)) {}
    // May block or throw, as the callback decides. One test holds it on a future that is fulfilled
    // only after the click has returned, which works because the launch does not run on the
    // interface thread.
    bool start_game_process() override { return start_(); }

private:
    std::function<bool()> start_;
};

// Gives each test a real main window with a working launch button. A test sets the configuration
// and, if it wants a fake, `game`, then clicks and waits for a bar with the expected title.
class StartGameTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Saved before anything is changed. The list includes game_path, which SetUp leaves alone
        // but some tests overwrite.
        for (const char* key : {"auto_update", "cloud_game_enable", "auto_battle_detect_enable", "game_path"})
            saved_[key] = cfg().get_value(key);
        cfg().set_value("auto_update", true);
        cfg().set_value("cloud_game_enable", false);
        cfg().set_value("auto_battle_detect_enable", false);
        load_language("zh_CN");
        MainWindowHooks hooks;
        hooks.createTaskConsole = [](QWidget* parent) { return new test::RecordingTaskConsole(parent); };
        // Reads `game` at the moment of the click, so a test can install or swap its fake after
        // the window exists. While `game` is null the launch uses the real front end.
        hooks.launchGame = [this](MainWindow& w) { startGame(w, game.get()); };
        hooks.quitEventLoop = [] {};
        // Built last, once the settings, the language and the hooks are in place.
        window = std::make_unique<MainWindow>(std::nullopt, false, hooks);
    }
    void TearDown() override {
        // The window goes first, while the settings it was created under still apply; the saved
        // values are written back only after that.
        window.reset();
        for (const auto& [key, value] : saved_.items()) cfg().set_value(key, value);
    }
    fluent::NavigationItem* button() { return window->navigationInterface()->item("startGameButton"); }
    // Finds the first bar with exactly this title and returns null if there is none, which lets
    // the tests poll with it until a bar appears.
    fluent::InfoBar* bar(const QString& title) {
        for (auto* b : window->findChildren<fluent::InfoBar*>())
            if (b->title() == title) return b;
        return nullptr;
    }

    // Declared before the window and so destroyed after it: the launch is given only a raw pointer
    // to this object.
    std::unique_ptr<GameControllerBase> game;
    std::unique_ptr<MainWindow> window;
    nlohmann::json saved_ = nlohmann::json::object();
};

// The real local front end with a game path that does not exist.
TEST_F(StartGameTest, MissingGamePathGivesTheConfigurationBarAndTheButtonBack) {
    test::TempDir dir;
    // The folder is newly made and empty, so the path is certain not to exist.
    cfg().set_value("game_path", (dir.path() / "nowhere" / "StarRail.exe").string());
    ASSERT_NE(button(), nullptr);
    button()->click();
    // Checked with no events processed in between, so the button must be disabled within the click
    // itself.
    EXPECT_FALSE(button()->isEnabled());
    // The result comes from the launch thread, so the wait has to keep the interface's events
    // running until the bar is there.
    ASSERT_TRUE(qt_wait_until([&] { return bar("游戏路径配置错误(╥╯﹏╰╥)") != nullptr; }));
    EXPECT_EQ(bar("游戏路径配置错误(╥╯﹏╰╥)")->kind(), fluent::InfoBarKind::Warning);
    EXPECT_EQ(bar("游戏路径配置错误(╥╯﹏╰╥)")->content(), "请在“设置”-->“程序”中配置");
    EXPECT_TRUE(button()->isEnabled());
    // The finished thread object stays a child of the window and can be found by its object name.
    EXPECT_NE(window->findChild<GameLaunchThread*>("game_launch_thread"), nullptr);
}

// The local client's auto-battle settings are written before the launch; a game that never ran
// (no settings key yet) is launched all the same.
TEST_F(StartGameTest, AutoBattleSettingsBeforeTheLocalLaunch) {
    const std::string key = "HKEY_CURRENT_USER\\Software\\miHoYo\\崩坏：星穹铁道";
    const std::string autoBattle = "OtherSettings_AutoBattleOpen_h1164514826";
    auto& store = platform::RegistryStore::instance();
    test::TempDir dir;
    cfg().set_value("game_path", (dir.path() / "nowhere.exe").string());
    cfg().set_value("auto_battle_detect_enable", true);
    for (const bool gameRanBefore : {true, false}) {
        // Each round starts from a deleted key, so the second one really has no settings and does
        // not inherit the first one's value.
        store.delete_key(key);
        // Starts at 0 so that the 1 expected afterwards can only have been written by the launch.
        if (gameRanBefore) store.set(key, autoBattle, platform::RegValue::dword(0));
        button()->click();
        ASSERT_TRUE(qt_wait_until([&] { return bar("游戏路径配置错误(╥╯﹏╰╥)") != nullptr; })) << gameRanBefore;
        // This is the title shown when a start throws; its absence means that the missing key was
        // not turned into an exception that stops the launch.
        EXPECT_EQ(bar("启动失败"), nullptr);
        if (gameRanBefore) {
            EXPECT_EQ(store.get(key, autoBattle), platform::RegValue::dword(1));
        } else {
            // The launch must not create the value for a game that has no settings yet.
            EXPECT_FALSE(store.get(key, autoBattle).has_value());
        }
        // Old bars are removed because the next round waits for the same title and would otherwise
        // be satisfied at once by this one. findChildren() returns a separate list, so deleting
        // while looping over it does not disturb the loop.
        for (auto* b : window->findChildren<fluent::InfoBar*>()) delete b;
    }
    store.delete_key(key);
}

TEST_F(StartGameTest, TheButtonStaysDisabledUntilTheResult) {
    std::promise<bool> answer;
    // A shared future can be read more than once, so an unwanted second start would show up in the
    // counter instead of failing on a future already used.
    std::shared_future<bool> answered = answer.get_future().share();
    int starts = 0;
    game = std::make_unique<FakeGame>([&] {
        ++starts;
        return answered.get();
    });
    button()->click();
    EXPECT_FALSE(button()->isEnabled());
    // Handles whatever is pending while the start is still blocked, to show that no event gives
    // the button back early.
    QCoreApplication::processEvents();
    EXPECT_FALSE(button()->isEnabled());
    // Releases the blocked start; up to here no result can have been reported.
    answer.set_value(true);
    ASSERT_TRUE(qt_wait_until([&] { return bar("启动成功(＾∀＾●)") != nullptr; }));
    EXPECT_EQ(bar("启动成功(＾∀＾●)")->kind(), fluent::InfoBarKind::Success);
    EXPECT_TRUE(button()->isEnabled());
    EXPECT_EQ(starts, 1);

    // A second launch replaces the kept thread; a failure with an exception shows its text.
    game = std::make_unique<FakeGame>([]() -> bool { throw std::runtime_error("no display"); });
    button()->click();
    ASSERT_TRUE(qt_wait_until([&] { return bar("启动失败") != nullptr; }));
    EXPECT_EQ(bar("启动失败")->content(), "no display");
    EXPECT_TRUE(button()->isEnabled());
    // After two launches a single thread object is left under the window, so launching repeatedly
    // does not pile them up.
    EXPECT_EQ(window->findChildren<GameLaunchThread*>().size(), 1);
}

// The cloud edition's start bar tells what happens (information, not a warning); a browser start
// that fails shows the front end's reason in the result bar.
TEST_F(StartGameTest, CloudStartBarInformsAndTheFailureShowsItsReason) {
    // Changed after the window was built, so the launch has to read the edition at the click.
    cfg().set_value("cloud_game_enable", true);
    game = std::make_unique<FakeGame>([] { return false; });
    button()->click();
    const QString starting = QString::fromStdString(tr("正在启动游戏(❁´◡`❁)"));
    // Looked up without waiting: the start bar has to be there as soon as the click returns,
    // whereas the result bar arrives later through the event loop.
    ASSERT_NE(bar(starting), nullptr);
    EXPECT_EQ(bar(starting)->kind(), fluent::InfoBarKind::Information);
    ASSERT_TRUE(qt_wait_until([&] { return bar("云游戏启动失败(╥╯﹏╰╥)") != nullptr; }));
    // A front end that gives no reason leaves the general advice.
    EXPECT_EQ(bar("云游戏启动失败(╥╯﹏╰╥)")->content(), "请检查所选浏览器是否存在，网络连接是否正常");
    EXPECT_TRUE(qt_wait_until([&] { return button()->isEnabled(); }));
}

}  // namespace
}  // namespace kv
