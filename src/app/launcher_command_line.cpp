/*
 * Turns the launcher's argument words into a LauncherParse, printing help, the task list or a
 * usage error on the streams it is given. One pass over the words sets flags, checks the task
 * against the catalogue and collects what it does not recognise. The outcomes are then settled in
 * a fixed order: help, unrecognised words, list, normal start. The process is not ended here; the
 * result carries the exit status instead.
 */
#include "app/launcher_command_line.h"

#include "platform/process.h"
#include "utils/command_line_help.h"
#include "utils/project_info.h"

#include <ostream>

namespace kv {

namespace {

const std::string kUsage = std::string("usage: ") + LAUNCHER_PROGRAM_NAME + " [-h] [-l] [-e] [-S] [TASK]";

void print_help(std::ostream& out) {
    out << kUsage << "\n\n" << "珂薇vud - 崩坏：星穹铁道自动化工具" << "\n\n";
    out << "位置参数:\n";
    cli::help_row(out, "TASK", "要执行的任务名称（可选，不指定则仅启动图形界面）");
    out << "\n可选参数:\n";
    cli::help_row(out, "-h, --help", "显示此帮助信息并退出");
    cli::help_row(out, "-l, --list", "列出所有可用的任务");
    cli::help_row(out, "-e, --exit", "任务正常完成后自动退出程序（需配合 TASK 参数使用）");
    cli::help_row(out, "-S, --no-silent", "不隐藏控制台窗口，显示命令行输出（仅 Windows）");
    out << "\n更多信息请访问: " << WEBSITE_URL << "\n";
}

void print_list(std::ostream& out, const TaskCatalogue& catalogue) {
    const std::string rule(40, '-');
    const std::string exe = platform::exe_name(LAUNCHER_PROGRAM_NAME);
    out << "\n可用的任务列表:\n" << rule << "\n";
    for (const auto& [id, name] : catalogue) {
        std::string padded = id;
        // Only ever lengthens: "main" gets 16 spaces, while an id of 20 or more bytes is printed
        // whole and pushes its name to the right.
        if (padded.size() < 20) padded.resize(20, ' ');
        out << "  " << padded << " " << name << "\n";
    }
    out << rule << "\n\n使用示例:\n";
    out << "  启动图形界面:           " << exe << "\n";
    out << "  启动并执行完整运行:     " << exe << " main\n";
    out << "  启动并执行每日实训:     " << exe << " daily\n";
}

}  // namespace

LauncherParse parse_launcher_args(const std::vector<std::string>& argv, const TaskCatalogue& catalogue,
                                  std::ostream& out, std::ostream& err) {
    LauncherParse result;
    LauncherArgs& args = result.args;
    // Returns a copy of the result with the status filled in, so callers must return it at once to
    // stop parsing.
    auto fail = [&](const std::string& message) {
        result.exit_status = cli::usage_error(err, kUsage, LAUNCHER_PROGRAM_NAME, message);
        return result;
    };
    // After "--" a word with a leading dash is treated as a task name, and a second "--" is too.
    bool options_done = false;
    bool help = false;
    std::vector<std::string> extra;
    for (const std::string& a : argv) {
        if (!options_done && a == "--") {
            options_done = true;
            continue;
        }
        // A lone "-" is too short to be an option and falls through to the task check.
        if (!options_done && a.size() > 1 && a[0] == '-') {
            std::vector<std::string> flags;
            if (a[1] != '-' && a.size() > 2) {
                // Short flags may be grouped: "-eS" is "-e -S". Any unknown letter makes the
                // whole word unrecognised.
                bool all_known = true;
                for (std::size_t i = 1; i < a.size(); ++i) {
                    all_known = all_known && std::string("hleS").find(a[i]) != std::string::npos;
                    flags.push_back(std::string("-") + a[i]);
                }
                // "-ex" becomes the single word "-ex" again, so it sets no flag, not even -e, and
                // is reported once as typed.
                if (!all_known) flags = {a};
            } else {
                flags = {a};
            }
            for (const std::string& f : flags) {
                if (f == "-h" || f == "--help") help = true;
                else if (f == "-l" || f == "--list") args.list = true;
                else if (f == "-e" || f == "--exit") args.exit_on_complete = true;
                else if (f == "-S" || f == "--no-silent") args.no_silent = true;
                else extra.push_back(a);
            }
            // Help is acted on where it stands, as the usual parsers do: later arguments are
            // not looked at.
            if (help) break;
            continue;
        }
        // A second task is only collected, not refused yet, so a later -h still wins: "main daily
        // -h" prints help when main is in the catalogue.
        if (args.task) {
            extra.push_back(a);
            continue;
        }
        bool known = false;
        std::vector<std::string> choices;
        for (const auto& entry : catalogue) {
            known = known || entry.first == a;
            choices.push_back(entry.first);
        }
        // An unknown task ends parsing at once, so a -h after it is not reached, whereas a -h
        // before it prints help.
        if (!known) return fail(cli::invalid_choice("TASK", a, choices));
        args.task = a;
    }
    if (help) {
        print_help(out);
        result.exit_status = 0;
        return result;
    }
    // Comes before the list, so "-l -x" gives the error and prints no tasks.
    if (!extra.empty()) return fail(cli::unrecognized_arguments(extra));
    if (args.list) {
        print_list(out, catalogue);
        result.exit_status = 0;
    }
    // Without help, error or list, exit_status keeps the value a fresh LauncherParse has.
    return result;
}

}  // namespace kv
