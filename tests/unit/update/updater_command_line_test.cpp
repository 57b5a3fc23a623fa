/*
 * Feeds argument lists to parse_updater_args and checks the three ways it can end: options for a
 * valid line, status 2 with usage and an error on the error stream, or status 0 with help on the
 * output stream. Each test goes through parse(), which supplies fresh string streams and returns
 * the result with the captured text. That lets a test also assert that the stream not meant to be
 * used stayed empty.
 */
#include "module/update/updater_command_line.h"

#include <gtest/gtest.h>

#include <sstream>

namespace kv {
namespace {

struct Parsed {
    UpdaterArgs result;
    std::string out, err;
};

Parsed parse(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    // The two strings start empty because the streams hold their text only after the parser has
    // run; they are filled just below.
    Parsed p{parse_updater_args(args, out, err), {}, {}};
    p.out = out.str();
    p.err = err.str();
    return p;
}

using Args = std::vector<std::string>;
using Opt = std::optional<std::string>;

// An empty optional in a row means the parsed option must be absent, which is different from being
// present as an empty string.
struct ValidCase {
    const char* name;
    Args args;
    std::string mode;
    Opt url, file_name, sha256, extract;
    std::optional<pid_t> pid;
    bool auto_mode;
};

TEST(UpdaterArgParsing, ValidLines) {
    // What a lone positional means depends on the mode: in full mode it is the address, in
    // finalize mode the file name. With two positionals both modes read the address first and the
    // file name second, so "u", "p.zip" gives the same pair in either.
    const ValidCase cases[] = {
        {"no arguments", {}, "full", {}, {}, {}, {}, {}, false},
        {"runner's full mode",
         {"https://h/p.zip", "p.zip", "--sha256", "abababababababababababababababababababababababababababababababab"},
         "full",
         "https://h/p.zip",
         "p.zip",
         "abababababababababababababababababababababababababababababababab",
         {},
         {},
         false},
        {"address only", {"https://h/p.zip"}, "full", "https://h/p.zip", {}, {}, {}, {}, false},
        {"--file-name wins over the second positional",
         {"u", "second", "--file-name", "named"},
         "full",
         "u",
         "named",
         {},
         {},
         {},
         false},
        {"launcher's finalize",
         {"--mode", "finalize", "--wait-pid", "42", "--file-name", "p.zip", "--extract-folder-path", "temp/p"},
         "finalize",
         {},
         "p.zip",
         {},
         "temp/p",
         42,
         false},
        {"finalize with one positional takes it as the file name",
         {"--mode", "finalize", "p.zip", "--wait-pid", "7"},
         "finalize",
         {},
         "p.zip",
         {},
         {},
         7,
         false},
        {"finalize with two positionals keeps the address",
         {"--mode=finalize", "u", "p.zip"},
         "finalize",
         "u",
         "p.zip",
         {},
         {},
         {},
         false},
        {"/auto anywhere", {"u", "/auto", "p.zip"}, "full", "u", "p.zip", {}, {}, {}, true},
        {"-a", {"-a"}, "full", {}, {}, {}, {}, {}, true},
        {"after -- everything is positional", {"--", "-odd.zip"}, "full", "-odd.zip", {}, {}, {}, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = parse(c.args);
        // This has to be an ASSERT, since the next line dereferences the options; on failure the
        // parser's own message is printed.
        ASSERT_TRUE(p.result.options) << p.err;
        const auto& o = *p.result.options;
        EXPECT_EQ(o.mode, c.mode);
        EXPECT_EQ(o.download_url, c.url);
        EXPECT_EQ(o.file_name, c.file_name);
        EXPECT_EQ(o.sha256, c.sha256);
        EXPECT_EQ(o.extract_folder_path, c.extract);
        EXPECT_EQ(o.wait_pid, c.pid);
        EXPECT_EQ(o.auto_mode, c.auto_mode);
        EXPECT_TRUE(p.err.empty());
    }
}

TEST(UpdaterArgParsing, CleanupBackupMode) {
    auto p = parse({"--mode", "cleanup-backup", "--cleanup-backup-path", "/i/Korvell Updater.old", "--wait-pid", "9"});
    ASSERT_TRUE(p.result.options);
    EXPECT_EQ(p.result.options->cleanup_backup_path, Opt("/i/Korvell Updater.old"));
    EXPECT_EQ(p.result.options->wait_pid, std::optional<pid_t>(9));
}

TEST(UpdaterArgParsing, UsageErrorsEndWithStatusTwo) {
    // Each row pairs a bad line with a piece of the expected message. In the second row the 3 is
    // used up as the value of --wait-pid, so it does not count as the missing file name. The
    // digest rows cover a value that is too short, one with letters that are not hexadecimal, an
    // empty one given with "=", and one with a prefix.
    const std::pair<Args, std::string> cases[] = {
        {{"--mode", "finalize"}, "finalize mode requires file_name"},
        {{"--mode", "finalize", "--wait-pid", "3"}, "finalize mode requires file_name"},
        {{"--mode", "cleanup-backup"}, "cleanup-backup mode requires --cleanup-backup-path"},
        {{"--mode", "upgrade"}, "invalid choice"},
        {{"--wait-pid", "12x"}, "--wait-pid"},
        {{"--wait-pid", "-3"}, "--wait-pid"},
        {{"--wait-pid"}, "expected one argument"},
        {{"--unknown"}, "unrecognized arguments: --unknown"},
        {{"a", "b", "c"}, "unrecognized arguments: c"},
        // A digest that cannot be checked would install the download unchecked.
        {{"u", "p.zip", "--sha256", "ab"}, "argument --sha256: invalid value: 'ab'"},
        {{"u", "p.zip", "--sha256", "gggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggg"},
         "argument --sha256: invalid value"},
        {{"u", "p.zip", "--sha256="}, "argument --sha256: invalid value: ''"},
        {{"u", "p.zip", "--sha256", "md5:aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},
         "argument --sha256: invalid value"},
    };
    for (const auto& [args, needle] : cases) {
        SCOPED_TRACE(needle);
        auto p = parse(args);
        EXPECT_FALSE(p.result.options);
        EXPECT_EQ(p.result.exit_status, 2);
        // Searching backwards from position 0 can match only at the very start, so this checks
        // that the usage text comes first.
        EXPECT_EQ(p.err.rfind("usage: Korvell Updater", 0), 0u) << p.err;
        EXPECT_NE(p.err.find("Korvell Updater: error: "), std::string::npos);
        EXPECT_NE(p.err.find(needle), std::string::npos) << p.err;
        EXPECT_TRUE(p.out.empty());
    }
}

TEST(UpdaterArgParsing, HelpPrintsUsageAndEndsWithZero) {
    for (const char* flag : {"-h", "--help"}) {
        // Finalize without a file name would be a usage error with status 2. Help has to win over
        // that check even when its flag comes last.
        auto p = parse({"--mode", "finalize", flag});
        EXPECT_FALSE(p.result.options);
        EXPECT_EQ(p.result.exit_status, 0);
        EXPECT_NE(p.out.find("usage: Korvell Updater"), std::string::npos);
        EXPECT_NE(p.out.find("Korvell Rurodavir 轻量更新器"), std::string::npos);
        EXPECT_TRUE(p.err.empty());
    }
}

}  // namespace
}  // namespace kv
