#include "module/config/config.h"
#include "platform/files.h"
#include "support/eventually.h"
#include "support/runner_folder.h"
#include "support/test_paths.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace kv {
namespace {

// The built launcher in an installation of its own: help and the task list end it with 0 before
// any window, usage errors with 2 naming the argument.
TEST(LauncherProgram, HelpListAndUsageErrors) {
    test::RunnerFolder folder("korvell-launcher-cli");
    struct Case {
        std::vector<std::string> argv;
        int status;
        std::string has;
    } cases[] = {
        {{"-h"}, 0, "  -S, --no-silent       不隐藏控制台窗口，显示命令行输出（仅 Windows）\n"},
        {{"-l"}, 0, "  main                 完整运行\n"},
        {{"-l", "bogus"}, 2, "Korvell Launcher: error: argument TASK: invalid choice: 'bogus'"},
        {{"--bogus"}, 2, "Korvell Launcher: error: unrecognized arguments: --bogus\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argv.front());
        // No game is played: the run does not wait for the cloud tests' turn.
        platform::ProcessResult r =
            folder.run_program("Korvell Launcher", c.argv, {{"KORVELL_CLOUD_GAME_ENABLE", "false"}}, 30);
        EXPECT_EQ(r.exit_code, c.status) << r.output;
        EXPECT_NE(r.output.find(c.has), std::string::npos) << r.output;
    }
}

namespace fs = std::filesystem;

std::string listing(const fs::path& dir) {
    std::string out = "\n" + dir.string() + ":";
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) out += " " + entry.path().filename().string();
    return out;
}

using Env = std::map<std::string, std::optional<std::string>>;

// Starts that cannot open the window end with 1 and a sentence of the launcher's own (no abort of
// the widget kit, no core): no display at all, a display that does not answer, a config.yaml
// that is there but cannot be read (said before any window, the file left as it is), and a lock
// file of config.yaml that cannot be opened (named, never the first-run notice on the defaults).
TEST(LauncherProgram, AStartThatCannotOpenItsWindowEndsWithOneAndSaysWhy) {
    if (!test::has_launcher()) GTEST_SKIP() << "the launcher is built only with Qt";
    test::RunnerFolder folder("korvell-launcher-cannot-start");
    const std::string no_display = "没有可用的显示";
    struct Case {
        const char* name;
        Env env;
        std::vector<std::string> has;
        const char* folder_in_place_of = nullptr;
    } cases[] = {
        {"no display", {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}, {"QT_QPA_PLATFORM", std::nullopt}},
         {no_display}},
        {"a display that does not answer",
         {{"DISPLAY", ":1999"}, {"WAYLAND_DISPLAY", std::nullopt}, {"QT_QPA_PLATFORM", std::nullopt}},
         {no_display}},
        {"config.yaml a folder", {{"QT_QPA_PLATFORM", "offscreen"}}, {"./config.yaml", "Is a directory"}, "config.yaml"},
        {"config.yaml.lock a folder",
         {{"QT_QPA_PLATFORM", "offscreen"}},
         {"./config.yaml.lock", "Is a directory"},
         "config.yaml.lock"},
    };
    const std::string text = platform::read_file(folder.path() / "config.yaml");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path replaced = c.folder_in_place_of ? folder.path() / c.folder_in_place_of : fs::path();
        if (c.folder_in_place_of) {
            if (fs::exists(replaced)) fs::rename(replaced, replaced.string() + ".kept");
            fs::create_directory(replaced);
        }
        Env env = c.env;
        env["KORVELL_CLOUD_GAME_ENABLE"] = "false";
        env["XDG_RUNTIME_DIR"] = folder.path().string();
        const platform::ProcessResult r = folder.run_program("Korvell Launcher", {}, env, 30);
        EXPECT_EQ(r.exit_code, 1) << r.output;
        for (const auto& part : c.has) EXPECT_NE(r.output.find(part), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("Reinstalling"), std::string::npos) << r.output;
        if (c.folder_in_place_of) {
            EXPECT_TRUE(fs::is_directory(replaced));
            EXPECT_TRUE(fs::is_empty(replaced));
            fs::remove(replaced);
            if (fs::exists(replaced.string() + ".kept")) fs::rename(replaced.string() + ".kept", replaced);
        }
        EXPECT_EQ(platform::read_file(folder.path() / "config.yaml"), text);
    }
}

// A program stopped while it holds the lock of config.yaml: the launcher's start says within its
// first pause which file it waits for and which process holds it, ends at once on Ctrl+C, and
// otherwise gives up at the save's bound with status 1, before any window (never the first-run
// notice on the defaults).
TEST(LauncherProgram, AWaitForAStoppedLockHolderSpeaksCanBeStoppedAndEnds) {
    if (!test::has_launcher()) GTEST_SKIP() << "the launcher is built only with Qt";
    test::RunnerFolder folder("korvell-launcher-lock-wait");
    const std::string text = platform::read_file(folder.path() / "config.yaml");
    platform::ProcessSpec hold;
    hold.program = (test::test_bin_dir() / "kv_store_writer").string();
    hold.args = {"hold", (folder.path() / "config.yaml.lock").string()};
    auto holder = platform::Process::start(hold, true);
    std::string held;
    ASSERT_TRUE(
        test::eventually([&] { return (held += holder->read_some(0.05)).find("held") != std::string::npos; }, 30, 0))
        << held;
    ::kill(holder->pid(), SIGSTOP);
    const std::string holder_words = "进程 " + std::to_string(holder->pid()) + "（kv_store_writer，已暂停）";
    const Env env = {{"QT_QPA_PLATFORM", "offscreen"},
                     {"KORVELL_CLOUD_GAME_ENABLE", "false"},
                     {"XDG_RUNTIME_DIR", folder.path().string()}};
    for (const bool interrupted : {true, false}) {
        SCOPED_TRACE(interrupted ? "Ctrl+C" : "the bound");
        auto launcher = folder.start_program("Korvell Launcher", {}, env);
        std::string output;
        ASSERT_TRUE(test::eventually(
            [&] {
                output += launcher->read_some(0.05);
                return output.find("按 Ctrl+C 可停止等待") != std::string::npos;
            },
            30, 0))
            << output;
        EXPECT_NE(output.find("./config.yaml.lock"), std::string::npos) << output;
        EXPECT_NE(output.find(holder_words), std::string::npos) << output;
        if (interrupted) ::kill(launcher->pid(), SIGINT);
        const std::optional<int> status = launcher->wait(interrupted ? 5.0 : 30.0);
        output += launcher->read_some(0.5);
        ASSERT_TRUE(status.has_value()) << output;
        if (!interrupted) {
            EXPECT_EQ(*status, 1) << output;
            EXPECT_NE(output.find("已等待 10 秒"), std::string::npos) << output;
        }
        EXPECT_EQ(platform::read_file(folder.path() / "config.yaml"), text);
    }
    ::kill(holder->pid(), SIGCONT);
    holder->kill_tree(1.0);
}

// A second start hands its request to the running launcher of the installation whatever runtime
// folder it is given: one it cannot write to (as after su), or none at all.
TEST(LauncherProgram, ASecondStartHandsOverWhateverItsRuntimeFolder) {
    if (!test::has_launcher()) GTEST_SKIP() << "the launcher is built only with Qt";
    test::RunnerFolder folder("korvell-launcher-second-start");
    folder.cfg().set_value("check_update", false);
    folder.cfg().set_value("announcement_url", "http://127.0.0.1:1/announcement.json");
    // A short path: a socket's path has room for about a hundred bytes.
    test::TempDir runtime_dir("kvr");
    const fs::path runtime = runtime_dir.path();
    ::chmod(runtime.c_str(), 0700);
    const Env base = {{"QT_QPA_PLATFORM", "offscreen"}, {"KORVELL_CLOUD_GAME_ENABLE", "false"},
                      {"DBUS_SESSION_BUS_ADDRESS", std::nullopt}};
    Env first_env = base;
    first_env["XDG_RUNTIME_DIR"] = runtime.string();
    auto first = folder.start_program("Korvell Launcher", {}, first_env);
    // The first start serves once its socket is there.
    ASSERT_TRUE(test::eventually(
        [&] {
            for (const auto& entry : fs::directory_iterator(runtime))
                if (entry.is_socket()) return true;
            return false;
        },
        30, 0.05))
        << first->read_some(0.5) << listing(runtime) << listing(folder.path());

    // Root may write almost anywhere: /sys refuses it a new file too.
    for (const std::optional<std::string>& dir : {std::optional<std::string>("/sys"), std::optional<std::string>()}) {
        SCOPED_TRACE(dir.value_or("(unset)"));
        Env env = base;
        env["XDG_RUNTIME_DIR"] = dir;
        const platform::ProcessResult r = folder.run_program("Korvell Launcher", {}, env, 30);
        EXPECT_EQ(r.exit_code, 0) << r.output;
        EXPECT_NE(r.output.find("已有程序实例在运行，已将激活请求发送给它"), std::string::npos) << r.output;
    }
    EXPECT_TRUE(first->running()) << first->read_some(0.5);
    first->kill_tree(1.0);
}

}  // namespace
}  // namespace kv
