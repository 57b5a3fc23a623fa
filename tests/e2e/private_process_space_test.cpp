// Each run of the end-to-end tests in a process space of its own (tests/e2e_main.cpp), where the
// programs a test starts see only this run's processes, and what a test leaves orphaned is reaped.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/process.h"
#include "support/eventually.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

#if KV_PRIVATE_TEST_PROCESSES
TEST(PrivateProcessSpace, TheRunSeesOnlyItsOwnSpaceAndItsOrphansAreReaped) {
    // The space's first process is this binary, and this process is its child: the machine's
    // processes (its own first one included) are not in the /proc the programs read.
    EXPECT_EQ(fs::read_symlink("/proc/1/exe"), fs::read_symlink("/proc/self/exe"));
    EXPECT_EQ(::getppid(), 1);

    // A child left running by a program that has ended goes to the space's first process, which
    // reaps it once it ends: no zombie stays behind for the tests' "is it gone" checks.
    const platform::ProcessResult started =
        platform::run_process({"sh", {"-c", "sleep 1 >/dev/null 2>&1 & echo $!"}}, 30.0);
    ASSERT_EQ(started.exit_code, 0) << started.output;
    const std::string orphan = "/proc/" + std::to_string(std::stoi(started.output));
    EXPECT_TRUE(test::eventually([&] { return !fs::exists(orphan); }, 30, 0.05)) << orphan << " still there";
}
#endif

}  // namespace
}  // namespace kv
