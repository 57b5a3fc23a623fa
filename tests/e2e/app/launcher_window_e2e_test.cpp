// The built launcher on a private X server with openbox, from temporary installations: its window
// as a person sees it (capture + the project's OCR), driven by XTest, and its single-instance
// hand-over between real processes, also against a stopped or killed first instance. Captures stay
// under the test output folder for a reviewer.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/imgproc.hpp>

#include "module/config/config.h"
#include "module/ocr/ocr.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/x11_desktop_input.h"
#include "platform/x11_window_system.h"
#include "support/eventually.h"
#include "support/programs.h"
#include "support/run_folder_ocr.h"
#include "support/runner_folder.h"
#include "support/test_paths.h"
#include "support/x11_desk.h"
#include "support/xvfb_session.h"
#include "support/time_scale.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

const std::string kTitle = "Korvell Rurodavir";
const std::string kHandOverLine = "已有程序实例在运行，已将激活请求发送给它，退出当前实例。";
constexpr int kScreenW = 1920;
constexpr int kScreenH = 1080;

// A launcher installation: the folder, the private runtime folder of its single-instance socket,
// and the environment its programs run with.
struct Installation {
    explicit Installation(const std::string& display, const std::string& name) : folder(name) {
        // The start's update check would stack a bar of its own (whatever the network answers, for
        // as long as it takes) above the bars read here.
        folder.cfg().set_value("check_update", false);
        runtime = folder.path() / "runtime";
        fs::create_directory(runtime);
        ::chmod(runtime.c_str(), 0700);
        env = {{"DISPLAY", display},
               {"QT_QPA_PLATFORM", "xcb"},
               {"XDG_RUNTIME_DIR", runtime.string()},
               {"KORVELL_CLOUD_GAME_ENABLE", "false"}};
    }
    std::unique_ptr<platform::Process> start() const { return folder.start_program("Korvell Launcher", {}, env); }
    platform::ProcessResult run() const { return folder.run_program("Korvell Launcher", {}, env, 20); }
    // What the file holds now (the folder's own store keeps an older copy in memory).
    nlohmann::json stored(const std::string& key) {
        auto doc = folder.cfg().read_file_config();
        if (!doc || !doc->contains(key)) return nullptr;
        return nlohmann::json((*doc)[key]);
    }
    std::set<std::string> sockets() const {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(runtime))
            if (e.path().filename().string().rfind("KorvellRurodavir_", 0) == 0 && fs::is_socket(e.status()))
                names.insert(e.path().filename());
        return names;
    }

    test::RunnerFolder folder;
    fs::path runtime;
    std::map<std::string, std::optional<std::string>> env;
};

class LauncherWindowE2E : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!test::has_launcher()) return;
        test::XvfbSession::Options options;
        options.width = kScreenW;
        options.height = kScreenH;
        session_ = new test::XvfbSession(options);
        ocr_ = new OCR(host_, platform::clock(), OcrReplacements{});
    }
    static void TearDownTestSuite() {
        delete ocr_;
        delete session_;
        ocr_ = nullptr;
        session_ = nullptr;
    }
    void SetUp() override {
        if (!session_) GTEST_SKIP() << "the launcher is built only with Qt";
        desk_ = std::make_unique<test::X11Desk>(session_->display(), kv::test::test_bin_dir() / "launcher_captures");
    }

    std::vector<platform::WindowInfo> launcher_windows(bool include_minimized = false) {
        std::vector<platform::WindowInfo> found;
        for (const auto& w : desk_->windows().list_windows())
            if (w.title == kTitle && w.client.width > 1 && (w.visible || (include_minimized && w.minimized)))
                found.push_back(w);
        return found;
    }
    // Waits for exactly `count` launcher windows on show; the first of them.
    std::optional<platform::WindowInfo> wait_windows(std::size_t count, double timeout_s = 30) {
        std::vector<platform::WindowInfo> found;
        test::eventually([&] { return (found = launcher_windows()).size() == count; }, timeout_s);
        if (found.size() != count) return std::nullopt;
        return found.front();
    }
    std::optional<platform::WindowInfo> fresh(const platform::WindowInfo& w) { return desk_->windows().window_info(w.id); }

    void click(int x, int y) {
        desk_->input().move(x, y);
        platform::clock().sleep(0.1);
        desk_->input().button_down(platform::MouseButton::Left);
        platform::clock().sleep(0.05);
        desk_->input().button_up(platform::MouseButton::Left);
    }
    // The title bar's buttons are 46 x 32 at the right end: close, then maximise, then minimise.
    void click_title_button(const platform::WindowInfo& w, int from_right) {
        click(w.client.left + w.client.width - 23 - 46 * from_right, w.client.top + 16);
    }

    cv::Mat shot(const platform::WindowInfo& w, const std::string& name) { return desk_->shot(w, name); }
    std::vector<OcrLine> read_lines(const cv::Mat& bgr, cv::Rect area = {}) { return test::read_lines(*ocr_, bgr, area); }
    static int count_text(const std::vector<OcrLine>& lines, const std::string& text) {
        int n = 0;
        for (const auto& l : lines)
            if (l.text.find(text) != std::string::npos) ++n;
        return n;
    }
    // Reads the window until the navigation is there (the pages are built and the splash, whose
    // title bar has other buttons, is gone); false on time-out.
    bool pages_up(const platform::WindowInfo& w, double timeout_s = 60) {
        return test::eventually(
            [&] {
                const std::vector<OcrLine> lines = read_lines(shot(w, ""));
                return count_text(lines, "主页") > 0 && count_text(lines, "设置") > 0;
            },
            timeout_s);
    }
    // The band at the top of the window where bars show.
    static cv::Rect bar_band(const platform::WindowInfo& w) { return {0, 0, w.client.width, 140}; }
    // Reads the top band until `text` is gone; false on time-out.
    bool bar_gone(const platform::WindowInfo& w, const std::string& text, double timeout_s) {
        return test::eventually(
            [&] {
                const cv::Mat img = shot(w, "");
                return count_text(read_lines(img, bar_band(w)), text) == 0;
            },
            timeout_s, 0.05);
    }

    static test::XvfbSession* session_;
    static test::RunFolderOcrHost host_;
    static OCR* ocr_;
    std::unique_ptr<test::X11Desk> desk_;
};

test::XvfbSession* LauncherWindowE2E::session_ = nullptr;
test::RunFolderOcrHost LauncherWindowE2E::host_;
OCR* LauncherWindowE2E::ocr_ = nullptr;

// One launcher through its life: the window, a hand-over restoring it, a copy in another folder
// beside it, reloads after outside writes, the close confirmation, and the close that quits.
TEST_F(LauncherWindowE2E, WindowHandOverReloadAndClose) {
    Installation one(session_->display(), "korvell-launcher-one");
    one.folder.cfg().set_value("window_width", 800);  // below the minimum: opens 960 wide
    auto first = one.start();
    std::optional<platform::WindowInfo> w = wait_windows(1);
    ASSERT_TRUE(w) << first->read_some(0.5);
    EXPECT_EQ(w->client.width, 960);
    EXPECT_EQ(w->client.height, 640);
    EXPECT_NEAR(w->client.left, kScreenW / 2 - 480, 2);
    EXPECT_NEAR(w->client.top, kScreenH / 2 - 320, 2);

    // The pages are up and the splash gone: the title with the version and every navigation text.
    const std::string version = platform::read_file(one.folder.path() / "assets/config/version.txt");
    const std::vector<std::string> wanted = {"Korvell Rurodavir",
                                             version.substr(0, version.find_first_of("\r\n")),
                                             "主页",
                                             "帮助",
                                             "抽卡记录",
                                             "工具箱",
                                             "流程编排",
                                             "启动游戏",
                                             "日志",
                                             "赞赏",
                                             "设置"};
    std::vector<OcrLine> lines;
    std::vector<std::string> missing;
    test::eventually(
        [&] {
            lines = read_lines(shot(*w, "launcher_window"));
            missing.clear();
            for (const auto& t : wanted)
                if (count_text(lines, t) == 0) missing.push_back(t);
            return missing.empty();
        },
        60);
    EXPECT_TRUE(missing.empty()) << "not read: " << missing.front() << " in " << test::joined(lines);

    // Minimised, then a second start hands over: it exits 0 and the window comes back active.
    click_title_button(*w, 2);
    ASSERT_TRUE(test::eventually([&] { return fresh(*w) && fresh(*w)->minimized; }, 10));
    platform::ProcessResult second = one.run();
    EXPECT_EQ(second.exit_code, 0) << second.output;
    EXPECT_NE(second.output.find(kHandOverLine), std::string::npos) << second.output;
    EXPECT_TRUE(
        test::eventually([&] { return fresh(*w) && !fresh(*w)->minimized && desk_->windows().active_window() == w->id; }, 10));

    // A copy installed elsewhere runs beside it.
    {
        Installation two(session_->display(), "korvell-launcher-two");
        auto other = two.start();
        EXPECT_TRUE(wait_windows(2)) << other->read_some(0.5);
        other->kill_tree(1.0);
        EXPECT_TRUE(wait_windows(1));
    }

    // Writes by another store (by rename, as the runner writes): one bar per write, one per burst.
    // A reload rebuilds the whole settings page before its bar shows, which takes seconds on a busy
    // machine; each bar shows for 2 s. The band is recorded from before each write, so a bar is
    // read even when reading is slower than the bar stays.
    for (int i = 0; i < 3; ++i) {
        test::ShotRecorder band(*desk_, *w, bar_band(*w));
        one.folder.cfg().set_value("window_height", 700 + i);
        EXPECT_TRUE(band.seen(*ocr_, "配置已更新", 10.0)) << "write " << i;
        EXPECT_TRUE(bar_gone(*w, "配置已更新", 10.0)) << "write " << i;
    }
    {
        test::ShotRecorder band(*desk_, *w, bar_band(*w));
        for (int i = 0; i < 5; ++i) {
            one.folder.cfg().set_value("window_height", 710 + i);
            platform::clock().sleep(0.1);
        }
        std::vector<OcrLine> lines;
        EXPECT_TRUE(band.seen(*ocr_, "配置已更新", 10.0, &lines));
        EXPECT_EQ(count_text(lines, "配置已更新"), 1) << test::joined(lines);
        EXPECT_TRUE(bar_gone(*w, "配置已更新", 10.0));
    }
    {
        // Three seconds of the band after the burst's bar: no second bar.
        test::ShotRecorder band(*desk_, *w, bar_band(*w));
        EXPECT_FALSE(band.seen(*ocr_, "配置已更新", 3.0)) << "a second bar after one burst";
    }

    // "ask": the confirmation; "最小化到托盘" with the box checked stores "minimize" and
    // minimises the window (this X server has no system tray).
    // "ask" is the default: the write changes nothing, so nothing is reloaded.
    one.folder.cfg().set_value("close_window_action", "ask");
    click_title_button(*w, 0);
    std::vector<OcrLine> dialog;
    auto find_line = [&](const std::string& text) { return test::find_line(dialog, text); };
    // The confirmation is up, read from the window.
    auto confirmation_shown = [&] {
        return test::eventually(
            [&] {
                dialog = read_lines(shot(*w, "launcher_close_confirmation"));
                return find_line("关闭确认") && find_line("记住我的选择") && find_line("最小化到托盘");
            },
            15);
    };
    ASSERT_TRUE(confirmation_shown()) << test::joined(dialog);
    // Esc cancels the confirmation: the dialog goes, the launcher keeps running and its window
    // stays; the close button asks again.
    desk_->input().key_down("esc");
    platform::clock().sleep(0.05);
    desk_->input().key_up("esc");
    EXPECT_TRUE(test::eventually(
        [&] { return !test::find_line(read_lines(shot(*w, "launcher_close_escaped")), "关闭确认"); }, 15))
        << "the confirmation stayed after Esc";
    EXPECT_TRUE(first->running());
    ASSERT_TRUE(fresh(*w));
    EXPECT_TRUE(fresh(*w)->visible);
    EXPECT_FALSE(fresh(*w)->minimized);
    click_title_button(*w, 0);
    ASSERT_TRUE(confirmation_shown()) << test::joined(dialog);
    EXPECT_TRUE(first->running());
    const OcrLine* box = find_line("记住我的选择");
    // The check box sits left of its text; the click is taken once the box is drawn checked.
    const cv::Point check(static_cast<int>(box->box[0].x) - 12, static_cast<int>((box->box[0].y + box->box[2].y) / 2));
    const cv::Rect mark = cv::Rect(check.x - 8, check.y - 8, 16, 16) & cv::Rect(0, 0, w->client.width, w->client.height);
    const cv::Mat unchecked = shot(*w, "")(mark).clone();
    click(w->client.left + check.x, w->client.top + check.y);
    EXPECT_TRUE(test::eventually(
        [&] { return cv::norm(shot(*w, "")(mark), unchecked, cv::NORM_L1) / mark.area() > 8; }, 10, 0.05))
        << "the check box left of \"记住我的选择\" was not drawn checked";
    const OcrLine* minimize = find_line("最小化到托盘");
    click(w->client.left + static_cast<int>((minimize->box[0].x + minimize->box[2].x) / 2),
          w->client.top + static_cast<int>((minimize->box[0].y + minimize->box[2].y) / 2));
    EXPECT_TRUE(test::eventually([&] { return fresh(*w) && fresh(*w)->minimized; }, 10));
    EXPECT_TRUE(test::eventually([&] { return one.stored("close_window_action") == "minimize"; }, 15));
    EXPECT_TRUE(first->running());

    // "close": back through a hand-over; once the write's reload has shown its bar, the close
    // button ends the launcher with 0 and stores the window's size.
    EXPECT_EQ(one.run().exit_code, 0);
    ASSERT_TRUE(test::eventually([&] { return fresh(*w) && !fresh(*w)->minimized && fresh(*w)->visible; }, 10));
    w = fresh(*w);
    {
        test::ShotRecorder band(*desk_, *w, bar_band(*w));
        one.folder.cfg().set_value("close_window_action", "close");
        EXPECT_TRUE(band.seen(*ocr_, "配置已更新", 10.0));
    }
    click_title_button(*w, 0);
    const std::optional<int> status = first->wait(kv::test::scaled(15));
    ASSERT_TRUE(status) << "the launcher did not end";
    EXPECT_EQ(*status, 0);
    EXPECT_EQ(one.stored("window_width"), 960);
    EXPECT_EQ(one.stored("window_height"), 640);
    EXPECT_EQ(one.stored("window_maximized"), false);
}

// A configuration saved in another encoding: the window opens on the defaults with a bar that
// names the problem, the log names the file and the line, and the file stays as it was.
TEST_F(LauncherWindowE2E, AConfigurationSavedAsGbkOpensTheWindowWithABarNamingTheFile) {
    Installation inst(session_->display(), "korvell-launcher-gbk");
    const fs::path file = inst.folder.path() / "config.yaml";
    // "1号窗口" in GBK, in a value of the last line.
    const std::string text = platform::read_file(file) + "window_note: \"1\xBA\xC5\xB4\xB0\xBF\xDA\"\n";
    platform::atomic_write(file, text, 0600);
    auto launcher = inst.start();
    std::optional<platform::WindowInfo> w = wait_windows(1);
    ASSERT_TRUE(w) << launcher->read_some(0.5);
    std::vector<OcrLine> lines;
    EXPECT_TRUE(test::eventually(
        [&] {
            lines = read_lines(shot(*w, "launcher_gbk_config"), bar_band(*w));
            return count_text(lines, "配置文件无法使用") > 0;
        },
        30))
        << test::joined(lines);
    EXPECT_TRUE(launcher->running());
    const std::string log = inst.folder.log_text();
    EXPECT_NE(log.find("配置文件 ./config.yaml 无法使用: 第 "), std::string::npos) << log;
    EXPECT_NE(log.find("不是 UTF-8"), std::string::npos) << log;
    EXPECT_EQ(platform::read_file(file), text);
    launcher->kill_tree(5);
}

// The hand-over between real processes: a stopped first instance still gets the request, a
// killed one leaves its lock and socket to the next start, and simultaneous starts meet.
TEST_F(LauncherWindowE2E, HandOverAgainstStoppedKilledAndSimultaneousStarts) {
    Installation inst(session_->display(), "korvell-launcher-handover");
    auto a = inst.start();
    std::optional<platform::WindowInfo> w = wait_windows(1);
    ASSERT_TRUE(w) << a->read_some(0.5);
    const std::set<std::string> sockets = inst.sockets();
    ASSERT_EQ(sockets.size(), 1u);

    // Stopped: the request waits in the socket; the second start exits 0 and leaves it alone.
    ASSERT_TRUE(pages_up(*w));
    click_title_button(*w, 2);
    ASSERT_TRUE(test::eventually([&] { return fresh(*w) && fresh(*w)->minimized; }, 10));
    ::kill(a->pid(), SIGSTOP);
    platform::ProcessResult b = inst.run();
    EXPECT_EQ(b.exit_code, 0) << b.output;
    EXPECT_NE(b.output.find(kHandOverLine), std::string::npos) << b.output;
    EXPECT_EQ(inst.sockets(), sockets);
    ::kill(a->pid(), SIGCONT);
    EXPECT_TRUE(test::eventually([&] { return fresh(*w) && !fresh(*w)->minimized; }, 10));

    // Killed: the next start serves (stale lock and socket), a later one hands over to it.
    ::kill(a->pid(), SIGKILL);
    a->wait(kv::test::scaled(10));
    ASSERT_TRUE(test::eventually([&] { return launcher_windows(true).empty(); }, 10));
    auto c = inst.start();
    ASSERT_TRUE(wait_windows(1)) << c->read_some(0.5);
    platform::ProcessResult d = inst.run();
    EXPECT_EQ(d.exit_code, 0) << d.output;
    EXPECT_NE(d.output.find(kHandOverLine), std::string::npos) << d.output;
    EXPECT_TRUE(c->running());
    c->kill_tree(1.0);
    ASSERT_TRUE(test::eventually([&] { return launcher_windows(true).empty(); }, 10));

    // Pairs of simultaneous starts: one window each time, the other start hands over.
    for (int pair = 0; pair < 10; ++pair) {
        SCOPED_TRACE("pair " + std::to_string(pair));
        auto p = inst.start();
        auto q = inst.start();
        std::optional<int> ended;
        platform::Process* served = nullptr;
        platform::Process* handed = nullptr;
        ASSERT_TRUE(test::eventually(
            [&] {
                if (auto s = p->wait(kv::test::scaled(0))) {
                    ended = s;
                    handed = p.get();
                    served = q.get();
                } else if (auto t = q->wait(kv::test::scaled(0))) {
                    ended = t;
                    handed = q.get();
                    served = p.get();
                }
                return ended.has_value();
            },
            15));
        EXPECT_EQ(*ended, 0);
        EXPECT_NE(handed->read_some(0.5).find(kHandOverLine), std::string::npos);
        EXPECT_TRUE(wait_windows(1));
        EXPECT_TRUE(served->running());
        served->kill_tree(1.0);
        ASSERT_TRUE(test::eventually([&] { return launcher_windows(true).empty(); }, 10));
    }
}

}  // namespace
}  // namespace kv
