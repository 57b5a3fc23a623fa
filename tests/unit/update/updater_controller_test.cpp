/*
 * Tests UpdaterController and the console runner end to end, with a real worker thread, a loopback
 * HTTP server, real files and real child processes, while controller time comes from a fake clock.
 * A test builds options, gets a controller from make(), calls start_worker(), and after
 * join_worker() reads last_result(), view() and the installed files. Progress callbacks arrive on
 * the worker thread, where they are stored under the fixture's mutex and then passed to a
 * StageGate that can hold the engine inside one stage. process_result_state() stands for a window
 * tick: it asks the prompt, starts a retry, or reports that the window may close.
 */
#include "module/update/updater_controller.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <sstream>
#include <thread>

#include "module/logger/logger.h"
#include "module/update/downloader.h"
#include "module/update/updater_console.h"
#include "platform/fake_clock.h"
#include "platform/files.h"
#include "platform/process.h"
#include "support/archive_builder.h"
#include "support/eventually.h"
#include "support/http_server.h"
#include "support/package_server.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

namespace fs = std::filesystem;

namespace kv {
namespace {

const fs::path kDummy = kv::test::test_bin_dir() / "kv_dummy_app";

// Holds the engine inside its first progress report of one stage until released.
class StageGate {
public:
    // Without a stage the gate lets every report through, which is what tests that do not need to
    // stop the engine rely on.
    explicit StageGate(std::optional<UpdateStage> stage = std::nullopt) : stage_(stage) {}
    // Runs on the worker thread and blocks it there. Because reached_ stays set, later reports of
    // the same stage pass straight through instead of stopping the worker again.
    void on_progress(const UpdateProgress& p) {
        std::unique_lock lock(mutex_);
        if (!stage_ || p.stage != *stage_ || reached_) return;
        reached_ = true;
        cv_.notify_all();
        // Waiting gives up the mutex, so the test thread can enter wait_reached() and release()
        // while the worker is held.
        cv_.wait(lock, [this] { return released_; });
    }
    bool wait_reached() {
        std::unique_lock lock(mutex_);
        // The time limit turns a stage that never comes into a failed assertion rather than a test
        // that hangs.
        return cv_.wait_for(lock, std::chrono::seconds(20), [this] { return reached_; });
    }
    // The release is remembered: a worker that arrives afterwards finds released_ set and does not
    // block.
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        cv_.notify_all();
    }

private:
    std::optional<UpdateStage> stage_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool reached_ = false, released_ = false;
};

// Stands in for the user at the retry question. It records each question and hands out the
// scripted answers in order, and once they run out it declines, so an unexpected question cannot
// cause an endless retry.
class ScriptedPrompt : public RetryPrompt {
public:
    bool ask_retry(const std::string& caption, const std::string& text, bool error) override {
        asked.push_back({caption, text, error});
        bool retry = answers.empty() ? false : answers.front();
        if (!answers.empty()) answers.erase(answers.begin());
        // Runs after the question is recorded and before the controller gets the answer, so a test
        // can change files or processes just before the retry begins.
        if (before_answer) before_answer();
        return retry;
    }
    struct Question {
        std::string caption, text;
        bool error;
    };
    std::vector<Question> asked;
    std::vector<bool> answers;
    std::function<void()> before_answer;
};

// A copy of the dummy program, sleeping; the test fails when the process table never shows it.
std::unique_ptr<platform::Process> start_sleeping(const fs::path& exe) {
    auto p = platform::Process::start({exe.string(), {"--sleep", "30"}});
    EXPECT_TRUE(test::eventually(
        [&] {
            auto info = platform::process_info(p->pid());
            // A pid alone is not enough, because a new process may be visible before it runs its
            // own program; comparing the path makes sure the file is really in use.
            return info && info->exe == exe;
        },
        10))
        << exe << " never showed in the process table";
    return p;
}

bool launcher_started(const fs::path& install) {
    // Polls 250 times with 20 ms between tries, about five seconds of real time. The log is opened
    // anew each time, so both a late file and late lines are noticed.
    for (int i = 0; i < 250; ++i) {
        std::ifstream in(install / "dummy-runs.log");
        for (std::string l; std::getline(in, l);)
            if (l == "Korvell Launcher") return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// A temporary installation as the working folder, a release package on loopback and a
// controller on a fake clock whose engine reports also reach `reports` and `gate`.
class Updater : public ::testing::Test {
protected:
    Updater() {
        // The dummy program plays the launcher, so the last stage of an update has something real
        // to start, and its run shows up in dummy-runs.log.
        fs::copy_file(kDummy, install / "Korvell Launcher");
        dir.write("install/data.txt", "old");
        // The archive has a single root folder with one file that replaces an old one and one that
        // is new. Tests tell a finished update by data.txt reading "new" and new.txt being
        // present.
        test::write_archive(dir / "pkg.zip", {{"Release/", "", test::ArchiveMember::Kind::Dir},
                                              {"Release/data.txt", "new"},
                                              {"Release/new.txt", "added"}});
        package->content = platform::read_file(dir / "pkg.zip");
        test::serve_package(server.raw(), "/dl/pkg.zip", package);
    }

    HelperOptions full_with_url() {
        HelperOptions o;
        o.download_url = server.url("/dl/pkg.zip");
        o.file_name = "pkg.zip";
        return o;
    }
    // Lays out the folder that download and extraction would have left behind, so a run can begin
    // at the finalize half. It writes the files on each call because a successful run removes the
    // folder.
    HelperOptions finalize(std::optional<pid_t> pid = std::nullopt) {
        dir.write("install/temp/Release/data.txt", "new");
        dir.write("install/temp/Release/new.txt", "added");
        HelperOptions o;
        o.mode = "finalize";
        o.file_name = "pkg.zip";
        o.extract_folder_path = (install / "temp/Release").string();
        o.wait_pid = pid;
        return o;
    }
    UpdateInfo release_info() {
        UpdateInfo info;
        info.source = "GitHub";
        info.url = server.url("/dl/pkg.zip");
        info.file_name = "pkg.zip";
        info.version = "v2.0.0";
        return info;
    }

    // Returns a controller that the caller owns and that refers to this fixture's logger, clock
    // and gate. It must therefore be gone before the fixture is, which holds for the local
    // variables the tests use.
    std::unique_ptr<UpdaterController> make(HelperOptions o,
                                            std::function<std::optional<UpdateInfo>()> check = nullptr) {
        UpdaterServices s;
        s.logger = &logger;
        s.clock = &clock;
        s.engine_options.clock = &clock;
        s.engine_options.proxies = UpdateProxies{};
        s.engine_options.own_exe_path = install / "Korvell Updater";
        s.engine_options.endpoints = UpdateEndpoints{{server.url("/latest")}, {server.url("/all")}, server.url("/m")};
        s.engine_options.progress_callback = [this](const UpdateProgress& p) {
            {
                std::lock_guard lock(mutex);
                reports.push_back(p);
                // The report and the view it led to are stored under one lock, so the same index
                // in both vectors belongs to the same moment.
                if (controller) views.push_back(controller->view());
            }
            // Called outside the lock: the gate may hold the worker for a long time, and the test
            // thread needs the mutex meanwhile to read the reports.
            gate->on_progress(p);
        };
        s.release_settings = [] { return ReleaseCheckSettings{}; };
        // When no check is passed, the service keeps whatever default it was built with.
        if (check) s.check_for_update = [check](const ReleaseCheckSettings&) { return check(); };
        auto c = std::make_unique<UpdaterController>(std::move(o), std::move(s));
        // A plain pointer for the callback and for tests that reach the controller from the
        // worker. It names the controller made last and is set before any worker starts, so every
        // report has its view.
        controller = c.get();
        return c;
    }
    std::vector<UpdateStage> stages() {
        std::lock_guard lock(mutex);
        std::vector<UpdateStage> out;
        for (const auto& r : reports)
            if (out.empty() || out.back() != r.stage) out.push_back(r.stage);
        return out;
    }
    std::string log_text() { return platform::read_file(logger.file_path()); }

    test::TempDir dir;
    // The folder has to exist before cwd, declared further down, makes it the working folder, so
    // it is created in this initialiser.
    fs::path install = [this] {
        fs::create_directories(dir / "install");
        return dir / "install";
    }();
    test::CwdGuard cwd{install};
    Logger logger{"DEBUG", 30, dir / "logs"};
    test::LoopbackServer server;
    // Shared with the server's handler, so a test can replace the content after the constructor
    // has registered the address.
    std::shared_ptr<test::Package> package = std::make_shared<test::Package>();
    platform::FakeClock clock;
    std::unique_ptr<StageGate> gate = std::make_unique<StageGate>();
    std::mutex mutex;
    std::vector<UpdateProgress> reports;
    std::vector<UpdaterViewState> views;
    UpdaterController* controller = nullptr;
};

TEST_F(Updater, FirstTextsByMode) {
    auto full = make(HelperOptions{});
    EXPECT_EQ(full->view().title, "正在准备更新");
    EXPECT_EQ(full->view().status, "即将开始下载和安装新版本");
    EXPECT_TRUE(full->view().indeterminate);
    auto fin = make(finalize());
    EXPECT_EQ(fin->view().title, "正在更新 Korvell Rurodavir");
    EXPECT_EQ(fin->view().status, "正在等待主程序退出...");
    EXPECT_EQ(fin->view().detail, "");
    // Nothing runs yet: closing closes.
    EXPECT_EQ(fin->close_requested(), CloseAction::CLOSE);
}

// The action is the answer to a close request while the stage is held, and the outcome is how the
// update ends after release. Covering ignores the request, so that row still ends in success.
struct CloseCase {
    UpdateStage stage;
    bool finalize_mode;
    const char* status;
    CloseAction action;
    ResultKind outcome;
};

TEST_F(Updater, CloseRulesAndStageTextsWhileRunning) {
    const CloseCase cases[] = {
        {UpdateStage::DOWNLOAD, false, "正在下载更新包...", CloseAction::CANCEL, ResultKind::CANCELLED},
        {UpdateStage::EXTRACT, false, "正在解压更新包...", CloseAction::CANCEL, ResultKind::CANCELLED},
        {UpdateStage::PREPARE, true, "正在等待主程序退出...", CloseAction::CANCEL, ResultKind::CANCELLED},
        {UpdateStage::TERMINATE, true, "正在关闭相关进程...", CloseAction::CANCEL, ResultKind::CANCELLED},
        {UpdateStage::COVER, true, "正在检测文件占用...", CloseAction::IGNORE, ResultKind::SUCCESS},
        {UpdateStage::CLEANUP, true, "正在清理临时文件...", CloseAction::CANCEL, ResultKind::CANCELLED},
        // The engine checks for a cancel no more once it starts the launcher.
        {UpdateStage::LAUNCH, true, "正在启动新版本...", CloseAction::CANCEL, ResultKind::SUCCESS},
    };
    auto waiting = platform::Process::start({"sleep", {"30"}});
    for (const auto& c : cases) {
        SCOPED_TRACE(to_string(c.stage));
        // All rows share one installation, and rows that succeed leave it updated. Putting the old
        // state back keeps the later check of data.txt meaningful.
        fs::remove_all(install / "temp");
        dir.write("install/data.txt", "old");
        fs::remove(install / "new.txt");
        // The callback uses the gate through this pointer, so it may be replaced only while no
        // worker runs; the join at the end of the previous row ensures that.
        gate = std::make_unique<StageGate>(c.stage);
        std::optional<pid_t> pid;
        // Only the row that stops in the waiting stage needs a living process to wait for.
        if (c.stage == UpdateStage::PREPARE) pid = waiting->pid();
        auto u = make(c.finalize_mode ? finalize(pid) : full_with_url());
        u->start_worker();
        ASSERT_TRUE(gate->wait_reached());

        auto v = u->view();
        EXPECT_TRUE(v.running);
        EXPECT_EQ(v.stage, c.stage);
        EXPECT_EQ(v.title, "正在更新 Korvell Rurodavir");
        EXPECT_EQ(v.status, c.status);
        EXPECT_EQ(v.close_enabled(), c.stage != UpdateStage::COVER);
        EXPECT_EQ(u->close_requested(), c.action);
        if (c.action == CloseAction::CANCEL) {
            // The text changes at once, although the worker is still held in its stage and has not
            // yet seen the cancel.
            EXPECT_EQ(u->view().status, "已请求取消更新，正在等待当前步骤结束");
        } else {
            EXPECT_EQ(u->view().status, c.status);
        }
        // A tick during a running update must neither ask anything nor let the window close.
        EXPECT_FALSE(u->process_result_state(*std::make_unique<ScriptedPrompt>()));

        // Has to come before the join, since the worker would otherwise stay in the gate and the
        // join would not return.
        gate->release();
        u->join_worker();
        ASSERT_TRUE(u->last_result());
        EXPECT_EQ(u->last_result()->kind, c.outcome);
        EXPECT_EQ(u->close_requested(), CloseAction::CLOSE);
        ScriptedPrompt prompt;
        if (c.outcome == ResultKind::CANCELLED) {
            EXPECT_EQ(u->view().status, "更新已取消");
            EXPECT_TRUE(u->process_result_state(prompt));  // closes at the next tick
            EXPECT_EQ(u->exit_status(), 1);
        } else {
            EXPECT_EQ(u->view().title, "更新完成");
            EXPECT_EQ(u->view().status, "新版本已启动，此窗口将自动关闭");
            EXPECT_EQ(u->view().progress, 1000);
            // After a success the window stays open until the delay has passed on the fake clock;
            // the same call then returns true.
            EXPECT_FALSE(u->process_result_state(prompt));
            clock.advance(SUCCESS_CLOSE_DELAY);
            EXPECT_TRUE(u->process_result_state(prompt));
            EXPECT_EQ(u->exit_status(), 0);
            EXPECT_EQ(platform::read_file(install / "data.txt"), "new");
        }
        EXPECT_TRUE(prompt.asked.empty());
    }
    waiting->kill_tree(1.0);
}

// The update is in place in every case; the new version is said to be started only when the
// launcher still runs a moment after its start. One that ends at once says so with its status.
TEST_F(Updater, NewVersionIsReportedStartedOnlyWhenTheLauncherKeepsRunning) {
    // A shell reports a program ended by a signal as 128 plus the signal number, so an abort,
    // signal 6, is shown as 134. In the last script exec keeps the shell's pid, so the number
    // written to launcher.pid is that of the running sleep.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"kill -ABRT $$", "更新已完成，但新版本未能启动: Korvell Launcher 退出状态 134"},
        {"exit 3", "更新已完成，但新版本未能启动: Korvell Launcher 退出状态 3"},
        {"echo $$ > launcher.pid; exec sleep 30", "新版本已启动，此窗口将自动关闭"},
    };
    for (const auto& [script, status] : cases) {
        SCOPED_TRACE(script);
        dir.write("install/data.txt", "old");
        fs::remove(install / "new.txt");
        fs::remove(install / "Korvell Launcher");
        dir.write("install/Korvell Launcher", "#!/bin/sh\n" + script + "\n");
        fs::permissions(install / "Korvell Launcher", fs::perms::owner_all);
        auto u = make(finalize());
        u->start_worker();
        u->join_worker();
        ASSERT_TRUE(u->last_result());
        // A launcher that fails to stay up does not undo the update: the result kind is still
        // success, and only the status text differs.
        EXPECT_EQ(u->last_result()->kind, ResultKind::SUCCESS);
        EXPECT_EQ(u->view().title, "更新完成");
        EXPECT_EQ(u->view().status, status);
        EXPECT_EQ(platform::read_file(install / "data.txt"), "new");
        // Only the script that keeps running writes this file. Its process outlives the
        // controller's work, so the test has to end it.
        if (fs::exists(install / "launcher.pid")) {
            const pid_t launcher = std::stoi(platform::read_file(install / "launcher.pid"));
            EXPECT_TRUE(platform::pid_alive(launcher));
            ::kill(launcher, SIGKILL);
            fs::remove(install / "launcher.pid");
        }
    }
}

TEST_F(Updater, FullUpdateShowsSizesWhileDownloadingAndPercentWhileCovering) {
    auto u = make(full_with_url());
    u->start_worker();
    u->join_worker();
    ASSERT_EQ(u->last_result()->kind, ResultKind::SUCCESS);
    EXPECT_TRUE(launcher_started(install));
    EXPECT_EQ(platform::read_file(install / "new.txt"), "added");
    EXPECT_EQ(stages(), (std::vector<UpdateStage>{UpdateStage::DOWNLOAD, UpdateStage::EXTRACT, UpdateStage::TERMINATE,
                                                  UpdateStage::COVER, UpdateStage::CLEANUP, UpdateStage::LAUNCH,
                                                  UpdateStage::DONE}));

    const std::string size = format_size(package->content.size());
    bool saw_download = false;
    std::vector<std::pair<std::string, int>> cover;
    // The worker has been joined, so both vectors can be read here without the lock.
    for (std::size_t i = 0; i < reports.size(); ++i) {
        const auto& r = reports[i];
        const auto& v = views[i];
        // Without a known total there is nothing to measure, so the view shows the report's
        // message and leaves the detail empty.
        if (r.indeterminate || !r.total) {
            EXPECT_TRUE(v.indeterminate);
            EXPECT_EQ(v.detail, "");
            EXPECT_EQ(v.status, r.message);
            continue;
        }
        EXPECT_FALSE(v.indeterminate);
        // Only the final download report is checked, because the sizes of the steps before it
        // depend on how the data arrives.
        if (r.stage == UpdateStage::DOWNLOAD && r.current == r.total) {
            saw_download = true;
            EXPECT_EQ(v.detail, size + " / " + size);
            EXPECT_EQ(v.progress, 1000);
        }
        if (r.stage == UpdateStage::COVER) cover.emplace_back(v.detail, v.progress);
    }
    EXPECT_TRUE(saw_download);
    // Progress runs from 0 to 1000 and covering counts files, not bytes. The package holds two
    // files, so the steps are 0/2, 1/2 and 2/2, giving 0, 500 and 1000.
    EXPECT_EQ(cover, (std::vector<std::pair<std::string, int>>{{"0%", 0}, {"50%", 500}, {"100%", 1000}}));
}

TEST_F(Updater, NoReleaseCountsDownFromTenBeforeClosing) {
    // A check that throws ends the same way for the user as finding no newer release; the
    // difference is seen only in the log, which is checked after the loop.
    const std::pair<const char*, std::function<std::optional<UpdateInfo>()>> cases[] = {
        {"no newer release", [] { return std::optional<UpdateInfo>(); }},
        {"failing check", []() -> std::optional<UpdateInfo> { throw VersionCheckError("检测更新失败: 断网"); }},
    };
    for (const auto& [name, check] : cases) {
        SCOPED_TRACE(name);
        auto u = make(HelperOptions{}, check);
        u->start_worker();
        u->join_worker();
        ASSERT_EQ(u->last_result()->kind, ResultKind::NO_UPDATE);
        EXPECT_EQ(u->view().title, "无需更新");
        EXPECT_EQ(u->view().status, "当前已是最新版本");
        ScriptedPrompt prompt;
        std::vector<std::string> shown;
        bool closed = false;
        // At 0.1 seconds a tick, 200 ticks make 20 seconds on the fake clock, twice the countdown,
        // so a window that never closes ends the loop and fails the test.
        for (int tick = 0; tick < 200 && !closed; ++tick) {
            closed = u->process_result_state(prompt);
            // A text is kept only when it differs from the one before, so a countdown from 10 to 1
            // leaves ten entries and a text for zero seconds would make eleven.
            if (!closed && (shown.empty() || shown.back() != u->view().detail)) shown.push_back(u->view().detail);
            clock.advance(0.1);
        }
        EXPECT_TRUE(closed);
        ASSERT_EQ(shown.size(), 10u);
        EXPECT_EQ(shown.front(), "10 秒后自动退出");
        EXPECT_EQ(shown.back(), "1 秒后自动退出");
        EXPECT_EQ(u->exit_status(), 0);
        EXPECT_TRUE(prompt.asked.empty());
    }
    EXPECT_NE(log_text().find("版本检测失败: 检测更新失败: 断网"), std::string::npos);
}

TEST_F(Updater, LockedFilesAskRetryAndRetryResumesAtTheCover) {
    std::vector<std::unique_ptr<platform::Process>> helpers;
    auto old_launcher = platform::Process::start({"sleep", {"30"}});
    auto options = finalize(old_launcher->pid());
    // Six files are in use, one more than the question lists, which makes the shortening of the
    // list visible.
    for (int i = 1; i <= 6; ++i) {
        const std::string name = "helper" + std::to_string(i);
        fs::copy_file(kDummy, install / name);
        dir.write("install/temp/Release/" + name, "new " + name);
        helpers.push_back(start_sleeping(install / name));
    }
    auto u = make(options);
    u->start_worker();
    u->join_worker();
    ASSERT_EQ(u->last_result()->kind, ResultKind::BLOCKED);
    EXPECT_EQ(u->last_result()->details.size(), 6u);
    EXPECT_EQ(u->view().progress, 0);
    // A blocked update must not have copied anything, not even the files that were free.
    EXPECT_EQ(platform::read_file(install / "data.txt"), "old");
    EXPECT_EQ(u->exit_status(), 1);

    ScriptedPrompt prompt;
    prompt.answers = {true};
    // The files are freed while the question is open, so the first attempt is surely blocked and
    // the retry is not. Clearing the reports makes stages() describe the retry alone.
    prompt.before_answer = [&] {
        for (auto& h : helpers) h->kill_tree(1.0);
        std::lock_guard lock(mutex);
        reports.clear();
    };
    EXPECT_FALSE(u->process_result_state(prompt));
    ASSERT_EQ(prompt.asked.size(), 1u);
    EXPECT_EQ(prompt.asked[0].caption, "更新被阻塞");
    EXPECT_FALSE(prompt.asked[0].error);
    const std::string& text = prompt.asked[0].text;
    EXPECT_EQ(text.rfind("以下目标文件正在被占用", 0), 0u);
    // One heading line and five files give five line breaks. The sixth file is in the result's
    // details but must not appear in the text.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 5);
    EXPECT_EQ(text.find((install / "helper6").string()), std::string::npos);
    EXPECT_NE(text.find((install / "helper1").string()), std::string::npos);

    // The tick above returned false after starting a new worker, so the result is valid only once
    // that one has been joined too.
    u->join_worker();
    ASSERT_EQ(u->last_result()->kind, ResultKind::SUCCESS);
    // Resumed at the cover: no second wait for the old launcher, no second round of ending programs.
    EXPECT_EQ(stages(), (std::vector<UpdateStage>{UpdateStage::COVER, UpdateStage::CLEANUP, UpdateStage::LAUNCH,
                                                  UpdateStage::DONE}));
    EXPECT_NE(log_text().find("从 cover 阶段继续重试"), std::string::npos);
    EXPECT_EQ(platform::read_file(install / "helper6"), "new helper6");
    EXPECT_EQ(platform::read_file(install / "data.txt"), "new");
    EXPECT_FALSE(fs::exists(install / "temp/Release"));
    EXPECT_TRUE(launcher_started(install));
    EXPECT_EQ(u->exit_status(), 0);
    old_launcher->kill_tree(1.0);
}

TEST_F(Updater, FailureAsksRetryAndRetryRunsTheWholeModeAgain) {
    HelperOptions o = full_with_url();
    o.file_name = "..";  // not a file name: the engine refuses the package
    auto u = make(o);
    u->start_worker();
    u->join_worker();
    ASSERT_EQ(u->last_result()->kind, ResultKind::FAILED);
    EXPECT_EQ(u->view().title, "更新失败");
    EXPECT_EQ(u->view().status, "更新包信息不完整");

    ScriptedPrompt prompt;
    // The first question is answered with retry and the second with cancel, so the same failure is
    // gone through twice.
    prompt.answers = {true, false};
    EXPECT_FALSE(u->process_result_state(prompt));
    u->join_worker();
    EXPECT_EQ(u->last_result()->kind, ResultKind::FAILED);
    EXPECT_TRUE(u->process_result_state(prompt));  // Cancel closes
    ASSERT_EQ(prompt.asked.size(), 2u);
    EXPECT_EQ(prompt.asked[1].caption, "更新失败");
    EXPECT_TRUE(prompt.asked[1].error);
    EXPECT_EQ(prompt.asked[1].text, "更新包信息不完整");
    EXPECT_EQ(u->exit_status(), 1);
    EXPECT_NE(log_text().find("更新过程出错：更新包信息不完整"), std::string::npos);
}

TEST_F(Updater, RetryIsNotCancelledByACancelAskedForDuringTheFailedAttempt) {
    int checks = 0;
    // Called on the worker thread, once per attempt. The first call asks for a cancel and also
    // returns a refused file name, so the attempt ends as failed while the cancel request is still
    // pending.
    auto u = make(HelperOptions{}, [&]() -> std::optional<UpdateInfo> {
        UpdateInfo info = release_info();
        if (++checks == 1) {
            controller->request_cancel_from_ui();  // the user closes while the first check runs
            info.file_name = "..";
        }
        return info;
    });
    u->start_worker();
    u->join_worker();
    ASSERT_EQ(u->last_result()->kind, ResultKind::FAILED);
    ScriptedPrompt prompt;
    prompt.answers = {true};
    EXPECT_FALSE(u->process_result_state(prompt));
    u->join_worker();
    // This holds only if starting a retry clears the earlier request; otherwise the second attempt
    // would end as cancelled.
    EXPECT_EQ(u->last_result()->kind, ResultKind::SUCCESS);
    EXPECT_EQ(platform::read_file(install / "new.txt"), "added");
}

// ---- without a display: the console ----

int downloads(test::Package& package) {
    return static_cast<int>(package.seen().size());
}

TEST_F(Updater, ConsoleRunAsksOnTheConsoleAndCancelsWhenNoOneAnswers) {
    // A download of random bytes: a failure naming what is wrong, the installation untouched.
    package->content = test::make_content(64 * 1024);
    // The attempts column counts downloads. Typing r once and then ending the input gives two: the
    // first try and the retry, whose question finds no more input and counts as a cancel.
    struct Case {
        const char* name;
        bool can_ask;
        std::string input;
        int attempts;
        const char* answer_line;
    } cases[] = {
        {"no console", false, "", 1, "无人可以回答，按取消处理"},
        {"cancel typed", true, "c\n", 1, "输入 r 重试"},
        {"retry typed, then the input ends", true, "r\n", 2, "无人可以回答，按取消处理"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = downloads(*package);
        auto controller = make(full_with_url());
        std::istringstream in(c.input);
        std::ostringstream out;
        // The runner starts the worker and handles the result itself, so these tests do not call
        // start_worker(). Declining after a failure gives status 1.
        EXPECT_EQ(run_updater_console(*controller, in, out, c.can_ask, clock), 1);
        EXPECT_EQ(downloads(*package) - before, c.attempts);
        const std::string text = out.str();
        EXPECT_NE(text.find("[更新失败]"), std::string::npos) << text;
        EXPECT_NE(text.find("not a ZIP/7z/tar archive"), std::string::npos) << text;
        EXPECT_EQ(text.find("更新包中没有唯一的根目录"), std::string::npos) << text;
        EXPECT_NE(text.find(c.answer_line), std::string::npos) << text;
        // The window's texts come as console lines before the question (which ones depends on timing).
        EXPECT_LT(text.find(" | "), text.find("[更新失败]")) << text;
        EXPECT_EQ(platform::read_file(install / "data.txt"), "old");
        EXPECT_FALSE(fs::exists(install / "new.txt"));
    }
}

TEST_F(Updater, ConsoleRunEndsLikeTheWindowAfterSuccessAndNoUpdate) {
    auto none = make(HelperOptions{}, [] { return std::optional<UpdateInfo>(); });
    std::istringstream in;
    std::ostringstream out;
    // Asking is switched off and the input is empty, because neither of these two endings has a
    // question to put.
    EXPECT_EQ(run_updater_console(*none, in, out, false, clock), 0);
    EXPECT_NE(out.str().find("当前已是最新版本"), std::string::npos) << out.str();

    std::ostringstream done;
    auto full = make(full_with_url());
    EXPECT_EQ(run_updater_console(*full, in, done, false, clock), 0);
    EXPECT_NE(done.str().find("更新完成"), std::string::npos) << done.str();
    EXPECT_EQ(platform::read_file(install / "data.txt"), "new");
    EXPECT_TRUE(launcher_started(install));
}

TEST_F(Updater, DownloadLargerThanAnnouncedIsStoppedAndDeleted) {
    package->content = test::make_content(256 * 1024);
    UpdateInfo info = release_info();
    // The release announces 100 KiB while the server sends 256 KiB. The size arrives with the
    // release data, which is why this test goes through a check instead of a plain address.
    info.size = 100 * 1024;
    auto controller = make(HelperOptions{}, [&] { return std::optional<UpdateInfo>(info); });
    std::istringstream in;
    std::ostringstream out;
    EXPECT_EQ(run_updater_console(*controller, in, out, false, clock), 1);
    EXPECT_EQ(downloads(*package), 1) << "no retry and no second downloader for an oversized package";
    EXPECT_NE(out.str().find("下载的文件超过发布公布的大小"), std::string::npos) << out.str();
    // The part that was already received must be gone, so that no later step can take it for a
    // complete package.
    EXPECT_FALSE(fs::exists(install / "temp" / "pkg.zip"));
    EXPECT_EQ(platform::read_file(install / "data.txt"), "old");
}

}  // namespace
}  // namespace kv
