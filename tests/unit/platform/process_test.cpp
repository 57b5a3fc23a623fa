/*
 * Runs real child processes and checks how they are started, read, timed out, detached, found by
 * name and ended. The children are /bin/sh scripts or copies of /bin/sleep in a temporary folder,
 * and the outcome is read from exit codes, captured output and the process table. A test that
 * searches by name first polls until its child shows up there, because a child that has just been
 * started may not carry its new name yet.
 */
#include "platform/process.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace kv::platform {
namespace {

namespace fs = std::filesystem;

ProcessSpec sh(const std::string& script) { return ProcessSpec{"/bin/sh", {"-c", script}}; }

// Copies /bin/sleep under a chosen name, so the process table shows that name.
fs::path named_sleep(const test::TempDir& dir, const std::string& name) {
    fs::path p = dir.path() / name;
    fs::copy_file("/bin/sleep", p);
    fs::permissions(p, fs::perms::owner_all);
    return p;
}

// Polls every 10 ms and asks once more after the deadline, so a condition that came true during
// the last sleep still counts. The steady clock keeps a change of the system time from stretching
// or cutting the wait.
bool wait_until(const std::function<bool()>& cond, double seconds = 5) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return cond();
}

TEST(Process, ExitCodesOutputEnvironmentAndFolder) {
    test::TempDir dir;
    // The cases expect stdout and stderr in one string, in the order written. A child ended by a
    // signal reports 128 plus the signal number, so "kill -9 $$" gives 137.
    struct Case {
        std::string script;
        int code;
        std::string output;
    } cases[] = {
        {"exit 0", 0, ""},
        {"echo out; echo err >&2; exit 3", 3, "out\nerr\n"},
        {"kill -9 $$", 128 + 9, ""},
        {"printf %s \"$KV_VALUE\"", 0, "a b;c"},
        {"test -z \"$KV_GONE\" && pwd", 0, dir.path().string() + "\n"},
    };
    for (const auto& c : cases) {
        ProcessSpec spec = sh(c.script);
        // The space and the semicolon must reach the child unchanged.
        spec.env["KV_VALUE"] = "a b;c";
        // nullopt removes the variable from the child's environment. The parent sets KV_GONE just
        // before the run, so "test -z" fails if the child simply inherits it, and pwd then prints
        // nothing.
        spec.env["KV_GONE"] = std::nullopt;
        spec.cwd = dir.path();
        ::setenv("KV_GONE", "present", 1);
        ProcessResult r = run_process(spec, 10.0);
        ::unsetenv("KV_GONE");
        EXPECT_EQ(r.exit_code, c.code) << c.script;
        EXPECT_EQ(r.output, c.output) << c.script;
        EXPECT_FALSE(r.timed_out);
    }
}

TEST(Process, StartFailureNamesTheProgram) {
    try {
        // The failure has to surface as an exception in the caller, not as the exit code of a
        // child that could not exec. The message must hold both the path and the system's error
        // text.
        Process::start(ProcessSpec{"/nonexistent/korvell-program", {}});
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("/nonexistent/korvell-program"), std::string::npos);
        EXPECT_NE(std::string(e.what()).find("No such file"), std::string::npos) << e.what();
    }
    EXPECT_THROW(start_detached(ProcessSpec{"/nonexistent/korvell-program", {}}), std::runtime_error);
}

TEST(Process, TimeOutEndsAGrandchildThatIgnoresTerm) {
    test::TempDir dir;
    fs::path pidfile = dir / "grandchild.pid";
    // The grandchild ignores SIGTERM and outlives its parent shell's wait.
    std::string script = "sh -c 'trap \"\" TERM; echo $$ > " + pidfile.string() + "; while :; do sleep 0.05; done' & wait";
    // The shell waits for a loop that has no end, so the call can return only by way of its 0.5 s
    // limit.
    ProcessResult r = run_process(sh(script), 0.5, 0.3);
    EXPECT_TRUE(r.timed_out);
    std::ifstream in(pidfile);
    // Stays 0 if the pid file is missing, which the assertion below catches before the pid is
    // used.
    pid_t grandchild = 0;
    in >> grandchild;
    ASSERT_GT(grandchild, 0);
    EXPECT_TRUE(wait_until([&] { return !pid_alive(grandchild); })) << "grandchild survived";
}

TEST(Process, DetachedChildOutlivesItsParent) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // The extra process exists to call start_detached and then exit, so the test can look at a
    // child whose parent is really gone. The pipe brings back the pid, which the test could not
    // learn otherwise.
    pid_t parent = ::fork();
    ASSERT_GE(parent, 0);
    if (parent == 0) {
        pid_t child = start_detached(ProcessSpec{"/bin/sleep", {"30"}});
        (void)!::write(fds[1], &child, sizeof child);
        ::_exit(0);
    }
    ::close(fds[1]);
    pid_t child = 0;
    ASSERT_EQ(::read(fds[0], &child, sizeof child), static_cast<ssize_t>(sizeof child));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(parent, &status, 0);
    ASSERT_GT(child, 0);
    // Leaves time for the child to go down with its parent, if it were still tied to it, before it
    // is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(pid_alive(child));
    auto info = process_info(child);
    ASSERT_TRUE(info);
    // A session of its own keeps the child clear of signals sent to the test's session, such as a
    // terminal hangup.
    EXPECT_NE(::getsid(child), ::getsid(0));
    ::kill(child, SIGKILL);
    // The sleep is not a child of the test process, so waitpid on it would fail; its end is
    // awaited by pid.
    EXPECT_TRUE(wait_pid_exit(child, 5));
}

TEST(Process, EndingByNameFollowsTheMatchRule) {
    test::TempDir dir;
    fs::path exact = named_sleep(dir, "kvtarget");
    fs::path longer = named_sleep(dir, "kvtarget-extra");
    fs::path full = named_sleep(dir, "Korvell Rurodavir");  // 17 characters, longer than comm
    auto a = Process::start(ProcessSpec{exact.string(), {"30"}});
    auto b = Process::start(ProcessSpec{longer.string(), {"30"}});
    auto c = Process::start(ProcessSpec{full.string(), {"30"}});
    // Other tests may run programs of that name at the same time: look only in our folder.
    KillByNameOptions here;
    here.under_folder = dir.path();
    ASSERT_TRUE(wait_until([&] { return !find_by_name("Korvell Rurodavir", here).empty(); }));
    // Linux keeps only 15 characters in comm, here "Korvell Rurodav", so matching the full 17
    // needs another source for the name.
    EXPECT_EQ(find_by_name("Korvell Rurodavir", here), std::vector<pid_t>{c->pid()});

    // An empty string is contained in every name. A blank name must therefore match nothing, or
    // this call would reach for all processes of the user.
    for (const char* blank : {"", "   "}) {
        KillByNameOptions contains;
        contains.match = NameMatch::Contains;
        EXPECT_TRUE(kill_by_name(blank, contains).empty());
    }
    EXPECT_TRUE(a->running());

    // The default options match the whole name: kvtarget ends, while kvtarget-extra keeps running.
    auto killed = kill_by_name("kvtarget");
    EXPECT_EQ(killed, std::vector<pid_t>{a->pid()});
    EXPECT_TRUE(a->wait(5.0).has_value());
    EXPECT_TRUE(b->running());

    KillByNameOptions elsewhere;
    elsewhere.match = NameMatch::Contains;
    // The name would match kvtarget-extra under Contains, so the empty result comes from the
    // folder limit alone.
    elsewhere.under_folder = "/usr";
    EXPECT_TRUE(kill_by_name("kvtarget", elsewhere).empty());
    EXPECT_TRUE(b->running());

    KillByNameOptions inside = elsewhere;
    inside.under_folder = dir.path();
    // Only the folder differs from the call before. The first target has already been waited for,
    // so b is the one match left.
    EXPECT_EQ(kill_by_name("kvtarget", inside), std::vector<pid_t>{b->pid()});
    c->kill_tree(1.0);
}

// Only a process this call ended counts: one that ends (and is reaped) between the scan and the
// signal is not reported, and a process that ignores SIGTERM is killed through its pidfd.
TEST(Process, KillByNameCountsOnlyWhatItEnded) {
    test::TempDir dir;
    KillByNameOptions here;
    here.under_folder = dir.path();
    here.grace_s = 0.2;

    auto gone = Process::start(ProcessSpec{named_sleep(dir, "kvgone").string(), {"30"}});
    // Without this check an empty result below could just mean that the program had not appeared
    // yet.
    ASSERT_TRUE(wait_until([&] { return !find_by_name("kvgone", here).empty(); }));
    KillByNameOptions racing = here;
    // The hook runs after the scan has picked its pid and before the signal goes out, which makes
    // the race happen on every run.
    racing.before_signal = [&] {
        gone->kill_tree(0.0);
        ASSERT_TRUE(gone->wait(5.0).has_value());  // reaped: its pid is free again
    };
    EXPECT_TRUE(kill_by_name("kvgone", racing).empty());

    // The shell ignores SIGTERM and becomes the stubborn program, which keeps ignoring it. A shell
    // that stayed would fork children carrying its name until they exec, and a scan could meet one.
    const fs::path stubborn_exe = named_sleep(dir, "kvstubborn");
    auto stubborn =
        Process::start(ProcessSpec{"/bin/sh", {"-c", "trap '' TERM; exec \"$0\" 30", stubborn_exe.string()}});
    // The name appears only once the shell has exec'd, and the trap was set before that. A kill
    // sent from here on is sure to meet a process that ignores SIGTERM.
    ASSERT_TRUE(wait_until([&] { return find_by_name("kvstubborn", here) == std::vector<pid_t>{stubborn->pid()}; }));
    EXPECT_EQ(kill_by_name("kvstubborn", here), std::vector<pid_t>{stubborn->pid()});
    const auto status = stubborn->wait(5.0);
    ASSERT_TRUE(status.has_value());
    // 137 shows that SIGKILL ended it; SIGTERM would have given 143.
    EXPECT_EQ(*status, 128 + SIGKILL);
}

TEST(Process, NeverEndsItselfOrItsAncestors) {
    auto self = process_info(::getpid());
    ASSERT_TRUE(self);
    KillByNameOptions contains;
    contains.match = NameMatch::Contains;
    std::vector<pid_t> lineage;
    // Climbs from this process through the parent pids and stops at pid 1, or earlier if a process
    // cannot be looked up.
    for (pid_t p = ::getpid(); p > 1;) {
        lineage.push_back(p);
        auto info = process_info(p);
        if (!info) break;
        p = info->ppid;
    }
    // Other test processes of the same name may match; this one and its ancestors never do.
    for (pid_t found : find_by_name(self->name, contains))
        EXPECT_EQ(std::count(lineage.begin(), lineage.end(), found), 0) << found;
}

TEST(Process, WaitForAForeignPid) {
    auto p = Process::start(ProcessSpec{"/bin/sleep", {"0.2"}});
    EXPECT_FALSE(wait_pid_exit(p->pid(), 0.01));
    EXPECT_TRUE(wait_pid_exit(p->pid(), 5));
    // Above 4194304, the highest pid limit Linux allows, so no process can have it. A pid without
    // a process counts as exited.
    EXPECT_TRUE(wait_pid_exit(999999999, 0.01));
}

TEST(Process, StreamsOutputAsItComes) {
    auto p = Process::start(sh("echo first; sleep 0.3; echo second"));
    std::string got;
    while (got.find("first") == std::string::npos) got += p->read_some(2.0);
    // The child sleeps 0.3 s between its two lines, so having "first" without "second" shows that
    // output is handed over while the child still runs.
    EXPECT_EQ(got.find("second"), std::string::npos);
    EXPECT_EQ(p->wait(5.0), 0);
}

}  // namespace
}  // namespace kv::platform
