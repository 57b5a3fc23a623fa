// The built launcher's workflow page under Xvfb, as a person uses it. A stored workflow opens as the
// current one: its child step (1, 0) runs alone from the tree's menu ("执行选中步骤"). Then a new
// workflow through the name dialog, one click_text step through the step dialog (typed with XTest)
// and "运行流程", which hands the workflow to the real runner in the task console; the runner reads
// a game window of its own (a test window showing the text) and clicks the text there.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "module/config/config.h"
#include "module/ocr/ocr.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/x11_desktop_input.h"
#include "platform/x11_window_system.h"
#include "support/eventually.h"
#include "support/render_text.h"
#include "support/run_folder_ocr.h"
#include "support/runner_folder.h"
#include "support/scene_render.h"
#include "support/x11_desk.h"
#include "support/xvfb_session.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using test::read_lines;
using test::joined;
using test::centre;

const std::string kGameTitle = "崩坏：星穹铁道";
const std::string kTarget = "开始挑战";

// A workflow stored before the launcher starts, named current: a wait, then an `if` whose only
// child clicks the text.
const std::string kStoredName = "分步流程";
const std::string kStoredFolder = "5a3e8f0c-0000-4000-8000-000000000001";
const char* const kStoredYaml = R"(name: 分步流程
steps:
  - {type: wait, seconds: 0.1}
  - type: if
    condition_type: last_result
    children:
      - {type: click_text, text: 开始挑战}
)";

// A person at the display: finds texts in a window by OCR and clicks them.
class Person {
public:
    Person(test::X11Desk& desk, OCR& ocr) : desk_(desk), ocr_(ocr) {}

    std::optional<platform::WindowInfo> window(const std::string& title, double timeout_s = 30) {
        std::optional<platform::WindowInfo> w;
        test::eventually([&] { return (w = desk_.window(title, 100)).has_value(); }, timeout_s);
        return w;
    }
    // The centre of the first line holding `text` whose centre lies in `area` (window pixels),
    // waiting up to `timeout_s` for it to show.
    std::optional<cv::Point> find(const platform::WindowInfo& w, const std::string& text, double timeout_s = 15,
                                  cv::Rect area = cv::Rect(0, 0, 1 << 20, 1 << 20), const std::string& shot = "") {
        std::optional<cv::Point> at;
        test::eventually(
            [&] {
                lines_ = read_lines(ocr_, desk_.shot(w, shot));
                for (const auto& l : lines_)
                    if (l.text.find(text) != std::string::npos && area.contains(centre(l))) {
                        at = centre(l);
                        return true;
                    }
                return false;
            },
            timeout_s, 0.3);
        return at;
    }
    bool click(const platform::WindowInfo& w, const std::string& text, double timeout_s = 15,
               cv::Rect area = cv::Rect(0, 0, 1 << 20, 1 << 20)) {
        const auto at = find(w, text, timeout_s, area);
        if (at) desk_.click(w, at->x, at->y);
        return at.has_value();
    }
    // A right click at (x, y) of the window's client area.
    void right_click(const platform::WindowInfo& w, cv::Point at) {
        desk_.input().move(w.client.left + at.x, w.client.top + at.y);
        desk_.input().button_down(platform::MouseButton::Right);
        desk_.input().button_up(platform::MouseButton::Right);
    }
    std::string seen() const { return joined(lines_); }

private:
    test::X11Desk& desk_;
    OCR& ocr_;
    std::vector<OcrLine> lines_;
};

TEST(WorkflowEditorE2E, AStoredStepAloneThenANewWorkflowRunThroughThePage) {
    if (!fs::exists(fs::path(KV_DIST_DIR) / "Korvell Launcher")) GTEST_SKIP() << "the launcher is built only with Qt";
    if (!test::can_render_scenes()) GTEST_SKIP() << "built without Qt renders";
    test::XvfbSession::Options options;
    options.width = 2560;
    options.height = 900;
    test::XvfbSession session(options);
    test::RunFolderOcrHost host;
    OCR ocr(host, platform::clock(), OcrReplacements{});
    test::X11Desk desk(session.display(), fs::path(KV_TEST_BIN_DIR) / "launcher_captures");
    Person person(desk, ocr);

    // The game: a window of the game's title beside the launcher, showing the text to click.
    test::RunnerFolder folder("korvell-workflow-editor");
    std::vector<test::PlacedText> texts = {{kTarget, 560, 400, test::TextStyle{.pixel_size = 48}}};
    const cv::Mat screen = test::render_screen(texts, 1280, 720);
    ASSERT_TRUE(cv::imwrite((folder.path() / "game.png").string(), screen));
    const fs::path events = folder.path() / "game-events.log";
    auto game = session.start_test_window(folder.path() / "game.png", kGameTitle, events, 1260, 40);

    // The stored workflow, current when the page opens.
    const fs::path workflows = folder.path() / "config" / "workflows";
    fs::create_directories(workflows / kStoredFolder / "templates");
    platform::atomic_write(workflows / kStoredFolder / "workflow.yaml", kStoredYaml);
    platform::atomic_write(workflows / ".current", kStoredName);

    // The launcher at the left, nothing else on its way.
    folder.cfg().set_value("announcement_url", "http://127.0.0.1:9/none.json");
    folder.cfg().set_value("check_update", false);
    folder.cfg().set_value("close_window_action", "close");
    folder.cfg().set_value("window_memory", "size_and_position");
    folder.cfg().set_value("window_width", 1200);
    folder.cfg().set_value("window_height", 820);
    folder.cfg().set_value("window_x", 0);
    folder.cfg().set_value("window_y", 0);
    const fs::path runtime = folder.path() / "runtime";
    fs::create_directory(runtime);
    ::chmod(runtime.c_str(), 0700);
    auto launcher = folder.start_program("Korvell Launcher", {},
                                         {{"DISPLAY", session.display()},
                                          {"QT_QPA_PLATFORM", "xcb"},
                                          {"XDG_RUNTIME_DIR", runtime.string()},
                                          {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
                                          {"KORVELL_CLOUD_GAME_ENABLE", "false"}});
    auto main = person.window("Korvell Rurodavir");
    ASSERT_TRUE(main) << desk.listed() << launcher->read_some(0.5);

    // The navigation's texts: the pages' own texts may repeat them further right.
    const cv::Rect nav(0, 0, 320, 1 << 20);
    const cv::Rect anywhere(0, 0, 1 << 20, 1 << 20);
    // The console's status line reads "任务完成" only after an exit status 0.
    std::vector<OcrLine> top;
    auto task_done = [&] {
        return test::eventually(
            [&] {
                const cv::Mat shot = desk.shot(*main, "");
                top = read_lines(ocr, shot(cv::Rect(0, 0, shot.cols, std::min(shot.rows, 160))));
                return std::any_of(top.begin(), top.end(),
                                   [](const OcrLine& l) { return l.text.find("任务完成") != std::string::npos; });
            },
            120, 0.5);
    };

    // The page from the navigation; the home page is shown first. It opens on the stored workflow,
    // whose tree holds one 点击文字 row: the child (1, 0). Its menu runs it alone.
    ASSERT_TRUE(person.click(*main, "流程编排", 30, nav)) << person.seen();
    const auto child = person.find(*main, "点击文字", 15, anywhere, "workflow_page_stored");
    ASSERT_TRUE(child) << person.seen();
    person.right_click(*main, *child);
    ASSERT_TRUE(person.click(*main, "执行选中步骤", 10)) << person.seen();
    EXPECT_TRUE(task_done()) << joined(top) << "\n" << folder.log_text();
    // The console's command line: "命令: <runner> --workflow-name 分步流程 --workflow-step-path 1/0".
    // The line may wrap: its words are looked for in order over the console's lines.
    std::string command;
    EXPECT_TRUE(test::eventually(
        [&] {
            command = joined(read_lines(ocr, desk.shot(*main, "workflow_step_console")));
            const auto name = command.find(kStoredName);
            const auto at = command.find("step-path", name == std::string::npos ? 0 : name);
            return name != std::string::npos && at != std::string::npos && command.find("1/0", at) != std::string::npos;
        },
        10, 0.5))
        << command;
    const std::size_t clicks_before = test::left_clicks(events).size();
    EXPECT_GE(clicks_before, 1u) << folder.log_text();

    // A new workflow with the offered name.
    ASSERT_TRUE(person.click(*main, "流程编排", 15, nav)) << person.seen();
    ASSERT_TRUE(person.click(*main, "新建流程", 15)) << person.seen();
    ASSERT_TRUE(person.click(*main, "确定", 10)) << person.seen();
    ASSERT_TRUE(person.find(*main, "添加步骤", 10)) << person.seen();
    fs::path created;
    EXPECT_TRUE(test::eventually(
        [&] {
            for (const auto& entry : fs::directory_iterator(workflows))
                if (entry.is_directory() && entry.path().filename() != kStoredFolder &&
                    fs::exists(entry.path() / "workflow.yaml")) {
                    created = entry.path();
                    return true;
                }
            return false;
        },
        10));

    // One step: the dialog opens on 点击文字; the text goes into 目标文字.
    ASSERT_TRUE(person.click(*main, "添加步骤", 10)) << person.seen();
    auto dialog = person.window("编辑步骤", 15);
    ASSERT_TRUE(dialog) << desk.listed();
    const auto field =
        person.find(*dialog, "输入文字内容", 10, cv::Rect(0, 0, 1 << 20, 1 << 20), "workflow_step_dialog");
    ASSERT_TRUE(field) << person.seen();
    // A character typed right after the key map was changed for it can be lost while the dialog
    // still reads the old map: what the field shows decides, and a wrong text is typed over.
    bool typed = false;
    for (int attempt = 0; attempt < 3 && !typed; ++attempt) {
        desk.click(*dialog, field->x, field->y);
        desk.input().key_down("ctrl");
        desk.input().key_down("a");
        desk.input().key_up("a");
        desk.input().key_up("ctrl");
        for (char32_t ch : std::u32string(U"开始挑战")) desk.input().type_character(ch);
        typed = person.find(*dialog, kTarget, 5).has_value();
    }
    ASSERT_TRUE(typed) << person.seen();
    ASSERT_TRUE(person.click(*dialog, "确定", 10)) << person.seen();
    ASSERT_TRUE(test::eventually([&] { return !desk.window("编辑步骤", 100); }, 10)) << desk.listed();
    // The tree's row reads "点击文字 · 开始挑战", and the new workflow's file holds the step.
    ASSERT_TRUE(person.find(*main, kTarget, 15, cv::Rect(0, 0, 1 << 20, 1 << 20), "workflow_page_step"))
        << person.seen();
    EXPECT_TRUE(test::eventually(
        [&] { return platform::read_file(created / "workflow.yaml").find(kTarget) != std::string::npos; }, 10))
        << created;

    // The run: the console shows the task's end, and the runner clicked the text in the game.
    ASSERT_TRUE(person.click(*main, "运行流程", 10)) << person.seen();
    EXPECT_TRUE(task_done()) << joined(top) << "\n" << folder.log_text();
    const auto console = read_lines(ocr, desk.shot(*main, "workflow_run_console"));
    EXPECT_NE(joined(console).find("流程执行完成"), std::string::npos) << joined(console);
    const auto clicks = test::left_clicks(events);
    ASSERT_GT(clicks.size(), clicks_before) << folder.log_text();
    const cv::Rect target = texts[0].rect;
    EXPECT_TRUE(target.contains(cv::Point(clicks.back().first, clicks.back().second)))
        << clicks.back().first << "," << clicks.back().second << " outside the text at " << target.x << "," << target.y;

    // The close ends the launcher.
    desk.click(*main, main->client.width - 23, 16);
    const std::optional<int> status = launcher->wait(15);
    EXPECT_EQ(status.value_or(-1), 0);
    if (!status) launcher->kill_tree(1.0);
}

}  // namespace
}  // namespace kv
