#include "platform/clock.h"
#include "platform/files.h"
#include "platform/process.h"
#include "support/eventually.h"
#include "support/http_server.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <thread>

namespace kv {
namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& p) {
    std::ifstream in(p);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// A run folder of its own: the runner makes its own folder the working folder, so it is copied
// (a link would resolve to the build's folder) together with the assets it reads.
class RunnerE2E : public ::testing::Test {
protected:
    void SetUp() override {
        const fs::path dist = kv::test::dist_dir();
        runner = dir / "Korvell Rurodavir";
        fs::copy_file(dist / "Korvell Rurodavir", runner);
        for (const char* sub : {"assets/config", "assets/locales", "assets/app"}) {
            fs::create_directories(dir / sub);
            fs::copy(dist / sub, dir / sub, fs::copy_options::recursive);
        }
        // Read, never written: the OCR models and the runtime they need.
        fs::create_directory_symlink(dist / "assets/model", dir / "assets/model");
        fs::create_symlink(dist / "libonnxruntime.so.1", dir / "libonnxruntime.so.1");
    }
    platform::ProcessResult run(std::vector<std::string> args, bool gui = true) {
        platform::ProcessSpec spec;
        spec.program = runner.string();
        spec.args = std::move(args);
        spec.cwd = "/";  // the runner must not depend on the caller's folder
        spec.env["KORVELL_GUI_STARTED"] = gui ? std::optional<std::string>("true") : std::nullopt;
        spec.env["KORVELL_DOCKER_STARTED"] = std::nullopt;
        spec.env["KORVELL_LOG_LEVEL"] = std::nullopt;
        return platform::run_process(spec, 30.0);
    }
    // The daily task started through `prefix` (such as setpriv as another user; none: directly)
    // on the local client, with the first run accepted by the launcher's variable.
    platform::ProcessResult run_daily_through(const std::vector<std::string>& prefix) {
        platform::ProcessSpec spec;
        spec.program = prefix.empty() ? runner.string() : prefix.front();
        for (std::size_t i = 1; i < prefix.size(); ++i) spec.args.push_back(prefix[i]);
        if (!prefix.empty()) spec.args.push_back(runner.string());
        spec.args.push_back("daily");
        spec.cwd = "/";
        spec.env = {{"KORVELL_GUI_STARTED", "true"}, {"KORVELL_DOCKER_STARTED", std::nullopt},
                    {"KORVELL_CLOUD_GAME_ENABLE", "false"}};
        return platform::run_process(spec, 30.0);
    }
    fs::path today_log() const {
        std::time_t t = std::time(nullptr);
        std::tm tm{};
        localtime_r(&t, &tm);
        char name[32];
        std::strftime(name, sizeof name, "%Y-%m-%d.log", &tm);
        return dir / "logs" / name;
    }
    void accept_first_run() {
        std::string text = read_text(dir / "config.yaml");
        auto pos = text.find("auto_update: false");
        ASSERT_NE(pos, std::string::npos);
        text.replace(pos, 18, "auto_update: true");
        std::ofstream(dir / "config.yaml") << text;
    }
    void set_keys(const std::vector<std::pair<std::string, std::string>>& keys) {
        std::string text = read_text(dir / "config.yaml");
        for (const auto& [key, value] : keys) {
            auto pos = text.find("\n" + key + ":");
            ASSERT_NE(pos, std::string::npos) << key;
            auto end = text.find('\n', pos + 1);
            text.replace(pos + 1, end - pos - 1, key + ": " + value);
        }
        std::ofstream(dir / "config.yaml") << text;
    }
    test::TempDir dir{"korvell-runner-e2e"};
    fs::path runner;
};

TEST_F(RunnerE2E, CommandLineAnswersBeforeAnythingLoads) {
    auto list = run({"-l"});
    EXPECT_EQ(list.exit_code, 0);
    EXPECT_NE(list.output.find("  main                 完整运行\n"), std::string::npos) << list.output;
    EXPECT_NE(list.output.find("  redemption           兑换码\n"), std::string::npos);
    std::size_t rows = 0;
    for (std::size_t p = 0; (p = list.output.find("\n  ", p)) != std::string::npos; ++p) ++rows;
    EXPECT_EQ(rows, 26u + 2u);  // the tasks and the two examples

    // The listing opens none of the libraries that only some features use (the loader's trace
    // lists every library loaded, linked or opened later).
    platform::ProcessSpec traced;
    traced.program = runner.string();
    traced.args = {"-l"};
    traced.env["LD_DEBUG"] = "files";
    const auto trace = platform::run_process(traced, 30.0);
    EXPECT_EQ(trace.exit_code, 0);
    EXPECT_NE(trace.output.find("file=libopencv_core"), std::string::npos) << trace.output;
    for (const char* unused : {"file=libcurl", "file=libarchive", "file=libcrypto", "file=libpacparser"})
        EXPECT_EQ(trace.output.find(unused), std::string::npos) << unused << " opened by the listing";

    auto help = run({"-h"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_NE(help.output.find("usage: Korvell Rurodavir"), std::string::npos);
    EXPECT_NE(help.output.find("--workflow-step-path"), std::string::npos);

    auto bad = run({"nosuchtask"});
    EXPECT_EQ(bad.exit_code, 2);
    EXPECT_NE(bad.output.find("invalid choice: 'nosuchtask'"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir / "logs"));  // usage errors come before the logger
}

TEST_F(RunnerE2E, FirstRunGateRefusesAndWritesTheConfigurationFromTheExample) {
    auto gate = run({"daily"});
    EXPECT_EQ(gate.exit_code, 0);
    EXPECT_NE(gate.output.find("欢迎使用 Korvell Rurodavir"), std::string::npos);
    // First start wrote config.yaml from the example, comments and order included.
    std::string config = read_text(dir / "config.yaml");
    EXPECT_NE(config.find("# ---- general and logging ----"), std::string::npos);
    EXPECT_LT(config.find("log_level:"), config.find("log_retention_days:"));

    std::string log = read_text(today_log());
    std::regex line(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2},\d{3} \| ERROR \| 首次使用请先打开图形界面 Korvell Launcher$)");
    bool found = false;
    std::size_t start = 0;
    for (std::size_t nl; (nl = log.find('\n', start)) != std::string::npos; start = nl + 1)
        found = found || std::regex_match(log.substr(start, nl - start), line);
    EXPECT_TRUE(found) << log;
    EXPECT_EQ(log.find('\x1b'), std::string::npos);
    EXPECT_EQ(log.find("欢迎使用"), std::string::npos);  // the welcome box is console only

}

TEST_F(RunnerE2E, BrokenShippedOrStateFileEndsTheStartWithOneErrorNamingIt) {
    run({"-l"});
    run({"notify"});  // writes config.yaml
    accept_first_run();
    const fs::path models = kv::test::dist_dir() / "assets/model/ocr";
    // Each case breaks one file; `undo` puts it back for the next.
    struct Case {
        const char* name;
        std::string file;  // as the error line names it
        std::function<void()> make_broken;
        std::function<void()> undo;
    };
    const std::string screens = read_text(dir / "assets/config/screens.json");
    auto own_models = [&](const std::function<void(const fs::path&)>& spoil) {
        fs::remove(dir / "assets/model");
        fs::create_directories(dir / "assets/model/ocr");
        fs::copy(models, dir / "assets/model/ocr", fs::copy_options::recursive);
        spoil(dir / "assets/model/ocr");
    };
    auto shipped_models = [&] {
        fs::remove_all(dir / "assets/model");
        fs::create_directory_symlink(kv::test::dist_dir() / "assets/model", dir / "assets/model");
    };
    const Case cases[] = {
        {"registry", "settings/registry.json",
         [&] {
             fs::create_directories(dir / "settings");
             std::ofstream(dir / "settings/registry.json") << "{\"name\": \"\", \"subkeys\": [";
         },
         [&] { fs::remove(dir / "settings/registry.json"); }},
        {"screens", "assets/config/screens.json",
         [&] { std::ofstream(dir / "assets/config/screens.json") << screens.substr(0, screens.size() / 2); },
         [&] { std::ofstream(dir / "assets/config/screens.json") << screens; }},
        {"detection model", "ch_PP-OCRv4_det_infer.onnx",
         [&] {
             own_models([](const fs::path& m) {
                 std::ofstream(m / "ch_PP-OCRv4_det_infer.onnx", std::ios::binary) << std::string(4096, '\x5a');
             });
         },
         shipped_models},
        {"character table", "ppocr_keys_v1.txt",
         [&] { own_models([](const fs::path& m) { fs::remove(m / "ppocr_keys_v1.txt"); }); }, shipped_models},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.make_broken();
        fs::remove_all(dir / "logs");
        auto result = run({"game"});
        c.undo();
        EXPECT_EQ(result.exit_code, 1) << result.output;
        const std::string log = read_text(today_log());
        std::size_t errors = 0;
        for (std::size_t p = 0; (p = log.find(" | ERROR | ", p)) != std::string::npos; ++p) ++errors;
        EXPECT_EQ(errors, 1u) << log;
        const auto error_line = log.substr(log.find(" | ERROR | "));
        EXPECT_NE(error_line.substr(0, error_line.find('\n')).find(c.file), std::string::npos) << log;
        EXPECT_EQ(log.find("浏览器"), std::string::npos) << "the start went on to the browser:\n" << log;
    }
}

// A config.yaml that is there but cannot be read: the run ends with 1 naming the file and the
// reason, before the first-run gate, and the file is left exactly as it was.
TEST_F(RunnerE2E, AConfigurationThatCannotBeReadEndsTheRunAndIsLeftAsItIs) {
    run({"notify"});  // writes config.yaml
    accept_first_run();
    const std::string text = read_text(dir / "config.yaml");
    struct Case {
        const char* name;
        std::function<void()> make;
        std::vector<std::string> prefix;  // how the runner is started
        std::string reason;
        std::function<void()> undo;
    } cases[] = {
        {"a folder in its place",
         [&] {
             fs::rename(dir / "config.yaml", dir / "config.kept");
             fs::create_directory(dir / "config.yaml");
         },
         {},
         "Is a directory",
         [&] {
             fs::remove_all(dir / "config.yaml");
             fs::rename(dir / "config.kept", dir / "config.yaml");
         }},
        // As one run with sudo leaves it: the file is root's alone, the user runs the program.
        {"a file only root may read",
         [&] {
             for (const auto& entry : fs::recursive_directory_iterator(dir.path()))
                 if (!entry.is_symlink()) ::lchown(entry.path().c_str(), 65534, 65534);
             ::chown(dir.path().c_str(), 65534, 65534);
             ::chown((dir / "config.yaml").c_str(), 0, 0);
             fs::permissions(dir / "config.yaml", fs::perms::owner_read | fs::perms::owner_write);
         },
         {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"},
         "Permission denied",
         [] {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.make();
        const platform::ProcessResult result = run_daily_through(c.prefix);
        EXPECT_EQ(result.exit_code, 1) << result.output;
        EXPECT_NE(result.output.find((fs::path(".") / "config.yaml").string()), std::string::npos) << result.output;
        EXPECT_NE(result.output.find(c.reason), std::string::npos) << result.output;
        EXPECT_EQ(result.output.find("首次使用"), std::string::npos) << result.output;
        if (fs::is_directory(dir / "config.yaml")) {
            EXPECT_TRUE(fs::is_empty(dir / "config.yaml"));
        } else {
            EXPECT_EQ(platform::read_file(dir / "config.yaml"), text);
            struct stat st {};
            ASSERT_EQ(::stat((dir / "config.yaml").c_str(), &st), 0);
            EXPECT_EQ(st.st_uid, 0u);
            EXPECT_EQ(st.st_mode & 0777, 0600u);
        }
        c.undo();
    }
}

// The lock that saves of config.yaml take turns on cannot be opened (a folder in its place, or
// root's owner-only file as one start under sudo leaves it): the runner reads the user's file all
// the same, so it never shows the first-use hint, and ends naming the lock file and the reason.
TEST_F(RunnerE2E, ALockFileThatCannotBeOpenedEndsTheStartNamingIt) {
    run({"notify"});  // writes config.yaml
    accept_first_run();
    const fs::path lock = dir / "config.yaml.lock";
    struct Case {
        const char* name;
        std::function<void()> make;
        std::vector<std::string> prefix;  // how the runner is started
        std::vector<std::string> reason;
    } cases[] = {
        {"a folder in its place", [&] { fs::remove(lock); fs::create_directory(lock); }, {}, {"Is a directory"}},
        {"root's owner-only file",
         [&] {
             fs::remove_all(lock);
             for (const auto& entry : fs::recursive_directory_iterator(dir.path()))
                 if (!entry.is_symlink()) ::lchown(entry.path().c_str(), 65534, 65534);
             ::chown(dir.path().c_str(), 65534, 65534);
             std::ofstream(lock).flush();
             fs::permissions(lock, fs::perms::owner_read | fs::perms::owner_write);
         },
         {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"},
         {"Permission denied", "root"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.make();
        const std::string text = read_text(dir / "config.yaml");
        const platform::ProcessResult result = run_daily_through(c.prefix);
        EXPECT_EQ(result.exit_code, 1) << result.output;
        EXPECT_NE(result.output.find((fs::path(".") / "config.yaml.lock").string()), std::string::npos) << result.output;
        for (const auto& part : c.reason) EXPECT_NE(result.output.find(part), std::string::npos) << result.output;
        EXPECT_EQ(result.output.find("首次使用"), std::string::npos) << result.output;
        EXPECT_EQ(read_text(dir / "config.yaml"), text);
    }
}

// A program stopped while it holds the lock of config.yaml (Ctrl+Z in its terminal): the next
// runner says within its first pause which file it waits for and which process holds it, ends at
// once on Ctrl+C or SIGTERM (which it blocks from its first line), and otherwise gives up at the
// save's bound; each time with status 1 and without touching the file.
TEST_F(RunnerE2E, AWaitForAStoppedLockHolderSpeaksCanBeStoppedAndEnds) {
    run({"notify"});  // writes config.yaml
    accept_first_run();
    const std::string text = read_text(dir / "config.yaml");
    platform::ProcessSpec hold;
    hold.program = (test::test_bin_dir() / "kv_store_writer").string();
    hold.args = {"hold", (dir / "config.yaml.lock").string()};
    auto holder = platform::Process::start(hold, true);
    std::string held;
    ASSERT_TRUE(test::eventually([&] { return (held += holder->read_some(0.05)).find("held") != std::string::npos; }, 30, 0))
        << held;
    ::kill(holder->pid(), SIGSTOP);
    const std::string holder_words = "进程 " + std::to_string(holder->pid()) + "（kv_store_writer，已暂停）";

    for (const int sig : {SIGINT, SIGTERM, 0}) {
        SCOPED_TRACE(sig ? strsignal(sig) : "the bound");
        platform::ProcessSpec spec;
        spec.program = runner.string();
        spec.args = {"daily"};
        spec.cwd = "/";
        spec.env = {{"KORVELL_GUI_STARTED", "true"}, {"KORVELL_DOCKER_STARTED", std::nullopt},
                    {"KORVELL_CLOUD_GAME_ENABLE", "false"}};
        auto child = platform::Process::start(spec, true);
        std::string output;
        const bool spoke = test::eventually(
            [&] {
                output += child->read_some(0.05);
                return output.find("按 Ctrl+C 可停止等待") != std::string::npos;
            },
            30, 0);
        ASSERT_TRUE(spoke) << output;
        EXPECT_NE(output.find((fs::path(".") / "config.yaml.lock").string()), std::string::npos) << output;
        EXPECT_NE(output.find(holder_words), std::string::npos) << output;
        if (sig) ::kill(child->pid(), sig);
        // The bound of a save is seconds; a stop ends the wait at once.
        const std::optional<int> status = child->wait(sig ? 5.0 : 30.0);
        output += child->read_some(0.5);
        EXPECT_EQ(status.value_or(-1), 1) << output;
        if (!status) child->kill_tree(1.0);
        EXPECT_NE(output.find(sig ? "时被停止" : "已等待 10 秒"), std::string::npos) << output;
        EXPECT_NE(output.rfind(holder_words), output.find(holder_words)) << "the last words name the holder too\n" << output;
        EXPECT_EQ(output.find("首次使用"), std::string::npos) << output;
        EXPECT_EQ(read_text(dir / "config.yaml"), text);
    }
    ::kill(holder->pid(), SIGCONT);
    holder->kill_tree(1.0);
}

// One run plays the game of an installation at a time: a second run of a game action is refused
// at once with the running task, its process and its start; a run that does not play the game
// goes on beside it; a killed run leaves the lock free.
TEST_F(RunnerE2E, ASecondRunThatWouldPlayTheGameIsRefusedWhileOneRuns) {
    run({"notify"});  // writes config.yaml
    accept_first_run();
    // The full run begins with its loop wait, until a time of day: it holds the run, plays nothing.
    set_keys({{"loop_mode", "scheduled"}, {"after_finish", "Loop"}});
    platform::ProcessSpec spec;
    spec.program = runner.string();
    spec.args = {"main", "--no-run-immediately"};
    spec.cwd = "/";
    // The cloud edition's loop wait needs no display and starts no browser.
    spec.env = {{"KORVELL_GUI_STARTED", std::nullopt}, {"KORVELL_DOCKER_STARTED", std::nullopt},
                {"KORVELL_CLOUD_GAME_ENABLE", std::nullopt}};
    auto first = platform::Process::start(spec, true);
    // The run notes itself in the lock it holds.
    ASSERT_TRUE(test::eventually(
        [&] {
            return platform::try_read_file(dir / "run.lock").value_or("").find("\"task\":\"main\"") !=
                   std::string::npos;
        },
        30, 0.05))
        << first->read_some(0.5);

    const std::string pid = std::to_string(first->pid());
    struct Case {
        std::vector<std::string> args;
        int status;
        std::vector<std::string> has;
    } cases[] = {
        {{"daily"}, 1, {"已有任务正在运行: main（进程 " + pid + "，开始于 ", "本次运行 daily 未启动"}},
        {{"game"}, 1, {"已有任务正在运行: main"}},
        {{"--workflow-name", "any"}, 1, {"本次运行 --workflow-name any 未启动"}},
        {{"-l"}, 0, {"可用的任务列表:"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front());
        const double started = platform::clock().monotonic();
        const platform::ProcessResult r = run(c.args);
        EXPECT_EQ(r.exit_code, c.status) << r.output;
        for (const auto& text : c.has) EXPECT_NE(r.output.find(text), std::string::npos) << r.output;
        EXPECT_LT(platform::clock().monotonic() - started, 20.0) << "not refused at once";
    }
    EXPECT_TRUE(first->running());

    ::kill(first->pid(), SIGKILL);
    first->wait(10);
    EXPECT_NE(platform::FileLock::try_lock(dir / "run.lock"), nullptr);
}

TEST_F(RunnerE2E, InterruptEndsWithStatusOne) {
    // With no launcher marker the gate waits for Enter on standard input; stdin is a pipe that
    // stays open, so the runner is parked there when Ctrl+C arrives.
    run({"-l"});
    run({"daily"});  // writes config.yaml
    std::string text = read_text(dir / "config.yaml");
    text.replace(text.find("exit_after_failure: false"), 25, "exit_after_failure: true");
    std::ofstream(dir / "config.yaml") << text;

    platform::ProcessSpec spec;
    spec.program = "bash";
    spec.args = {"-c", "\"$0\" daily < <(sleep 20); echo \"status=$?\"", runner.string()};
    spec.env["KORVELL_GUI_STARTED"] = std::nullopt;
    spec.env["KORVELL_DOCKER_STARTED"] = std::nullopt;
    auto child = platform::Process::start(spec, true);
    std::string output;
    pid_t runner_pid = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline && runner_pid == 0) {
        output += child->read_some(0.1);
        if (output.find("按回车键关闭窗口") == std::string::npos) continue;
        platform::KillByNameOptions only_ours;
        only_ours.under_folder = dir.path();
        auto pids = platform::find_by_name("Korvell Rurodavir", only_ours);
        if (!pids.empty()) runner_pid = pids.front();
    }
    ASSERT_NE(runner_pid, 0) << output;
    ::kill(runner_pid, SIGINT);
    while (std::chrono::steady_clock::now() < deadline && output.find("status=") == std::string::npos)
        output += child->read_some(0.1);
    EXPECT_NE(output.find("status=1"), std::string::npos) << output;
    std::string log = read_text(today_log());
    EXPECT_NE(log.find(" | ERROR | 发生错误: 手动强制停止\n"), std::string::npos) << log;
    EXPECT_FALSE(fs::exists(dir / "logs" / "screenshots"));
    child->kill_tree(1.0);
}

TEST_F(RunnerE2E, NotifyActionSendsTheTestMessageAndHidesSecretsOnFailure) {
    test::LoopbackServer server;
    server.on("POST", "/hook", test::ScriptedResponse{200, "ok"});
    run({"-l"});
    run({"notify"});  // writes config.yaml
    accept_first_run();
    set_keys({{"notify_webhook_enable", "true"}, {"notify_webhook_url", "\"" + server.url("/hook") + "\""}});
    auto sent = run({"notify"});
    EXPECT_EQ(sent.exit_code, 0) << sent.output;
    ASSERT_TRUE(server.wait_for_requests(1, 10));
    auto request = server.requests().front();
    EXPECT_EQ(request.path, "/hook");
    ASSERT_FALSE(request.parts.empty()) << request.body;
    bool picture = false;
    for (const auto& part : request.parts)
        picture = picture || (part.content_type == "image/jpeg" && part.content.rfind("\xff\xd8", 0) == 0);
    EXPECT_TRUE(picture) << "the test picture was not attached";

    // In English every line of the run is translated.
    set_keys({{"ui_language", "en_US"}});
    auto english = run({"notify"});
    EXPECT_EQ(english.exit_code, 0) << english.output;
    EXPECT_EQ(read_text(today_log()).find("[Missing:"), std::string::npos) << read_text(today_log());
    EXPECT_EQ(english.output.find("[Missing:"), std::string::npos) << english.output;
    set_keys({{"ui_language", "zh_CN"}});

    int port = server.port();
    server.stop();
    set_keys({{"notify_webhook_url",
               "\"http://127.0.0.1:" + std::to_string(port) + "/hook/SECRETPATH?token=SECRETQUERY\""}});
    auto failed = run({"notify"});
    std::string log = read_text(today_log());
    EXPECT_NE(log.find("127.0.0.1:" + std::to_string(port)), std::string::npos) << log;
    EXPECT_EQ(log.find("SECRETPATH"), std::string::npos) << log;
    EXPECT_EQ(log.find("SECRETQUERY"), std::string::npos) << log;
    EXPECT_EQ(failed.output.find("SECRETQUERY"), std::string::npos) << failed.output;
}

}  // namespace
}  // namespace kv
