#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "module/logger/logger.h"
#include "module/update/update_engine.h"
#include "platform/fake_clock.h"
#include "platform/files.h"
#include "platform/process.h"
#include "support/archive_builder.h"
#include "support/eventually.h"
#include "support/http_server.h"
#include "support/package_server.h"
#include "support/programs.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"
#include "support/time_scale.h"

namespace fs = std::filesystem;

namespace kv {
namespace {

void install_dummy(const fs::path& target) {
    fs::create_directories(target.parent_path());
    fs::copy_file(test::kDummyApp, target, fs::copy_options::overwrite_existing);
}

// A copy of the dummy program, sleeping; the test fails when the process table never shows it.
std::unique_ptr<platform::Process> start_sleeping(const fs::path& exe) {
    auto p = platform::Process::start({exe.string(), {"--sleep", "30"}});
    EXPECT_TRUE(test::eventually(
        [&] {
            auto info = platform::process_info(p->pid());
            return info && info->exe == exe;
        },
        10))
        << exe << " never showed in the process table";
    return p;
}

// Lines the dummy programs of an installation wrote when they started.
bool wait_for_run(const fs::path& install, const std::string& line, double timeout_s = 10) {
    for (int i = 0; i < timeout_s * 50; ++i) {
        std::ifstream in(install / "dummy-runs.log");
        for (std::string l; std::getline(in, l);)
            if (l == line) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

class UpdateFlow : public ::testing::Test {
protected:
    UpdateEngineOptions options() {
        UpdateEngineOptions o;
        o.clock = &clock;
        o.proxies = UpdateProxies{};
        o.own_exe_path = install / "Korvell Updater";
        o.endpoints = UpdateEndpoints{{server.url("/latest")}, {server.url("/all")}, server.url("/mirror")};
        o.progress_callback = [this](const UpdateProgress& p) { on_progress(p); };
        return o;
    }
    virtual void on_progress(const UpdateProgress& p) { reports.push_back(p); }

    test::TempDir dir;
    fs::path install = dir / "install";
    // The process logger is built from the test run folder's settings, before the fixture
    // moves into the temporary installation (which has no defaults file).
    Logger& process_logger = kv::log();
    test::CwdGuard cwd{[this] {
        fs::create_directories(install);
        return install;
    }()};
    test::LoopbackServer server;
    platform::FakeClock clock;
    std::vector<UpdateProgress> reports;
};

TEST_F(UpdateFlow, FullUpdateFromTheLoopbackRelease) {
    dir.write("install/assets/config/version.txt", "v1.0.0\n");
    dir.write("install/config.yaml", "user: mine\n");
    dir.write("install/assets/data.txt", "old");
    install_dummy(install / "Korvell Launcher");
    install_dummy(install / "Korvell Rurodavir");
    install_dummy(dir / "elsewhere/Korvell Rurodavir");
    auto inside = start_sleeping(install / "Korvell Rurodavir");
    auto outside = start_sleeping(dir / "elsewhere/Korvell Rurodavir");

    test::write_archive(dir / "release.zip",
                        {{"KorvellRurodavir-v1.1.0/", "", test::ArchiveMember::Kind::Dir},
                         {"KorvellRurodavir-v1.1.0/assets/data.txt", "new"},
                         {"KorvellRurodavir-v1.1.0/config.yaml", "defaults of the release\n"},
                         {"KorvellRurodavir-v1.1.0/new.txt", "added"},
                         {"KorvellRurodavir-v1.1.0/Korvell Launcher", platform::read_file(test::kDummyApp),
                          test::ArchiveMember::Kind::File, 0755}});
    auto package = std::make_shared<test::Package>();
    package->content = platform::read_file(dir / "release.zip");
    package->drop_next = 1;  // the first transfer breaks off half way
    test::serve_package(server.raw(), "/dl/KorvellRurodavir-v1.1.0-full.zip", package);
    nlohmann::json release = {
        {"tag_name", "v1.1.0"},
        {"assets",
         {{{"name", "KorvellRurodavir-v1.1.0-full.zip"},
           {"browser_download_url", server.url("/dl/KorvellRurodavir-v1.1.0-full.zip")},
           {"digest", "sha256:" + file_sha256(dir / "release.zip")}}}}};
    server.on("GET", "/latest", test::ScriptedResponse{200, release.dump(), "application/json"});

    UpdateEngine engine(options());
    ASSERT_TRUE(engine.run_full_update());

    EXPECT_EQ(platform::read_file(install / "assets/data.txt"), "new");
    EXPECT_EQ(platform::read_file(install / "new.txt"), "added");
    EXPECT_EQ(platform::read_file(install / "config.yaml"), "user: mine\n");
    auto seen = package->seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].rfind("bytes=", 0), 0u);
    EXPECT_FALSE(fs::exists(install / "temp/KorvellRurodavir-v1.1.0-full.zip"));
    EXPECT_FALSE(fs::exists(install / "temp/KorvellRurodavir-v1.1.0"));

    EXPECT_TRUE(inside->wait(kv::test::scaled(5.0)).has_value());  // ended by the terminate stage
    EXPECT_TRUE(outside->running());              // same name, outside the installation
    EXPECT_TRUE(wait_for_run(install, "Korvell Launcher"));

    std::vector<UpdateStage> stages;
    for (const auto& r : reports)
        if (stages.empty() || stages.back() != r.stage) stages.push_back(r.stage);
    EXPECT_EQ(stages, (std::vector<UpdateStage>{UpdateStage::DOWNLOAD, UpdateStage::EXTRACT, UpdateStage::TERMINATE,
                                                UpdateStage::COVER, UpdateStage::CLEANUP, UpdateStage::LAUNCH,
                                                UpdateStage::DONE}));
    outside->kill_tree(1.0);
}

TEST_F(UpdateFlow, RunningExecutableNotAmongTheProgramsToEndBlocksTheCover) {
    install_dummy(install / "helper");
    dir.write("install/data.txt", "old");
    dir.write("install/temp/Release/data.txt", "new");
    dir.write("install/temp/Release/helper", "a new helper");
    auto helper = start_sleeping(install / "helper");

    UpdateEngine engine(options());
    engine.set_local_package("pkg.zip", install / "temp/Release");
    engine.terminate_processes();
    try {
        engine.cover_folder();
        FAIL() << "expected UpdateBlockedError";
    } catch (const UpdateBlockedError& e) {
        EXPECT_EQ(e.locked_files, std::vector<std::string>{(install / "helper").string()});
        EXPECT_EQ(std::string(e.what()).rfind("以下目标文件正在被占用", 0), 0u);
    }
    EXPECT_TRUE(helper->running());
    EXPECT_EQ(platform::read_file(install / "data.txt"), "old");
    EXPECT_EQ(platform::read_file(install / "helper"), platform::read_file(test::kDummyApp));
    helper->kill_tree(1.0);
}

class SelfUpdate : public UpdateFlow {
protected:
    void on_progress(const UpdateProgress& p) override {
        reports.push_back(p);
        if (p.stage == UpdateStage::COVER && p.current && p.total && *p.current > 0) {
            bool written = fs::exists(install / "Korvell Updater") &&
                           platform::read_file(install / "Korvell Updater") == platform::read_file(test::kDummyApp);
            updater_written_at.emplace_back(*p.current, written);
        }
    }
    std::vector<std::pair<std::int64_t, bool>> updater_written_at;
};

TEST_F(SelfUpdate, OwnFileMovesToItsBackupIsWrittenLastAndTheCleanerGetsOurPid) {
    dir.write("install/Korvell Updater", "old updater");
    dir.write("install/Korvell Updater.old", "an older backup");
    install_dummy(install / "Korvell Launcher");
    install_dummy(install / "temp/Release/Korvell Updater");
    dir.write("install/temp/Release/a.txt", "a");
    dir.write("install/temp/Release/z.txt", "z");

    UpdateEngine engine(options());
    engine.set_local_package("pkg.zip", install / "temp/Release");
    engine.finalize_update();

    ASSERT_TRUE(engine.self_backup_path);
    EXPECT_EQ(*engine.self_backup_path, install / "Korvell Updater.old");
    EXPECT_EQ(platform::read_file(install / "Korvell Updater.old"), "old updater");
    EXPECT_EQ(updater_written_at, (std::vector<std::pair<std::int64_t, bool>>{{1, false}, {2, false}, {3, true}}));
    EXPECT_TRUE(wait_for_run(install, "Korvell Launcher"));
    EXPECT_TRUE(wait_for_run(install, "Korvell Updater\t--mode\tcleanup-backup\t--cleanup-backup-path\t" +
                                          (install / "Korvell Updater.old").string() + "\t--wait-pid\t" +
                                          std::to_string(::getpid())));
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().stage, UpdateStage::DONE);
    EXPECT_EQ(reports.back().message, "更新完成");
}

}  // namespace
}  // namespace kv
