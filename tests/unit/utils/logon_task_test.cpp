/*
 * Writes autostart entries into a temporary configuration folder, then has gio launch them to see
 * which arguments the program really receives. The other tests cover which entries count as
 * existing, which names and folders are refused, and how one argument is quoted. Each fixture test
 * finds its entries under config/autostart, because SetUp points XDG_CONFIG_HOME there before the
 * body runs.
 */
#include "utils/logon_task.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/process.h"
#include "support/env_guard.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

// Returns the whole file as text; a file that cannot be opened gives an empty string, so a
// comparison fails instead of throwing.
std::string read(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct LogonTaskFixture : ::testing::Test {
    test::TempDir dir{"korvell-logon"};
    test::EnvGuard env;
    void SetUp() override { env.set("XDG_CONFIG_HOME", (dir / "config").string()); }
};

TEST_F(LogonTaskFixture, EntryStartsTheProgramWithExactlyItsArguments) {
    // A program in a folder whose name needs every kind of quoting.
    const fs::path folder = dir / "odd $HOME %u \"q\" `x` back\\slash";
    fs::create_directories(folder);
    const fs::path program = folder / "Korvell Launcher";
    const fs::path out = dir / "argv.txt";
    // The script writes its own path and its arguments one per line under a temporary name and
    // then renames the file. The waits below look just for the file's existence, so it must not
    // appear before it is complete.
    std::ofstream(program) << "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > \"$KV_LOGON_OUT.tmp\"\nmv "
                              "\"$KV_LOGON_OUT.tmp\" \"$KV_LOGON_OUT\"\n";
    fs::permissions(program, fs::perms::owner_all);
    // The script learns where to write from the environment, which it inherits through gio; a path
    // passed as an argument would disturb the list being tested.
    env.set("KV_LOGON_OUT", out.string());

    ASSERT_FALSE(is_task_exists("StartKorvellRurodavir"));
    create_task("StartKorvellRurodavir", program.string(), "main");
    const fs::path entry = dir / "config" / "autostart" / "StartKorvellRurodavir.desktop";
    ASSERT_TRUE(fs::exists(entry)) << "the folder is created when missing";
    EXPECT_TRUE(is_task_exists("StartKorvellRurodavir"));
    const std::string text = read(entry);
    EXPECT_NE(text.find("Type=Application\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Name=StartKorvellRurodavir\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Comment=启动 Korvell Launcher\n"), std::string::npos) << text;
    EXPECT_NE(text.find("X-GNOME-Autostart-Delay=30\n"), std::string::npos) << text;

    const fs::path gio = platform::which("gio");
    ASSERT_FALSE(gio.empty()) << "gio (libglib2.0-bin) is installed by scripts/setup";
    const auto result = platform::run_process({gio.string(), {"launch", entry.string()}}, 20.0);
    EXPECT_EQ(result.exit_code, 0) << result.output;
    // A successful exit of gio does not prove that the program has finished, so the test waits for
    // its output.
    ASSERT_TRUE(test::eventually([&] { return fs::exists(out); }, 10.0));
    // The first line is $0: the folder's $HOME, %u, quotes, backticks and backslash must arrive
    // unexpanded.
    EXPECT_EQ(read(out), program.string() + "\nmain\n");

    // A second call replaces the entry whole: no arguments now, another delay.
    create_task("StartKorvellRurodavir", program.string(), "", 45);
    const std::string replaced = read(entry);
    EXPECT_NE(replaced.find("X-GNOME-Autostart-Delay=45\n"), std::string::npos);
    EXPECT_EQ(replaced.find("main"), std::string::npos) << replaced;
    EXPECT_EQ(replaced.find("Delay=30"), std::string::npos);
    // Without this the next wait would be satisfied at once by the first run's file.
    fs::remove(out);
    ASSERT_EQ(platform::run_process({gio.string(), {"launch", entry.string()}}, 20.0).exit_code, 0);
    ASSERT_TRUE(test::eventually([&] { return fs::exists(out); }, 10.0));
    EXPECT_EQ(read(out), program.string() + "\n");
}

TEST_F(LogonTaskFixture, OnlyVisibleEntriesOfTheFolderItselfCount) {
    const fs::path autostart = dir / "config" / "autostart";
    fs::create_directories(autostart / "sub");
    std::ofstream(autostart / "sub" / "Task.desktop") << "[Desktop Entry]\nType=Application\nExec=true\n";
    EXPECT_FALSE(is_task_exists("Task")) << "a subfolder does not count";
    // The blanks around the equals sign are deliberate: the key must be recognised with them too.
    std::ofstream(autostart / "Hidden.desktop") << "[Desktop Entry]\nType=Application\nExec=true\nHidden = true\n";
    EXPECT_FALSE(is_task_exists("Hidden"));
    // Hidden=true stands in another group here, so it must not hide the entry.
    std::ofstream(autostart / "Other.desktop") << "[Desktop Entry]\nHidden=false\n[Desktop Action x]\nHidden=true\n";
    EXPECT_TRUE(is_task_exists("Other"));

    delete_task("Missing");  // nothing to report
    delete_task("Other");
    EXPECT_FALSE(is_task_exists("Other"));
    // A name holding a path would place the entry outside the autostart folder.
    EXPECT_THROW(create_task("../escape", "/bin/true"), std::runtime_error);

    // A folder that cannot be written is the caller's error (not when running as root, who may
    // write anyway).
    if (::geteuid() != 0) {
        fs::permissions(autostart, fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_THROW(create_task("Task", "/bin/true"), std::runtime_error);
        // Write access is given back so that the temporary folder's contents can be removed.
        fs::permissions(autostart, fs::perms::owner_all);
    }
}

// Two layers apply in turn. For $x the quoting puts a backslash before the dollar sign, then the
// value escaping doubles that backslash, giving two. For b\s the first layer makes two backslashes
// and the second makes four. A percent sign is doubled, since a single one starts a field code.
TEST(DesktopExecQuote, EscapesInsideDoubleQuotesThenAsAValue) {
    const std::pair<std::string, std::string> cases[] = {
        {"main", "\"main\""},   {"a b", "\"a b\""},         {"$x", "\"\\\\$x\""}, {"`c`", "\"\\\\`c\\\\`\""},
        {"q\"", "\"q\\\\\"\""}, {"b\\s", "\"b\\\\\\\\s\""}, {"50%", "\"50%%\""},
    };
    for (const auto& [arg, quoted] : cases) EXPECT_EQ(desktop_exec_quote(arg), quoted) << arg;
}

}  // namespace
}  // namespace kv
