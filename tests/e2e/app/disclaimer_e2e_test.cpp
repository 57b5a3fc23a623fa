// The first-run notice of the built launcher on a private X server, from temporary installations
// with the notice not yet acknowledged and HOME in a temporary folder: the runner refuses before
// it; the notice refuses an early acknowledgement (the bar read by OCR), ignores Escape, and
// accepts 10 s after the refusal, storing the flag and the marker, after which the next start
// shows no notice and the runner's test message reaches a webhook on loopback; "退出" ends the
// launcher with 0 and leaves the flag; a home folder that cannot hold the marker ends it with 1
// and the reason.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/imgproc.hpp>

#include "module/config/config.h"
#include "module/ocr/ocr.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "platform/x11_desktop_input.h"
#include "support/eventually.h"
#include "support/http_server.h"
#include "support/run_folder_ocr.h"
#include "support/runner_folder.h"
#include "support/test_paths.h"
#include "support/x11_desk.h"
#include "support/xvfb_session.h"
#include "support/time_scale.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using Env = std::map<std::string, std::optional<std::string>>;

class DisclaimerE2E : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(kv::test::dist_dir() / "Korvell Launcher"))
            GTEST_SKIP() << "the launcher is built only with Qt";
        test::XvfbSession::Options options;
        options.width = 1920;
        options.height = 1080;
        session_ = std::make_unique<test::XvfbSession>(options);
        ocr_ = std::make_unique<OCR>(host_, platform::clock(), OcrReplacements{});
        desk_ = std::make_unique<test::X11Desk>(session_->display(), kv::test::test_bin_dir() / "launcher_captures");
    }

    // An installation with the notice not acknowledged and its own home folder.
    std::unique_ptr<test::RunnerFolder> install(const std::string& name, const fs::path& home) {
        auto folder = std::make_unique<test::RunnerFolder>(name);
        folder->cfg().set_value("auto_update", false);
        folder->cfg().set_value("close_window_action", "close");
        folder->cfg().set_value("announcement_url", "http://127.0.0.1:1/announcement.json");
        const fs::path runtime = folder->path() / "runtime";
        fs::create_directory(runtime);
        ::chmod(runtime.c_str(), 0700);
        env_ = {{"DISPLAY", session_->display()},           {"QT_QPA_PLATFORM", "xcb"},
                {"XDG_RUNTIME_DIR", runtime.string()},      {"HOME", home.string()},
                {"DBUS_SESSION_BUS_ADDRESS", std::nullopt}, {"KORVELL_CLOUD_GAME_ENABLE", "false"}};
        return folder;
    }
    nlohmann::json stored(test::RunnerFolder& folder, const std::string& key) {
        auto doc = folder.cfg().read_file_config();
        if (!doc || !doc->contains(key)) return nullptr;
        return nlohmann::json((*doc)[key]);
    }

    std::vector<OcrLine> read(const platform::WindowInfo& w, const std::string& name) {
        return test::read_lines(*ocr_, desk_->shot(w, name));
    }
    static const OcrLine* find(const std::vector<OcrLine>& lines, const std::string& text) {
        return test::find_line(lines, text);
    }
    void click(const platform::WindowInfo& w, const OcrLine& line) {
        cv::Point2f sum(0, 0);
        for (const auto& p : line.box) sum += p;
        desk_->click(w, static_cast<int>(sum.x / line.box.size()), static_cast<int>(sum.y / line.box.size()));
    }
    // The launcher's window once the notice (or, without one, the home page) is read.
    std::optional<platform::WindowInfo> window_showing(const std::string& text, std::vector<OcrLine>& lines,
                                                       const std::string& name) {
        std::optional<platform::WindowInfo> w;
        test::eventually(
            [&] {
                if (!w) w = desk_->window("Korvell Rurodavir", 100);
                if (!w) return false;
                lines = read(*w, name);
                return find(lines, text) != nullptr;
            },
            30, 0.2);
        return w;
    }

    test::RunFolderOcrHost host_;
    std::unique_ptr<test::XvfbSession> session_;
    std::unique_ptr<OCR> ocr_;
    std::unique_ptr<test::X11Desk> desk_;
    Env env_;
};

TEST_F(DisclaimerE2E, RefusedEarlyAcceptedAfterTenSecondsThenGone) {
    test::TempDir home;
    auto folder = install("korvell-notice", home.path());
    // The notification goes to a webhook on loopback; before the notice nothing is sent.
    test::LoopbackServer hook;
    hook.on("POST", "/hook", test::ScriptedResponse{200, "ok"});
    folder->cfg().set_value("notify_webhook_enable", true);
    folder->cfg().set_value("notify_webhook_url", hook.url("/hook"));
    const Env runner_env = {{"HOME", home.path().string()}, {"KORVELL_CLOUD_GAME_ENABLE", "false"}};
    const platform::ProcessResult refused = folder->run({"notify"}, runner_env, 30);
    EXPECT_NE(refused.output.find("首次使用请先打开图形界面 Korvell Launcher"), std::string::npos) << refused.output;
    EXPECT_TRUE(hook.requests().empty());

    // The reading time runs from the notice's showing, and reading a whole window by OCR can take
    // longer than that on a busy machine. So a first start finds the button and is ended; the
    // early click of the second start goes to that place as soon as it shows the same button
    // again, judged by its pixels alone.
    auto launcher = folder->start_program("Korvell Launcher", {}, env_);
    std::vector<OcrLine> lines;
    auto w = window_showing("我已知晓", lines, "notice");
    ASSERT_TRUE(w && find(lines, "我已知晓")) << desk_->listed() << test::joined(lines) << launcher->read_some(0.5);
    EXPECT_TRUE(find(lines, "退出")) << test::joined(lines);
    const OcrLine button = *find(lines, "我已知晓");
    const cv::Rect place = cv::boundingRect(button.box) & cv::Rect(0, 0, w->client.width, w->client.height);
    ASSERT_FALSE(place.empty());
    const cv::Mat learned = desk_->shot(*w, "notice_button")(place).clone();
    launcher->kill_tree(1.0);
    ASSERT_TRUE(test::eventually([&] { return !desk_->window("Korvell Rurodavir", 100); }, 15, 0.1));

    launcher = folder->start_program("Korvell Launcher", {}, env_);
    double shownAt = 0;
    ASSERT_TRUE(test::eventually(
        [&] {
            w = desk_->window("Korvell Rurodavir", 100);
            if (!w || w->client.width < place.br().x || w->client.height < place.br().y) return false;
            const cv::Mat now = desk_->shot(*w, "notice_again")(place);
            shownAt = platform::clock().monotonic();
            return cv::norm(now, learned, cv::NORM_L1) / static_cast<double>(place.area()) < 4.0;
        },
        30, 0.05))
        << desk_->listed() << launcher->read_some(0.5);

    // Too early: the refusal bar, and the notice stays; Escape changes nothing.
    // The window is recorded from before the click: the bar is read even when reading takes
    // longer than it stays.
    auto recorded = std::make_unique<test::ShotRecorder>(*desk_, *w);
    click(*w, button);
    const double refusedAt = platform::clock().monotonic();
    // The click follows the button's first painting at once (the reading time runs from the
    // dialog's opening, just before that painting).
    ASSERT_LT(refusedAt - shownAt, 2.0) << "the early click came too late to test the reading time";
    // The notice times its reading from the moment it handles the press, which a busy machine can
    // delay; the bar is drawn after that, so a picture showing it bounds that moment from above.
    double barAt = refusedAt;
    EXPECT_TRUE(recorded->seen(*ocr_, "阅读时间太短了", 5.0, &lines, &barAt)) << recorded->kept() << " pictures";
    recorded.reset();
    desk_->input().key_down("escape");
    desk_->input().key_up("escape");
    lines = read(*w, "notice_after_escape");
    const OcrLine* acknowledge = find(lines, "我已知晓");
    ASSERT_NE(acknowledge, nullptr) << test::joined(lines);
    EXPECT_FALSE(stored(*folder, "auto_update") == true);

    // 10 s after the refused press it is accepted: flag and marker stored, the notice gone.
    const double wait = std::max(refusedAt, barAt) + 10.2 - platform::clock().monotonic();
    if (wait > 0) platform::clock().sleep(wait);
    recorded = std::make_unique<test::ShotRecorder>(*desk_, *w);
    click(*w, *acknowledge);
    EXPECT_TRUE(test::eventually([&] { return stored(*folder, "auto_update") == true; }, 10))
        << (recorded->seen(*ocr_, "阅读时间太短了", 0.0) ? "the press was refused again" : "no refusal seen");
    // The flag is stored first and the marker right after it: wait for both.
    EXPECT_TRUE(test::eventually([&] { return fs::exists(home.path() / ".korvellassistant" / "disclaimer"); }, 10));
    EXPECT_TRUE(test::eventually([&] { return !find(lines = read(*w, "notice_accepted"), "我已知晓"); }, 10))
        << test::joined(lines);
    recorded.reset();
    desk_->click(*w, w->client.width - 23, 16);
    EXPECT_EQ(launcher->wait(kv::test::scaled(15)).value_or(-1), 0);

    // The next start goes straight to the home page.
    auto again = folder->start_program("Korvell Launcher", {}, env_);
    w = window_showing("任务", lines, "notice_next_start");
    ASSERT_TRUE(w && find(lines, "任务")) << test::joined(lines);
    EXPECT_FALSE(find(lines, "我已知晓")) << test::joined(lines);
    desk_->click(*w, w->client.width - 23, 16);
    EXPECT_EQ(again->wait(kv::test::scaled(15)).value_or(-1), 0);

    // The runner now sends its test message.
    const platform::ProcessResult sent = folder->run({"notify"}, runner_env, 60);
    EXPECT_EQ(sent.exit_code, 0) << sent.output;
    const auto requests = hook.requests();
    ASSERT_EQ(requests.size(), 1u) << sent.output;
    std::string text = requests[0].body;
    for (const auto& part : requests[0].parts) text += part.content;
    EXPECT_NE(text.find("这是一条测试消息"), std::string::npos) << text;
}

TEST_F(DisclaimerE2E, DeclineEndsWithZeroAndAHomeThatCannotHoldTheMarkerWithOne) {
    // "退出": status 0, the flag left false.
    test::TempDir home;
    auto declined = install("korvell-notice-declined", home.path());
    auto launcher = declined->start_program("Korvell Launcher", {}, env_);
    std::vector<OcrLine> lines;
    auto w = window_showing("退出", lines, "notice_decline");
    ASSERT_TRUE(w && find(lines, "退出")) << test::joined(lines) << launcher->read_some(0.5);
    click(*w, *find(lines, "退出"));
    EXPECT_EQ(launcher->wait(kv::test::scaled(15)).value_or(-1), 0);
    EXPECT_EQ(stored(*declined, "auto_update"), false);
    EXPECT_FALSE(fs::exists(home.path() / ".korvellassistant"));

    // HOME below a regular file: the acknowledgement fails, status 1 with the reason.
    std::ofstream(home.path() / "plain") << "x";
    auto failing = install("korvell-notice-failing", home.path() / "plain" / "home");
    launcher = failing->start_program("Korvell Launcher", {}, env_);
    w = window_showing("我已知晓", lines, "notice_failing");
    ASSERT_TRUE(w && find(lines, "我已知晓")) << test::joined(lines) << launcher->read_some(0.5);
    const OcrLine acknowledge = *find(lines, "我已知晓");
    platform::clock().sleep(10.2);  // the notice's own reading time
    click(*w, acknowledge);
    const std::optional<int> status = launcher->wait(kv::test::scaled(15));
    EXPECT_EQ(status.value_or(-1), 1);
    EXPECT_NE(launcher->read_some(0.5).find("first-run notice failed"), std::string::npos);
    if (!status) launcher->kill_tree(1.0);
}

}  // namespace
}  // namespace kv
