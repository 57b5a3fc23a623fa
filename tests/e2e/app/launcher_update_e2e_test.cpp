// The in-app update from end to end under Xvfb: the launcher's main window in a temporary
// installation (version 1.0.0, the real `Korvell Updater`) finds v1.1.0 on loopback, the public
// channel is chosen in the release dialog, the update window prepares the package, starts the
// updater and the program quits; the updater replaces the files and starts the new launcher.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "module/update/downloader.h"
#include "platform/files.h"
#include "platform/process.h"
#include "support/archive_builder.h"
#include "support/eventually.h"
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

const fs::path kApp = kv::test::test_bin_dir() / "launcher_update_app";

TEST(LauncherUpdateE2E, ReleaseDialogToUpdaterToTheNewLauncher) {
    if (!fs::exists(test::kUpdaterProgram) || !fs::exists(kApp)) GTEST_SKIP() << "built with the Qt programs only";
    test::TempDir dir;
    const fs::path install = dir / "install";
    fs::create_directories(install / "assets");
    fs::copy_file(test::kUpdaterProgram, install / "Korvell Updater");
    fs::copy_file(kApp, install / "launcher_update_app");
    for (const char* folder : {"config", "locales", "docs", "app", "logo"})
        fs::copy(kv::test::dist_dir() / "assets" / folder, install / "assets" / folder, fs::copy_options::recursive);
    platform::atomic_write(install / "assets/config/version.txt", "1.0.0\n");
    platform::atomic_write(install / "assets/data.txt", "old");

    test::LoopbackServer server;
    const std::string config = "auto_update: true\nlog_level: DEBUG\nupdate_github_api_base: " + server.url() +
                               "\nupdate_github_relay_base: ''\n";
    platform::atomic_write(install / "config.yaml", config, 0600);

    // The release: a new data file, the package's launcher and a config.yaml that must not land.
    const std::string kPackage = "KorvellRurodavir-v1.1.0-full.zip";
    test::write_archive(dir / "release.zip",
                        {{"KorvellRurodavir-v1.1.0/", "", test::ArchiveMember::Kind::Dir},
                         {"KorvellRurodavir-v1.1.0/assets/data.txt", "new"},
                         {"KorvellRurodavir-v1.1.0/config.yaml", "from_the_package: true\n"},
                         {"KorvellRurodavir-v1.1.0/Korvell Launcher", platform::read_file(test::kDummyApp),
                          test::ArchiveMember::Kind::File, 0755}});
    auto package = std::make_shared<test::Package>();
    package->content = platform::read_file(dir / "release.zip");
    test::serve_package(server.raw(), "/dl/" + kPackage, package);
    const nlohmann::json release = {{"tag_name", "v1.1.0"},
                                    {"body", "## 新内容\r\n- 更新窗口"},
                                    {"html_url", "https://example.com/releases/v1.1.0"},
                                    {"assets",
                                     {{{"name", kPackage},
                                       {"browser_download_url", server.url("/dl/" + kPackage)},
                                       {"digest", "sha256:" + file_sha256(dir / "release.zip")}}}}};
    server.on("GET", "/repos/korvell/KorvellRurodavir/releases/latest",
              test::ScriptedResponse{200, release.dump(), "application/json"});

    test::XvfbSession xvfb;
    platform::ProcessSpec spec{(install / "launcher_update_app").string(), {}};
    spec.env["DISPLAY"] = xvfb.display();
    spec.env["QT_QPA_PLATFORM"] = "xcb";
    for (const char* v : {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"})
        spec.env[v] = std::nullopt;
    auto app = platform::Process::start(spec);
    // Read as it comes, so that a full pipe never holds the program up.
    std::string output;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string piece = app->read_some(0.2);
        output += piece;
        if (piece.empty() && !app->running()) break;
    }
    const auto status = app->wait(kv::test::scaled(1));
    // The launcher stores its window state at quit; from then on the file is the updater's to keep.
    const std::string config_at_quit = platform::read_file(install / "config.yaml");
    ASSERT_TRUE(status) << "the program did not quit\n" << output;
    EXPECT_EQ(*status, 0) << output;
    EXPECT_NE(output.find("release dialog: 发现新版本：1.0.0 ——> v1.1.0"), std::string::npos) << output;

    // The updater waited for the program, installed the release and started the new launcher.
    EXPECT_TRUE(test::eventually([&] { return test::has_line(install / "dummy-runs.log", "Korvell Launcher"); }, 60))
        << "the package's launcher never started";
    EXPECT_EQ(platform::read_file(install / "assets/data.txt"), "new");
    EXPECT_EQ(platform::read_file(install / "config.yaml"), config_at_quit);
    EXPECT_EQ(config_at_quit.find("from_the_package"), std::string::npos);
    EXPECT_TRUE(test::eventually([&] { return !fs::exists(install / "temp" / kPackage); }, 10));
}

}  // namespace
}  // namespace kv
