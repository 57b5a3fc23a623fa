/*
 * Runs run_cleanup_backup against real files in a temporary folder and checks its return status,
 * its log text and whether the backup survived. The fixture's run() builds the options and passes
 * a fake clock, so long waits take no real time and can be read back from clock.sleeps(). One test
 * passes the system clock instead, because there a real process has to end while the cleanup
 * polls.
 */
#include "module/update/updater_backup_cleanup.h"

#include <gtest/gtest.h>

#include <thread>

#include "module/logger/logger.h"
#include "module/update/update_engine.h"
#include "module/update/updater_command_line.h"
#include "platform/fake_clock.h"
#include "platform/files.h"
#include "platform/process.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace kv {
namespace {

class BackupCleanup : public ::testing::Test {
protected:
    int run(std::optional<std::string> path, std::optional<pid_t> pid = std::nullopt) {
        HelperOptions o;
        o.mode = "cleanup-backup";
        o.cleanup_backup_path = std::move(path);
        o.wait_pid = pid;
        UpdateEngineOptions e;
        e.logger = &logger;
        e.clock = &clock;
        return run_cleanup_backup(o, e, dir.path());
    }
    std::string log_text() { return platform::read_file(logger.file_path()); }

    test::TempDir dir;
    // Members are built in declaration order, so dir has to stay above cwd, logger and backup,
    // whose initialisers use it.
    test::CwdGuard cwd{dir.path()};
    Logger logger{"DEBUG", 30, dir / "logs"};
    platform::FakeClock clock;
    fs::path backup = dir / "Korvell Updater.old";
};

TEST_F(BackupCleanup, DeletesTheBackupOnceTheOldUpdaterHasExited) {
    dir.write("Korvell Updater.old", "old");
    auto old = platform::Process::start({"sleep", {"0.2"}});
    const pid_t pid = old->pid();
    // The sleeping program is a child of this test, so after it exits its pid stays taken until
    // someone waits for it. Without this thread the cleanup could go on seeing the old updater as
    // alive.
    std::thread reaper([&] { old->wait(); });  // ends in real time; the cleaner polls until then
    platform::SystemClock real;
    HelperOptions o;
    o.cleanup_backup_path = backup.string();
    o.wait_pid = pid;
    UpdateEngineOptions e;
    e.logger = &logger;
    e.clock = &real;
    EXPECT_EQ(run_cleanup_backup(o, e, dir.path()), 0);
    reaper.join();
    EXPECT_FALSE(fs::exists(backup));
    EXPECT_NE(log_text().find("已清理旧版更新器备份: " + backup.string()), std::string::npos);
}

TEST_F(BackupCleanup, GoneBackupOrNoPathIsDoneAtOnce) {
    EXPECT_EQ(run(std::nullopt), 0);
    EXPECT_EQ(run(backup.string()), 0);
    EXPECT_TRUE(clock.sleeps().empty());
}

TEST_F(BackupCleanup, OldUpdaterThatNeverExitsFailsAfterTheWait) {
    dir.write("Korvell Updater.old", "old");
    auto old = platform::Process::start({"sleep", {"30"}});
    // The fake clock lets the whole wait pass while the real process is still in its 30 seconds of
    // sleep.
    EXPECT_EQ(run(backup.string(), old->pid()), 1);
    EXPECT_TRUE(fs::exists(backup));
    EXPECT_NE(log_text().find("等待旧版更新器退出超时，跳过旧版更新器备份清理: PID=" + std::to_string(old->pid())),
              std::string::npos);
    double waited = 0;
    for (double s : clock.sleeps()) waited += s;
    EXPECT_NEAR(waited, CLEANUP_BACKUP_WAIT_TIMEOUT, 0.3);
    old->kill_tree(1.0);
}

TEST_F(BackupCleanup, UndeletableBackupGivesUpAfterThirtySeconds) {
    // A non-empty folder in the backup's place cannot be removed by a plain delete.
    dir.write("Korvell Updater.old/inside", "x");
    EXPECT_EQ(run(backup.string()), 1);
    EXPECT_NE(log_text().find("无法删除旧版更新器备份: "), std::string::npos);
    const auto sleeps = clock.sleeps();
    ASSERT_FALSE(sleeps.empty());
    EXPECT_DOUBLE_EQ(sleeps.front(), CLEANUP_BACKUP_DELETE_INTERVAL);
    // Multiplying the number of sleeps by the interval gives the total time spent retrying, so
    // this takes every sleep to be one interval long.
    EXPECT_NEAR(sleeps.size() * CLEANUP_BACKUP_DELETE_INTERVAL, CLEANUP_BACKUP_DELETE_TIMEOUT, 0.5);
}

TEST_F(BackupCleanup, RefusesAnyFileButTheUpdatersOwnBackup) {
    const auto other = dir.write("config.yaml", "mine");
    // One file has the wrong name in the right folder, the other the right name in the wrong
    // folder, so matching on only the name or only the folder would fail here.
    const auto outside = dir.write("elsewhere/Korvell Updater.old", "x");
    EXPECT_EQ(run(other.string()), 1);
    EXPECT_EQ(run(outside.string()), 1);
    EXPECT_TRUE(fs::exists(other));
    EXPECT_TRUE(fs::exists(outside));
}

}  // namespace
}  // namespace kv
