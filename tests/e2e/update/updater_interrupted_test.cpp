// The built `Korvell Updater` ended at each step of covering a small release (killed, or sent the
// signals a logout or shutdown sends), then the next program started on the installation.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "module/update/cover_journal.h"
#include "platform/files.h"
#include "platform/process.h"
#include "support/archive_builder.h"
#include "support/programs.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"
#include "support/time_scale.h"

namespace fs = std::filesystem;

namespace kv {
namespace {

const std::string kPackage = "KorvellRurodavir-v1.1.0-full.zip";
const std::string kFolder = "KorvellRurodavir-v1.1.0";
const std::string kCompleted = "上次中断的更新已完成安装 (v1.1.0)";
const std::string kUndone = "上次中断的更新已撤销，已恢复原来的安装 (v1.0.0)";

// Copies a tree; files of a megabyte or more become hard links (the cover never writes into a
// file, it renames whole files, so the shared copies stay as they are).
void copy_tree(const fs::path& from, const fs::path& to) {
    fs::create_directories(to);
    for (auto it = fs::recursive_directory_iterator(from); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path dest = to / it->path().lexically_relative(from);
        if (it->is_directory()) {
            fs::create_directories(dest);
        } else if (it->file_size() >= (1u << 20)) {
            fs::create_hard_link(it->path(), dest);
        } else {
            fs::copy_file(it->path(), dest);
            fs::permissions(dest, it->status().permissions());
        }
    }
}

// The installation as a user sees it: every folder and file with its bytes; the temp folder, the
// logs, the launch record, the updater's backup (deleted by its cleaner) and the files the
// programs write themselves left out.
std::map<std::string, std::string> installation(const fs::path& root) {
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string rel = it->path().lexically_relative(root).generic_string();
        if (rel == "temp" || rel == "logs") {
            it.disable_recursion_pending();
            continue;
        }
        if (rel == "dummy-runs.log" || rel == "Korvell Updater.old") continue;
        // Written by the programs themselves at their start (settings filled in, a converted table).
        if (rel == "config.yaml" || rel == "assets/locales/zh_TW.json") continue;
        // The programs' lock files beside config.yaml (its writers' lock, one run, one launcher).
        if (rel.find('/') == std::string::npos && rel.size() > 5 && rel.ends_with(".lock")) continue;
        out[rel] = it->is_directory() ? std::string("<dir>") : platform::read_file(it->path());
    }
    return out;
}

// The names in which two installations differ, for a failure's message.
std::string differences(const std::map<std::string, std::string>& a, const std::map<std::string, std::string>& b) {
    std::string out;
    for (const auto& [name, content] : a)
        if (!b.count(name) || b.at(name) != content) out += " " + name;
    for (const auto& [name, content] : b)
        if (!a.count(name)) out += " " + name;
    return out;
}

std::string logs(const fs::path& install) {
    std::string all;
    if (fs::exists(install / "logs"))
        for (const auto& f : fs::directory_iterator(install / "logs")) all += platform::read_file(f.path());
    return all;
}

class UpdaterInterrupted : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* program : {"Korvell Updater", "Korvell Rurodavir", "Korvell Launcher"})
            if (!fs::exists(test::dist_dir() / program)) GTEST_SKIP() << program << " is not built";
        // The old installation: the three programs, their assets, a file the release changes and
        // one it leaves alone. The launcher the updater starts is a stand-in; the real one is there
        // under another name, to be started as the next program.
        fs::create_directories(base / "assets/config");
        fs::copy_file(test::dist_dir() / "Korvell Updater", base / "Korvell Updater");
        fs::copy_file(test::dist_dir() / "Korvell Rurodavir", base / "Korvell Rurodavir");
        fs::copy_file(test::dist_dir() / "Korvell Launcher", base / "launcher");
        fs::copy_file(test::kDummyApp, base / "Korvell Launcher");
        for (const char* f : {"config.example.yaml", "screens.json"})
            if (fs::exists(test::dist_dir() / "assets/config" / f))
                fs::copy_file(test::dist_dir() / "assets/config" / f, base / "assets/config" / f);
        fs::copy(test::dist_dir() / "assets/locales", base / "assets/locales", fs::copy_options::recursive);
        platform::atomic_write(base / "assets/config/version.txt", "v1.0.0\n");
        platform::atomic_write(base / "config.yaml", "log_level: DEBUG\n");
        platform::atomic_write(base / "assets/data.txt", "old");
        platform::atomic_write(base / "keep.txt", "unchanged");
        old_files = installation(base);

        // The release, as the launcher leaves it in temp: the package and its unpacked folder. It
        // changes a file, adds one in new folders, keeps one, carries a changed updater and a new
        // version.
        const std::string updater = platform::read_file(base / "Korvell Updater") + "release build";
        const std::vector<std::pair<std::string, std::string>> release = {{"assets/data.txt", "new"},
                                                                          {"added/deep/new.txt", "added"},
                                                                          {"keep.txt", "unchanged"},
                                                                          {"Korvell Updater", updater},
                                                                          {"assets/config/version.txt", "v1.1.0\n"}};
        std::vector<test::ArchiveMember> members{{kFolder + "/", "", test::ArchiveMember::Kind::Dir}};
        for (const auto& [name, content] : release) {
            members.push_back({kFolder + "/" + name, content});
            const fs::path file = base / "temp" / kFolder / name;
            fs::create_directories(file.parent_path());
            platform::atomic_write(file, content, name == "Korvell Updater" ? 0755 : 0644);
        }
        test::write_archive(base / "temp" / kPackage, members);
        new_files = old_files;
        for (const auto& [name, content] : release) new_files[name] = content;
        new_files["added"] = new_files["added/deep"] = "<dir>";
    }

    platform::ProcessSpec spec(const std::string& program, std::vector<std::string> args,
                               const std::string& fault = {}) {
        platform::ProcessSpec s{(install / program).string(), std::move(args)};
        // No display: the updater runs on the console, as in a session that is ending.
        for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "KORVELL_COVER_FAULT_STEP"})
            s.env[v] = std::nullopt;
        if (!fault.empty()) s.env["KORVELL_COVER_FAULT_STEP"] = fault;
        return s;
    }

    std::vector<std::string> finalize_args() {
        return {"--mode", "finalize", "--file-name", kPackage, "--extract-folder-path",
                (install / "temp" / kFolder).string()};
    }

    // A fresh copy of the old installation with the prepared release; with `temp_elsewhere` its
    // temp folder is a link to a folder there (another file system).
    void fresh_install(const fs::path& temp_elsewhere = {}) {
        fs::remove_all(install);
        copy_tree(base, install);
        if (temp_elsewhere.empty()) return;
        fs::remove_all(temp_elsewhere);
        fs::copy(install / "temp", temp_elsewhere, fs::copy_options::recursive);
        fs::remove_all(install / "temp");
        fs::create_directory_symlink(temp_elsewhere, install / "temp");
    }

    // A finalize of the prepared release, ended at `fault` ("N" or "N:SIGNAL").
    platform::ProcessResult run_cover(const std::string& fault, const fs::path& temp_elsewhere = {}) {
        fresh_install(temp_elsewhere);
        return platform::run_process(spec("Korvell Updater", finalize_args(), fault), test::scaled(60));
    }

    // The programs that may start next, in turn: each settles an unfinished update first.
    platform::ProcessResult next_start(int turn, const std::string& fault = {}) {
        switch (turn % 3) {
            case 0:
                return platform::run_process(spec("Korvell Rurodavir", {"-h"}, fault), test::scaled(60));
            case 1:
                return platform::run_process(
                    spec("Korvell Updater",
                         {"--mode", "cleanup-backup", "--cleanup-backup-path", (install / "Korvell Updater.old").string()},
                         fault),
                    test::scaled(60));
            default: {
                auto s = spec("launcher", {"-h"}, fault);
                s.env["QT_QPA_PLATFORM"] = "offscreen";
                return platform::run_process(s, test::scaled(60));
            }
        }
    }

    // Whole old or whole new, said in one line exactly when an unfinished cover was found, and an
    // updater that starts.
    void expect_settled(const platform::ProcessResult& next, bool journal_was_left, const std::string& moment) {
        SCOPED_TRACE(moment + "\n" + next.output);
        const auto now = installation(install);
        const bool is_old = now == old_files, is_new = now == new_files;
        EXPECT_TRUE(is_old || is_new) << "a mixed installation; differs from the old in" << differences(now, old_files)
                                      << "; from the new in" << differences(now, new_files);
        EXPECT_FALSE(fs::exists(cover_journal_path(install)));
        const bool completed = next.output.find(kCompleted) != std::string::npos;
        const bool undone = next.output.find(kUndone) != std::string::npos;
        if (journal_was_left) {
            EXPECT_TRUE(completed != undone) << "no recovery line";
            EXPECT_EQ(completed, is_new);
            EXPECT_NE(logs(install).find(completed ? kCompleted : kUndone), std::string::npos) << "not in the log";
            EXPECT_FALSE(fs::exists(install / "Korvell Updater.old"));
        } else {
            EXPECT_FALSE(completed || undone) << "a recovery line without an unfinished cover";
        }
        const auto help = platform::run_process(spec("Korvell Updater", {"-h"}), test::scaled(30));
        EXPECT_EQ(help.exit_code, 0) << help.output;
        EXPECT_NE(help.output.find("Korvell Updater"), std::string::npos) << help.output;
    }

    test::TempDir dir;
    fs::path base = dir / "base";
    fs::path install = dir / "install";
    std::map<std::string, std::string> old_files, new_files;
};

// Every step of the cover in turn: the updater is killed there, then the runner, the updater or
// the launcher starts. The table ends at the first step number the cover no longer reaches.
TEST_F(UpdaterInterrupted, KilledAtEveryStepOfTheCoverLeavesOneWholeInstallation) {
    int moment = 1;
    int recovered = 0;
    for (; moment < 200; ++moment) {
        const auto killed = run_cover(std::to_string(moment));
        if (killed.exit_code != 128 + SIGKILL) {
            // Past the last step: a plain, complete update.
            EXPECT_EQ(killed.exit_code, 0) << killed.output;
            EXPECT_EQ(installation(install), new_files);
            EXPECT_NE(killed.output.find("更新完成"), std::string::npos) << killed.output;
            break;
        }
        const bool journal_left = fs::exists(cover_journal_path(install));
        recovered += journal_left;
        const auto next = next_start(moment);
        expect_settled(next, journal_left, "killed at step " + std::to_string(moment));
    }
    // A journal, two folders, four files (three of them replaced), the commit.
    EXPECT_GT(moment, 15) << "the cover has fewer steps than its files";
    EXPECT_GT(recovered, 10);
}

// The program that settles the unfinished cover is killed too, at each step of its own work;
// the one after it still finds one whole installation.
TEST_F(UpdaterInterrupted, KilledAgainWhileSettlingTheUnfinishedCover) {
    // Killed after the changed data file and the new file are in place, before the updater's own.
    for (int again = 1; again < 50; ++again) {
        const auto killed = run_cover("11");
        ASSERT_EQ(killed.exit_code, 128 + SIGKILL) << killed.output;
        ASSERT_TRUE(fs::exists(cover_journal_path(install)));
        const auto second = next_start(again, std::to_string(again));
        if (second.exit_code != 128 + SIGKILL) {
            expect_settled(second, true, "settled at the first try");
            EXPECT_GT(again, 3);
            break;
        }
        const bool journal_left = fs::exists(cover_journal_path(install));
        expect_settled(next_start(again + 1), journal_left, "settling killed at step " + std::to_string(again));
    }
}

// SIGTERM and SIGHUP that arrive during the cover wait until it has ended: the installation is
// the whole new one and nothing is left to settle.
TEST_F(UpdaterInterrupted, StopSignalsDuringTheCoverWaitForItsEnd) {
    for (const auto& [fault, sig] : std::vector<std::pair<std::string, int>>{{"8:TERM", SIGTERM}, {"12:HUP", SIGHUP}}) {
        SCOPED_TRACE(fault);
        const auto ended = run_cover(fault);
        EXPECT_EQ(ended.exit_code, 128 + sig) << ended.output;
        EXPECT_FALSE(fs::exists(cover_journal_path(install)));
        EXPECT_EQ(installation(install), new_files);
        EXPECT_NE(logs(install).find("覆盖完成"), std::string::npos);
    }
}

// The state letter of a process in /proc (T: stopped), or 0 once it is gone.
char process_state(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() ? 0 : text[close + 2];
}

// A second updater started while the first is held at chosen steps of its cover (stopped there,
// as by Ctrl+Z), and once more after the first has ended: it says that an update is already being
// installed, ends with status 1 and changes nothing; the first then ends with the whole new
// installation, its own new `Korvell Updater` included.
TEST_F(UpdaterInterrupted, SecondUpdaterAtAnyMomentOfTheFirstChangesNothing) {
    int moments = 0;
    for (int moment = 1; moment < 200; moment += 3) {
        SCOPED_TRACE("first stopped at step " + std::to_string(moment));
        fresh_install();
        auto first = platform::Process::start(spec("Korvell Updater", finalize_args(), std::to_string(moment) + ":STOP"));
        std::string first_output;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(test::scaled(60));
        while (process_state(first->pid()) != 'T' && !first->wait(0.0)) {
            ASSERT_TRUE(std::chrono::steady_clock::now() < deadline) << "neither stopped nor ended\n" << first_output;
            first_output += first->read_some(0.05);
        }
        if (!first->running()) {
            // Past the last step: the first ran through; the second comes after it.
            const auto second = platform::run_process(spec("Korvell Updater", finalize_args()), test::scaled(60));
            EXPECT_EQ(second.exit_code, 1) << second.output;
            EXPECT_TRUE(installation(install) == new_files) << differences(installation(install), new_files);
            break;
        }
        ++moments;
        const auto held = installation(install);
        const auto second = platform::run_process(spec("Korvell Updater", finalize_args()), test::scaled(60));
        EXPECT_EQ(second.exit_code, 1) << second.output;
        EXPECT_NE(second.output.find("已有一个更新正在安装"), std::string::npos) << second.output;
        EXPECT_TRUE(installation(install) == held) << differences(installation(install), held);
        ASSERT_EQ(::kill(first->pid(), SIGCONT), 0);
        const auto status = first->wait(test::scaled(60));
        first_output += first->read_some(0.1);
        ASSERT_TRUE(status) << first_output;
        EXPECT_EQ(*status, 0) << first_output;
        EXPECT_TRUE(installation(install) == new_files) << differences(installation(install), new_files);
    }
    EXPECT_GT(moments, 4);
}

// Unpacked files cut short after a kill (a disk error, an interrupted copy): the next start puts
// the old installation back and says so; it never installs them.
TEST_F(UpdaterInterrupted, DamagedUnpackedFilesAfterAKillEndInTheOldInstallation) {
    for (int turn = 0; turn < 3; ++turn) {
        const auto killed = run_cover("11");
        ASSERT_EQ(killed.exit_code, 128 + SIGKILL) << killed.output;
        ASSERT_TRUE(fs::exists(cover_journal_path(install)));
        for (const char* name : {"assets/data.txt", "Korvell Updater"}) {
            // A new file in its place (the copy may share its bytes with the test's own).
            const fs::path file = install / "temp" / kFolder / name;
            const std::string content = platform::read_file(file);
            fs::remove(file);
            platform::atomic_write(file, content.substr(0, content.size() / 2));
        }
        const auto next = next_start(turn);
        expect_settled(next, true, "two unpacked files cut to half");
        EXPECT_TRUE(installation(install) == old_files) << differences(installation(install), old_files);
        EXPECT_NE(next.output.find("已损坏"), std::string::npos) << next.output;
    }
}

// temp/ a link to another file system (a RAM disk): a cover that fails half way (the disk is
// full) is rolled back at once by renames and leaves nothing to settle; a kill followed by an
// emptied temp/ (a reboot) still ends in the old installation, said by the next start.
TEST_F(UpdaterInterrupted, TempOnAnotherFileSystemNeverLeavesAMixedInstallation) {
    const fs::path shm = "/dev/shm";
    struct stat a {}, b {};
    if (::stat(shm.c_str(), &a) != 0 || ::stat(dir.path().c_str(), &b) != 0 || a.st_dev == b.st_dev)
        GTEST_SKIP() << "no second file system at /dev/shm";
    const fs::path elsewhere = shm / ("korvell-temp-" + std::to_string(::getpid()));
    struct Gone {
        fs::path path;
        ~Gone() {
            std::error_code ec;
            fs::remove_all(path, ec);
        }
    } gone{elsewhere};

    int failed = 0;
    for (int step = 2; step < 200; step += 2) {
        SCOPED_TRACE("disk full at step " + std::to_string(step));
        const auto run = run_cover(std::to_string(step) + ":ENOSPC", elsewhere);
        if (run.exit_code == 0) break;  // past the last step
        ++failed;
        EXPECT_EQ(run.exit_code, 1) << run.output;
        EXPECT_NE(run.output.find("injected"), std::string::npos) << run.output;
        EXPECT_TRUE(installation(install) == old_files) << differences(installation(install), old_files);
        EXPECT_FALSE(fs::exists(cover_state_folder(install)));
        expect_settled(next_start(step), false, "after the failed cover");
    }
    EXPECT_GT(failed, 5);

    int emptied = 0;
    for (int step = 3; step < 200; step += 4) {
        SCOPED_TRACE("killed at step " + std::to_string(step) + ", then temp/ emptied");
        const auto killed = run_cover(std::to_string(step), elsewhere);
        if (killed.exit_code != 128 + SIGKILL) break;
        const bool journal_left = fs::exists(cover_journal_path(install));
        for (const auto& e : fs::directory_iterator(elsewhere)) fs::remove_all(e.path());
        const auto next = next_start(step);
        expect_settled(next, journal_left, "temp/ emptied");
        if (journal_left) {
            ++emptied;
            EXPECT_TRUE(installation(install) == old_files) << differences(installation(install), old_files);
        }
    }
    EXPECT_GT(emptied, 3);
}

// A journal that cannot be read stops every program with status 1, naming the file, the state
// of the installation and the step that mends it; nothing of the installation changes.
TEST_F(UpdaterInterrupted, GarbageJournalStopsEveryProgram) {
    fresh_install();
    fs::create_directories(cover_state_folder(install));
    platform::atomic_write(cover_journal_path(install), "{\"format\": 2, \"entr");
    for (int turn = 0; turn < 3; ++turn) {
        const auto next = next_start(turn);
        SCOPED_TRACE(next.output);
        EXPECT_EQ(next.exit_code, 1);
        EXPECT_NE(next.output.find(cover_journal_path(install).string()), std::string::npos);
        EXPECT_NE(next.output.find("混有新旧两个版本的文件"), std::string::npos);
        EXPECT_NE(next.output.find("修复方法"), std::string::npos);
        auto now = installation(install);
        EXPECT_EQ(now.erase(".update") + now.erase(".update/cover-journal"), 2u);
        EXPECT_TRUE(now == old_files) << differences(now, old_files);
    }
    const auto update = platform::run_process(spec("Korvell Updater", finalize_args()), test::scaled(60));
    EXPECT_EQ(update.exit_code, 1) << update.output;
    auto now = installation(install);
    now.erase(".update");
    now.erase(".update/cover-journal");
    EXPECT_TRUE(now == old_files) << differences(now, old_files);
}

}  // namespace
}  // namespace kv
