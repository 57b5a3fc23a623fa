#include "module/update/update_engine.h"

#include "module/update/cover_journal.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/fake_clock.h"
#include "platform/files.h"
#include "platform/process.h"
#include "support/archive_builder.h"
#include "support/http_server.h"
#include "support/package_server.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

namespace fs = std::filesystem;

namespace kv {
namespace {

// A temporary installation as the working folder, with an engine on a fake clock.
class Engine : public ::testing::Test {
protected:
    UpdateEngineOptions options() {
        UpdateEngineOptions o;
        o.clock = &clock;
        o.proxies = UpdateProxies{};
        o.own_exe_path = dir / "Korvell Updater";
        o.endpoints = UpdateEndpoints{{server.url("/latest")}, {server.url("/all")}, server.url("/mirror")};
        o.progress_callback = [this](const UpdateProgress& p) {
            std::lock_guard lock(mutex);
            reports.push_back(p);
        };
        o.log_callback = [this](const std::string& level, const std::string& msg) {
            std::lock_guard lock(mutex);
            logs.push_back(level + " " + msg);
        };
        return o;
    }
    bool logged(const std::string& needle) {
        std::lock_guard lock(mutex);
        for (const auto& l : logs)
            if (l.find(needle) != std::string::npos) return true;
        return false;
    }
    std::vector<std::int64_t> cover_counts() {
        std::vector<std::int64_t> out;
        for (const auto& r : reports)
            if (r.stage == UpdateStage::COVER && r.current) out.push_back(*r.current);
        return out;
    }

    test::TempDir dir;
    test::CwdGuard cwd{dir.path()};
    test::LoopbackServer server;
    platform::FakeClock clock;
    std::mutex mutex;
    std::vector<UpdateProgress> reports;
    std::vector<std::string> logs;
};

TEST_F(Engine, PackagePathsFollowTheFileNameWhichIsKeptPlain) {
    UpdateEngine engine(options());
    EXPECT_TRUE(fs::is_directory(dir / "temp"));
    engine.set_package("https://h/p.zip", "KorvellRurodavir-v2.7.0.zip", "SHA256:" + std::string(64, 'F'));
    EXPECT_EQ(engine.download_file_path, dir.path() / "temp/KorvellRurodavir-v2.7.0.zip");
    EXPECT_EQ(engine.extract_folder_path, dir.path() / "temp/KorvellRurodavir-v2.7.0");
    EXPECT_EQ(engine.sha256, std::string(64, 'f'));

    engine.set_package("https://h/p.zip", "../../v2/evil.zip");
    EXPECT_EQ(engine.download_file_path, dir.path() / "temp/evil.zip");
    EXPECT_THROW(engine.set_package("https://h/p.zip", "sub/.."), UpdateError);

    engine.set_local_package("pkg.zip", dir / "temp/Release");
    EXPECT_FALSE(engine.download_url);
    EXPECT_EQ(engine.extract_folder_path, dir.path() / "temp/Release");
    for (fs::path bad : {dir.path(), dir / "temp", dir / "temp/../assets", fs::path("/etc")})
        EXPECT_THROW(engine.set_local_package("pkg.zip", bad), UpdateError) << bad;
}

TEST_F(Engine, PrepareOnACurrentInstallationDownloadsNothing) {
    dir.write("assets/config/version.txt", "v3.0.0");
    server.on("GET", "/latest", test::ScriptedResponse{200, nlohmann::json{{"tag_name", "v3.0.0"}}.dump()});
    UpdateEngine engine(options());
    EXPECT_FALSE(engine.prepare_update());
    EXPECT_TRUE(logged("info 当前已是最新版本"));
    for (const auto& r : server.requests()) EXPECT_EQ(r.path, "/latest");

    server.on("GET", "/all", test::ScriptedResponse{500, ""});
    try {
        engine.check_and_set_update("GitHub", "", true);
        FAIL();
    } catch (const UpdateError& e) {
        EXPECT_STREQ(e.what(), "检测更新失败");
    }
}

TEST_F(Engine, FinalizeWithoutAPackageFailsBeforeWaiting) {
    UpdateEngine engine(options());
    try {
        engine.finalize_update(::getpid());
        FAIL();
    } catch (const UpdateError& e) {
        EXPECT_STREQ(e.what(), "更新包信息不完整");
    }
    EXPECT_TRUE(reports.empty());
}

TEST_F(Engine, WaitForProcessExitOnTheClock) {
    UpdateEngine engine(options());
    EXPECT_TRUE(engine.wait_for_process_exit(0));
    EXPECT_TRUE(engine.wait_for_process_exit(std::nullopt));
    EXPECT_TRUE(reports.empty());

    auto child = platform::Process::start({kv::test::test_bin_dir().string() + "/kv_dummy_app", {"--sleep", "30"}});
    EXPECT_FALSE(engine.wait_for_process_exit(child->pid()));
    double slept = 0;
    for (double s : clock.sleeps()) slept += s;
    EXPECT_NEAR(slept, 30.0, 0.25);
    EXPECT_TRUE(logged("warning 等待主程序退出超时，尝试继续处理"));
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().stage, UpdateStage::PREPARE);
    child->kill_tree(1.0);
    EXPECT_TRUE(engine.wait_for_process_exit(child->pid()));
}

TEST_F(Engine, CoverWritesOnlyChangedFilesKeepsUserFilesAndReportsInHundredths) {
    const int n = 300;
    for (int i = 0; i < n; ++i) {
        dir.write("temp/Release/data/f" + std::to_string(i), "new " + std::to_string(i));
        if (i % 2) dir.write("data/f" + std::to_string(i), "old");
    }
    dir.write("temp/Release/same.txt", "same");
    dir.write("same.txt", "same");
    for (const char* user : {"config.yaml", "settings/registry.json", "logs/today.log"}) {
        dir.write(std::string("temp/Release/") + user, "from the release");
        dir.write(user, "mine");
    }
    struct stat before {};
    ::stat((dir / "same.txt").c_str(), &before);

    UpdateEngine engine(options());
    engine.set_local_package("pkg.zip", dir / "temp/Release");
    engine.cover_folder();

    // Every hundredth of the total (3 files), after the first and at the end.
    std::vector<std::int64_t> expected{0, 1};
    for (int k = 4; k <= 298; k += 3) expected.push_back(k);
    expected.push_back(300);
    EXPECT_EQ(cover_counts(), expected);
    EXPECT_EQ(platform::read_file(dir / "data/f7"), "new 7");
    EXPECT_EQ(platform::read_file(dir / "data/f8"), "new 8");
    for (const char* user : {"config.yaml", "settings/registry.json", "logs/today.log"})
        EXPECT_EQ(platform::read_file(dir / user), "mine") << user;
    struct stat after {};
    ::stat((dir / "same.txt").c_str(), &after);
    EXPECT_EQ(before.st_ino, after.st_ino);

    // A second cover finds nothing to do.
    reports.clear();
    UpdateEngine again(options());
    again.set_local_package("pkg.zip", dir / "temp/Release");
    again.cover_folder();
    EXPECT_TRUE(cover_counts().empty());
    EXPECT_TRUE(logged("info 覆盖完成: " + dir.path().string()));
}

TEST_F(Engine, CoverThatFailsHalfWayRestoresWhatItReplaced) {
    dir.write("temp/Release/a.txt", "new a");
    dir.write("temp/Release/b/c.txt", "new c");  // "b" is a file in the installation: cannot be written
    dir.write("temp/Release/new.txt", "brand new");
    dir.write("a.txt", "old a");
    dir.write("b", "a file");
    UpdateEngine engine(options());
    engine.set_local_package("pkg.zip", dir / "temp/Release");
    EXPECT_ANY_THROW(engine.cover_folder());
    EXPECT_EQ(platform::read_file(dir / "a.txt"), "old a");
    EXPECT_EQ(platform::read_file(dir / "b"), "a file");
    EXPECT_FALSE(fs::exists(dir / "new.txt"));
    EXPECT_FALSE(fs::exists(dir / "temp/.cover-rollback"));
}

// Every regular file under `root` (user files and the temp folder left out), with its content.
std::map<std::string, std::string> installation(const fs::path& root) {
    std::map<std::string, std::string> files;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path rel = it->path().lexically_relative(root);
        if (*rel.begin() == "temp") {
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file()) files[rel.generic_string()] = platform::read_file(it->path());
    }
    return files;
}

// Six files; the third cannot be written while a file named "c" blocks its folder. A retry after
// the blocker is gone covers from a complete folder and ends with exactly the new release; a
// retry that fails again leaves exactly the old one. The package goes only after a verified cover.
TEST_F(Engine, CoverThatFailsHalfWayThenRetryEndsWithOneWholeRelease) {
    const std::vector<std::pair<std::string, std::string>> release = {{"a.txt", "new a"},   {"b.txt", "new b"},
                                                                      {"c/x.txt", "new x"}, {"d.txt", "new d"},
                                                                      {"e.txt", "new e"},   {"f.txt", "new f"}};
    std::vector<test::ArchiveMember> members;
    for (const auto& [name, content] : release) members.push_back({"Release/" + name, content});
    fs::create_directories(dir / "temp");
    test::write_archive(dir / "temp/pkg.zip", members);
    const std::map<std::string, std::string> old_files = {
        {"a.txt", "old a"}, {"b.txt", "old b"}, {"d.txt", "old d"}, {"old-only.txt", "old"}};
    for (const auto& [name, content] : old_files) dir.write(name, content);
    std::map<std::string, std::string> new_files = {{"old-only.txt", "old"}};
    for (const auto& [name, content] : release) new_files[name] = content;

    UpdateEngine engine(options());
    engine.set_package(server.url("/never-fetched/pkg.zip"), "pkg.zip");  // downloaded already
    engine.extract_file();

    auto with_blocker = old_files;
    with_blocker["c"] = "blocker";
    for (int attempt = 0; attempt < 2; ++attempt) {
        dir.write("c", "blocker");
        EXPECT_ANY_THROW(engine.finalize_update());
        EXPECT_EQ(installation(dir.path()), with_blocker) << "attempt " << attempt;
        EXPECT_TRUE(fs::exists(dir / "temp/pkg.zip"));
    }

    fs::remove(dir / "c");
    engine.finalize_update();
    EXPECT_EQ(installation(dir.path()), new_files);
    EXPECT_FALSE(fs::exists(dir / "temp/pkg.zip"));
}

// Every entry under `root` but the temp folder: folders as "dir", files with their content.
std::map<std::string, std::string> tree(const fs::path& root) {
    std::map<std::string, std::string> entries;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path rel = it->path().lexically_relative(root);
        if (*rel.begin() == "temp") {
            it.disable_recursion_pending();
            continue;
        }
        entries[rel.generic_string()] = it->is_directory() ? std::string("dir") : platform::read_file(it->path());
    }
    return entries;
}

// The release adds files (one in folders of its own) and replaces the updater's own file before
// the version file, which cannot be written (a file stands where its folder belongs): the failed
// cover leaves the installation exactly as it was, new files and folders gone, the old updater
// back in its place.
TEST_F(Engine, FailedCoverRemovesTheFilesItAddedBeforeTheFailure) {
    dir.write("temp/Release/a.txt", "new a");
    dir.write("temp/Release/aa-added.txt", "added");
    dir.write("temp/Release/ab/deep/added.txt", "added deep");
    dir.write("temp/Release/Korvell Updater", "new updater");
    dir.write("temp/Release/assets/config/version.txt", "v2.0.0");
    dir.write("a.txt", "old a");
    dir.write("assets/config", "a file");
    dir.write("Korvell Updater", "old updater");
    dir.write("Korvell Updater.old", "an older backup");
    const auto before = tree(dir.path());

    UpdateEngine engine(options());
    engine.set_local_package("pkg.zip", dir / "temp/Release");
    EXPECT_ANY_THROW(engine.cover_folder());
    auto expected = before;
    expected.erase("Korvell Updater.old");  // an older backup is deleted before anything is written
    EXPECT_EQ(tree(dir.path()), expected);
    EXPECT_FALSE(engine.self_backup_path);
    EXPECT_FALSE(fs::exists(cover_journal_path(dir.path())));
}

// A cover whose process ended after writing every file but before it was committed, found by
// two programs that start at once: one completes it and says so, the other waits for it and
// finds nothing left to do.
TEST_F(Engine, UnfinishedCoverIsCompletedOnceWhenTwoProgramsStartAtOnce) {
    dir.write("temp/Release/a.txt", "new a");
    dir.write("temp/Release/n/added.txt", "added");
    dir.write("temp/Release/assets/config/version.txt", "v2.0.0\n");
    dir.write("a.txt", "old a");
    dir.write("assets/config/version.txt", "v1.0.0\n");
    CoverPlan plan;
    plan.install_dir = dir.path();
    plan.extract_folder = dir / "temp/Release";
    plan.entries = {{dir / "temp/Release/a.txt", dir / "a.txt", dir / "temp/.cover-rollback/a.txt"},
                    {dir / "temp/Release/n/added.txt", dir / "n/added.txt", std::nullopt},
                    {dir / "temp/Release/assets/config/version.txt", dir / "assets/config/version.txt",
                     dir / "temp/.cover-rollback/assets/config/version.txt"}};
    plan.new_folders = {dir / "n"};
    {
        CoverTransaction interrupted(plan);
        interrupted.begin();
        interrupted.apply();
    }
    ASSERT_TRUE(fs::exists(cover_journal_path(dir.path())));

    std::vector<Recovery> results(2);
    std::vector<std::thread> programs;
    for (auto& result : results) programs.emplace_back([&] { result = recover_unfinished_update(dir.path()); });
    for (auto& t : programs) t.join();
    std::multiset<RecoveryOutcome> outcomes{results[0].outcome, results[1].outcome};
    EXPECT_EQ(outcomes, (std::multiset<RecoveryOutcome>{RecoveryOutcome::NONE, RecoveryOutcome::COMPLETED}));
    const std::string line = results[0].message + results[1].message;
    EXPECT_EQ(line, "上次中断的更新已完成安装 (v2.0.0)");
    EXPECT_EQ(platform::read_file(dir / "a.txt"), "new a");
    EXPECT_EQ(platform::read_file(dir / "n/added.txt"), "added");
    EXPECT_FALSE(fs::exists(dir / "temp/.cover-rollback"));
    EXPECT_FALSE(fs::exists(dir / "temp/Release"));
}

// Without the extract folder there is nothing to complete from: the old installation comes back.
TEST_F(Engine, UnfinishedCoverWithoutItsFilesIsUndone) {
    dir.write("temp/Release/a.txt", "new a");
    dir.write("temp/Release/n/added.txt", "added");
    dir.write("a.txt", "old a");
    const auto before = tree(dir.path());
    CoverPlan plan;
    plan.install_dir = dir.path();
    plan.extract_folder = dir / "temp/Release";
    plan.entries = {{dir / "temp/Release/a.txt", dir / "a.txt", dir / "temp/.cover-rollback/a.txt"},
                    {dir / "temp/Release/n/added.txt", dir / "n/added.txt", std::nullopt}};
    plan.new_folders = {dir / "n"};
    {
        CoverTransaction interrupted(plan);
        interrupted.begin();
        interrupted.apply();
    }
    fs::remove(dir / "temp/Release/n/added.txt");
    const Recovery recovery = recover_unfinished_update(dir.path(), [this](const std::string& level, const std::string& m) {
        logs.push_back(level + " " + m);
    });
    EXPECT_EQ(recovery.outcome, RecoveryOutcome::ROLLED_BACK);
    EXPECT_EQ(recovery.message, "上次中断的更新已撤销，已恢复原来的安装");
    EXPECT_TRUE(logged("warning 上次中断的更新已撤销，已恢复原来的安装"));
    EXPECT_EQ(tree(dir.path()), before);
    EXPECT_EQ(recover_unfinished_update(dir.path()).outcome, RecoveryOutcome::NONE);
}

// An interrupted cover of a changed file and a new one in a folder of its own, as a start finds
// it: the journal written, every file in place, nothing committed.
CoverPlan interrupted_cover(const test::TempDir& dir) {
    CoverPlan plan;
    plan.install_dir = dir.path();
    plan.extract_folder = dir / "temp/Release";
    const fs::path kept = cover_state_folder(dir.path()) / "kept";
    plan.entries = {{dir / "temp/Release/a.txt", dir / "a.txt", kept / "a.txt"},
                    {dir / "temp/Release/n/added.txt", dir / "n/added.txt", std::nullopt},
                    {dir / "temp/Release/b.txt", dir / "b.txt", kept / "b.txt"}};
    plan.new_folders = {dir / "n"};
    CoverTransaction interrupted(plan);
    interrupted.begin();
    interrupted.apply();
    return interrupted.plan();  // with the digests the journal records
}

// The unpacked files a recovery would complete from are damaged, missing or gone with an emptied
// temp/ (the journal and the kept copies are not in it): the old installation comes back whole,
// and the line says so with the reason.
TEST_F(Engine, RecoveryCompletesOnlyFromVerifiedFiles) {
    const std::vector<std::pair<std::string, std::function<void()>>> damages = {
        {"已损坏: a.txt", [this] { fs::resize_file(dir / "temp/Release/a.txt", 3); }},
        {"已损坏: b.txt", [this] { dir.write("temp/Release/b.txt", "new B"); }},
        {"缺失: n/added.txt", [this] { fs::remove(dir / "temp/Release/n/added.txt"); }},
        {"缺失: a.txt", [this] {
             for (const auto& e : fs::directory_iterator(dir / "temp")) fs::remove_all(e.path());
         }}};
    for (const auto& [why, damage] : damages) {
        SCOPED_TRACE(why);
        fs::remove_all(dir / "temp");
        dir.write("temp/Release/a.txt", "new a, twice as long");
        dir.write("temp/Release/n/added.txt", "added");
        dir.write("temp/Release/b.txt", "new b");
        dir.write("a.txt", "old a");
        dir.write("b.txt", "old b");
        const auto before = tree(dir.path());
        interrupted_cover(dir);
        damage();
        const Recovery recovery = recover_unfinished_update(dir.path());
        EXPECT_EQ(recovery.outcome, RecoveryOutcome::ROLLED_BACK);
        EXPECT_EQ(recovery.message, "上次中断的更新已撤销，已恢复原来的安装");
        EXPECT_NE(recovery.detail.find(why), std::string::npos) << recovery.detail;
        EXPECT_EQ(tree(dir.path()), before);
        EXPECT_FALSE(fs::exists(cover_state_folder(dir.path())));
    }
}

// A cover that failed is put back, also by a later start that finds every file it needs: a cover
// once given up is never completed. A file that the cover did not write stays where it is.
TEST_F(Engine, FailedCoverIsOnlyEverRolledBack) {
    dir.write("temp/Release/a.txt", "new a");
    dir.write("temp/Release/n/added.txt", "added");
    dir.write("temp/Release/b.txt", "new b");
    dir.write("a.txt", "old a");
    dir.write("b.txt", "old b");
    const auto before = tree(dir.path());
    CoverTransaction failed(interrupted_cover(dir), cover_journal_path(dir.path()));
    failed.mark_failed();
    EXPECT_FALSE(fs::exists(cover_journal_path(dir.path())));
    ASSERT_TRUE(fs::exists(cover_undo_journal_path(dir.path())));
    const Recovery recovery = recover_unfinished_update(dir.path());
    EXPECT_EQ(recovery.outcome, RecoveryOutcome::ROLLED_BACK);
    EXPECT_EQ(tree(dir.path()), before);

    // Another program's file where the cover had written its new one: not removed by the rollback.
    CoverTransaction other(interrupted_cover(dir), cover_journal_path(dir.path()));
    fs::remove(dir / "n/added.txt");  // the cover's copy shares the source's bytes: not written into
    dir.write("n/added.txt", "someone else's");
    other.mark_failed();
    other.roll_back();
    auto expected = before;
    expected["n"] = "dir";
    expected["n/added.txt"] = "someone else's";
    EXPECT_EQ(tree(dir.path()), expected);
}

// A journal that cannot be read stops the programs: the recovery fails with the file's name, the
// installation's state and the step that mends it, and leaves every file as it is.
TEST_F(Engine, UnreadableJournalFailsWithTheFileTheStateAndTheMend) {
    dir.write("a.txt", "old a");
    for (const std::string& garbage : {std::string("{\"format\": 2, \"entries\": [tru"), std::string("\x01\x02 garbage"),
                                      std::string("{\"format\": 9}")}) {
        dir.write(".update/cover-journal", garbage);
        const auto before = tree(dir.path());
        const Recovery recovery = recover_unfinished_update(dir.path());
        EXPECT_EQ(recovery.outcome, RecoveryOutcome::FAILED);
        EXPECT_NE(recovery.message.find(cover_journal_path(dir.path()).string()), std::string::npos) << recovery.message;
        EXPECT_NE(recovery.message.find("混有新旧两个版本的文件"), std::string::npos) << recovery.message;
        EXPECT_NE(recovery.message.find("修复方法：将完整的安装包解压覆盖到安装目录"), std::string::npos);
        EXPECT_EQ(tree(dir.path()), before);
    }
}

// A journal that an earlier version left in temp/ (no digests) is still found, and rolled back,
// also when temp/ is a link to another file system (its kept copies are copied back then).
TEST_F(Engine, JournalOfAnEarlierVersionInTempIsRolledBack) {
    const fs::path elsewhere = fs::path("/dev/shm") / ("korvell-unit-" + std::to_string(::getpid()));
    for (const bool linked : {false, true}) {
        SCOPED_TRACE(linked ? "temp/ on another file system" : "temp/ in the installation");
        fs::remove_all(dir / "temp");
        fs::remove_all(elsewhere);
        if (linked) {
            struct stat a {}, b {};
            if (::stat("/dev/shm", &a) != 0 || ::stat(dir.path().c_str(), &b) != 0 || a.st_dev == b.st_dev) continue;
            fs::create_directories(elsewhere);
            fs::create_directory_symlink(elsewhere, dir / "temp");
        }
        dir.write("temp/Release/a.txt", "new a");
        dir.write("a.txt", "new a");
        dir.write("temp/.cover-rollback/a.txt", "old a");
        dir.write("n/added.txt", "added");
        dir.write("temp/.cover-journal",
                  R"({"format": 1, "extract_folder": "temp/Release", "package": null, "new_folders": ["n"],
                      "entries": [{"path": "a.txt", "backup": "temp/.cover-rollback/a.txt"},
                                  {"path": "n/added.txt", "backup": null}]})");
        const Recovery recovery = recover_unfinished_update(dir.path());
        EXPECT_EQ(recovery.outcome, RecoveryOutcome::ROLLED_BACK) << recovery.message;
        auto now = tree(dir.path());
        now.erase("temp");  // the link itself
        EXPECT_EQ(now, (std::map<std::string, std::string>{{"a.txt", "old a"}}));
        EXPECT_FALSE(fs::exists(dir / "temp/.cover-journal"));
        EXPECT_FALSE(fs::exists(dir / "temp/.cover-rollback"));
        EXPECT_FALSE(fs::exists(cover_state_folder(dir.path())));
    }
    fs::remove(dir / "temp");
    fs::remove_all(elsewhere);
}

// While another process holds the installation's update lock, an update neither plans nor
// writes: it says that an update is already being installed.
TEST_F(Engine, UpdateRefusesWhileAnotherHoldsTheInstallation) {
    dir.write("temp/Release/a.txt", "new a");
    dir.write("a.txt", "old a");
    const auto before = tree(dir.path());
    auto holder = platform::Process::start({"/bin/sh", {"-c", "exec flock -x temp/.cover.lock -c 'echo held; sleep 60'"}});
    ASSERT_NE(holder->read_some(10.0).find("held"), std::string::npos);
    for (const auto& step : std::vector<std::function<void(UpdateEngine&)>>{
             [](UpdateEngine& e) { e.cover_folder(); }, [](UpdateEngine& e) { e.finalize_update(); },
             [](UpdateEngine& e) { e.cleanup(); }}) {
        UpdateEngine engine(options());
        engine.set_local_package("pkg.zip", dir / "temp/Release");
        try {
            step(engine);
            ADD_FAILURE() << "no refusal";
        } catch (const UpdateError& e) {
            EXPECT_EQ(std::string(e.what()), "已有一个更新正在安装，本次未做任何更改");
        }
        EXPECT_EQ(tree(dir.path()), before);
        EXPECT_TRUE(fs::exists(dir / "temp/Release/a.txt"));
    }
    holder->kill_tree(0.1);
    holder->wait();
    UpdateEngine engine(options());
    engine.set_local_package("pkg.zip", dir / "temp/Release");
    engine.cover_folder();
    EXPECT_EQ(platform::read_file(dir / "a.txt"), "new a");
}

// A start that finds a cover's state waits for the program that holds the update lock: a stop
// (Ctrl+C or SIGTERM, which the runner blocks from its first line) ends that wait at once, and the
// recovery fails naming the lock, so the program never runs on a half-written installation.
TEST_F(Engine, RecoveryWaitingForAnotherUpdateEndsAtAStopAndFails) {
    fs::create_directories(cover_state_folder(dir.path()));
    fs::create_directories(dir / "temp");
    auto holder = platform::Process::start({"/bin/sh", {"-c", "exec flock -x temp/.cover.lock -c 'echo held; sleep 60'"}});
    ASSERT_NE(holder->read_some(10.0).find("held"), std::string::npos);
    sigset_t stop, before;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &stop, &before), 0);
    ASSERT_EQ(::pthread_kill(::pthread_self(), SIGTERM), 0);  // pending: the wait must see it
    std::vector<std::string> lines;
    const Recovery r = recover_unfinished_update(dir.path(), [&](const std::string&, const std::string& line) {
        lines.push_back(line);
    });
    const timespec none{};
    ::sigtimedwait(&stop, nullptr, &none);  // takes the signal back
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    holder->kill_tree(0.1);
    holder->wait();
    EXPECT_EQ(r.outcome, RecoveryOutcome::FAILED);
    EXPECT_NE(r.message.find("上次中断的更新无法恢复"), std::string::npos) << r.message;
    EXPECT_NE(r.message.find(".cover.lock"), std::string::npos) << r.message;
    EXPECT_TRUE(fs::exists(cover_state_folder(dir.path())));
    ASSERT_EQ(lines.size(), 1u);
}

// A package cut short is refused as damaged, with the library's reason, whatever its format.
TEST_F(Engine, TruncatedPackageIsRefusedAsDamaged) {
    std::vector<test::ArchiveMember> members{{"Release/", "", test::ArchiveMember::Kind::Dir}};
    for (int i = 0; i < 8; ++i) members.push_back({"Release/f" + std::to_string(i), test::make_content(40000 + i)});
    for (const std::string format : {"zip", "tar.gz", "7z"}) {
        SCOPED_TRACE(format);
        fs::remove_all(dir / "temp");
        fs::create_directories(dir / "temp");
        const fs::path package = dir / "temp/pkg.zip";
        test::write_archive(package, members, format);
        fs::resize_file(package, fs::file_size(package) * 6 / 10);
        UpdateEngine engine(options());
        engine.set_package(server.url("/never-fetched/pkg.zip"), "pkg.zip");
        try {
            engine.extract_file();
            FAIL() << "a truncated package was unpacked";
        } catch (const ExtractionError& e) {
            const std::string text = e.what();
            EXPECT_EQ(text.rfind("更新包已损坏 (libarchive: ", 0), 0u) << text;
            EXPECT_EQ(text.find("没有唯一的根目录"), std::string::npos) << text;
        }
        EXPECT_FALSE(fs::exists(dir / "temp/Release"));
    }
}

// A folder that lost a file of the package is refused before anything is written.
TEST_F(Engine, FinalizeRefusesAnExtractFolderThatLacksAFileOfThePackage) {
    fs::create_directories(dir / "temp");
    test::write_archive(dir / "temp/pkg.zip", {{"Release/a.txt", "new a"}, {"Release/sub/b.txt", "new b"}});
    dir.write("a.txt", "old a");
    UpdateEngine engine(options());
    engine.set_package(server.url("/never-fetched/pkg.zip"), "pkg.zip");  // downloaded already
    engine.extract_file();
    fs::remove(dir / "temp/Release/sub/b.txt");
    try {
        engine.finalize_update();
        FAIL() << "a depleted folder was covered";
    } catch (const UpdateError& e) {
        EXPECT_STREQ(e.what(), "解压目录不完整，请重新下载更新包: sub/b.txt");
    }
    EXPECT_EQ(platform::read_file(dir / "a.txt"), "old a");
    EXPECT_TRUE(fs::exists(dir / "temp/pkg.zip"));

    fs::remove_all(dir / "temp/Release");
    EXPECT_THROW(engine.finalize_update(), UpdateError);
}

TEST_F(Engine, DigestMismatchFailsAndLeavesTheInstallationAsItWas) {
    auto package = std::make_shared<test::Package>();
    fs::path archive = dir / "build.zip";
    test::write_archive(archive, {{"Release/a.txt", "new"}});
    package->content = platform::read_file(archive);
    test::serve_package(server.raw(), "/dl/pkg.zip", package);
    dir.write("a.txt", "old");

    UpdateEngine engine(options());
    engine.set_package(server.url("/dl/pkg.zip"), "pkg.zip", std::string(64, '0'));
    try {
        engine.prepare_update();
        FAIL();
    } catch (const UpdateError& e) {
        EXPECT_STREQ(e.what(), "下载文件校验失败，请重新下载或切换更新源后重试");
    }
    EXPECT_EQ(platform::read_file(dir / "a.txt"), "old");
    EXPECT_FALSE(fs::exists(dir / "temp/pkg.zip"));
    EXPECT_FALSE(fs::exists(dir / "temp/pkg"));
    EXPECT_FALSE(fs::exists(dir / "temp/Release"));
}

TEST_F(Engine, HostileOrRootlessPackageIsNeverUnpacked) {
    auto package = std::make_shared<test::Package>();
    test::serve_package(server.raw(), "/dl/pkg.zip", package);
    for (const auto& members : {std::vector<test::ArchiveMember>{{"Release/a.txt", "a"}, {"../escape.txt", "x"}},
                                std::vector<test::ArchiveMember>{{"a.txt", "loose"}, {"b.txt", "loose"}}}) {
        fs::remove(dir / "build.zip");
        test::write_archive(dir / "build.zip", members);
        package->content = platform::read_file(dir / "build.zip");
        UpdateEngine engine(options());
        engine.set_package(server.url("/dl/pkg.zip"), "pkg.zip");
        EXPECT_THROW(engine.prepare_update(), ExtractionError);
        EXPECT_FALSE(fs::exists(dir / "escape.txt"));
        EXPECT_FALSE(fs::exists(dir / "temp/a.txt"));
        EXPECT_FALSE(fs::exists(dir / "temp/Release"));
        fs::remove(dir / "temp/pkg.zip");
    }
}

TEST_F(Engine, CancelDuringTheDownloadIsHonouredAndEveryLaterOperationRefused) {
    auto package = std::make_shared<test::Package>();
    package->content = test::make_content(400000);
    package->stall = true;
    test::serve_package(server.raw(), "/dl/pkg.zip", package);
    auto o = options();
    o.clock = nullptr;  // real time: the stream really stalls
    UpdateEngine engine(o);
    engine.set_package(server.url("/dl/pkg.zip"), "pkg.zip");
    std::exception_ptr error;
    std::thread worker([&] {
        try {
            engine.download_with_progress();
        } catch (...) {
            error = std::current_exception();
        }
    });
    for (int i = 0; i < 500 && !package->stalled; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(package->stalled);
    // How fast the cancel acts is measured in bench/update_cancel.cpp.
    engine.request_cancel();
    worker.join();
    package->stop = true;
    ASSERT_TRUE(error);
    EXPECT_THROW(std::rethrow_exception(error), UpdateCancelledError);
    EXPECT_THROW(engine.prepare_update(), UpdateCancelledError);
    EXPECT_THROW(engine.cover_folder(), UpdateCancelledError);
    EXPECT_THROW(engine.cleanup(), UpdateCancelledError);
    EXPECT_THROW(engine.launch_application(), UpdateCancelledError);
}

TEST(UpdaterCommandLine, ArgumentsAndPathChecks) {
    EXPECT_EQ(updater_backup_path("/opt/k/Korvell Updater.exe"), fs::path("/opt/k/Korvell Updater.old.exe"));
    EXPECT_EQ(updater_backup_path("/opt/k/Korvell Updater"), fs::path("/opt/k/Korvell Updater.old"));
    EXPECT_EQ(updater_cleanup_backup_args("/opt/k/Korvell Updater.old", 42),
              (std::vector<std::string>{"--mode", "cleanup-backup", "--cleanup-backup-path", "/opt/k/Korvell Updater.old",
                                        "--wait-pid", "42"}));
    EXPECT_EQ(updater_full_args("https://h/p.zip", "p.zip", "ab"),
              (std::vector<std::string>{"https://h/p.zip", "p.zip", "--sha256", "ab"}));
    EXPECT_EQ(updater_full_args("https://h/p.zip", "p.zip"), (std::vector<std::string>{"https://h/p.zip", "p.zip"}));
    EXPECT_TRUE(is_inside_temp("/opt/k/temp/Release", "/opt/k"));
    EXPECT_FALSE(is_inside_temp("/opt/k/temp", "/opt/k"));
    EXPECT_FALSE(is_inside_temp("/opt/k/temp/../assets", "/opt/k"));
    EXPECT_TRUE(is_updater_backup("/opt/k/Korvell Updater.old", "/opt/k"));
    EXPECT_FALSE(is_updater_backup("/opt/k/config.yaml", "/opt/k"));
    EXPECT_FALSE(is_updater_backup("/home/u/Korvell Updater.old", "/opt/k"));
    auto env = build_independent_process_env();
    EXPECT_EQ(env.count("PATH"), 1u);
}

}  // namespace
}  // namespace kv
