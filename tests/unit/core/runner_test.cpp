/*
 * Checks the runner from the text of its command line to its exit status, then the console pause
 * and the subprocess helpers beneath it. The fixture gives each case a temporary folder with its
 * own configuration and log; a case fills slots of actions, calls run() and judges by the returned
 * status, the captured stderr, the log file and the calls its fakes recorded. run() builds a new
 * Runner each time over the same config, logger, actions and streams, so slots and output carry
 * over between the runs of one case. Cancellation is shared by the whole process, so cases that
 * raise it reset it through a local guard.
 */
#include "main/runner.h"
#include "module/config/config.h"
#include "module/localization/task_catalogue.h"
#include "module/logger/logger.h"
#include "platform/cancellation.h"
#include "platform/fake_clock.h"
#include "platform/files.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"
#include "utils/command.h"
#include "utils/console.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace kv {
namespace {

// Copies the pairs of task_source_names() into owned strings in their order, so the listing cases
// can expect the source names as they stand.
TaskCatalogue catalogue() {
    TaskCatalogue out;
    for (const auto& [id, name] : task_source_names()) out.emplace_back(std::string(id), std::string(name));
    return out;
}

// A status of nullopt means that parsing succeeded and the program goes on; 0 ends it after help
// or the list, 2 after a usage error. Help wins over a bad task: "--help bogus" gives 0, while
// "bogus" alone gives 2.
TEST(RunnerCommandLine, ArgvToStatusAndOutput) {
    struct Case {
        std::vector<std::string> argv;
        std::optional<int> status;
        std::string out_has;
        std::string err_has;
    } cases[] = {
        {{}, std::nullopt, "", ""},
        {{"main"}, std::nullopt, "", ""},
        {{"daily", "--no-run-immediately"}, std::nullopt, "", ""},
        {{"-h"}, 0, "显示此帮助信息并退出", ""},
        {{"--help", "bogus"}, 0, "更多信息请访问: ", ""},
        {{"-l"}, 0, "  currencywarstemp     货币战争中途接管\n", ""},
        {{"daily", "--list"}, 0, "可用的任务列表:", ""},
        {{"bogus"}, 2, "", "argument TASK: invalid choice: 'bogus'"},
        {{"daily", "--workflow-name", "w"}, 2, "", "不能同时指定 TASK 和 --workflow-name"},
        {{"--workflow-step-path", "0/1"}, 2, "", "--workflow-step-path 需要配合 --workflow-name 使用"},
        {{"--workflow-name"}, 2, "", "argument --workflow-name: expected one argument"},
        {{"--frobnicate"}, 2, "", "unrecognized arguments: --frobnicate"},
        {{"daily", "power"}, 2, "", "unrecognized arguments: power"},
        {{"--workflow-name", "日常流程", "--workflow-step-path=0/1/2"}, std::nullopt, "", ""},
    };
    for (const auto& c : cases) {
        std::string joined;
        for (const auto& a : c.argv) joined += a + " ";
        SCOPED_TRACE(joined);
        std::ostringstream out, err;
        ParseOutcome r = parse_args(c.argv, catalogue(), out, err);
        EXPECT_EQ(r.exit_status, c.status);
        // An empty expectation means "not checked": find("") would match in any text and prove
        // nothing.
        if (!c.out_has.empty()) {
            EXPECT_NE(out.str().find(c.out_has), std::string::npos) << out.str();
        }
        if (!c.err_has.empty()) {
            EXPECT_NE(err.str().find(c.err_has), std::string::npos) << err.str();
            // rfind with position 0 can match only at the start, so the usage line must come
            // before the error itself.
            EXPECT_EQ(err.str().rfind("usage: Korvell Rurodavir", 0), 0u);
        }
        if (!c.status) {
            EXPECT_TRUE(out.str().empty() && err.str().empty());
        }
    }
    // The table compares only status and output; this call checks that the values arrive, both as
    // a separate word and after an equals sign. The task stays unset, as it may not be combined
    // with a workflow name.
    std::ostringstream out, err;
    auto r = parse_args({"--workflow-name", "日常流程", "--workflow-step-path=0/1/2", "--no-run-immediately"},
                        catalogue(), out, err);
    EXPECT_EQ(r.args.workflow_name, "日常流程");
    EXPECT_EQ(r.args.workflow_step_path, "0/1/2");
    EXPECT_TRUE(r.args.no_run_immediately);
    EXPECT_FALSE(r.args.task);
}

TEST(RunnerCommandLine, ListingLayout) {
    std::ostringstream out, err;
    parse_args({"-l"}, catalogue(), out, err);
    std::string text = out.str();
    // The same starts-with check: the text opens with a blank line, the heading and a rule of 40
    // dashes, and main is the first task listed.
    EXPECT_EQ(text.rfind("\n可用的任务列表:\n" + std::string(40, '-') + "\n  main                 完整运行\n", 0), 0u)
        << text;
    EXPECT_NE(text.find("\n使用示例:\n  启动并执行完整运行:     \"Korvell Rurodavir\" main\n"
                        "  执行每日实训:           \"Korvell Rurodavir\" daily\n"),
              std::string::npos);
}

class RunnerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Markers inherited from the caller's environment would change the results: one suppresses
        // the pause, the other opens the first-run gate.
        env.unset("KORVELL_GUI_STARTED").unset("KORVELL_DOCKER_STARTED");
        dir.write("assets/version.txt", "1.0");
        // These defaults shape the cases: auto_update true opens the first-run gate,
        // exit_after_failure false makes a failure wait for Enter, and the template turns an error
        // "x" into "出错了: x".
        dir.write("assets/example.yaml",
                  "auto_update: true\nexit_after_failure: false\nnotify_merge: false\n"
                  "notify_template:\n  ErrorOccurred: \"出错了: {error}\"\n");
        config = std::make_unique<Config>((dir / "assets/version.txt").string(),
                                          (dir / "assets/example.yaml").string(), (dir / "config.yaml").string());
        // The level must be DEBUG, because a failing exit step is looked up in the log as a DEBUG
        // line.
        logger = std::make_unique<Logger>("DEBUG", 30, dir / "logs");
    }
    // Runs one command line and returns its status. console holds the stderr of the latest run
    // only, whereas the pause prompt goes to out, which gathers the text of all runs in the case.
    int run(CommandLine args) {
        Runner runner(*config, *logger, actions, in, out);
        testing::internal::CaptureStderr();
        int status = runner.main(args);
        console = testing::internal::GetCapturedStderr();
        return status;
    }
    // Returns the whole log file, earlier runs of the case included, so a looped case needs a text
    // that tells its rounds apart, such as the task id or the reason.
    std::string log_text() {
        std::ifstream f(logger->file_path());
        return std::string((std::istreambuf_iterator<char>(f)), {});
    }
    // Declared first and therefore destroyed last: the logger is gone before the folder that holds
    // its file.
    test::TempDir dir;
    test::EnvGuard env;
    std::unique_ptr<Config> config;
    std::unique_ptr<Logger> logger;
    RunnerActions actions;
    // Three presses of Enter, shared by all runs of a case. The case of the tasks not built has
    // more failing runs than that, so a pause must also return at the end of input.
    std::istringstream in{"\n\n\n"};
    std::ostringstream out;
    std::string console;
};

// No slot of actions is filled here, so each known id passes the gate, finds nothing to run and
// ends in the error path with its own id in the message.
TEST_F(RunnerTest, TasksNotBuiltEndThroughTheErrorPath) {
    for (const auto& [id, name] : task_source_names()) {
        SCOPED_TRACE(std::string(id));
        CommandLine args;
        args.task = std::string(id);
        EXPECT_EQ(run(args), 1);
        EXPECT_NE(log_text().find(" | ERROR | 出错了: 任务 " + std::string(id) + " 尚未实现\n"), std::string::npos);
    }
    CommandLine workflow;
    workflow.workflow_name = "w";
    EXPECT_EQ(run(workflow), 1);
    // Each failure waited for Enter once: exit_after_failure is false and no marker is set.
    EXPECT_NE(out.str().find("按回车键关闭窗口. . ."), std::string::npos);
}

TEST_F(RunnerTest, FirstRunGateRefusesEveryActionWithStatusZero) {
    // The gate looks at this value; it stays false to the end of the case, so the last run passes
    // through the container marker alone.
    config->set_value("auto_update", false);
    bool ran = false;
    actions.notify_test = [&] { ran = true; };
    // The assignment is also the return value: had the workflow run, it would have reported
    // success.
    actions.run_workflow = [&](const std::string&, const std::optional<std::string>&) { return ran = true; };
    // The three forms are no task, a task and a workflow. CommandLine is filled by position: the
    // task, two flags, the workflow name, then the step path.
    for (CommandLine args : {CommandLine{}, CommandLine{"notify"}, CommandLine{std::nullopt, false, false, "w"}}) {
        // A refusal gives 0, the same as a success, so the status alone cannot show that nothing
        // ran; the flag checked after the loop does.
        EXPECT_EQ(run(args), 0);
        EXPECT_NE(console.find("首次使用请先打开图形界面 Korvell Launcher"), std::string::npos);
    }
    EXPECT_FALSE(ran);
    // In a container the gate lets the action through.
    env.set("KORVELL_DOCKER_STARTED", "True");
    EXPECT_EQ(run(CommandLine{"notify"}), 0);
    EXPECT_TRUE(ran);
}

TEST_F(RunnerTest, UnusableConfigurationEndsWithStatusOneNamingTheFile) {
    struct Case {
        const char* name;
        std::string text;
        const char* reason;
    } cases[] = {
        {"saved as GBK", "auto_update: true\nnotify_merge: \"1\xBA\xC5\xB4\xB0\xBF\xDA\"\n", "第 2 行第 17 列: 不是 UTF-8"},
        {"syntax error", "auto_update: true\nnotify_merge: [open\n", "第 3 行"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dir.write("config.yaml", c.text);
        testing::internal::CaptureStdout();
        // Loading a broken file does not throw: the store keeps the problem, and the run below
        // turns it into status 1.
        config->load_config();
        testing::internal::GetCapturedStdout();
        bool ran = false;
        actions.notify_test = [&] { ran = true; };
        EXPECT_EQ(run(CommandLine{"notify"}), 1);
        EXPECT_FALSE(ran);
        const std::string file = (dir / "config.yaml").string();
        EXPECT_NE(log_text().find(" | ERROR | 配置文件 " + file + " 无法使用: " + c.reason), std::string::npos)
            << log_text();
        // A file that cannot be read must not pass for a first run, which would send the user to
        // the launcher with status 0 instead of naming the fault.
        EXPECT_EQ(console.find("首次使用请先打开图形界面"), std::string::npos) << console;
        // The user's file stays byte for byte as it was, so it can still be mended by hand.
        EXPECT_EQ(platform::read_file(dir / "config.yaml"), c.text);
    }
    // Mended, the same store runs again.
    dir.write("config.yaml", "auto_update: true\n");
    config->load_config();
    EXPECT_TRUE(config->problem().empty());
}

TEST_F(RunnerTest, SubTaskRunsBetweenStartAndStop) {
    std::vector<std::string> calls;
    actions.game_start = [&] { calls.push_back("start"); };
    actions.attach_game = [&] { calls.push_back("attach"); };
    // The stop ends the program by throwing; main has to catch the ExitRequest and return the
    // status it carries, here 0.
    actions.game_stop = [&] {
        calls.push_back("stop");
        throw ExitRequest{0};
    };
    actions.sub_tasks["power"] = [&] { calls.push_back("power"); };
    actions.sub_tasks["divergenttemp"] = [&] { calls.push_back("divergenttemp"); };
    EXPECT_EQ(run(CommandLine{"power"}), 0);
    EXPECT_EQ(run(CommandLine{"divergenttemp"}), 0);
    // power starts the game, while divergenttemp attaches to one already there; both end with the
    // stop.
    EXPECT_EQ(calls, (std::vector<std::string>{"start", "power", "stop", "attach", "divergenttemp", "stop"}));
    // A registered task without its game start is still not runnable.
    actions.game_start = nullptr;
    EXPECT_EQ(run(CommandLine{"power"}), 1);
}

// The whole vector is compared, so the order is fixed: the screenshot first, as its path goes into
// the notification, then the waiting batch, then the error text built from notify_template.
TEST_F(RunnerTest, ErrorPathFlushesBatchBeforeErrorNotification) {
    std::vector<std::string> calls;
    actions.game_start = [] {};
    actions.game_stop = [] {};
    actions.sub_tasks["daily"] = [] { throw std::runtime_error("找不到按钮"); };
    actions.save_error_screenshot = [&]() -> std::optional<std::string> {
        calls.push_back("screenshot");
        return "logs/screenshots/error.png";
    };
    actions.flush_batch = [&] { calls.push_back("flush"); };
    actions.notify_error = [&](const std::string& text, const std::optional<std::string>& image) {
        calls.push_back("notify " + text + " " + image.value_or("-"));
    };
    EXPECT_EQ(run(CommandLine{"daily"}), 1);
    EXPECT_EQ(calls, (std::vector<std::string>{"screenshot", "flush",
                                               "notify 出错了: 找不到按钮 logs/screenshots/error.png"}));
}

// The boolean of run_workflow becomes the status, true giving 0 and false 1, and the name and step
// path reach it unchanged.
TEST_F(RunnerTest, WorkflowResultIsTheStatus) {
    for (bool result : {true, false}) {
        actions.run_workflow = [&](const std::string& name, const std::optional<std::string>& step) {
            EXPECT_EQ(name, "w");
            EXPECT_EQ(step, "0/1");
            return result;
        };
        EXPECT_EQ(run(CommandLine{std::nullopt, false, false, "w", "0/1"}), result ? 0 : 1);
    }
}

TEST_F(RunnerTest, LauncherTaskResultIsTheStatus) {
    for (const char* id : {"game_update", "game_pre_download"}) {
        for (bool result : {true, false}) {
            SCOPED_TRACE(std::string(id) + (result ? " done" : " failed"));
            int calls = 0;
            const auto action = [&] { return ++calls, result; };
            // Only the slot under test is filled. If the runner mixed up the two ids it would find
            // an empty slot, and the count of calls would stay 0.
            actions.game_update = std::string(id) == "game_update" ? std::function<bool()>(action) : nullptr;
            actions.game_pre_download = std::string(id) == "game_pre_download" ? std::function<bool()>(action) : nullptr;
            EXPECT_EQ(run(CommandLine{id}), result ? 0 : 1);
            EXPECT_EQ(calls, 1);
        }
    }
}

// Ctrl+C during a long wait of a task: the wait ends at once, nothing after it runs, the error
// path's screenshot and notification are skipped, status 1 with the interrupt line, and the exit
// steps run once, able to wait again.
TEST_F(RunnerTest, InterruptDuringALongWaitStopsTheWorkAndSendsNothing) {
    // Sleeps move this clock without real waiting, so the two hours pass at once.
    platform::FakeClock clock;
    // Resets the shared cancellation however the case ends; left set, it would stop the first wait
    // of whatever runs next in this process.
    struct Uncancel {
        ~Uncancel() { platform::cancellation().reset(); }
    } uncancel;
    // The signal arrives 90 s into a two-hour wait, between two sleeps of the task.
    bool signalled = false;
    // The clock starts at 1000: the first sleep ends at 1060, too early, the second at 1120, past
    // 1090, and cancels. The flag allows this only once; otherwise the sleep in the exit step,
    // later still, would cancel again.
    clock.set_on_sleep([&](double) {
        if (!signalled && clock.monotonic() >= 1000 + 90) {
            signalled = true;
            platform::cancellation().cancel();
        }
    });
    std::vector<std::string> calls;
    actions.game_start = [&] { calls.push_back("start"); };
    actions.sub_tasks["power"] = [&] {
        for (int minute = 0; minute < 120; ++minute) {
            calls.push_back("tick");
            clock.sleep(60);
        }
        calls.push_back("after the wait");
    };
    actions.game_stop = [&] { calls.push_back("stop"); };
    actions.save_error_screenshot = [&]() -> std::optional<std::string> {
        calls.push_back("screenshot");
        return std::nullopt;
    };
    actions.flush_batch = [&] { calls.push_back("flush"); };
    actions.notify_error = [&](const std::string&, const std::optional<std::string>&) { calls.push_back("notify"); };
    int cleanups = 0;
    actions.exit_steps.push_back([&] {
        ++cleanups;
        clock.sleep(1);  // the clean-up may wait: the interrupt was handled
    });

    // Built here and not through run(), because exit_handler must be called on the same Runner
    // after main has returned.
    Runner runner(*config, *logger, actions, in, out);
    testing::internal::CaptureStderr();
    EXPECT_EQ(runner.main(CommandLine{"power"}), 1);
    runner.exit_handler();
    // The second call must do nothing, which the count of one clean-up shows.
    runner.exit_handler();
    testing::internal::GetCapturedStderr();
    // The signal came at the end of the second minute's sleep: the task's next wait stopped it.
    EXPECT_EQ(calls, (std::vector<std::string>{"start", "tick", "tick", "tick"}));
    EXPECT_NE(log_text().find(" | ERROR | 发生错误: 手动强制停止\n"), std::string::npos) << log_text();
    EXPECT_EQ(cleanups, 1);
    // The guard has not run yet, so it was the runner that cleared the cancellation while handling
    // it.
    EXPECT_FALSE(platform::cancellation().cancelled());
}

// The exit's clean-up runs its steps in order, once, and a failing step (the debug overlay that
// cannot be hidden) neither stops the later ones nor escapes.
TEST_F(RunnerTest, ExitStepsRunInOrderOnceAndAFailureIsIgnored) {
    std::vector<std::string> steps;
    actions.exit_steps.push_back([&] { steps.push_back("ocr"); });
    actions.exit_steps.push_back([&] {
        steps.push_back("overlay");
        throw std::runtime_error("no overlay window");
    });
    actions.exit_steps.push_back([&] { steps.push_back("after"); });
    // exit_handler works without a call of main, and the steps have to be in actions before it is
    // called.
    Runner runner(*config, *logger, actions, in, out);
    EXPECT_NO_THROW(runner.exit_handler());
    EXPECT_NO_THROW(runner.exit_handler());
    EXPECT_EQ(steps, (std::vector<std::string>{"ocr", "overlay", "after"}));
    // The failure is swallowed but not lost: its text goes to the log at DEBUG level.
    EXPECT_NE(log_text().find(" | DEBUG | no overlay window\n"), std::string::npos) << log_text();
}

// An interrupt that lands in the error path of another failure ends as an interrupt as well.
TEST_F(RunnerTest, InterruptDuringTheErrorPathEndsAsAnInterrupt) {
    struct Uncancel {
        ~Uncancel() { platform::cancellation().reset(); }
    } uncancel;
    bool notified = false;
    // An ordinary failure opens the error path; the interrupt comes only later, inside its
    // screenshot step.
    actions.game_start = [] { throw std::runtime_error("找不到按钮"); };
    actions.sub_tasks["power"] = [] {};
    actions.save_error_screenshot = []() -> std::optional<std::string> {
        platform::cancellation().cancel();
        // cancel() only marks the request; this call turns it into the exception, so the return
        // below is not reached.
        platform::throw_if_cancelled();
        return std::nullopt;
    };
    actions.notify_error = [&](const std::string&, const std::optional<std::string>&) { notified = true; };
    EXPECT_EQ(run(CommandLine{"power"}), 1);
    EXPECT_FALSE(notified);
    EXPECT_NE(log_text().find(" | ERROR | 发生错误: 手动强制停止\n"), std::string::npos) << log_text();
}

TEST(ConsoleMarkers, OnlyTrueInAnyCaseCounts) {
    struct Case {
        // A null pointer stands for a variable that is not set.
        const char* value;
        bool skip;
    } cases[] = {{"true", true}, {"TRUE", true}, {"True", true}, {"1", false}, {"yes", false}, {nullptr, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "<unset>");
        test::EnvGuard g;
        // Cleared so that the outcome rests on the other marker alone.
        g.unset("KORVELL_DOCKER_STARTED");
        if (c.value) g.set("KORVELL_GUI_STARTED", c.value);
        else g.unset("KORVELL_GUI_STARTED");
        EXPECT_EQ(should_skip_pause(), c.skip);
        std::istringstream in("\n");
        std::ostringstream out;
        // Despite its name this honours the marker too: with it set, no prompt is printed.
        pause_always(in, out);
        EXPECT_EQ(out.str(), c.skip ? "" : "按回车键关闭窗口. . .");
    }
}

TEST(Subprocess, TimeoutStdoutAndStartFailure) {
    test::TempDir dir;
    EXPECT_TRUE(subprocess_with_timeout({"true"}, 5));
    EXPECT_FALSE(subprocess_with_timeout({"false"}, 5));
    testing::internal::CaptureStderr();
    // The program would need 5 s and gets 0.2 s: a timeout returns false, as a failing status
    // does, and only the message on stderr tells them apart.
    EXPECT_FALSE(subprocess_with_timeout({"sleep", "5"}, 0.2));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("超时停止"), std::string::npos);
    // A program that cannot be started throws here, whereas subprocess_with_stdout returns nullopt
    // for it.
    EXPECT_THROW(subprocess_with_timeout({"/nonexistent/program"}, 1), std::runtime_error);
    // Standard output only, trimmed: noise on standard error, before, between or after the
    // answer, never becomes part of it.
    const struct {
        const char* script;
        // An empty string means success without output; nullopt means failure, even if something
        // was printed first, as with "echo out; exit 3".
        std::optional<std::string> out;
    } stdout_cases[] = {
        {"echo '  hello  '", "hello"},
        {"echo 'warning: old config' >&2; echo 1.2.3", "1.2.3"},
        {"printf 1.; echo noise >&2; printf 2.3", "1.2.3"},
        {"echo 1.2.3; echo 'deprecated' >&2", "1.2.3"},
        {"echo only-noise >&2", ""},
        {"echo out; exit 3", std::nullopt},
    };
    for (const auto& c : stdout_cases) {
        SCOPED_TRACE(c.script);
        EXPECT_EQ(subprocess_with_stdout({"sh", "-c", c.script}), c.out);
    }
    EXPECT_EQ(subprocess_with_stdout({"/nonexistent/program"}), std::nullopt);
    // The map replaces the whole environment and adds nothing to it: HOME is not listed, so the
    // script must find it empty.
    std::map<std::string, std::string> env{{"PATH", "/usr/bin:/bin"}, {"KV_PROBE", "x"}};
    EXPECT_TRUE(subprocess_with_timeout({"sh", "-c", "test \"$KV_PROBE\" = x && test -z \"$HOME\""}, 5, dir.path(), env));
}

}  // namespace
}  // namespace kv
