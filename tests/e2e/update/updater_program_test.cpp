// The built `Korvell Updater` run from a temporary installation under a private X server, against
// a release on loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "module/update/downloader.h"
#include "module/update/update_engine.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/x11_desktop_input.h"
#include "platform/x11_window_system.h"
#include "support/archive_builder.h"
#include "support/http_server.h"
#include "support/package_server.h"
#include "support/programs.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"
#include "support/text_search.h"
#include "support/xvfb_session.h"
#include "support/time_scale.h"

namespace fs = std::filesystem;

namespace kv {
namespace {

// The first window with exactly this title, waited for (bounded).
std::optional<platform::WindowInfo> wait_for_window(platform::WindowSystem& windows, const std::string& title,
                                                    double timeout_s) {
    // The steady clock keeps the limit right even if the system time is changed during a test.
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
    for (;;) {
        // A window is listed before the window manager has given it its size: wait for both.
        for (const auto& w : windows.list_windows())
            if (w.title == title && w.visible && w.client.width > 1) return w;
        // The limit is checked after the scan, so the window list is read at least once, even with
        // a timeout of zero.
        if (std::chrono::steady_clock::now() > end) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

void sleep_ms(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Bounded real-time poll.
bool updater_eventually(const std::function<bool()>& done, double timeout_s = 20) {
    // Counts polls, not elapsed time: 20 polls of 50 ms make one second, so the default of 20 s
    // gives 400 polls. Time spent inside done() comes on top, so a slow check stretches the limit.
    for (int i = 0; i < timeout_s * 20; ++i) {
        if (done()) return true;
        sleep_ms(50);
    }
    // One last look after the final sleep, so a condition that came true during it still counts.
    return done();
}

// Starts the program at exe with a 60 s sleep and returns once the process table shows it running
// from that very path. The tests need this before the updater starts, because it must find the
// program in use. A timeout is recorded as a failure, but the process is still returned.
std::unique_ptr<platform::Process> start_sleeping_a_minute(const fs::path& exe) {
    auto p = platform::Process::start({exe.string(), {"--sleep", "60"}});
    EXPECT_TRUE(updater_eventually(
        [&] {
            // A missing entry or another executable path counts as not yet started, and the poll
            // goes on.
            auto info = platform::process_info(p->pid());
            return info && info->exe == exe;
        },
        10))
        << exe << " never showed in the process table";
    return p;
}

// Gives each test a v1.0.0 installation of its own in a temporary folder and a loopback server for
// the release. A test publishes v1.1.0 or lays out a prepared package, runs the copied updater as
// a real process, and judges it by exit status, installed files, log text and the lines the dummy
// programs leave in dummy-runs.log.
class UpdaterProgram : public ::testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp, and the test body is then not run, so nothing below works
        // with a missing program.
        if (!fs::exists(test::kUpdaterProgram)) GTEST_SKIP() << "the updater is built with the Qt programs only";
        // Creates install itself too, which must exist before the files are copied into it.
        fs::create_directories(install / "assets/config");
        // The updater's own folder is the installation: the program and the assets it reads.
        fs::copy_file(test::kUpdaterProgram, install / "Korvell Updater");
        fs::copy_file(kv::test::dist_dir() / "assets/config/config.example.yaml",
                      install / "assets/config/config.example.yaml");
        // Without the recursive option, copy would leave out the subfolders.
        fs::copy(kv::test::dist_dir() / "assets/locales", install / "assets/locales", fs::copy_options::recursive);
        // Paths given to dir.write start at the temporary root, hence the "install/" prefix. The
        // version is below the v1.1.0 that the tests publish, so that release counts as an update.
        dir.write("install/assets/config/version.txt", "v1.0.0\n");
        // Points the release lookup at the loopback server, where the tests register the answer
        // for the latest release.
        dir.write("install/config.yaml",
                  "log_level: DEBUG\nupdate_github_api_base: " + server.url() + "\nupdate_github_relay_base: ''\n");
        // Marks the state of the installation: "old" means nothing was laid over it yet, "new"
        // that the package was.
        dir.write("install/assets/data.txt", "old");
        // The dummy stands in for the launcher and writes its name to dummy-runs.log, which
        // launcher_started() looks for.
        fs::copy_file(test::kDummyApp, install / "Korvell Launcher");
    }

    // A release whose package lays `members` (below its root folder) over the installation.
    void serve_release(const std::vector<test::ArchiveMember>& members) {
        std::vector<test::ArchiveMember> all{{"KorvellRurodavir-v1.1.0/", "", test::ArchiveMember::Kind::Dir}};
        // Copies each member because its name is changed: "assets/data.txt" becomes
        // "KorvellRurodavir-v1.1.0/assets/data.txt" in the archive.
        for (auto m : members) {
            m.name = "KorvellRurodavir-v1.1.0/" + m.name;
            all.push_back(m);
        }
        // The archive lies beside the installation, not in it, and stays there so that a test can
        // hash it again for the updater's arguments.
        test::write_archive(dir / "release.zip", all);
        package->content = platform::read_file(dir / "release.zip");
        test::serve_package(server.raw(), "/dl/" + kPackage, package);
        // Follows the shape of GitHub's release answer. The digest is taken from the same file
        // whose bytes are served, so the two must be kept in step.
        nlohmann::json release = {{"tag_name", "v1.1.0"},
                                  {"assets",
                                   {{{"name", kPackage},
                                     {"browser_download_url", server.url("/dl/" + kPackage)},
                                     {"digest", "sha256:" + file_sha256(dir / "release.zip")}}}}};
        server.on("GET", "/repos/korvell/KorvellRurodavir/releases/latest",
                  test::ScriptedResponse{200, release.dump(), "application/json"});
    }

    std::unique_ptr<platform::Process> run_updater(const std::vector<std::string>& args, const std::string& display) {
        platform::ProcessSpec spec{(install / "Korvell Updater").string(), args};
        spec.env["DISPLAY"] = display;
        // Forces Qt's X11 plugin, so the window opens on the private X server even when the tests
        // run inside a Wayland session.
        spec.env["QT_QPA_PLATFORM"] = "xcb";
        // Proxy settings of the machine are taken out of the environment, since a proxy could not
        // reach this loopback server.
        for (const char* v : {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"})
            spec.env[v] = std::nullopt;
        return platform::Process::start(spec, false);
    }

    // Joins the text of all log files. It is empty while there is no log folder, so a poll may
    // call it early. Directory order is unspecified, so positions can be compared within one file
    // but not across files.
    std::string logs() {
        std::string all;
        if (fs::exists(install / "logs"))
            for (const auto& f : fs::directory_iterator(install / "logs")) all += platform::read_file(f.path());
        return all;
    }
    // Polls because the launcher is a process of its own and may write its line after the updater
    // has ended.
    bool launcher_started() {
        return updater_eventually([&] { return test::has_line(install / "dummy-runs.log", "Korvell Launcher"); }, 10);
    }

    // The launcher's part of a finalize: the downloaded package in temp and its extract folder,
    // a release that changes data.txt and carries a changed updater (the same program with a few
    // bytes appended).
    void prepare_package_with_new_updater(const std::string& folder) {
        // Bytes after the end of an ELF image are ignored by the loader, so the changed updater
        // still runs while its content differs from the installed one.
        std::string updater = platform::read_file(test::kUpdaterProgram) + "release build";
        fs::create_directories(install / "temp");
        // The archive and the extracted folder below hold the same files, as they would after a
        // download and extraction.
        test::write_archive(install / "temp" / kPackage, {{folder + "/", "", test::ArchiveMember::Kind::Dir},
                                                          {folder + "/assets/data.txt", "new"},
                                                          {folder + "/Korvell Updater", updater}});
        dir.write("install/temp/" + folder + "/assets/data.txt", "new");
        dir.write("install/temp/" + folder + "/Korvell Updater", updater);
        // Includes the execute permission, which the new updater needs to be started as the
        // successor.
        fs::permissions(install / "temp" / folder / "Korvell Updater", fs::perms::owner_all);
    }

    const std::string kPackage = "KorvellRurodavir-v1.1.0-full.zip";
    test::TempDir dir;
    // Built from dir, so it must stay declared after it: members are initialised in the order of
    // declaration.
    fs::path install = dir / "install";
    test::LoopbackServer server;
    // Shared with the route that serves it, so the content can be filled in or changed by the
    // tests.
    std::shared_ptr<test::Package> package = std::make_shared<test::Package>();
};

TEST_F(UpdaterProgram, FullModeChecksDownloadsInstallsAndStartsTheLauncher) {
    // One member replaces an existing file and the other adds one, so both ways of laying a
    // package over the installation are checked.
    serve_release({{"assets/data.txt", "new"}, {"new.txt", "added"}});
    fs::copy_file(test::kDummyApp, install / "Korvell Rurodavir");
    auto runner = start_sleeping_a_minute(install / "Korvell Rurodavir");  // ended by the update

    test::XvfbSession xvfb;
    platform::X11WindowSystem windows(xvfb.display());
    auto updater = run_updater({}, xvfb.display());
    auto window = wait_for_window(windows, "Korvell Updater", 20);
    ASSERT_TRUE(window);
    EXPECT_EQ(window->client.width, 560);
    EXPECT_EQ(window->client.height, 220);

    auto status = updater->wait(kv::test::scaled(60));
    ASSERT_TRUE(status) << "the updater did not finish";
    EXPECT_EQ(*status, 0);
    EXPECT_EQ(platform::read_file(install / "assets/data.txt"), "new");
    EXPECT_EQ(platform::read_file(install / "new.txt"), "added");
    EXPECT_FALSE(fs::exists(install / "temp" / kPackage));
    // The runner would sleep for a minute by itself, so an end within this short wait comes from
    // the update.
    EXPECT_TRUE(runner->wait(kv::test::scaled(5)).has_value());
    EXPECT_TRUE(launcher_started());

    const std::string log = logs();
    EXPECT_NE(log.find("发现新版本: v1.1.0 (GitHub)"), std::string::npos);
    // Each search starts where the previous stage was found, so the stages must appear in this
    // order, with other lines allowed between them.
    std::size_t at = 0;
    for (const char* stage : {"download", "extract", "terminate", "cover", "cleanup", "launch", "done"}) {
        at = log.find(std::string("进度更新：stage=") + stage, at);
        EXPECT_NE(at, std::string::npos) << stage;
        // A search that starts at npos finds nothing, so going on would report all later stages as
        // missing too.
        if (at == std::string::npos) break;
    }
    EXPECT_NE(log.find("更新成功完成"), std::string::npos);
}

TEST_F(UpdaterProgram, BlockedFileAsksRetryAndRetryAfterTheProgramEndsCompletes) {
    fs::copy_file(test::kDummyApp, install / "helper");
    serve_release({{"assets/data.txt", "new"}, {"helper", "a new helper"}});
    // Unlike the runner in the full-mode test, this program is not ended by the updater, so its
    // file stays in use and the update stops to ask.
    auto helper = start_sleeping_a_minute(install / "helper");

    test::XvfbSession xvfb;
    platform::X11WindowSystem windows(xvfb.display());
    platform::X11DesktopInput input(xvfb.display());
    auto updater = run_updater(
        updater_full_args(server.url("/dl/" + kPackage), kPackage, file_sha256(dir / "release.zip")), xvfb.display());
    auto box = wait_for_window(windows, "更新被阻塞", 30);
    ASSERT_TRUE(box) << "no Retry/Cancel box";
    EXPECT_TRUE(updater->running());
    // The package also carries data.txt, so "old" here shows that a blocked update has not laid
    // down part of its files.
    EXPECT_EQ(platform::read_file(install / "assets/data.txt"), "old");
    EXPECT_NE(logs().find("更新被文件占用阻止："), std::string::npos);

    // Must come before Retry, which would otherwise meet the same file still in use.
    helper->kill_tree(1.0);
    // Retry is the box's default button.
    input.move(box->client.left + box->client.width / 2, box->client.top + 10);
    // The click lands in the middle, 10 pixels below the top edge, to give the box the keyboard
    // focus away from its buttons.
    input.button_down(platform::MouseButton::Left);
    input.button_up(platform::MouseButton::Left);
    // Leaves time for the focus to change before Enter is sent.
    sleep_ms(200);
    input.key_down("enter");
    input.key_up("enter");

    auto status = updater->wait(kv::test::scaled(60));
    ASSERT_TRUE(status) << "the updater did not finish";
    EXPECT_EQ(*status, 0);
    EXPECT_EQ(platform::read_file(install / "helper"), "a new helper");
    EXPECT_EQ(platform::read_file(install / "assets/data.txt"), "new");
    // The retry resumes at the cover stage instead of starting over with the download.
    EXPECT_NE(logs().find("从 cover 阶段继续重试"), std::string::npos);
    EXPECT_TRUE(launcher_started());
}

TEST_F(UpdaterProgram, FinalizeFinishesAPreparedPackageAndItsSelfUpdateCleansTheBackup) {
    // The launcher prepared the package; the release carries a changed updater (the same program
    // with a few bytes appended), so the updater replaces itself and its successor cleans up.
    const std::string folder = "KorvellRurodavir-v1.1.0";
    prepare_package_with_new_updater(folder);
    // Plays the launcher that is still closing when the updater starts: its pid stays alive for
    // half a second.
    auto launcher = platform::Process::start({"sleep", {"0.5"}});
    // The launcher is a child of the test, so after its exit it stays a zombie with a valid pid
    // until someone waits for it. The thread collects it while the test itself waits for the
    // updater.
    std::thread reaper([&] { launcher->wait(); });

    test::XvfbSession xvfb;
    auto updater =
        run_updater(updater_finalize_args(kPackage, launcher->pid(), install / "temp" / folder), xvfb.display());
    auto status = updater->wait(kv::test::scaled(60));
    // Joined before the ASSERT, which returns from the test on failure: destroying a joinable
    // std::thread ends the whole program.
    reaper.join();
    ASSERT_TRUE(status) << "the updater did not finish";
    EXPECT_EQ(*status, 0);
    EXPECT_EQ(platform::read_file(install / "assets/data.txt"), "new");
    EXPECT_FALSE(fs::exists(install / "temp" / kPackage));
    EXPECT_FALSE(fs::exists(install / "temp" / folder));
    EXPECT_TRUE(launcher_started());
    // The backup is deleted by the successor, whose end the test does not wait for, so both its
    // deletion and its log line are polled.
    const std::string backup = (install / "Korvell Updater.old").string();
    EXPECT_NE(logs().find("执行最终化模式，等待PID=" + std::to_string(launcher->pid())), std::string::npos);
    // The new updater, started in cleanup-backup mode with the old one's pid, deletes the backup.
    EXPECT_TRUE(updater_eventually([&] { return !fs::exists(backup); }, 20));
    EXPECT_TRUE(
        updater_eventually([&] { return logs().find("已清理旧版更新器备份: " + backup) != std::string::npos; }, 5));
}

// A runner-only installation has no launcher to start: the update is in place, so it ends as a
// success with a warning naming the program, and the backup cleaner still runs.
TEST_F(UpdaterProgram, InstalledUpdateWithoutALauncherIsASuccessWithAWarning) {
    fs::remove(install / "Korvell Launcher");
    const std::string folder = "KorvellRurodavir-v1.1.0";
    prepare_package_with_new_updater(folder);

    // Ends at once, so the pid may already be gone when the updater begins to wait for it.
    auto launcher = platform::Process::start({"true", {}});
    std::thread reaper([&] { launcher->wait(); });

    test::XvfbSession xvfb;
    auto updater =
        run_updater(updater_finalize_args(kPackage, launcher->pid(), install / "temp" / folder), xvfb.display());
    auto status = updater->wait(kv::test::scaled(60));
    // As above, joined before any ASSERT can leave the test.
    reaper.join();
    ASSERT_TRUE(status) << "the updater did not finish";
    EXPECT_EQ(*status, 0) << logs();
    EXPECT_EQ(platform::read_file(install / "assets/data.txt"), "new");
    const std::string log = logs();
    EXPECT_NE(log.find("更新已完成，但无法启动 Korvell Launcher"), std::string::npos) << log;
    EXPECT_EQ(log.find("更新失败"), std::string::npos) << log;
    const std::string backup = (install / "Korvell Updater.old").string();
    EXPECT_TRUE(
        updater_eventually([&] { return logs().find("已清理旧版更新器备份: " + backup) != std::string::npos; }, 20));
    // Checked once, without a poll: the log line awaited above is expected after the deletion.
    EXPECT_FALSE(fs::exists(backup));
}

TEST_F(UpdaterProgram, CleanupBackupWaitsForThePidAndNeedsNoDisplay) {
    const auto backup = dir.write("install/Korvell Updater.old", "old updater");
    auto old = platform::Process::start({"sleep", {"30"}});
    platform::ProcessSpec spec{(install / "Korvell Updater").string(), updater_cleanup_backup_args(backup, old->pid())};
    spec.env["DISPLAY"] = std::nullopt;
    auto cleaner = platform::Process::start(spec, false);
    // Half a second in which the cleaner must neither end nor touch the backup, because the old
    // process is still running.
    sleep_ms(500);
    EXPECT_TRUE(cleaner->running());
    EXPECT_TRUE(fs::exists(backup));
    old->kill_tree(1.0);
    auto status = cleaner->wait(kv::test::scaled(20));
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0);
    EXPECT_FALSE(fs::exists(backup));

    // A path other than the updater's own backup is refused.
    const auto other = dir.write("install/keep.txt", "mine");
    // Reuses the spec, still without a display. No pid is passed, so the refusal does not depend
    // on another process ending.
    spec.args = {"--mode", "cleanup-backup", "--cleanup-backup-path", other.string()};
    auto refused = platform::Process::start(spec, false);
    // Compares the optional itself, so a timeout, which has no status, fails the check as well.
    EXPECT_EQ(refused->wait(kv::test::scaled(20)), std::optional<int>(1));
    EXPECT_TRUE(fs::exists(other));
}

TEST_F(UpdaterProgram, WithoutADisplayItRunsOnTheConsole) {
    // No X server, no Wayland, no Qt platform chosen: as in a container or an SSH session.
    auto run_without_display = [&] {
        platform::ProcessSpec spec{(install / "Korvell Updater").string(), {}};
        for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "http_proxy", "https_proxy", "all_proxy",
                              "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"})
            spec.env[v] = std::nullopt;
        return platform::run_process(spec, 60);
    };

    // One release answer that the test changes between the runs (routes cannot be replaced).
    auto answer = std::make_shared<std::string>();
    // The route holds its own reference to the string and reads it at each request, so publish()
    // changes the answer without a new route.
    server.on("GET", "/repos/korvell/KorvellRurodavir/releases/latest", [answer](const test::RecordedRequest&) {
        return test::ScriptedResponse{200, *answer, "application/json"};
    });
    test::serve_package(server.raw(), "/dl/" + kPackage, package);
    auto publish = [&](const std::string& content, const std::string& digest) {
        package->content = content;
        nlohmann::json asset = {{"name", kPackage}, {"browser_download_url", server.url("/dl/" + kPackage)}};
        // The broken package is published without a digest, so it is the archive check, not a
        // checksum mismatch, that turns it down.
        if (!digest.empty()) asset["digest"] = "sha256:" + digest;
        *answer = nlohmann::json{{"tag_name", "v1.1.0"}, {"assets", nlohmann::json::array({asset})}}.dump();
    };

    // Random bytes for a package: the error says what is wrong, no one answers the question on
    // the console (no terminal), and the installation stays as it was.
    publish(test::make_content(32 * 1024), "");
    auto broken = run_without_display();
    EXPECT_EQ(broken.exit_code, 1) << broken.output;
    EXPECT_NE(broken.output.find("not a ZIP/7z/tar archive"), std::string::npos) << broken.output;
    EXPECT_NE(broken.output.find("无人可以回答，按取消处理"), std::string::npos) << broken.output;
    EXPECT_EQ(platform::read_file(install / "assets/data.txt"), "old");
    // Also makes the later launcher check meaningful: with no file at this point, the line found
    // there must come from the second run.
    EXPECT_FALSE(fs::exists(install / "dummy-runs.log")) << "the launcher was started after a failed update";

    // A real package: the same update as with the window, status 0.
    test::write_archive(dir / "release.zip", {{"KorvellRurodavir-v1.1.0/", "", test::ArchiveMember::Kind::Dir},
                                              {"KorvellRurodavir-v1.1.0/assets/data.txt", "new"},
                                              {"KorvellRurodavir-v1.1.0/new.txt", "added"}});
    // Content and digest come from the same file, so the package passes the checksum this time.
    publish(platform::read_file(dir / "release.zip"), file_sha256(dir / "release.zip"));
    auto done = run_without_display();
    EXPECT_EQ(done.exit_code, 0) << done.output;
    EXPECT_NE(done.output.find("更新完成"), std::string::npos) << done.output;
    EXPECT_EQ(platform::read_file(install / "assets/data.txt"), "new");
    EXPECT_EQ(platform::read_file(install / "new.txt"), "added");
    EXPECT_TRUE(launcher_started());
    EXPECT_NE(logs().find("没有可用的显示，更新程序在控制台中运行"), std::string::npos);
}

}  // namespace
}  // namespace kv
