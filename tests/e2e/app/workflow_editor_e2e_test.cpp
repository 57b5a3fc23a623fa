// The built launcher's workflow page under Xvfb, as a person uses it. A stored workflow opens as the
// current one: its child step (1, 0) runs alone from the tree's menu ("执行选中步骤"). Then a new
// workflow through the name dialog, one click_text step through the step dialog (typed with XTest)
// and "运行流程", which hands the workflow to the real runner in the task console; the runner reads
// the simulated game's window (a scene showing the text) and clicks the text there. Last,
// "采集图像模板" opens the screenshot window on that game window, where a drag and the workflow
// save button store a template in the new workflow's folder and its path on the clipboard.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "module/config/config.h"
#include "module/ocr/ocr.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/x11_desktop_input.h"
#include "platform/x11_window_system.h"
#include "platform/xclip_clipboard.h"
#include "sim/sim_browser.h"
#include "sim/sim_server.h"
#include "support/eventually.h"
#include "support/render_text.h"
#include "support/run_folder_ocr.h"
#include "support/runner_folder.h"
#include "support/scene_render.h"
#include "support/test_paths.h"
#include "support/x11_desk.h"
#include "support/xvfb_session.h"
#include "support/time_scale.h"
#include "utils/image_codec.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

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

// The game: one screen of the simulated game showing the text; a click on it is counted (the
// screen stays, so both runs find the text). Its top right corner is the main screen's, so the
// runner knows where the game stands (a workflow refuses a game it cannot place).
const cv::Rect kTextArea(540, 380, 300, 100);
const char* const kGameScene = R"({
  "title": "崩坏：星穹铁道", "start": "stage", "state": {"hits": 0},
  "screens": [
    {"id": "stage", "background": "#1d2433",
     "elements": [{"type": "text", "x": 560, "y": 400, "text": "开始挑战", "size": 48, "color": "#f0f0f0"},
                  {"type": "rect", "x": 1380, "y": 16, "w": 524, "h": 112, "color": "#101828", "radius": 18},
                  {"type": "text", "x": 1404, "y": 30, "text": "指南", "size": 30, "color": "#f0d890"},
                  {"type": "text", "x": 1404, "y": 76, "text": "F4", "size": 26, "color": "#9fb0cc"},
                  {"type": "text", "x": 1520, "y": 30, "text": "地图", "size": 30, "color": "#f0d890"},
                  {"type": "text", "x": 1528, "y": 76, "text": "M", "size": 26, "color": "#9fb0cc"},
                  {"type": "text", "x": 1636, "y": 30, "text": "任务", "size": 30, "color": "#f0d890"},
                  {"type": "text", "x": 1644, "y": 76, "text": "J", "size": 26, "color": "#9fb0cc"},
                  {"type": "image", "x": 1796, "y": 24, "w": 96, "h": 96, "src": "images/phone.png"}],
     "transitions": [{"on": "click", "area": [540, 380, 300, 100], "add": {"hits": 1}}]}
  ]})";

// Left clicks the simulated game handled inside the text's area.
std::size_t clicks_on_text(const test::SimServer& server) {
    std::size_t n = 0;
    for (const auto& e : server.events())
        if (e.type == "click" && e.button == 0 && kTextArea.contains(cv::Point(e.x, e.y))) ++n;
    return n;
}

// Every mouse button event the simulated game saw, for failure messages: where they landed tells
// a click beside the text from no click at all.
std::string mouse_seen(const test::SimServer& server) {
    std::string out;
    for (const auto& e : server.events())
        if (e.type == "mousedown" || e.type == "mouseup" || e.type == "click")
            out += e.type + " (" + std::to_string(e.x) + ", " + std::to_string(e.y) + ") ";
    return out.empty() ? "no mouse button events" : out;
}

// A person at the display: finds texts in a window by OCR and clicks them.
class EditorUser {
public:
    EditorUser(test::X11Desk& desk, OCR& ocr) : desk_(desk), ocr_(ocr) {}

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
                lines_ = test::read_lines(ocr_, desk_.shot(w, shot));
                for (const auto& l : lines_)
                    if (l.text.find(text) != std::string::npos && area.contains(test::centre(l))) {
                        at = test::centre(l);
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
    std::string seen() const { return test::joined(lines_); }

private:
    test::X11Desk& desk_;
    OCR& ocr_;
    std::vector<OcrLine> lines_;
};

TEST(WorkflowEditorE2E, AStoredStepAloneANewWorkflowRunAndATemplateCaptureThroughThePage) {
    if (!fs::exists(kv::test::dist_dir() / "Korvell Launcher")) GTEST_SKIP() << "the launcher is built only with Qt";
    if (!test::can_render_scenes()) GTEST_SKIP() << "built without Qt renders";
    test::XvfbSession::Options options;
    options.width = 3200;
    options.height = 1200;
    test::XvfbSession session(options);
    test::RunFolderOcrHost host;
    OCR ocr(host, platform::clock(), OcrReplacements{});
    test::X11Desk desk(session.display(), kv::test::test_bin_dir() / "launcher_captures");
    EditorUser person(desk, ocr);

    // The game: the simulated game's window at the screen's left, showing the text to click.
    test::RunnerFolder folder("korvell-workflow-editor");
    platform::atomic_write(folder.path() / "scene.json", kGameScene);
    test::SimServer server(folder.path() / "scene.json", test::SimServer::default_root());
    auto game = test::SimBrowser::app(session.display(), server.url(), 1920, 1080);
    ASSERT_TRUE(server.wait_ready(60)) << game->output_tail();

    // The stored workflow, current when the page opens.
    const fs::path workflows = folder.path() / "config" / "workflows";
    fs::create_directories(workflows / kStoredFolder / "templates");
    platform::atomic_write(workflows / kStoredFolder / "workflow.yaml", kStoredYaml);
    platform::atomic_write(workflows / ".current", kStoredName);

    // The launcher right of the game, nothing else on its way.
    folder.cfg().set_value("announcement_url", "http://127.0.0.1:9/none.json");
    folder.cfg().set_value("check_update", false);
    folder.cfg().set_value("close_window_action", "close");
    folder.cfg().set_value("window_memory", "size_and_position");
    folder.cfg().set_value("window_width", 1200);
    folder.cfg().set_value("window_height", 820);
    folder.cfg().set_value("window_x", 1960);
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
                top = test::read_lines(ocr, shot(cv::Rect(0, 0, shot.cols, std::min(shot.rows, 160))));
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
    EXPECT_TRUE(task_done()) << test::joined(top) << "\n" << folder.log_text();
    // The console's command line: "命令: <runner> --workflow-name 分步流程 --workflow-step-path 1/0".
    // The line may wrap: its words are looked for in order over the console's lines.
    std::string command;
    EXPECT_TRUE(test::eventually(
        [&] {
            command = test::joined(test::read_lines(ocr, desk.shot(*main, "workflow_step_console")));
            const auto name = command.find(kStoredName);
            const auto at = command.find("step-path", name == std::string::npos ? 0 : name);
            return name != std::string::npos && at != std::string::npos && command.find("1/0", at) != std::string::npos;
        },
        10, 0.5))
        << command;
    const std::size_t clicks_before = clicks_on_text(server);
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
    // The step editor is drawn inside the main window (the page has an "编辑步骤" button too: the
    // editor is told by its field label).
    ASSERT_TRUE(person.find(*main, "步骤类型", 15)) << person.seen();
    const auto dialog = main;
    const auto field =
        person.find(*dialog, "输入文字内容", 10, cv::Rect(0, 0, 1 << 20, 1 << 20), "workflow_step_dialog");
    ASSERT_TRUE(field) << person.seen();
    // A character typed right after the key map was changed for it can be lost while the dialog
    // still reads the old map: what the field shows decides, and a wrong text is typed over. The
    // field must read the target alone (a lost key that leaves "始挑战" before a retyped
    // "开始挑战" still holds the target); it is emptied key by key around the cursor, which needs no
    // selection.
    auto field_reads_target = [&] {
        return test::eventually(
            [&] {
                const auto lines = test::read_lines(ocr, desk.shot(*dialog, "workflow_step_typed"));
                return std::any_of(lines.begin(), lines.end(), [&](const OcrLine& l) {
                    return l.text == kTarget && std::abs(test::centre(l).y - field->y) <= 12;
                });
            },
            5, 0.3);
    };
    bool typed = false;
    for (int attempt = 0; attempt < 3 && !typed; ++attempt) {
        desk.click(*dialog, field->x, field->y);
        // Backspace and Delete: keys that do nothing to the step-type box should it still have the
        // focus (End would pick its last type).
        for (const char* key : {"backspace", "delete"})
            for (int i = 0; i < 24; ++i) {
                desk.input().key_down(key);
                desk.input().key_up(key);
            }
        for (char32_t ch : std::u32string(U"开始挑战")) desk.input().type_character(ch);
        typed = field_reads_target();
    }
    ASSERT_TRUE(typed) << person.seen();
    ASSERT_TRUE(person.click(*dialog, "确定", 10)) << person.seen();
    std::vector<OcrLine> after;
    ASSERT_TRUE(test::eventually(
        [&] {
            after = test::read_lines(ocr, desk.shot(*main, "workflow_step_closed"));
            return !test::find_line(after, "步骤类型");
        },
        10))
        << test::joined(after);
    // The tree's row reads "点击文字 · 开始挑战", and the new workflow's file holds the step.
    ASSERT_TRUE(person.find(*main, kTarget, 15, cv::Rect(0, 0, 1 << 20, 1 << 20), "workflow_page_step"))
        << person.seen();
    EXPECT_TRUE(test::eventually(
        [&] { return platform::read_file(created / "workflow.yaml").find(kTarget) != std::string::npos; }, 10))
        << created;

    // The run: the console shows the task's end, and the runner clicked the text in the game.
    ASSERT_TRUE(person.click(*main, "运行流程", 10)) << person.seen();
    EXPECT_TRUE(task_done()) << test::joined(top) << "\n" << folder.log_text();
    const auto console = test::read_lines(ocr, desk.shot(*main, "workflow_run_console"));
    EXPECT_NE(test::joined(console).find("流程执行完成"), std::string::npos) << test::joined(console);
    // The simulated game's input log holds the run's click inside the text.
    // The console's step lines ("点击文字结果：…") tell a text not found from a click that went elsewhere.
    EXPECT_TRUE(test::eventually([&] { return clicks_on_text(server) > clicks_before; }, 10, 0.1))
        << test::joined(console) << "\n"
        << mouse_seen(server) << "\n"
        << folder.log_text();

    // "采集图像模板" for the new workflow: the screenshot window in template mode on the game window,
    // a drag around the text and the workflow save button store a PNG in the workflow's templates
    // folder; its workflow-relative path is on the clipboard.
    ASSERT_TRUE(person.click(*main, "流程编排", 15, nav)) << person.seen();
    ASSERT_TRUE(person.click(*main, "采集图像模板", 10)) << person.seen();
    // The text on the screen, at the same place twice in a row (the window settles after it shows).
    std::optional<platform::WindowInfo> shot_window;
    cv::Point shown(-1, -1);
    ASSERT_TRUE(test::eventually(
        [&] {
            shot_window = desk.window("游戏截图", 600);
            if (!shot_window) return false;
            const auto lines = test::read_lines(ocr, desk.shot(*shot_window, "workflow_capture_window"));
            const OcrLine* line = test::find_line(lines, kTarget);
            const cv::Point now =
                line ? cv::Point(shot_window->client.left, shot_window->client.top) + test::centre(*line)
                     : cv::Point(-1, -1);
            const bool settled = line && now == shown;
            shown = now;
            return settled;
        },
        30, 0.3))
        << desk.listed() << "\n" << folder.log_text();
    const cv::Size cut_size(280, 90);
    desk.input().move(shown.x - cut_size.width / 2, shown.y - cut_size.height / 2);
    desk.input().button_down(platform::MouseButton::Left);
    for (int i = 1; i <= 6; ++i)
        desk.input().move(shown.x - cut_size.width / 2 + cut_size.width * i / 6,
                          shown.y - cut_size.height / 2 + cut_size.height * i / 6);
    desk.input().button_up(platform::MouseButton::Left);
    // The save button in the window's row of buttons, which only the template mode has.
    std::optional<cv::Point> save;
    std::string buttons;
    ASSERT_TRUE(test::eventually(
        [&] {
            const cv::Mat seen = desk.shot(*shot_window, "");
            buttons.clear();
            for (const auto& [text, middle] : test::button_texts(ocr, seen, cv::Rect(0, seen.rows - 40, seen.cols, 40))) {
                buttons += "[" + text + "]";
                if (text.find("流程图像模板") != std::string::npos) save = middle;
            }
            return save.has_value();
        },
        15, 0.3))
        << buttons;
    desk.click(*shot_window, save->x, save->y);
    fs::path saved;
    ASSERT_TRUE(test::eventually(
        [&] {
            if (!fs::is_directory(created / "templates")) return false;
            for (const auto& entry : fs::directory_iterator(created / "templates"))
                if (entry.path().extension() == ".png") saved = entry.path();
            return !saved.empty();
        },
        15))
        << folder.log_text();
    // The selection's pixels, holding the text; the clipboard holds the path within the workflow.
    cv::Mat cut;
    ASSERT_TRUE(test::eventually([&] { return !(cut = ImageCodec::read(saved)).empty(); }, 5, 0.1));
    EXPECT_EQ(cut.size(), cut_size);
    EXPECT_NE(test::joined(test::read_lines(ocr, cut)).find(kTarget), std::string::npos)
        << test::joined(test::read_lines(ocr, cut));
    platform::XclipClipboard clipboard(session.display());
    std::string copied;
    EXPECT_TRUE(test::eventually(
        [&] {
            copied = clipboard.text().value_or("");
            return copied == "templates/" + saved.filename().string();
        },
        10, 0.3))
        << copied;
    EXPECT_TRUE(person.click(*shot_window, "确定", 10)) << person.seen();

    // The close ends the launcher: clicked where the launcher's window is now, once it is the
    // active window again (the screenshot window stays open and holds the focus).
    std::optional<int> status;
    for (int attempt = 0; attempt < 3 && !status; ++attempt) {
        if (auto now = desk.window("Korvell Rurodavir", 600)) main = now;
        desk.windows().activate(main->id);
        test::eventually([&] { return desk.windows().active_window() == main->id; }, 5, 0.05);
        desk.shot(*main, "workflow_before_close_" + std::to_string(attempt));
        desk.click(*main, main->client.width - 23, 16);
        status = launcher->wait(kv::test::scaled(10));
    }
    EXPECT_EQ(status.value_or(-1), 0);
    if (!status) launcher->kill_tree(1.0);
}

}  // namespace
}  // namespace kv
