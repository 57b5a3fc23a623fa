#include "support/runner_folder.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace kv
