// The built launcher's start-up on a private X server, as a person sees it: the announcement from
// a loopback server over the window (its text read by OCR, its QR code read back from the
// capture), then the home page's banner and default cards, and the game launch with a game path
// that does not exist.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/imgproc.hpp>

#include "module/config/config.h"
#include "module/game/cloud_game_controller.h"
#include "module/ocr/ocr.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "platform/x11_desktop_input.h"
#include "platform/x11_window_system.h"
#include "support/eventually.h"
#include "support/http_server.h"
#include "support/run_folder_ocr.h"
#include "support/runner_folder.h"
#include "support/x11_desk.h"
#include "support/xvfb_session.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

bool has_launcher() {
    return fs::exists(fs::path(KV_DIST_DIR) / "Korvell Launcher");
}

// The lines OCR reads in the capture, scaled up twice; boxes in window pixels.
std::vector<OcrLine> read_lines(OCR& ocr, const cv::Mat& bgr) {
    cv::Mat big;
    cv::resize(bgr, big, cv::Size(), 2.0, 2.0, cv::INTER_CUBIC);
    std::vector<OcrLine> lines;
    if (auto got = ocr.recognize_multi_lines(big)) lines = *got;
    for (auto& l : lines)
        for (auto& p : l.box) p = cv::Point2f(p.x / 2, p.y / 2);
    return lines;
}

const OcrLine* find_line(const std::vector<OcrLine>& lines, const std::string& text) {
    for (const auto& l : lines)
        if (l.text.find(text) != std::string::npos) return &l;
    return nullptr;
}

std::string joined(const std::vector<OcrLine>& lines) {
    std::string all;
    for (const auto& l : lines) all += "[" + l.text + "]";
    return all;
}

// The band at the top of the window where the info bars show.
cv::Mat top_band(const cv::Mat& bgr) {
    return bgr(cv::Rect(0, 0, bgr.cols, std::min(bgr.rows, 140))).clone();
}

cv::Point centre(const OcrLine& line) {
    cv::Point2f sum(0, 0);
    for (const auto& p : line.box) sum += p;
    return cv::Point(static_cast<int>(sum.x / line.box.size()), static_cast<int>(sum.y / line.box.size()));
}

TEST(HomeE2E, AnnouncementHomeCardsAndGameLaunch) {
    if (!has_launcher()) GTEST_SKIP() << "the launcher is built only with Qt";
    test::XvfbSession::Options options;
    options.width = 1920;
    options.height = 1080;
    test::XvfbSession session(options);
    test::RunFolderOcrHost host;
    OCR ocr(host, platform::clock(), OcrReplacements{});
    test::X11Desk desk(session.display(), fs::path(KV_TEST_BIN_DIR) / "launcher_captures");

    const std::string link = "https://example.org/korvell/notice?id=7";
    test::LoopbackServer server;
    server.on(
        "GET", "/announcement.json",
        test::ScriptedResponse{
            200,
            nlohmann::json{
                {"hasAnnouncement", true},
                {"announcement",
                 {{"title", "维护公告"}, {"content", "今晚停机维护"}, {"image", {{"type", "qrCode"}, {"url", link}}}}}}
                .dump(),
            "application/json",
            {}});

    test::RunnerFolder folder("korvell-home");
    folder.cfg().set_value("announcement_url", server.url("/announcement.json"));
    folder.cfg().set_value("game_path", (folder.path() / "missing" / "StarRail.exe").string());
    folder.cfg().set_value("close_window_action", "close");
    // Wide enough for the six cards in one row.
    folder.cfg().set_value("window_width", 1280);
    folder.cfg().set_value("window_height", 800);
    // The runner is the stand-in that prints its arguments.
    const fs::path runner = folder.path() / "Korvell Rurodavir";
    fs::remove(runner);
    fs::create_symlink(fs::path(KV_TEST_BIN_DIR) / "kv_fake_runner", runner);
    const fs::path runtime = folder.path() / "runtime";
    fs::create_directory(runtime);
    ::chmod(runtime.c_str(), 0700);
    const std::map<std::string, std::optional<std::string>> env = {{"DISPLAY", session.display()},
                                                                   {"QT_QPA_PLATFORM", "xcb"},
                                                                   {"XDG_RUNTIME_DIR", runtime.string()},
                                                                   {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
                                                                   {"KV_FAKE_RUNNER", "args"},
                                                                   {"KORVELL_CLOUD_GAME_ENABLE", "false"}};
    auto launcher = folder.start_program("Korvell Launcher", {}, env);

    std::optional<platform::WindowInfo> w;
    ASSERT_TRUE(test::eventually([&] { return (w = desk.window("Korvell Rurodavir", 100)).has_value(); }, 30))
        << desk.listed() << launcher->read_some(0.5);

    // The announcement over the window: title, content and a QR code of the address.
    std::vector<OcrLine> lines;
    std::string qr;
    ASSERT_TRUE(test::eventually(
        [&] {
            const cv::Mat img = desk.shot(*w, "home_announcement");
            lines = read_lines(ocr, img);
            cv::Mat gray;
            cv::cvtColor(img, gray, cv::COLOR_BGR2GRAY);
            qr = CloudGameController::decode_qr_image(gray);
            return find_line(lines, "维护公告") && find_line(lines, "今晚停机维护") && find_line(lines, "收到") &&
                   !qr.empty();
        },
        30))
        << joined(lines) << " qr=" << qr;
    EXPECT_EQ(qr, link);
    EXPECT_EQ(server.requests().at(0).header("User-Agent").rfind("KorvellRurodavir/", 0), 0u);
    const cv::Point ok = centre(*find_line(lines, "收到"));
    desk.click(*w, ok.x, ok.y);

    // The home page: the banner's name and the six default cards.
    const std::vector<std::string> wanted = {"珂薇vud",  "任务",     "完整运行", "日常",
                                             "货币战争", "差分宇宙", "锄大地",   "逐光捡金"};
    std::vector<std::string> missing;
    test::eventually(
        [&] {
            lines = read_lines(ocr, desk.shot(*w, "home_page"));
            missing.clear();
            for (const auto& t : wanted)
                if (!find_line(lines, t)) missing.push_back(t);
            return missing.empty() && !find_line(lines, "维护公告");
        },
        20);
    ASSERT_TRUE(missing.empty()) << "not read: " << missing.front() << " in " << joined(lines);
    EXPECT_FALSE(find_line(lines, "维护公告")) << joined(lines);

    const OcrLine* start = find_line(lines, "启动游戏");
    ASSERT_NE(start, nullptr) << joined(lines);
    const cv::Point button = centre(*start);
    const cv::Point homeItem = centre(*find_line(lines, "主页"));
    const cv::Point dailyCard = centre(*find_line(lines, "日常"));
    const cv::Point fullRun = centre(*find_line(lines, "完整运行"));

    // "启动游戏" with a game path that does not exist: the bar, and the button works again.
    for (int round = 0; round < 2; ++round) {
        desk.click(*w, button.x, button.y);
        EXPECT_TRUE(test::eventually(
            [&] {
                lines = read_lines(ocr, top_band(desk.shot(*w, "home_game_launch")));
                return find_line(lines, "游戏路径配置错误") != nullptr;
            },
            15, 0.1))
            << "round " << round << ": " << joined(lines) << "\n" << folder.log_text();
        // The bar leaves after its 5 s before the next round.
        if (round == 0) {
            EXPECT_TRUE(test::eventually(
                [&] { return !find_line(read_lines(ocr, top_band(desk.shot(*w, ""))), "游戏路径配置错误"); }, 15, 0.2));
        }
    }

    // A single card starts its task in the console.
    desk.click(*w, fullRun.x, fullRun.y);
    auto console_reads = [&](const std::string& task) {
        return test::eventually(
            [&] {
                lines = read_lines(ocr, desk.shot(*w, "home_card_console"));
                // The console's line "命令: <runner> <task>" (OCR may read the space in the
                // runner's name differently, and the temporary folder's random name may hold
                // letters OCR confuses, so only the runner's own name is looked for), then the
                // stand-in's "arg=<task>".
                const bool command = std::any_of(lines.begin(), lines.end(), [&](const OcrLine& l) {
                    return l.text.find("/Korvell") != std::string::npos && l.text.size() >= task.size() &&
                           l.text.compare(l.text.size() - task.size(), task.size(), task) == 0;
                });
                return command && find_line(lines, "arg=" + task.substr(1));
            },
            20, 0.2);
    };
    EXPECT_TRUE(console_reads(" main")) << joined(lines);

    // A menu card opens its menu at the pointer; an entry starts its task.
    desk.click(*w, homeItem.x, homeItem.y);
    EXPECT_TRUE(test::eventually(
        [&] { return find_line(lines = read_lines(ocr, desk.shot(*w, "")), "珂薇vud") != nullptr; }, 10, 0.2));
    desk.click(*w, dailyCard.x, dailyCard.y);
    const OcrLine* entry = nullptr;
    std::vector<std::string> entries;
    EXPECT_TRUE(test::eventually(
        [&] {
            lines = read_lines(ocr, desk.shot(*w, "home_card_menu"));
            entry = find_line(lines, "每日实训");
            return entry != nullptr;
        },
        10, 0.2))
        << joined(lines);
    if (entry) {
        const cv::Point at = centre(*entry);
        desk.click(*w, at.x, at.y);
        EXPECT_TRUE(console_reads(" daily")) << joined(lines);
    }

    // The close ends the launcher at once.
    desk.click(*w, w->client.width - 23, 16);
    const std::optional<int> status = launcher->wait(15);
    EXPECT_EQ(status.value_or(-1), 0);
    if (!status) launcher->kill_tree(1.0);
}

}  // namespace
}  // namespace kv
