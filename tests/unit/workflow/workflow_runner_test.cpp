// The workflow runner on the scripted game under the fake clock: step kinds,
// conditions, loops with their signals and limits, stops from a step and from
// another thread, and the log lines.
#include "module/workflow/workflow_runner.h"

#include <algorithm>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "module/workflow/workflow_environment.h"
#include "support/scripted_task_env.h"
#include "utils/yaml_document.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

Workflow parse(const std::string& yaml) {
    return normalize_workflow(YamlDocument::parse_value(yaml));
}

std::size_t count_of(const std::vector<std::string>& lines, const std::string& line) {
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

class WorkflowRunnerTest : public ::testing::Test {
protected:
    WorkflowRunnerTest() : ctx(env.context()) {
        WorkflowEnvironment we = WorkflowEnvironment::under(env.dir.path());
        we.logger = &env.logger;
        we.clock = &env.clock;
        we.screen = [this]() -> Screen& { return *env.screen; };
        set_workflow_environment(we);
        env.game.show("main");
    }
    ~WorkflowRunnerTest() override { set_workflow_environment(std::nullopt); }

    // A runner whose lines and waits are recorded; mirroring off unless asked.
    WorkflowRunner& runner(bool mirror = false) {
        runner_.emplace(
            ctx,
            [this](const std::string& line) {
                std::lock_guard lock(mutex);
                lines.push_back(line);
            },
            [this](double s) {
                std::lock_guard lock(mutex);
                sleeps.push_back(s);
            },
            mirror,
            [this](const fs::path& file) {
                played.push_back(file.string());
                if (audio_error) throw std::runtime_error(*audio_error);
            });
        return *runner_;
    }
    bool run(const std::string& yaml, bool mirror = false) { return runner(mirror).run(parse(yaml)); }
    bool has(const std::string& line) const { return count_of(lines, line) > 0; }
    std::string all() const {
        std::string out;
        for (const auto& l : lines) out += l + "\n";
        return out;
    }

    test::ScriptedTaskEnv env;
    TaskContext ctx;
    std::mutex mutex;
    std::vector<std::string> lines;
    std::vector<double> sleeps;
    std::vector<std::string> played;
    std::optional<std::string> audio_error;
    std::optional<WorkflowRunner> runner_;
};

TEST_F(WorkflowRunnerTest, EmptyWorkflowCompletes) {
    EXPECT_TRUE(run("name: 空\n"));
    EXPECT_EQ(lines, (std::vector<std::string>{"开始执行流程：空", "流程执行完成"}));
}

TEST_F(WorkflowRunnerTest, WhileStopsAtItsLimitAfterThreeBodies) {
    env.game.screen("main").text("战斗中", {800, 500, 200, 60});
    EXPECT_TRUE(run(R"(name: W
steps:
  - {type: while, text: 战斗中, max_iterations: 3, children: [{type: wait, seconds: 2}]}
  - {type: while, text: 不在这里, children: [{type: wait}]}
)"));
    EXPECT_EQ(sleeps, (std::vector<double>{2, 2, 2}));
    EXPECT_EQ(count_of(lines, "条件循环条件结果：成功 (True)"), 3u) << all();
    for (const char* line : {"While 第 1/3 次执行", "While 第 2/3 次执行", "While 第 3/3 次执行"})
        EXPECT_TRUE(has(line)) << line << "\n" << all();
    EXPECT_EQ(count_of(lines, "达到 While 最大循环次数 3，已自动停止循环"), 1u);
    // The second while is false at once: no body, no limit line, and the step
    // fails.
    EXPECT_TRUE(has("条件循环条件结果：失败 (False)"));
    EXPECT_FALSE(runner_->last_result());
    EXPECT_EQ(lines.back(), "流程执行完成");
}

TEST_F(WorkflowRunnerTest, BreakOutsideALoopIsOnlyLoggedAndInsideIfEndsTheFor) {
    EXPECT_TRUE(run(R"(name: B
steps:
  - {type: break}
  - type: for
    count: 5
    children:
      - {type: wait, seconds: 1}
      - type: if
        condition_type: last_result
        children: [{type: wait, seconds: 3}, {type: break}, {type: wait, seconds: 99}]
      - {type: wait, seconds: 50}
  - {type: wait, seconds: 7}
)"));
    EXPECT_EQ(lines[1], "[1/3] 结束循环");
    EXPECT_EQ(lines[2], "循环控制步骤只能在循环内使用");
    EXPECT_EQ(sleeps, (std::vector<double>{1, 3, 7}));
    EXPECT_TRUE(has("第 1/5 次循环"));
    EXPECT_FALSE(has("第 2/5 次循环"));
    EXPECT_TRUE(has("  [2/3] 如果 · 上一步成功 · 上一步返回 True")) << all();
    EXPECT_TRUE(has("    [2/3] 结束循环")) << all();
}

TEST_F(WorkflowRunnerTest, ContinueGoesOnWithTheNextIteration) {
    EXPECT_TRUE(run(R"(name: C
steps:
  - {type: for, count: 2, children: [{type: wait, seconds: 1}, {type: continue}, {type: wait, seconds: 9}]}
)"));
    EXPECT_EQ(sleeps, (std::vector<double>{1, 1}));
}

TEST_F(WorkflowRunnerTest, StopStepInAForEndsTheRunWithFalse) {
    EXPECT_FALSE(run(R"(name: S
steps:
  - {type: for, count: 3, children: [{type: wait}, {type: stop_workflow}, {type: wait, seconds: 5}]}
  - {type: wait, seconds: 6}
)"));
    EXPECT_EQ(sleeps, (std::vector<double>{1}));
    EXPECT_TRUE(has("  已触发流程终止")) << all();
    EXPECT_EQ(lines.back(), "流程已停止");
    EXPECT_FALSE(has("第 2/3 次循环"));
}

TEST_F(WorkflowRunnerTest, LastResultConditionsAndUnlistedKinds) {
    // Every step that acts fails here (the conditions only steer): the run did nothing.
    EXPECT_FALSE(run(R"(name: L
steps:
  - {type: find_text, text: 不存在}
  - {type: if, condition_type: last_result_failed, children: [{type: wait, seconds: 1}]}
  - {type: teleport}
  - {type: if, condition_type: last_result, children: [{type: wait, seconds: 2}]}
  - {type: teleport}
  - {type: if, condition_type: last_result_failed, children: [{type: wait, seconds: 3}]}
  - {type: if, condition_type: image_not_exists, children: [{type: wait, seconds: 4}]}
  - {type: if, condition_type: text_not_exists, children: [{type: wait, seconds: 5}]}
)"));
    EXPECT_EQ(sleeps, (std::vector<double>{1, 3, 4, 5})) << all();
    EXPECT_TRUE(has("查找文字结果：失败"));
    EXPECT_TRUE(has("查找图片失败：未选择模板"));
    EXPECT_TRUE(has("OCR 判断失败：未填写文字"));
    EXPECT_FALSE(has("teleport结果：失败"));  // an unlisted kind has no result line
    EXPECT_TRUE(has("[3/8] teleport"));
}

TEST_F(WorkflowRunnerTest, TextTargetsAndClicks) {
    env.game.screen("mail").text("全部领取", {1500, 960, 300, 72});
    env.game.on_click("mail", "全部领取").then([](auto& g) { g.state["claimed"] = 1; });
    env.game.show("mail");
    EXPECT_TRUE(run(R"(name: T
steps:
  - {type: click_text, text: '一键领取; 全部领取'}
  - {type: click_text, text: ' ; '}
  - {type: click_text, text: ''}
)"));
    EXPECT_TRUE(env.game.flag("claimed"));
    EXPECT_EQ(lines[2], "点击文字结果：成功") << all();
    EXPECT_EQ(lines[4], "点击文字结果：失败") << all();
    EXPECT_TRUE(has("点击文字失败：未填写目标文字"));
}

TEST_F(WorkflowRunnerTest, KeyActions) {
    EXPECT_TRUE(run(R"(name: K
steps:
  - {type: press_key, key: w, key_action: press, key_duration: 0.5}
  - {type: press_key, key: w, key_action: release, key_duration: 9}
  - {type: press_key, key: esc}
  - {type: press_key, key: f, key_action: hold}
  - {type: press_key}
)"));
    EXPECT_EQ(sleeps, (std::vector<double>{0.5}));
    for (const char* line : {"按下按键：w", "释放按键：w", "按下并释放按键：esc，时长 0.10s", "未知按键动作：hold",
                             "按键操作失败：未填写按键"})
        EXPECT_TRUE(has(line)) << line << "\n" << all();
    // The press leaves the key down until the release; the unknown action sends nothing.
    EXPECT_EQ(env.game.inputs(), (std::vector<std::string>{"key w", "key esc"}));
}

TEST_F(WorkflowRunnerTest, BadCropFailsItsStepAndTheRunGoesOn) {
    // Both steps that act fail, so the run as a whole did nothing; the wait after them still runs.
    EXPECT_FALSE(run(R"(name: X
steps:
  - {type: find_text, text: 邮件, crop: '(0, 0, 1)'}
  - {type: if, text: 邮件, crop: '(1/0, 0, 1, 1)', children: [{type: wait}]}
  - {type: wait, seconds: 2}
)"));
    EXPECT_TRUE(has("步骤执行异常：crop 需要包含 4 个值")) << all();
    EXPECT_TRUE(has("步骤执行异常：crop 分母不能为 0")) << all();
    EXPECT_EQ(sleeps, (std::vector<double>{2}));
    EXPECT_TRUE(runner_->last_result());
}

TEST_F(WorkflowRunnerTest, ScreensMessagesAndSound) {
    EXPECT_TRUE(run(R"(name: M
steps:
  - {type: switch_screen, target_screen: mail}
  - {type: switch_screen, target_screen: no_such_screen}
  - {type: send_message, text: ' 完成了 ', with_screenshot: true}
  - {type: play_audio}
  - {type: play_audio, audio_path: sounds/ding.mp3}
)"));
    EXPECT_EQ(env.game.shown(), "mail");
    EXPECT_EQ(lines[1], "[1/5] 切换界面 · 邮件");
    EXPECT_TRUE(has("切换界面失败：目标界面不可切换"));
    ASSERT_EQ(env.sent().size(), 1u);
    EXPECT_EQ(env.sent()[0].content, "完成了");
    EXPECT_TRUE(env.sent()[0].image);
    EXPECT_TRUE(has("消息通知：包含截图"));
    EXPECT_TRUE(has("消息推送完成"));
    ASSERT_EQ(played.size(), 2u);
    EXPECT_EQ(played[0], (env.dir.path() / "assets/audio/pa.mp3").lexically_normal().string());
    EXPECT_EQ(played[1], (env.dir.path() / "sounds/ding.mp3").lexically_normal().string());
    EXPECT_TRUE(has("播放音频完成"));

    audio_error = "mpg123 exit=1: no device";
    EXPECT_FALSE(run("name: A\nsteps: [{type: play_audio}]\n"));
    EXPECT_TRUE(has("播放音频时发生错误：mpg123 exit=1: no device"));
    EXPECT_FALSE(runner_->last_result());
}

TEST_F(WorkflowRunnerTest, TheEndCountsFailedStepsAndARunWhereAllFailedIsNoSuccess) {
    env.game.screen("mail").text("全部领取", {1500, 960, 300, 72});
    env.game.show("mail");
    struct Case {
        std::string steps;
        bool result;
        std::string counts;
        std::string verdict;
    };
    const std::vector<Case> cases = {
        // One failed step inside a working run: the run goes on and completes.
        {"[{type: find_text, text: 全部领取}, {type: click_text, text: 不存在}, {type: press_key, key: esc}]", true,
         "共执行 3 个步骤，失败 1 个", "流程执行完成"},
        // Nothing found, nothing clicked: no success, whatever the control steps around them did.
        {"[{type: find_text, text: 不存在}, {type: wait}, {type: if, condition_type: last_result, children: "
         "[{type: click_text, text: 也不存在}]}]",
         false, "共执行 2 个步骤，失败 2 个", "流程执行失败：所有步骤均失败，没有完成任何操作"},
        // Control steps alone act on nothing and fail nothing.
        {"[{type: wait}, {type: wait, seconds: 2}]", true, "", "流程执行完成"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.steps);
        lines.clear();
        EXPECT_EQ(run("name: N\nsteps: " + c.steps + "\n"), c.result);
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines.back(), c.verdict) << all();
        if (c.counts.empty())
            EXPECT_EQ(lines[lines.size() - 2].find("共执行"), std::string::npos) << all();
        else
            EXPECT_EQ(lines[lines.size() - 2], c.counts) << all();
        EXPECT_EQ(count_of(lines, "流程执行完成"), c.result ? 1u : 0u) << all();
    }
}

TEST_F(WorkflowRunnerTest, MirroringWritesThePrefixedLinesToTheProjectLog) {
    EXPECT_TRUE(run("name: 镜像\n", true));
    EXPECT_TRUE(env.logged("[Workflow] 开始执行流程：镜像"));
    lines.clear();
    EXPECT_TRUE(run("name: 不镜像\n", false));
    EXPECT_FALSE(env.logged("不镜像"));
    EXPECT_EQ(lines.size(), 2u);
}

TEST_F(WorkflowRunnerTest, EndlessEmptyForStopsFromAnotherThread) {
    std::promise<void> third_wait, stopped;
    auto stopped_future = stopped.get_future().share();
    int waits = 0;
    WorkflowRunner r(
        ctx, {},
        [&](double s) {
            sleeps.push_back(s);
            if (++waits == 3) {
                third_wait.set_value();
                stopped_future.wait();  // the other thread has set the flag
            }
        },
        false);
    std::thread stopper([&] {
        third_wait.get_future().wait();
        r.stop();
        stopped.set_value();
    });
    EXPECT_FALSE(r.run(parse("name: E\nsteps: [{type: for, count: 0}]\n")));
    stopper.join();
    EXPECT_EQ(sleeps, (std::vector<double>{1, 1, 1}));
}

TEST_F(WorkflowRunnerTest, FailedScreenWalkFailsItsStepOnly) {
    env.game.clear_screen("mail");  // the mail screen no longer shows what detection looks for
    env.game.screen("mail").text("全部领取", {1500, 960, 300, 72});
    EXPECT_TRUE(run(R"(name: F
steps:
  - {type: switch_screen, target_screen: mail}
  - {type: find_text, text: 全部领取, crop: [0.75, 0.85, 0.25, 0.15]}
  - {type: find_text, text: 全部领取, crop: [0, 0, 0.5, 0.5]}
)"));
    bool walk_failed = false;
    for (const auto& l : lines) walk_failed = walk_failed || l.rfind("步骤执行异常：", 0) == 0;
    EXPECT_TRUE(walk_failed) << all();
    // A crop stored as a list of four numbers searches that region.
    EXPECT_EQ(count_of(lines, "查找文字结果：成功"), 1u) << all();
    EXPECT_EQ(count_of(lines, "查找文字结果：失败"), 1u) << all();
}

// Loops that never end by themselves: each pass waits at least a frame when nothing in it waited
// (where a stop or a signal is seen), and after the first ten passes a pass that repeats the one
// before is counted, not written. The count of a `for` is bounded.
TEST_F(WorkflowRunnerTest, EndlessLoopsYieldEachPassAndWriteABoundedOutput) {
    struct Case {
        const char* name;
        const char* steps;
        const char* tenth_label;
    } cases[] = {
        {"while", "[{type: while, condition_type: last_result_failed, max_iterations: 0}]", "While 第 ∞ (10) 次执行"},
        {"for", "[{type: for, count: 0, children: [{type: wait, seconds: 0}]}]", "第 10 次循环"},
        {"huge for", "[{type: for, count: 2147483647, children: [{type: if, condition_type: last_result, children: []}]}]",
         "第 10/9999 次循环"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        lines.clear();
        sleeps.clear();
        constexpr int kPasses = 3000;
        int frames = 0;
        WorkflowRunner r(
            ctx, [this](const std::string& line) { lines.push_back(line); },
            [&](double s) {
                sleeps.push_back(s);
                if (s > 0 && ++frames == kPasses) r.stop();
            },
            false);
        EXPECT_FALSE(r.run(parse(std::string("name: E\nsteps: ") + c.steps + "\n")));
        // Every pass waited about a frame, through the runner's clock.
        ASSERT_GE(sleeps.size(), static_cast<std::size_t>(kPasses));
        for (double s : sleeps) {
            if (s > 0) {
                EXPECT_NEAR(s, 1.0 / 30, 1e-9);
            }
        }
        // Ten passes whole, then the repeats as counts: a report each thousand, the rest at the end.
        EXPECT_TRUE(has(c.tenth_label)) << all();
        EXPECT_LT(lines.size(), 60u) << all();
        EXPECT_EQ(count_of(lines, "  … 上一轮循环的输出又重复了 1000 次"), 2u) << all();
        EXPECT_TRUE(has("  … 上一轮循环的输出又重复了 990 次")) << all();
        EXPECT_EQ(lines.back(), "流程已停止");
    }
}

// A pass that differs from the one before is written whole after the count of the repeats before it.
TEST_F(WorkflowRunnerTest, APassThatChangesIsWrittenAfterTheRepeatsBeforeIt) {
    env.game.screen("main").text("战斗中", {800, 500, 200, 60});
    int waits = 0;
    WorkflowRunner r(
        ctx, [this](const std::string& line) { lines.push_back(line); },
        [&](double) {
            // The text goes after the 15th pass: the 16th's condition is false.
            if (++waits == 15) env.game.clear_screen("main");
        },
        false);
    EXPECT_TRUE(r.run(parse(R"(name: T
steps:
  - {type: find_text, text: 战斗中}
  - {type: while, text: 战斗中, max_iterations: 0, children: [{type: wait, seconds: 1}]}
)")));
    for (int pass = 1; pass <= 10; ++pass)
        EXPECT_TRUE(has("While 第 ∞ (" + std::to_string(pass) + ") 次执行")) << all();
    EXPECT_FALSE(has("While 第 ∞ (11) 次执行")) << all();
    EXPECT_TRUE(has("  … 上一轮循环的输出又重复了 5 次")) << all();
    // The last pass, whose condition failed, differs: its line is written after the count.
    const auto repeats = std::find(lines.begin(), lines.end(), "  … 上一轮循环的输出又重复了 5 次");
    ASSERT_NE(repeats, lines.end());
    ASSERT_NE(repeats + 1, lines.end());
    EXPECT_EQ(*(repeats + 1), "条件循环条件结果：失败 (False)") << all();
}

// Passes are compared line by line, by their text: a pass whose line changes its text (the
// condition turned false) while the pass keeps its number of lines is written, not counted as a
// repeat.
TEST_F(WorkflowRunnerTest, APassWhoseLineChangesOnlyItsTextIsWritten) {
    env.game.screen("main").text("战斗中", {800, 500, 200, 60});
    int waits = 0;
    WorkflowRunner r(
        ctx, [this](const std::string& line) { lines.push_back(line); },
        [&](double seconds) {
            // The text goes after the 15th pass's wait: from the 16th on, the condition is false.
            if (seconds == 1.0 && ++waits == 15) env.game.clear_screen("main");
        },
        false);
    r.run(parse(R"(name: T
steps:
  - {type: for, count: 20, children: [{type: if, condition_type: text_exists, text: 战斗中, children: []}, {type: wait, seconds: 1}]}
)"));
    EXPECT_EQ(waits, 20) << all();
    const std::string failed = "条件结果：失败 (False)";
    const auto first_failed = std::find_if(lines.begin(), lines.end(),
                                           [&](const std::string& l) { return l.find(failed) != std::string::npos; });
    ASSERT_NE(first_failed, lines.end()) << "the changed pass was counted as a repeat\n" << all();
    // The five equal passes before it (11 to 15) are counted, and the count comes first.
    EXPECT_TRUE(has("  … 上一轮循环的输出又重复了 5 次")) << all();
}

}  // namespace
}  // namespace kv
