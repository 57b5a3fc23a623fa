/*
 * Turns the updater's argument list into options, a finished help request or a usage error. One
 * pass over the arguments fills the options and collects the positionals; only after it are the
 * positionals given their meaning and the needs of the mode checked, so options and positionals
 * may come in any order. Failures inside are thrown as UsageError and caught in the same function,
 * which turns them into an exit status, so callers get no exception for a bad argument.
 */
#include "module/update/updater_command_line.h"

#include "module/update/version_check.h"
#include "utils/command_line_help.h"

#include <charconv>
#include <ostream>
#include <stdexcept>

namespace kv {

namespace {

const char* const kUsage =
    "usage: Korvell Updater [-h] [--mode {full,finalize,cleanup-backup}] [--wait-pid WAIT_PID]\n"
    "                       [--file-name FILE_NAME] [--sha256 SHA256]\n"
    "                       [--extract-folder-path EXTRACT_FOLDER_PATH]\n"
    "                       [--cleanup-backup-path CLEANUP_BACKUP_PATH] [--auto]\n"
    "                       [download_url] [file_name]\n";

// Printed right after kUsage, hence the newline it opens with.
const char* const kHelp =
    "\nKorvell Rurodavir 轻量更新器\n\n"
    "positional arguments:\n"
    "  download_url          package address (full mode)\n"
    "  file_name             package file name inside the temp folder\n\n"
    "options:\n"
    "  -h, --help            show this help message and exit\n"
    "  --mode {full,finalize,cleanup-backup}\n"
    "                        what to do (default: full)\n"
    "  --wait-pid WAIT_PID   process to wait for before replacing files\n"
    "  --file-name FILE_NAME\n"
    "                        package file name; wins over the second positional\n"
    "  --sha256 SHA256       expected SHA-256 of the download\n"
    "  --extract-folder-path EXTRACT_FOLDER_PATH\n"
    "                        folder that already holds the extracted package\n"
    "  --cleanup-backup-path CLEANUP_BACKUP_PATH\n"
    "                        backup of the old updater to delete (cleanup-backup mode)\n"
    "  --auto, -a            accepted, without effect\n";

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A process id: a positive decimal number that fits pid_t (a negative one would name a process
// group to the system calls that wait on it).
pid_t parse_pid(const std::string& text) {
    long long value = 0;
    // from_chars takes no leading space or plus sign and stops at the first character that does
    // not fit, so "12x" fails the end check. Parsing into a long long lets 2147483648 be read and
    // then refused by the range test where pid_t has 32 bits, instead of being cut to a wrong id.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value <= 0 ||
        value > static_cast<long long>(static_cast<pid_t>(~0u >> 1)))
        throw UsageError("argument --wait-pid: invalid int value: '" + text + "'");
    return static_cast<pid_t>(value);
}

}  // namespace

UpdaterArgs parse_updater_args(const std::vector<std::string>& raw, std::ostream& out, std::ostream& err) {
    HelperOptions options;
    std::vector<std::string> positionals;
    std::optional<std::string> file_name_option;
    try {
        bool only_positionals = false;
        for (std::size_t i = 0; i < raw.size(); ++i) {
            // Rewritten before any test, so "/auto" is not collected as a positional and taken for
            // the download address.
            std::string arg = raw[i] == "/auto" ? "--auto" : raw[i];
            if (only_positionals || arg.empty() || arg[0] != '-' || arg == "-") {
                positionals.push_back(arg);
                continue;
            }
            // A bare "--" makes all that follows positional, so a file name may start with a dash.
            if (arg == "--") {
                only_positionals = true;
                continue;
            }
            if (arg == "-h" || arg == "--help") {
                out << kUsage << kHelp;
                return {std::nullopt, 0};
            }
            if (arg == "--auto" || arg == "-a") {
                options.auto_mode = true;
                continue;
            }
            std::string name = arg;
            std::optional<std::string> value;
            // Splits at the first '=' only, so a value may hold more of them:
            // "--file-name=a=b.zip" gives the name "--file-name" and the value "a=b.zip".
            if (auto eq = arg.find('='); eq != std::string::npos && arg.rfind("--", 0) == 0) {
                name = arg.substr(0, eq);
                value = arg.substr(eq + 1);
            }
            // Each name here needs its own branch below except the last: the closing else stores
            // whatever is left in cleanup_backup_path.
            static const char* const kValued[] = {
                "--mode", "--wait-pid", "--file-name", "--sha256", "--extract-folder-path", "--cleanup-backup-path"};
            bool known = false;
            for (const char* v : kValued) known = known || name == v;
            if (!known) throw UsageError("unrecognized arguments: " + arg);
            if (!value) {
                if (i + 1 >= raw.size()) throw UsageError("argument " + name + ": expected one argument");
                // The next argument is the value whatever it looks like: in "--mode --auto",
                // "--auto" becomes the mode and is refused. The increment keeps the loop from
                // reading it again.
                value = raw[++i];
            }
            if (name == "--mode") {
                if (*value != "full" && *value != "finalize" && *value != "cleanup-backup")
                    throw UsageError("argument --mode: invalid choice: '" + *value +
                                     "' (choose from 'full', 'finalize', 'cleanup-backup')");
                options.mode = *value;
            } else if (name == "--wait-pid") {
                options.wait_pid = parse_pid(*value);
            } else if (name == "--file-name") {
                file_name_option = *value;
            } else if (name == "--sha256") {
                // A digest that is not one (not 64 hexadecimal digits, with or without a "sha256:"
                // prefix) is refused: ignoring it would install the download unchecked.
                if (normalize_sha256(*value).empty())
                    throw UsageError("argument --sha256: invalid value: '" + *value +
                                     "' (expected 64 hexadecimal digits)");
                // Kept as typed, prefix included; the normalized form serves only for the test.
                options.sha256 = *value;
            } else if (name == "--extract-folder-path") {
                options.extract_folder_path = *value;
            } else {
                options.cleanup_backup_path = *value;
            }
        }
        if (positionals.size() > 2) throw UsageError("unrecognized arguments: " + positionals[2]);
        if (!positionals.empty()) options.download_url = positionals[0];
        options.file_name = file_name_option ? file_name_option
                                             : (positionals.size() > 1 ? std::optional(positionals[1]) : std::nullopt);
        // "finalize <file name>": the one positional names the package, not an address.
        if (options.mode == "finalize" && !options.file_name && positionals.size() == 1) {
            // "--mode finalize pkg.zip" arrives here with pkg.zip in download_url; moving it
            // leaves no address. With --file-name also given, this step is skipped and the
            // positional stays in download_url.
            options.file_name = positionals[0];
            options.download_url.reset();
        }
        if (options.mode == "finalize" && !options.file_name) throw UsageError("finalize mode requires file_name");
        if (options.mode == "cleanup-backup" && !options.cleanup_backup_path)
            throw UsageError("cleanup-backup mode requires --cleanup-backup-path");
    } catch (const UsageError& e) {
        return {std::nullopt, cli::usage_error(err, kUsage, UPDATER_PROGRAM_NAME, e.what())};
    }
    return {options, 0};
}

}  // namespace kv
