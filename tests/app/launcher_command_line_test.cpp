/*
 * Runs the launcher's argument parser over a table of command lines and compares the exit status,
 * everything written to the two streams and, where no status is set, the parsed options. The
 * parser gets a small catalogue and string streams instead of the real task list and console, so
 * each row is self-contained. The expected help, list and usage texts are constants compared
 * character for character.
 */
#include "app/launcher_command_line.h"

#include <gtest/gtest.h>

#include <sstream>

namespace kv {
namespace {

// The order counts: the list output and the "choose from" part of the error name the tasks in this
// order.
TaskCatalogue catalogue() {
    return {{"main", "完整运行"}, {"daily", "每日实训"}, {"currencywarstemp", "货币战争中途接管"}};
}

const char* const kHelp =
    "usage: Korvell Launcher [-h] [-l] [-e] [-S] [TASK]\n"
    "\n"
    "珂薇vud - 崩坏：星穹铁道自动化工具\n"
    "\n"
    "位置参数:\n"
    "  TASK                  要执行的任务名称（可选，不指定则仅启动图形界面）\n"
    "\n"
    "可选参数:\n"
    "  -h, --help            显示此帮助信息并退出\n"
    "  -l, --list            列出所有可用的任务\n"
    "  -e, --exit            任务正常完成后自动退出程序（需配合 TASK 参数使用）\n"
    "  -S, --no-silent       不隐藏控制台窗口，显示命令行输出（仅 Windows）\n"
    "\n"
    "更多信息请访问: https://korvell.github.io\n";

const char* const kList =
    "\n"
    "可用的任务列表:\n"
    "----------------------------------------\n"
    "  main                 完整运行\n"
    "  daily                每日实训\n"
    "  currencywarstemp     货币战争中途接管\n"
    "----------------------------------------\n"
    "\n"
    "使用示例:\n"
    "  启动图形界面:           Korvell Launcher\n"
    "  启动并执行完整运行:     Korvell Launcher main\n"
    "  启动并执行每日实训:     Korvell Launcher daily\n";

// Precedes the message of each failing row, so the rows hold only the line after it.
const char* const kUsage = "usage: Korvell Launcher [-h] [-l] [-e] [-S] [TASK]\n";

TEST(LauncherCommandLine, ArgvToStatusOutputAndOptions) {
    // The rows also fix which rule wins. "--bogus -h" still prints the help with status 0, while
    // "-l bogus" and "-l --bogus" end with 2 and print no list.
    struct Case {
        std::vector<std::string> argv;
        // No value means the launcher goes on to start; 0 follows help or list, 2 a refused
        // command line.
        std::optional<int> status;
        std::string out;  // the whole standard output
        std::string err;  // the whole error line after the usage line
        LauncherArgs args;
    } cases[] = {
        {{}, std::nullopt, "", "", {}},
        {{"main"}, std::nullopt, "", "", {"main", false, false, false}},
        {{"daily", "-e"}, std::nullopt, "", "", {"daily", true, false, false}},
        {{"--exit", "--no-silent", "main"}, std::nullopt, "", "", {"main", true, true, false}},
        {{"-eS", "daily"}, std::nullopt, "", "", {"daily", true, true, false}},
        {{"-S"}, std::nullopt, "", "", {std::nullopt, false, true, false}},
        {{"--", "main"}, std::nullopt, "", "", {"main", false, false, false}},
        {{"-h"}, 0, kHelp, "", {}},
        {{"--help", "bogus"}, 0, kHelp, "", {}},
        {{"--bogus", "-h"}, 0, kHelp, "", {}},
        {{"-l"}, 0, kList, "", {}},
        {{"daily", "--list"}, 0, kList, "", {}},
        {{"-l", "bogus"},
         2,
         "",
         "Korvell Launcher: error: argument TASK: invalid choice: 'bogus' (choose from 'main', "
         "'daily', 'currencywarstemp')\n",
         {}},
        {{"bogus"},
         2,
         "",
         "Korvell Launcher: error: argument TASK: invalid choice: 'bogus' (choose from 'main', "
         "'daily', 'currencywarstemp')\n",
         {}},
        {{"--bogus"}, 2, "", "Korvell Launcher: error: unrecognized arguments: --bogus\n", {}},
        {{"-ex"}, 2, "", "Korvell Launcher: error: unrecognized arguments: -ex\n", {}},
        {{"-l", "--bogus"}, 2, "", "Korvell Launcher: error: unrecognized arguments: --bogus\n", {}},
        {{"main", "daily"}, 2, "", "Korvell Launcher: error: unrecognized arguments: daily\n", {}},
    };
    for (const auto& c : cases) {
        std::string joined;
        for (const auto& a : c.argv) joined += a + " ";
        SCOPED_TRACE(joined);
        std::ostringstream out, err;
        LauncherParse r = parse_launcher_args(c.argv, catalogue(), out, err);
        EXPECT_EQ(r.exit_status, c.status);
        EXPECT_EQ(out.str(), c.out);
        // An empty err expects total silence on the error stream, without even the usage line.
        EXPECT_EQ(err.str(), c.err.empty() ? "" : kUsage + c.err);
        // Rows that end with a status leave args at its defaults, so the options are compared only
        // when the launcher would go on.
        if (!c.status) {
            EXPECT_EQ(r.args.task, c.args.task);
            EXPECT_EQ(r.args.exit_on_complete, c.args.exit_on_complete);
            EXPECT_EQ(r.args.no_silent, c.args.no_silent);
        }
    }
}

}  // namespace
}  // namespace kv
