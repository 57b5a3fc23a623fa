// Ending the game by name on real child processes. Every name here is unique to this test
// process, so parallel test runs of the same user are never touched.
#include <unistd.h>

#include <cstdlib>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "module/config/config.h"
#include "module/game/local_game_controller.h"
#include "module/logger/logger.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/process.h"
#include "support/scratch_config.h"
#include "support/temp_dir.h"
#include "support/eventually.h"
#include "support/test_paths.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

using test::eventually;

// A copy of a program under a name of our own.
fs::path copy_as(const fs::path& program, const fs::path& target) {
    fs::copy_file(program, target, fs::copy_options::overwrite_existing);
    fs::permissions(target, fs::perms::owner_all);
    return target;
}

bool named_process_exists(const std::string& name) {
    for (const auto& p : platform::process_table())
        if (p.name == name) return true;
    return false;
}

TEST(LocalGameProcesses, EndsTheGameByAContainedNameButNeverByABlankOne) {
    test::TempDir dir("korvell-game-proc");
    const std::string exe_name = "kv-Stand-In-" + std::to_string(::getpid()) + ".exe";
    fs::path exe = copy_as(kv::test::test_bin_dir() / "kv_dummy_app", dir / exe_name);
    auto game = platform::Process::start({exe.string(), {"--sleep", "30"}, {}, {}, false}, false);
    ASSERT_TRUE(eventually([&] { return named_process_exists(exe_name); }));

    EXPECT_FALSE(LocalGameController::terminate_named_process(""));
    EXPECT_FALSE(LocalGameController::terminate_named_process(" \t "));
    EXPECT_TRUE(game->running());

    test::ScratchConfig config(dir / "config", "game_process_name: \"\"\n");
    config.get().set_value("game_process_name", "stand-in-" + std::to_string(::getpid()));
    Logger logger("DEBUG", 30, dir / "logs");
    LocalGameController controller(config.get(), GameDesktop::system(), &logger);
    EXPECT_TRUE(controller.stop_game());
    EXPECT_FALSE(game->running());
    EXPECT_FALSE(named_process_exists(exe_name));
    EXPECT_NE(platform::read_file(logger.file_path()).find("游戏终止：stand-in-" + std::to_string(::getpid())),
              std::string::npos);

    // Nothing left to end: still a success for stop_game, no process counted.
    EXPECT_TRUE(controller.stop_game());
    EXPECT_FALSE(LocalGameController::terminate_named_process(exe_name));
}

// Runs twice: the outer run starts this test binary again under a unique name, inside a shell
// that also has a unique name; the inner run (KV_SELF_NAME set) asks to end both by name.
TEST(LocalGameProcesses, NeverEndsTheRunnerOrItsAncestors) {
    if (const char* self = std::getenv("KV_SELF_NAME")) {
        const std::string ancestor = std::getenv("KV_ANCESTOR_NAME");
        EXPECT_FALSE(LocalGameController::terminate_named_process(self, 1));
        EXPECT_FALSE(LocalGameController::terminate_named_process(ancestor, 1));
        EXPECT_TRUE(platform::pid_alive(::getppid()));
        return;
    }
    test::TempDir dir("korvell-game-self");
    const std::string tag = std::to_string(::getpid());
    fs::path shell = copy_as("/bin/sh", dir / ("kv-ancestor-" + tag));
    // A hard link keeps the binary's own name out of it without copying it; a copy otherwise.
    fs::path self_path = platform::exe_path();
    fs::path self = self_path.parent_path() / ("kv-self-" + tag);
    std::error_code ec;
    fs::create_hard_link(self_path, self, ec);
    if (ec) copy_as(self_path, self);
    struct Remove {
        fs::path p;
        ~Remove() { fs::remove(p); }
    } remove_self{self};

    platform::ProcessSpec spec;
    spec.program = shell.string();
    spec.args = {"-c",
                 "\"$0\" --gtest_filter=LocalGameProcesses.NeverEndsTheRunnerOrItsAncestors; s=$?; "
                 "echo ancestor-alive; exit $s",
                 self.string()};
    spec.env["KV_SELF_NAME"] = self.filename().string();
    spec.env["KV_ANCESTOR_NAME"] = shell.filename().string();
    auto result = platform::run_process(spec, 120);
    EXPECT_EQ(result.exit_code, 0) << result.output;
    EXPECT_NE(result.output.find("ancestor-alive"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("[  PASSED  ] 1 test"), std::string::npos) << result.output;
}

}  // namespace
}  // namespace kv
