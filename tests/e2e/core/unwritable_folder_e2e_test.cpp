// Each program started in an installation whose folder, or whose log folder, cannot be written:
// one message naming the folder, status 1, and no abort.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/process.h"
#include "support/runner_folder.h"
#include "support/test_paths.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

struct ProgramCase {
    const char* program;
    std::vector<std::string> args;
    std::map<std::string, std::optional<std::string>> env;
};

// The updater on the console (no display) and the launcher off screen, so no window waits for a
// person; the runner's action needs no game.
const ProgramCase kPrograms[] = {
    {"Korvell Rurodavir", {"notify"}, {{"KORVELL_CLOUD_GAME_ENABLE", "false"}}},
    {"Korvell Launcher", {}, {{"QT_QPA_PLATFORM", "offscreen"}}},
    {"Korvell Updater",
     {"http://127.0.0.1:1/none.zip", "none.zip"},
     {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}, {"QT_QPA_PLATFORM", std::nullopt}}},
};

// Copies `program` of the build into the folder unless it is there (the folder holds the runner
// and the launcher); false when the build did not make it.
bool with_program(const test::RunnerFolder& folder, const std::string& program) {
    const fs::path built = test::dist_dir() / program;
    if (fs::exists(folder.path() / program)) return true;
    if (!fs::exists(built)) return false;
    fs::copy_file(built, folder.path() / program);
    return true;
}

// Status a wrapped start ends with when the read-only mount could not be made.
constexpr int kNoMount = 97;

// Starts `program` with `read_only` mounted read-only in a mount space of the program's own, so
// that writes fail for root as well (file modes do not stop root).
platform::ProcessResult run_with_read_only(const test::RunnerFolder& folder, const ProgramCase& c,
                                           const fs::path& read_only) {
    platform::ProcessSpec spec = folder.spec(c.args, c.env, c.program);
    std::vector<std::string> args = {
        "-m", "--propagation", "private", "sh", "-c",
        "mount --bind \"$0\" \"$0\" && mount -o remount,ro,bind \"$0\" \"$0\" || exit 97; exec \"$@\"",
        read_only.string(), spec.program};
    args.insert(args.end(), spec.args.begin(), spec.args.end());
    spec.program = "unshare";
    spec.args = args;
    return platform::run_process(spec, 60);
}

void expect_refused(const platform::ProcessResult& result, const fs::path& folder) {
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 1) << result.output;
    const std::string message = "文件夹 " + folder.string() + " 无法写入（";
    EXPECT_NE(result.output.find(message), std::string::npos) << result.output;
    EXPECT_EQ(result.output.find("terminate called"), std::string::npos) << result.output;
}

TEST(UnwritableFolder, AReadOnlyProgramFolderIsNamedAndEndsTheStart) {
    for (const ProgramCase& c : kPrograms) {
        SCOPED_TRACE(c.program);
        test::RunnerFolder folder("korvell-read-only");
        if (!with_program(folder, c.program)) GTEST_SKIP() << c.program << " is built with the Qt programs only";
        const fs::path dir = fs::canonical(folder.path());
        const platform::ProcessResult result = run_with_read_only(folder, c, dir);
        if (result.exit_code == kNoMount) GTEST_SKIP() << "no read-only mount here: " << result.output;
        expect_refused(result, dir);
        EXPECT_FALSE(fs::exists(dir / "logs"));
    }
}

TEST(UnwritableFolder, AnUnwritableLogFolderIsNamedAndEndsTheStart) {
    for (const ProgramCase& c : kPrograms) {
        SCOPED_TRACE(c.program);
        // A read-only log folder, and a file where the log folder belongs.
        test::RunnerFolder mounted("korvell-read-only-logs");
        if (!with_program(mounted, c.program)) GTEST_SKIP() << c.program << " is built with the Qt programs only";
        const fs::path logs = fs::canonical(mounted.path()) / "logs";
        fs::create_directory(logs);
        const platform::ProcessResult result = run_with_read_only(mounted, c, logs);
        if (result.exit_code == kNoMount) GTEST_SKIP() << "no read-only mount here: " << result.output;
        expect_refused(result, logs);

        test::RunnerFolder blocked("korvell-logs-file");
        ASSERT_TRUE(with_program(blocked, c.program));
        const fs::path file = fs::canonical(blocked.path()) / "logs";
        platform::atomic_write(file, "not a folder");
        expect_refused(blocked.run_program(c.program, c.args, c.env), file);
        EXPECT_EQ(platform::read_file(file), "not a folder");
    }
}

}  // namespace
}  // namespace kv
