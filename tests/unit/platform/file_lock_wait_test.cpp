// The wait for a lock that another program holds: it says which file and which process after its
// first pause, takes the lock once the holder lets go, ends at once on a stop, and gives up at its
// bound. The holder is a program of its own (kv_store_writer hold), which a test can stop.
#include "platform/cancellation.h"
#include "platform/files.h"
#include "platform/process.h"
#include "support/eventually.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kv {
namespace {

namespace fs = std::filesystem;

// A program that holds the lock on `path` until it is killed.
class Holder {
public:
    explicit Holder(const fs::path& path, std::vector<std::string> prefix = {}) {
        platform::ProcessSpec spec;
        const std::string tool = (test::test_bin_dir() / "kv_store_writer").string();
        spec.program = prefix.empty() ? tool : prefix.front();
        for (std::size_t i = 1; i < prefix.size(); ++i) spec.args.push_back(prefix[i]);
        if (!prefix.empty()) spec.args.push_back(tool);
        spec.args.push_back("hold");
        spec.args.push_back(path.string());
        process_ = platform::Process::start(spec, true);
        // "held" once it has the lock; an error and the end when it cannot have it.
        test::eventually(
            [&] {
                const std::string more = process_->read_some(0.05);
                output_ += more;
                return output_.find("held") != std::string::npos || (more.empty() && !process_->running());
            },
            30, 0.0);
    }
    ~Holder() {
        ::kill(process_->pid(), SIGCONT);
        process_->kill_tree(1.0);
    }
    bool holds() const { return output_.find("held") != std::string::npos; }
    const std::string& output() const { return output_; }
    pid_t pid() const { return process_->pid(); }
    void stop() {
        ::kill(pid(), SIGSTOP);
        test::eventually(
            [&] {
                const std::string stat = platform::try_read_file("/proc/" + std::to_string(pid()) + "/stat").value_or("");
                const auto close = stat.rfind(')');
                return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'T';
            },
            10, 0.01);
    }
    void end() { process_->kill_tree(1.0); }

private:
    std::unique_ptr<platform::Process> process_;
    std::string output_;
};

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(FileLockWait, SaysWhichFileAndWhichProcessAndGivesUpAtItsBound) {
    for (const bool stopped : {false, true}) {
        SCOPED_TRACE(stopped ? "a stopped holder" : "a running holder");
        test::TempDir dir("korvell-lock-wait");
        const fs::path path = dir / "store.lock";
        Holder holder(path);
        ASSERT_TRUE(holder.holds()) << holder.output();
        if (stopped) holder.stop();

        std::vector<std::string> said;
        platform::LockWait wait;
        wait.purpose = "保存测试文件";
        wait.speak_after = 0.1;
        wait.give_up_after = 0.5;
        wait.say = [&](const std::string& line) { said.push_back(line); };
        try {
            platform::FileLock lock(path, wait);
            ADD_FAILURE() << "the lock was granted while another program held it";
        } catch (const platform::LockError& e) {
            EXPECT_EQ(e.kind(), platform::LockError::Kind::GaveUp);
            const std::string text = e.what();
            for (const std::string& part : {std::string("保存测试文件"), path.string(),
                                            "进程 " + std::to_string(holder.pid()) + "（kv_store_writer"})
                EXPECT_TRUE(has(text, part)) << text << "\n  lacks " << part;
            EXPECT_EQ(has(text, "已暂停"), stopped) << text;
        }
        ASSERT_EQ(said.size(), 1u) << "the wait spoke " << said.size() << " times";
        EXPECT_TRUE(has(said[0], path.string())) << said[0];
        EXPECT_TRUE(has(said[0], "进程 " + std::to_string(holder.pid()))) << said[0];
        EXPECT_TRUE(has(said[0], "Ctrl+C")) << said[0];
        EXPECT_EQ(has(said[0], "已暂停"), stopped) << said[0];
    }
}

// The lock is exclusive between programs: a second taker waits (and says so) while the first
// holds it, and gets it once the first is gone.
TEST(FileLockWait, WaitsWhileAnotherProgramHoldsItAndTakesItOnceItIsGone) {
    test::TempDir dir("korvell-lock-wait");
    const fs::path path = dir / "store.lock";
    Holder holder(path);
    ASSERT_TRUE(holder.holds()) << holder.output();

    std::mutex mutex;
    std::condition_variable changed;
    bool spoke = false, granted = false;
    std::string failure;
    std::thread taker([&] {
        platform::LockWait wait;
        wait.speak_after = 0.05;
        wait.give_up_after = 60;
        wait.say = [&](const std::string&) {
            std::lock_guard lock(mutex);
            spoke = true;
            changed.notify_all();
        };
        try {
            platform::FileLock lock(path, wait);
            std::lock_guard guard(mutex);
            granted = true;
        } catch (const std::exception& e) {
            std::lock_guard guard(mutex);
            failure = e.what();
        }
        changed.notify_all();
    });
    {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(30), [&] { return spoke || granted || !failure.empty(); });
        EXPECT_TRUE(spoke) << "granted: " << granted << ", failure: " << failure;
        EXPECT_FALSE(granted) << "taken while another program held it";
    }
    holder.end();
    {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(30), [&] { return granted || !failure.empty(); });
        EXPECT_TRUE(granted) << failure;
    }
    taker.join();
}

// A stop ends the wait at once (the bound is a minute): a stop signal that the waiting thread
// blocks (the runner blocks them from its first line), the process's cancellation, or the
// caller's own stop.
TEST(FileLockWait, EndsAtOnceOnAStop) {
    test::TempDir dir("korvell-lock-wait");
    const fs::path path = dir / "store.lock";
    Holder holder(path);
    ASSERT_TRUE(holder.holds()) << holder.output();
    platform::LockWait wait;
    wait.give_up_after = 60;
    wait.say = [](const std::string&) {};

    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        sigset_t set, old;
        sigemptyset(&set);
        sigaddset(&set, sig);
        ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &set, &old), 0);
        ASSERT_EQ(pthread_kill(pthread_self(), sig), 0);  // pending for this thread alone
        try {
            platform::FileLock lock(path, wait);
            ADD_FAILURE() << "granted while held";
        } catch (const platform::LockError& e) {
            EXPECT_EQ(e.kind(), platform::LockError::Kind::Stopped) << e.what();
            EXPECT_TRUE(has(e.what(), path.string())) << e.what();
        }
        const timespec now{0, 0};
        EXPECT_EQ(sigtimedwait(&set, nullptr, &now), sig) << "the signal was taken from the program";
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
    }

    platform::cancellation().cancel();
    EXPECT_THROW({ platform::FileLock lock(path, wait); }, platform::Cancelled);
    platform::cancellation().reset();

    wait.stop_requested = [] { return true; };
    try {
        platform::FileLock lock(path, wait);
        ADD_FAILURE() << "granted while held";
    } catch (const platform::LockError& e) {
        EXPECT_EQ(e.kind(), platform::LockError::Kind::Stopped) << e.what();
    }
}

// A lock file is made readable by everybody, so another user (a start under sudo made it root's)
// can still lock it; one that cannot be opened is named with the system's reason and its owner.
TEST(FileLockOpen, AnotherUsersLockFileIsLockedOrNamedWithItsReason) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as two users";
    test::TempDir dir("korvell-lock-open");
    fs::permissions(dir.path(), fs::perms::all & ~fs::perms::group_write & ~fs::perms::others_write);
    const std::vector<std::string> as_nobody = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};

    const fs::path made = dir / "made.lock";
    platform::FileLock::try_lock(made).reset();  // made by root, as a start under sudo makes it
    Holder other_user(made, as_nobody);
    EXPECT_TRUE(other_user.holds()) << other_user.output();

    const fs::path owner_only = dir / "owner-only.lock";
    dir.write("owner-only.lock", "");
    fs::permissions(owner_only, fs::perms::owner_read | fs::perms::owner_write);
    Holder refused(owner_only, as_nobody);
    EXPECT_FALSE(refused.holds()) << refused.output();
    for (const std::string& part : {"无法打开锁文件 " + owner_only.string(), std::string("Permission denied"),
                                    std::string("属于用户 root")})
        EXPECT_TRUE(has(refused.output(), part)) << refused.output() << "\n  lacks " << part;

    fs::create_directory(dir / "folder.lock");
    try {
        platform::FileLock lock(dir / "folder.lock");
        ADD_FAILURE() << "a folder was taken for a lock file";
    } catch (const platform::LockError& e) {
        EXPECT_EQ(e.kind(), platform::LockError::Kind::Unopenable);
        EXPECT_TRUE(has(e.what(), (dir / "folder.lock").string())) << e.what();
        EXPECT_TRUE(has(e.what(), std::strerror(EISDIR))) << e.what();
    }
    EXPECT_TRUE(fs::is_directory(dir / "folder.lock"));
}

}  // namespace
}  // namespace kv
