// The built launcher's tools under Xvfb on the simulated game's dialogue scene filling a 1920 x 1080
// screen, through the real X11 capture, template search, OCR and XTest input.
// - Auto dialogue, with the skip model made at test time: switched on from the tools page, it plays
//   the dialogue through (continue arrow, an option, skip and its confirmation, the phone screen's
//   close, then auto-battle and the click-to-close prompt on the field); switched off, a fresh
//   dialogue gets no input at all.
// - The screenshot window from "捕获": maximised, a drag gives the coordinates of the selection, OCR
//   reads it onto the clipboard, a template cut from the game's picture is found at its place, and
//   the selection is saved.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "module/config/config.h"
#include "module/ocr/ocr.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "platform/x11_desktop_input.h"
#include "platform/x11_window_system.h"
#include "platform/xclip_clipboard.h"
#include "sim/sim_browser.h"
#include "sim/sim_server.h"
#include "support/eventually.h"
#include "support/programs.h"
#include "support/run_folder_ocr.h"
#include "support/runner_folder.h"
#include "support/test_paths.h"
#include "support/x11_desk.h"
#include "support/xvfb_session.h"
#include "utils/image_codec.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

// The folder's assets with the test-time skip model among the models: the folder links the
// build's assets as one folder, which is replaced by a folder of links with a model folder of its own.
void install_skip_model(const fs::path& root) {
    const fs::path assets = root / "assets";
    const fs::path build_assets = fs::canonical(assets);
    fs::remove(assets);
    fs::create_directory(assets);
    for (const auto& entry : fs::directory_iterator(build_assets))
        if (entry.path().filename() != "model") fs::create_symlink(entry.path(), assets / entry.path().filename());
    fs::create_directory(assets / "model");
    if (fs::is_directory(build_assets / "model"))
        for (const auto& entry : fs::directory_iterator(build_assets / "model"))
            fs::create_symlink(entry.path(), assets / "model" / entry.path().filename());
    const fs::path made = root / "made-models";
    fs::create_directory(made);
    const auto r = platform::run_process(
        {"/usr/bin/python3",
         {kv::test::source_dir().string() + "/tests/support/make_detection_models.py", made.string()}},
        60.0);
    ASSERT_EQ(r.exit_code, 0) << r.output;
    fs::remove(assets / "model/skip.onnx");
    fs::copy_file(made / "skip.onnx", assets / "model/skip.onnx");
}

std::string unspaced(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
    return text;
}

std::string listed(const std::vector<test::SimEvent>& events) {
    std::string all;
    for (const auto& e : events)
        if (e.type == "click" || e.type == "keydown" || e.type == "screen")
            all += "[" + std::to_string(e.load) + " " + e.type + " " + e.screen + " " + std::to_string(e.x) + "," +
                   std::to_string(e.y) + (e.key.empty() ? "" : " " + e.key) + "]";
    return all;
}

// A person at the display finding texts by OCR.
class DialogueUser {
public:
    DialogueUser(test::X11Desk& desk, OCR& ocr) : desk_(desk), ocr_(ocr) {}

    std::optional<platform::WindowInfo> window(const std::string& title, int min_width = 100, double timeout_s = 30) {
        std::optional<platform::WindowInfo> w;
        test::eventually([&] { return (w = desk_.window(title, min_width)).has_value(); }, timeout_s);
        return w;
    }
    // The centre of a line, waiting for it to show; `row_of` keeps only lines within 40 pixels of
    // that height and right of `min_x`.
    std::optional<cv::Point> find(const platform::WindowInfo& w, const std::string& text, bool part,
                                  double timeout_s = 15, std::optional<int> row_of = std::nullopt, int min_x = 0) {
        std::optional<cv::Point> at;
        test::eventually(
            [&] {
                lines_ = test::read_lines(ocr_, desk_.shot(w, ""));
                for (const auto& l : lines_) {
                    const cv::Point c = test::centre(l);
                    if (!(part ? l.text.find(text) != std::string::npos : l.text == text)) continue;
                    if (row_of && std::abs(c.y - *row_of) > 40) continue;
                    if (c.x < min_x) continue;
                    at = c;
                    return true;
                }
                return false;
            },
            timeout_s, 0.3);
        return at;
    }
    // Finds `text` in the window and clicks it.
    bool click_text(const platform::WindowInfo& w, const std::string& text, double timeout_s) {
        const auto at = find(w, text, true, timeout_s);
        if (at) desk_.click(w, at->x, at->y);
        return at.has_value();
    }
    // The same within `area` of the window only (a smaller picture reads faster).
    std::optional<cv::Point> find_in(const platform::WindowInfo& w, const cv::Rect& area, const std::string& text,
                                     double timeout_s) {
        std::optional<cv::Point> at;
        test::eventually(
            [&] {
                const cv::Mat shot = desk_.shot(w, "");
                const cv::Rect part = area & cv::Rect(0, 0, shot.cols, shot.rows);
                if (part.empty()) return false;
                lines_ = test::read_lines(ocr_, shot, part);
                for (const auto& l : lines_)
                    if (l.text.find(text) != std::string::npos) {
                        at = test::centre(l);
                        return true;
                    }
                return false;
            },
            timeout_s, 0.3);
        return at;
    }
    bool click_in(const platform::WindowInfo& w, const cv::Rect& area, const std::string& text, double timeout_s) {
        const auto at = find_in(w, area, text, timeout_s);
        if (at) desk_.click(w, at->x, at->y);
        return at.has_value();
    }
    // Clicks the button of that text in the row of buttons along the bottom of the window.
    bool click_button(const platform::WindowInfo& w, const std::string& text, double timeout_s = 10) {
        std::optional<cv::Point> at;
        test::eventually(
            [&] {
                const cv::Mat shot = desk_.shot(w, "");
                lines_.clear();
                for (const auto& [read, middle] :
                     test::button_texts(ocr_, shot, cv::Rect(0, shot.rows - 40, shot.cols, 40))) {
                    lines_.push_back(OcrLine{{}, read, 1.0});
                    if (read.find(text) != std::string::npos) at = middle;
                }
                return at.has_value();
            },
            timeout_s, 0.3);
        if (at) desk_.click(w, at->x, at->y);
        return at.has_value();
    }
    std::string seen() const { return test::joined(lines_); }

private:
    test::X11Desk& desk_;
    OCR& ocr_;
    std::vector<OcrLine> lines_;
};

// The game on the dialogue scene filling a 1920 x 1080 screen, and the built launcher over it
// at the top left, in an installation of its own whose models include the test-time skip model.
class ToolsOnTheGame : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(kv::test::dist_dir() / "Korvell Launcher"))
            GTEST_SKIP() << "the launcher is built only with Qt";
        test::XvfbSession::Options options;
        options.width = 1920;
        options.height = 1080;
        session = std::make_unique<test::XvfbSession>(options);
        server = std::make_unique<test::SimServer>(kv::test::source_dir() / "tests/sim/scenes/dialogue.json");
        browser = test::SimBrowser::app(session->display(), server->url(), 1920, 1080, true);
        ASSERT_TRUE(server->wait_ready(30)) << browser->output_tail();

        install_skip_model(folder.path());
        if (HasFatalFailure()) return;
        folder.cfg().set_value("announcement_url", "");
        folder.cfg().set_value("check_update", false);
        folder.cfg().set_value("close_window_action", "close");
        folder.cfg().set_value("window_memory", "size_and_position");
        folder.cfg().set_value("window_width", 1200);
        folder.cfg().set_value("window_height", 800);
        folder.cfg().set_value("window_x", 0);
        folder.cfg().set_value("window_y", 0);
        const fs::path runtime = folder.path() / "runtime";
        fs::create_directory(runtime);
        ::chmod(runtime.c_str(), 0700);
        ocr = std::make_unique<OCR>(host, platform::clock(), OcrReplacements{});
        desk = std::make_unique<test::X11Desk>(session->display(), kv::test::test_bin_dir() / "launcher_captures");
        person = std::make_unique<DialogueUser>(*desk, *ocr);
        launcher = folder.start_program("Korvell Launcher", {},
                                        {{"DISPLAY", session->display()},
                                         {"QT_QPA_PLATFORM", "xcb"},
                                         {"XDG_RUNTIME_DIR", runtime.string()},
                                         {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
                                         {"KORVELL_CLOUD_GAME_ENABLE", "false"}});
        main = person->window("Korvell Rurodavir", 400);
        ASSERT_TRUE(main) << desk->listed() << launcher->read_some(0.5);
        // The game's window once it fills the screen (it shows framed first).
        ASSERT_TRUE(test::eventually(
            [&] {
                game = desk->window(test::kGameTitle, 1000);
                return game && game->client.left == 0 && game->client.top == 0 && game->client.width == 1920 &&
                       game->client.height == 1080;
            },
            30, 0.1))
            << desk->listed();
        // The tools page from the navigation.
        const auto nav = person->find(*main, "工具箱", true, 30);
        ASSERT_TRUE(nav) << person->seen();
        nav_x = nav->x;
        desk->click(*main, nav->x, nav->y);
    }
    void TearDown() override {
        if (launcher) launcher->kill_tree(1.0);
        if (browser) browser->stop();
    }

    // A card's title on the tools page, and the control right of it on its row.
    std::optional<cv::Point> card_title(const std::string& title) {
        return person->find(*main, title, false, 20, std::nullopt, nav_x + 40);
    }
    std::optional<cv::Point> on_row(const cv::Point& title, const std::string& text) {
        return person->find(*main, text, false, 10, title.y, title.x + 200);
    }

    std::unique_ptr<test::XvfbSession> session;
    std::unique_ptr<test::SimServer> server;
    std::unique_ptr<test::SimBrowser> browser;
    test::RunnerFolder folder{"korvell-tools-on-game"};
    test::RunFolderOcrHost host;
    std::unique_ptr<OCR> ocr;
    std::unique_ptr<test::X11Desk> desk;
    std::unique_ptr<DialogueUser> person;
    std::unique_ptr<platform::Process> launcher;
    std::optional<platform::WindowInfo> main, game;
    int nav_x = 0;
};

TEST_F(ToolsOnTheGame, AutoDialoguePlaysTheSceneThroughAndStopsWhenSwitchedOff) {
    // The auto-dialogue card's switch: the "关" on the card's row.
    const auto title = card_title("自动对话");
    ASSERT_TRUE(title) << person->seen();
    const auto off = on_row(*title, "关");
    ASSERT_TRUE(off) << person->seen();
    desk->click(*main, off->x, off->y);
    ASSERT_TRUE(test::eventually([&] { return folder.log_text().find("自动对话已启动") != std::string::npos; }, 10,
                                 0.1))
        << folder.log_text();

    // The game in front: the engine plays the dialogue through to the field.
    const auto start = platform::clock().monotonic();
    ASSERT_TRUE(desk->windows().activate(game->id));
    EXPECT_TRUE(server->wait_screen("field", 90)) << listed(server->events()) << "\n" << folder.log_text();
    // On the field: the auto-battle key, and the click-to-close prompt.
    EXPECT_TRUE(server->wait_for([](const test::SimEvent& e) { return e.type == "keydown" && e.key == "v"; }, 30))
        << listed(server->events());
    EXPECT_TRUE(server->wait_for(
        [](const test::SimEvent& e) {
            return e.type == "click" && e.screen == "field" && test::inside(e, 860, 900, 200, 60);
        },
        30))
        << listed(server->events());
    const double played = platform::clock().monotonic() - start;

    // The clicks in their order: continue, the option, skip, its confirmation, the phone's close.
    struct Want {
        const char* what;
        const char* screen;
        int x, y, w, h;
    };
    const Want wants[] = {
        {"continue arrow", "dialog", 941, 994, 37, 46},   {"option", "dialog", 1299, 468, 56, 56},
        {"skip", "dialog", 1600, 42, 100, 34},            {"skip confirmation", "skip_confirm", 810, 700, 300, 76},
        {"phone close", "phone", 1660, 202, 56, 56},
    };
    const std::vector<test::SimEvent> events = server->events();
    std::size_t next = 0;
    for (const auto& e : events)
        if (next < std::size(wants) && e.type == "click" && e.screen == wants[next].screen &&
            test::inside(e, wants[next].x, wants[next].y, wants[next].w, wants[next].h))
            ++next;
    EXPECT_EQ(next, std::size(wants)) << "missing: " << (next < std::size(wants) ? wants[next].what : "") << "\n"
                                      << listed(events);
    std::cout << "dialogue played through in " << played << " s\n";

    // Off again from the launcher: the same switch, which now reads "开" (a lone character that OCR
    // does not always find, so its place is the one clicked before).
    ASSERT_TRUE(desk->windows().activate(main->id));
    ASSERT_TRUE(test::eventually([&] { return desk->windows().active_window() == main->id; }, 5, 0.05));
    desk->click(*main, off->x, off->y);
    ASSERT_TRUE(test::eventually([&] { return folder.log_text().find("自动对话已停止") != std::string::npos; }, 10,
                                 0.1))
        << folder.log_text();

    // A fresh dialogue in front (F5 on the field starts the scene over): four monitor periods bring
    // no input.
    ASSERT_TRUE(desk->windows().activate(game->id));
    ASSERT_TRUE(test::eventually([&] { return desk->windows().active_window() == game->id; }, 5, 0.05));
    server->clear_events();
    desk->input().key_down("F5");
    desk->input().key_up("F5");
    ASSERT_TRUE(server->wait_for([](const test::SimEvent& e) { return e.type == "screen" && e.screen == "dialog"; },
                                 30))
        << listed(server->events());
    EXPECT_FALSE(server->wait_for(
        [](const test::SimEvent& e) {
            return e.type == "click" || e.type == "mousedown" || (e.type == "keydown" && e.key != "F5");
        },
        2.0))
        << listed(server->events());
}


// The game's capture in the screenshot window: "捕获" opens it maximised on the 1920 x 1080
// screen; a drag over the scene's dialogue line gives that line's pixels; "OCR识别" reads the
// line and puts it on the clipboard; "模板匹配" finds a piece cut from the game's own picture at
// its place; "保存选取截图" writes the selection.
TEST_F(ToolsOnTheGame, ScreenshotWindowShowsTheCaptureForSelectionOcrTemplateAndSave) {
    // The game's picture as the display shows it, for the template and the checks.
    cv::Mat picture;
    ASSERT_TRUE(test::eventually([&] { return !(picture = desk->shot(*game, "")).empty(); }, 10));
    ASSERT_EQ(picture.cols, 1920);
    ASSERT_EQ(picture.rows, 1080);
    const cv::Rect piece(860, 850, 200, 60);  // the speaker's name "帕姆" on the dialogue band
    const fs::path template_file = folder.path() / "piece.png";
    ASSERT_NO_THROW(ImageCodec::write(template_file, picture(piece)));

    const auto title = card_title("游戏截图");
    ASSERT_TRUE(title) << person->seen();
    const auto capture = on_row(*title, "捕获");
    ASSERT_TRUE(capture) << person->seen();
    desk->click(*main, capture->x, capture->y);
    ASSERT_TRUE(person->click_text(*main, "捕获游戏窗口", 10)) << person->seen();

    // Maximised: the whole width of the screen.
    std::optional<platform::WindowInfo> shot_window;
    ASSERT_TRUE(test::eventually(
        [&] {
            shot_window = desk->window("游戏截图", 1000);
            return shot_window && shot_window->outer.width == 1920;
        },
        20, 0.1))
        << desk->listed() << "\n" << folder.log_text();
    // Where the picture lies on the screen: the name piece found in the window's own image, the same
    // twice in a row (the window settles after it shows: maximised, then no longer on top).
    cv::Point origin(-1, -1);
    ASSERT_TRUE(test::eventually(
        [&] {
            shot_window = desk->window("游戏截图", 1000);
            if (!shot_window) return false;
            const cv::Mat seen = desk->shot(*shot_window, "");
            if (seen.cols < piece.br().x || seen.rows < piece.br().y) return false;
            cv::Mat scores;
            cv::matchTemplate(seen, picture(piece), scores, cv::TM_CCOEFF_NORMED);
            double best = 0;
            cv::Point at;
            cv::minMaxLoc(scores, nullptr, &best, nullptr, &at);
            const cv::Point now = cv::Point(shot_window->client.left, shot_window->client.top) + at - piece.tl();
            const bool settled = best > 0.99 && now == origin;
            origin = best > 0.99 ? now : cv::Point(-1, -1);
            return settled;
        },
        20, 0.3))
        << desk->listed();

    // The drag over the dialogue line, then its coordinates.
    const cv::Rect line(690, 905, 540, 70);
    desk->input().move(origin.x + line.x, origin.y + line.y);
    desk->input().button_down(platform::MouseButton::Left);
    for (int i = 1; i <= 10; ++i)
        desk->input().move(origin.x + line.x + line.width * i / 10, origin.y + line.y + line.height * i / 10);
    desk->input().button_up(platform::MouseButton::Left);
    const cv::Rect middle(480, 270, 960, 540);  // the window's message boxes come up in its middle
    ASSERT_TRUE(person->click_button(*shot_window, "显示坐标")) << person->seen();
    const std::string coordinates = "X: 690, Y: 905, Width: 540, Height: 70";
    EXPECT_TRUE(person->find_in(*shot_window, middle, "Width", 10)) << person->seen();
    EXPECT_NE(unspaced(person->seen()).find(unspaced(coordinates)), std::string::npos) << person->seen();
    ASSERT_TRUE(person->click_in(*shot_window, middle, "确定", 10)) << person->seen();

    // OCR of the selection, on the clipboard.
    ASSERT_TRUE(person->click_button(*shot_window, "CR识别")) << person->seen();
    EXPECT_TRUE(person->find_in(*shot_window, middle, "复制到剪贴板成功", 60)) << person->seen();
    platform::XclipClipboard clipboard(session->display());
    std::optional<std::string> copied;
    EXPECT_TRUE(test::eventually(
        [&] {
            copied = clipboard.text();
            return copied && copied->find("列车马上就要出发了") != std::string::npos;
        },
        10, 0.2))
        << copied.value_or("(nothing)");
    ASSERT_TRUE(person->click_in(*shot_window, middle, "确定", 10)) << person->seen();

    // The template match through the file dialog, drawn inside the screenshot window (its title in
    // the upper part, no window of its own), typed as a person would.
    ASSERT_TRUE(person->click_button(*shot_window, "模板匹配")) << person->seen();
    ASSERT_TRUE(person->find_in(*shot_window, cv::Rect(0, 0, 1920, 300), "选择模板图片", 15)) << person->seen();
    EXPECT_FALSE(desk->window("选择模板图片", 0)) << desk->listed();
    for (char ch : template_file.string()) desk->input().type_character(static_cast<char32_t>(ch));
    desk->input().key_down("Return");
    desk->input().key_up("Return");
    ASSERT_TRUE(person->find_in(*shot_window, middle, "最高置信度", 15)) << person->seen();
    const std::string result = unspaced(person->seen());
    const auto score_at = result.find("最高置信度");
    ASSERT_NE(score_at, std::string::npos);
    const std::string after = result.substr(score_at + std::string("最高置信度").size());
    const auto digits = after.find_first_of("0123456789");
    ASSERT_NE(digits, std::string::npos) << result;
    EXPECT_GE(std::atof(after.c_str() + digits), 0.99) << result;
    EXPECT_NE(result.find("X=860,Y=850,Width=200,Height=60"), std::string::npos) << result;
    ASSERT_TRUE(person->click_in(*shot_window, middle, "确定", 10)) << person->seen();

    // The selection saved: a file of the selection's size holding the game's pixels there.
    ASSERT_TRUE(person->click_button(*shot_window, "保存选取截图")) << person->seen();
    std::optional<fs::path> saved;
    ASSERT_TRUE(test::eventually(
        [&] {
            if (!fs::is_directory(folder.path() / "screenshots")) return false;
            for (const auto& e : fs::directory_iterator(folder.path() / "screenshots"))
                if (e.path().filename().string().rfind("selection_", 0) == 0) saved = e.path();
            return saved.has_value();
        },
        10, 0.1));
    cv::Mat written;
    ASSERT_TRUE(test::eventually([&] { return !(written = ImageCodec::read(*saved)).empty(); }, 5, 0.1));
    ASSERT_EQ(written.size(), line.size());
    cv::Mat diff;
    cv::absdiff(written, picture(line), diff);
    EXPECT_LE(cv::norm(diff, cv::NORM_INF), 8.0);
}

}  // namespace
}  // namespace kv
