// The workflow record: normalisation with defaults and floors, crop texts, step paths and the
// display texts of every step kind.
#include "module/workflow/workflow_document.h"

#include <stdexcept>

#include <gtest/gtest.h>

#include <limits>

#include "module/workflow/workflow_store.h"
#include "support/workflow_folders.h"
#include "utils/yaml_document.h"

namespace kv {
namespace {

using ojson = nlohmann::ordered_json;

// The quoting in the tables matters: ' 4 ' in quotes is meant to arrive as text and a bare 2.7 as
// a number, and the two go through different rules.
ojson yaml(const std::string& text) {
    return YamlDocument::parse_value(text);
}

// Each row sets one raw field and checks what normalize_step makes of it. Unusable input takes the
// default, while a usable number below the floor takes the floor: threshold x gives 0.9 but -1
// gives 0.0, and count '2.5' gives 1 but -5 gives 0.
TEST(WorkflowNormalize, FieldsTakeDefaultsAndFloorsOnly) {
    struct Case {
        const char* step_yaml;
        // The rows pass generic lambdas, so s is deduced as a const WorkflowStep and a row can
        // only look at the normalised step.
        std::function<bool(const WorkflowStep&)> holds;
        const char* what;
    };
    // One ceiling is pinned beside the floors: max_iterations 50000 becomes 9999. A count of 5000
    // is kept, but a far larger one is not run in full: the runner test expects 2147483647 to be
    // shown as 9999. Zero stays valid for count, as it means an endless loop, whereas max_retries
    // is raised to 1.
    const std::vector<Case> cases = {
        {"{type: find_image, threshold: x}", [](auto& s) { return s.threshold == 0.9; }, "threshold text -> 0.9"},
        {"{type: find_image, threshold: -1}", [](auto& s) { return s.threshold == 0.0; }, "threshold -1 -> 0.0"},
        {"{type: find_image, threshold: 1.5}", [](auto& s) { return s.threshold == 1.5; }, "no upper limit"},
        {"{type: click_text, max_retries: 0}", [](auto& s) { return s.max_retries == 1; }, "max_retries 0 -> 1"},
        {"{type: for, count: -5}", [](auto& s) { return s.count == 0; }, "count -5 -> 0"},
        {"{type: for, count: 5000}", [](auto& s) { return s.count == 5000; }, "count kept"},
        {"{type: for, count: 2.7}", [](auto& s) { return s.count == 2; }, "fraction cut toward zero"},
        {"{type: for, count: ' 4 '}", [](auto& s) { return s.count == 4; }, "integer text with blanks"},
        {"{type: for, count: '2.5'}", [](auto& s) { return s.count == 1; }, "fraction text -> default"},
        {"{type: while, max_iterations: abc}", [](auto& s) { return s.max_iterations == 20; }, "max_iterations"},
        {"{type: while, max_iterations: 50000}", [](auto& s) { return s.max_iterations == 9999; },
         "a hand-edited bound over 9999 -> 9999"},
        {"{type: wait, seconds: 3600}", [](auto& s) { return s.seconds == 3600.0; }, "long wait kept"},
        {"{type: wait, seconds: '.nan'}", [](auto& s) { return s.seconds == 1.0; }, "nan -> default"},
        {"{type: if, condition_type: pixel}", [](auto& s) { return s.condition_type == "text_exists"; },
         "unlisted condition"},
        {"{type: if, condition_type: last_result_failed}",
         [](auto& s) { return s.condition_type == "last_result_failed"; }, "listed condition kept"},
        {"{type: play_audio, audio_path: ''}", [](auto& s) { return s.audio_path == DEFAULT_AUDIO_PATH; },
         "empty audio -> default"},
        {"{type: ''}", [](auto& s) { return s.type == "wait"; }, "empty type -> wait"},
        {"{type: 0}", [](auto& s) { return s.type == "wait"; }, "zero type -> wait"},
        {"{type: teleport}", [](auto& s) { return s.type == "teleport"; }, "unlisted kind passes"},
        {"{type: click_text, text: 12}", [](auto& s) { return s.text == "12"; }, "number to text"},
        {"{type: click_text, include: 'no'}", [](auto& s) { return s.include; }, "non-empty text is true"},
        {"{type: click_text, include: 0}", [](auto& s) { return !s.include; }, "zero is false"},
        {"{type: find_text, crop: ''}", [](auto& s) { return s.crop == ""; }, "empty crop"},
        {"{type: find_text, crop: [0.1, 0.2, 0.3, 0.4]}", [](auto& s) { return s.crop.is_array(); }, "crop list kept"},
        {"{type: press_key, key_action: ''}", [](auto& s) { return s.key_action == "press_and_release"; },
         "empty key action"},
        {"{type: click_text, press_duration: -3}", [](auto& s) { return s.press_duration == 0.0; },
         "press duration floor"},
        {"{type: wait, children: [1, {type: wait}, text]}", [](auto& s) { return s.children.size() == 1; },
         "non-mapping children dropped"},
        {"[1, 2]", [](auto& s) { return s.type == "wait" && s.seconds == 1.0; }, "non-mapping step -> wait"},
    };
    // A lambda cannot be printed, so the row's text is what identifies a failure; EXPECT lets the
    // remaining rows run.
    for (const auto& c : cases) EXPECT_TRUE(c.holds(normalize_step(yaml(c.step_yaml)))) << c.what;
}

// Only the type is given, so the other nineteen keys must come from the defaults. ordered_json
// keeps insertion order, which makes the order in which step_to_json writes its fields part of
// what is tested.
TEST(WorkflowNormalize, StoredStepHoldsAllTwentyFieldsInOrder) {
    const ojson j = step_to_json(normalize_step(yaml("{type: click_text}")));
    std::vector<std::string> keys;
    for (const auto& [k, v] : j.items()) keys.push_back(k);
    const std::vector<std::string> expected = {
        "type",      "text",           "audio_path",     "target_screen", "template_path",
        "threshold", "crop",           "include",        "max_retries",   "seconds",
        "count",     "condition_type", "max_iterations", "children",      "with_screenshot",
        "key",       "key_duration",   "key_action",     "click_action",  "press_duration"};
    // Comparing the whole vectors catches a missing, added, renamed or moved key at once, so a new
    // step field has to be added to this list in its place.
    EXPECT_EQ(keys, expected);
    EXPECT_EQ(j["children"], ojson::array());
}

// One damaged record covers several rules: an empty name takes the default, steps given as a
// mapping become an empty list, a numeric author turns into text, and an absent version stays
// unset instead of becoming empty text.
TEST(WorkflowNormalize, WorkflowNameStepsMetaAndInfo) {
    Workflow w = normalize_workflow(
        yaml("{name: '', steps: {a: 1}, author: 7, _workflow_dir_name: abc, _workflow_read_only: true}"));
    EXPECT_EQ(w.name, "示例流程");
    EXPECT_TRUE(w.steps.empty());
    EXPECT_EQ(w.author, "7");
    EXPECT_FALSE(w.version);
    // The underscore keys are accepted on input and fill the record's own fields, although
    // workflow_to_json does not write this one back.
    EXPECT_EQ(w.workflow_dir_name, "abc");
    EXPECT_TRUE(w.read_only());
    // When the top level is not a mapping there is nothing to repair, so the complete default
    // workflow is expected, not an empty one.
    EXPECT_EQ(normalize_workflow(yaml("[1]")), create_default_workflow());
    // The stored form leaves the memory-only fields out.
    EXPECT_FALSE(workflow_to_json(w).contains("_workflow_dir_name"));
}

// The second argument is the default and the optional third the floor.
TEST(WorkflowNumbers, ParseIntAndFloat) {
    EXPECT_EQ(parse_int(ojson("7"), 1), 7);
    // The cut goes toward zero, so -2.9 gives -2 and not -3; without a third argument the negative
    // result stands.
    EXPECT_EQ(parse_int(ojson(-2.9), 1), -2);
    // The floor is applied after the default: null first gives 5, which is then raised to 6.
    EXPECT_EQ(parse_int(ojson(nullptr), 5, 6), 6);
    // Exponent text does not count as an integer, so the result is the default 3 and not 1000.
    EXPECT_EQ(parse_int(ojson("1e3"), 3), 3);
    EXPECT_DOUBLE_EQ(parse_float(ojson(" 0.25 "), 1), 0.25);
    // Infinity parses as a float but is refused like unreadable text, so the default is returned.
    EXPECT_DOUBLE_EQ(parse_float(ojson("inf"), 2), 2);
    EXPECT_DOUBLE_EQ(parse_float(ojson(-4), 2, 0.5), 0.5);
}

// Parts are trimmed and blank ones dropped, so the trailing semicolon in the first line adds no
// target.
TEST(WorkflowTexts, TargetsSplitAtSemicolons) {
    EXPECT_EQ(_parse_text_targets("领取; 全部领取 ;"), (std::vector<std::string>{"领取", "全部领取"}));
    // If no part is left, the original text comes back untrimmed as the single target, so the
    // result is not an empty list even here.
    EXPECT_EQ(_parse_text_targets(" ; ;"), (std::vector<std::string>{" ; ;"}));
    EXPECT_EQ(_parse_text_targets("确认"), (std::vector<std::string>{"确认"}));
}

// A free name is returned unchanged. Otherwise numbering starts at 2 and the first gap wins: with
// A, A 2 and A 4 taken the answer is A 3, not A 5.
TEST(WorkflowNames, DuplicatesGetTheSmallestFreeNumber) {
    EXPECT_EQ(duplicate_workflow_name("A", {}), "A");
    EXPECT_EQ(duplicate_workflow_name("A", {"A"}), "A 2");
    EXPECT_EQ(duplicate_workflow_name("A", {"A", "A 2", "A 4"}), "A 3");
}

TEST(WorkflowCrop, ParseTable) {
    struct Case {
        // Holds either form a crop can be stored in, expression text or a list of four numbers.
        ojson crop;
        // Without a value the row expects an exception, and only then is the error text used.
        std::optional<CropValues> values;
        const char* error;  // part of the message when it raises
    };
    // Values are x, y, width and height as fractions of the window. An empty text or list means
    // the whole window. Brackets are optional and empty entries are skipped, so "0, , 0, 1, 1"
    // still has four values. The range is checked after division: 1 / 1e-300 is refused as 1e300.
    // Zero is allowed for x and y but not for a width, and pixel sizes such as 1920 are refused.
    const std::vector<Case> cases = {
        {"(1/2, 0, 1/2, 1)", CropValues{0.5, 0, 0.5, 1}, ""},
        {"(0.5, 540 / 1080, 0.1, 1 / 4)", CropValues{0.5, 0.5, 0.1, 0.25}, ""},
        {"", CropValues{0, 0, 1, 1}, ""},
        {ojson::array(), CropValues{0, 0, 1, 1}, ""},
        {ojson::array({0.1, 0.2, 0.3, 0.4}), CropValues{0.1, 0.2, 0.3, 0.4}, ""},
        {"  0, , 0, 1, 1 ", CropValues{0, 0, 1, 1}, ""},
        {"(1, 2, 3)", std::nullopt, "crop 需要包含 4 个值"},
        {ojson::array({1, 2, 3}), std::nullopt, "crop 需要包含 4 个值"},
        {"(0, 0, 1, 1", std::nullopt, "(0"},
        {"(1/0, 0, 1, 1)", std::nullopt, "crop 分母不能为 0"},
        {"(a, 0, 1, 1)", std::nullopt, "a"},
        // Values outside the window never reach the conversion to pixels.
        {ojson::array({1e308, 0, 1, 1}), std::nullopt, "crop 数值超出范围"},
        {"(0, 0, inf, 1)", std::nullopt, "crop 数值超出范围"},
        {ojson::array({0, 0, std::numeric_limits<double>::infinity(), 1}), std::nullopt, "crop 数值超出范围"},
        {"(0, 0, nan, 1)", std::nullopt, "crop 数值超出范围"},
        {"(-0.5, 0, 0.5, 1)", std::nullopt, "crop 数值超出范围"},
        {ojson::array({0, 0, -1, 1}), std::nullopt, "crop 数值超出范围"},
        {"(0, 0, 0, 1)", std::nullopt, "crop 数值超出范围"},
        {"(0, 0, 1920, 1080)", std::nullopt, "crop 数值超出范围"},
        {"(0, 0, 1 / 1e-300, 1)", std::nullopt, "crop 数值超出范围"},
        // Text that is not UTF-8 inside a list raises the crop's own error, never the JSON library's.
        {ojson::array({std::string("\xff"), 0, 1, 1}), std::nullopt, "crop 数值无效"},
    };
    for (const auto& c : cases) {
        if (c.values) {
            // Exact comparison of doubles works because the expected values are either the same
            // literals or quotients such as 540 / 1080, which is exactly 0.5.
            EXPECT_EQ(parse_crop_expression(c.crop), *c.values) << c.crop.dump();
            continue;
        }
        // Only invalid_argument is caught. The JSON library's exceptions do not derive from it, so
        // one that escaped the parser would fail the test, which is what the row with the byte
        // \xff relies on.
        try {
            parse_crop_expression(c.crop);
            ADD_FAILURE() << "no error for " << c.crop.dump();
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
        }
    }
}

TEST(WorkflowCrop, BuildAndFormat) {
    // The pixel numbers are written as unreduced fractions of the window size, so the region stays
    // readable in pixels and no digits are lost to rounding.
    EXPECT_EQ(build_crop_expression(960, 540, 200, 100, 1920, 1080),
              "(960 / 1920, 540 / 1080, 200 / 1920, 100 / 1080)");
    // The round trip can be compared exactly, since parsing 200 / 1920 does the same division as
    // the expected value.
    EXPECT_EQ(parse_crop_expression(build_crop_expression(960, 540, 200, 100, 1920, 1080)),
              (CropValues{0.5, 0.5, 200.0 / 1920, 100.0 / 1080}));
    EXPECT_EQ(format_crop_expression(""), "全屏");
    EXPECT_EQ(format_crop_expression("(0, 0, 1/2, 1)"), "(0, 0, 1/2, 1)");
    // List entries keep their JSON number form: the integer 1 prints as 1 and the float 1.0 as
    // 1.0.
    EXPECT_EQ(format_crop_expression(ojson::array({0, 0.5, 1, 1.0})), "(0, 0.5, 1, 1.0)");
}

TEST(WorkflowStepPath, ParseTable) {
    struct Case {
        ojson path;
        // Empty with raises false means that no step is selected, which is a valid answer and
        // distinct from a malformed path.
        std::optional<std::vector<int>> indexes;
        bool raises;
    };
    // Both slash directions separate, and empty parts are skipped, so "/" alone selects nothing.
    // Lists may mix numbers and digit text, but 1.5 is refused, not cut to 1, and a bare number is
    // not accepted as a path.
    const std::vector<Case> cases = {
        {"0/1", std::vector<int>{0, 1}, false},
        {"0//1", std::vector<int>{0, 1}, false},
        {"0\\1", std::vector<int>{0, 1}, false},
        {" /0/1/ ", std::vector<int>{0, 1}, false},
        {ojson::array({2, "3"}), std::vector<int>{2, 3}, false},
        {"/", std::nullopt, false},
        {"", std::nullopt, false},
        {nullptr, std::nullopt, false},
        {"0/-1", std::nullopt, true},
        {"0/a", std::nullopt, true},
        {ojson::array({0, 1.5}), std::nullopt, true},
        {ojson::array({-1}), std::nullopt, true},
        {ojson(3), std::nullopt, true},
    };
    for (const auto& c : cases) {
        if (c.raises) {
            try {
                parse_workflow_step_path(c.path);
                ADD_FAILURE() << "no error for " << c.path.dump();
            } catch (const std::invalid_argument& e) {
                // rfind with position 0 can match only at the start, so this checks the prefix and
                // leaves the rest of the message free.
                EXPECT_EQ(std::string(e.what()).rfind("invalid workflow step path: ", 0), 0u) << e.what();
            }
            continue;
        }
        // Comparing optionals also covers the rows without indexes, because two empty optionals
        // are equal.
        EXPECT_EQ(parse_workflow_step_path(c.path), c.indexes) << c.path.dump();
    }
}

TEST(WorkflowStepPath, LookupAndOneStepWorkflow) {
    // The default workflow has two top-level steps: an if with a click_text child, and a second
    // step whose first child is a wait. The paths below depend on that shape.
    Workflow w = create_default_workflow();
    w.workflow_base_dir = "/tmp/wf";
    w.author = "me";
    EXPECT_EQ(get_workflow_step_by_path(w, "1/0").type, "wait");
    EXPECT_THROW(get_workflow_step_by_path(w, "2"), std::out_of_range);
    EXPECT_THROW(get_workflow_step_by_path(w, "0/0/0"), std::out_of_range);
    // An empty path is an error here, of another type than a path that points past the end;
    // build_selected_step_workflow answers an empty path with no workflow instead.
    EXPECT_THROW(get_workflow_step_by_path(w, "/"), std::invalid_argument);
    try {
        get_workflow_step_by_path(w, "0/5");
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "workflow step path out of range: 0/5");
    }

    // The new workflow keeps the base directory but not the author. Its name joins the workflow's
    // name and the step's display title.
    auto one = build_selected_step_workflow(w, "0/0");
    ASSERT_TRUE(one);
    EXPECT_EQ(one->name, "示例流程 - 点击文字 · 开始挑战");
    ASSERT_EQ(one->steps.size(), 1u);
    EXPECT_EQ(one->steps[0], w.steps[0].children[0]);
    EXPECT_EQ(one->workflow_base_dir, "/tmp/wf");
    EXPECT_FALSE(one->author);
    EXPECT_FALSE(build_selected_step_workflow(w, ""));
    // A control step comes with its children.
    EXPECT_EQ(build_selected_step_workflow(w, "1")->steps[0].children.size(), 1u);
}

TEST(WorkflowSummary, EveryKind) {
    test::WorkflowFolders folders;  // the screen graph names "mail" 邮件
    struct Case {
        const char* step_yaml;
        const char* title;
        const char* detail;
    };
    // Steps go in as raw YAML values, so the texts also show defaults for absent fields, such as
    // 0.90 and one retry. A backslash path is still cut to its file name. A count or
    // max_iterations of 0 reads as endless, while an absent max_iterations reads as 20. A screen
    // missing from the graph shows its raw id with no detail, and an unlisted kind shows its type.
    const std::vector<Case> cases = {
        {"{type: click_image, template_path: templates/ok.png, crop: '(0, 0, 1/2, 1)'}", "点击图片 · ok.png",
         "阈值 0.90 / 点击 / (0, 0, 1/2, 1)"},
        {"{type: click_image}", "点击图片 · 未选择模板", "阈值 0.90 / 点击 / 全屏"},
        {"{type: click_text, text: 领取, include: true, click_action: press}", "点击文字 · 领取",
         "包含匹配 / 按下 / 重试 1 次 / 全屏"},
        {"{type: click_crop, crop: [0, 0, 1, 1]}", "点击坐标 · (0, 0, 1, 1)", "点击"},
        {"{type: find_image, template_path: 'C:\\x\\b.png', max_retries: 3}", "查找图片 · b.png",
         "阈值 0.90 / 重试 3 次 / 全屏"},
        {"{type: find_text, text: 邮件}", "查找文字 · 邮件", "精确匹配 / 全屏"},
        {"{type: play_audio}", "播放音频 · pa.mp3", "./assets/audio/pa.mp3"},
        {"{type: send_message, text: '  完成 ', with_screenshot: true}", "消息推送 · 完成", "包含截图"},
        {"{type: send_message}", "消息推送 · 未填写消息内容", "不含截图"},
        {"{type: switch_screen, target_screen: mail}", "切换界面 · 邮件", "mail"},
        {"{type: switch_screen, target_screen: nowhere}", "切换界面 · nowhere", ""},
        {"{type: switch_screen}", "切换界面 · 未选择目标界面", ""},
        {"{type: press_key, key: esc}", "按下按键 · esc · 点击", "时长 0.10s"},
        {"{type: press_key, key_action: release}", "按下按键 · 未填写按键 · 松开", "松开"},
        {"{type: wait, seconds: 2}", "等待 · 2.0 秒", "用于给界面或动画留出时间"},
        {"{type: for, count: 0, children: [{type: wait}]}", "循环次数 · 无限", "子步骤 1 个"},
        {"{type: for, count: 3}", "循环次数 · 3 次", "子步骤 0 个"},
        {"{type: if, condition_type: image_not_exists, template_path: t/x.png}", "如果 · 图片不存在 · x.png",
         "子步骤 0 个"},
        {"{type: if, condition_type: last_result}", "如果 · 上一步成功 · 上一步返回 True", "子步骤 0 个"},
        {"{type: while, condition_type: last_result_failed, max_iterations: 0}",
         "条件循环 · 上一步失败 · 上一步返回 False", "无限次"},
        {"{type: while, text: 战斗中}", "条件循环 · 文字存在 · 战斗中", "最多 20 次"},
        {"{type: break}", "结束循环", ""},
        {"{type: continue}", "继续循环", ""},
        {"{type: stop_workflow}", "终止流程", ""},
        {"{type: teleport}", "teleport", ""},
    };
    for (const auto& c : cases) {
        auto [title, detail] = summarize_step(yaml(c.step_yaml));
        EXPECT_EQ(title, c.title) << c.step_yaml;
        EXPECT_EQ(detail, c.detail) << c.step_yaml;
    }
    // The same function also takes an already normalised step, here the default workflow's first
    // one.
    auto first = summarize_step(create_default_workflow().steps[0]);
    EXPECT_EQ(first.first, "如果 · 文字存在 · 开始挑战");
    EXPECT_EQ(first.second, "子步骤 1 个");
}

}  // namespace
}  // namespace kv
