#include "platform/process_tree.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "support/eventually.h"
#include "support/temp_dir.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

namespace kv::platform {
namespace {

namespace fs = std::filesystem;

pid_t read_pid(const fs::path& file) {
    std::ifstream in(file);
    long pid = 0;
    in >> pid;
    return static_cast<pid_t>(pid);
}

bool contains(const std::vector<pid_t>& pids, pid_t pid) {
    return std::find(pids.begin(), pids.end(), pid) != pids.end();
}

TEST(ProcessTree, EndsAGrandchildThatIgnoresSigterm) {
    test::TempDir dir;
    const fs::path pid_file = dir / "grandchild.pid";
    auto child = Process::start(
        {(kv::test::test_bin_dir() / "kv_fake_runner").string(), {"grandchild:" + pid_file.string() + ",sleep:30"}});
    ASSERT_TRUE(test::eventually([&] { return fs::exists(pid_file); }));
    const pid_t grandchild = read_pid(pid_file);
    ASSERT_GT(grandchild, 0);
    ASSERT_TRUE(pid_alive(grandchild));

    const auto signalled = kill_process_tree(child->pid(), 0.5);
    EXPECT_TRUE(contains(signalled, child->pid()));
    EXPECT_TRUE(contains(signalled, grandchild));
    EXPECT_TRUE(child->wait(5.0).has_value());
    EXPECT_TRUE(test::eventually([&] { return !pid_alive(grandchild); }));
}

TEST(ProcessTree, EndsGroupMembersWhoseParentAlreadyLeft) {
    test::TempDir dir;
    const fs::path pid_file = dir / "orphan.pid";
    // The subshell starts a sleep in the background and ends: the sleep is adopted elsewhere but
    // stays in the child's process group.
    auto child =
        Process::start({"/bin/sh", {"-c", "( sleep 30 & echo $! > '" + pid_file.string() + "' ) ; exec sleep 30"}});
    ASSERT_TRUE(test::eventually([&] { return fs::exists(pid_file) && read_pid(pid_file) > 0; }));
    const pid_t orphan = read_pid(pid_file);
    ASSERT_TRUE(test::eventually([&] {
        const auto info = process_info(orphan);
        return info && info->ppid != child->pid();
    }));

    const auto signalled = kill_process_tree(child->pid(), 0.5);
    EXPECT_TRUE(contains(signalled, orphan));
    EXPECT_TRUE(child->wait(5.0).has_value());
    EXPECT_TRUE(test::eventually([&] { return !pid_alive(orphan); }));
}

TEST(ProcessTree, StopGivesTheProcessItsGraceThenEndsWhatItLeft) {
    test::TempDir dir;
    const fs::path cleaned = dir / "cleaned";
    const fs::path left_pid = dir / "left.pid";
    // On SIGTERM the process takes a moment to clean up (a child of its own does the work), then
    // ends and leaves a background child behind that ignores SIGTERM.
    const std::string script = "trap '' TERM; sh -c 'sleep 60' & echo $! > '" + left_pid.string() +
                               "'; trap 'sleep 1; echo done > \"" + cleaned.string() +
                               "\"; exit 0' TERM; "
                               "while :; do sleep 0.05; done";
    auto child = Process::start({"/bin/sh", {"-c", script}});
    ASSERT_TRUE(test::eventually([&] { return fs::exists(left_pid) && read_pid(left_pid) > 0; }));
    const pid_t left = read_pid(left_pid);

    EXPECT_TRUE(stop_process_tree(child->pid(), 3.0));
    // The clean-up ran to its end: its own child was not signalled with the rest of the tree.
    EXPECT_TRUE(fs::exists(cleaned));
    const auto status = child->wait(5.0);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0);
    // What it left behind went after it, though it had been adopted elsewhere.
    EXPECT_TRUE(test::eventually([&] { return !pid_alive(left); }));
}

TEST(ProcessTree, StopEndsAProcessThatIgnoresItAfterTheGrace) {
    // The shell says when it ignores the signal: a stop sent before that would end it at once.
    test::TempDir dir("korvell-ignores-term");
    const std::filesystem::path ready = dir / "ready";
    auto child = Process::start(
        {"/bin/sh", {"-c", "trap '' TERM; : > \"$0\"; while :; do sleep 0.05; done", ready.string()}});
    ASSERT_TRUE(test::eventually([&] { return std::filesystem::exists(ready); }));
    EXPECT_FALSE(stop_process_tree(child->pid(), 0.3));
    EXPECT_TRUE(child->wait(5.0).has_value());
    EXPECT_THROW(stop_process_tree(::getpid()), std::runtime_error);
}

TEST(ProcessTree, NeverEndsTheCallerItsAncestorsOrAMissingProcess) {
    EXPECT_THROW(kill_process_tree(::getpid()), std::runtime_error);
    EXPECT_THROW(kill_process_tree(::getppid()), std::runtime_error);
    EXPECT_THROW(kill_process_tree(0), std::runtime_error);
    // A pid that is free now (a child that has been reaped).
    auto done = Process::start({"/bin/true", {}});
    const pid_t gone = done->pid();
    ASSERT_TRUE(done->wait(5.0).has_value());
    if (!pid_alive(gone)) {
        EXPECT_THROW(kill_process_tree(gone), std::runtime_error);
    }
}

}  // namespace
}  // namespace kv::platform
