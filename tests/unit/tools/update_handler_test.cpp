// The outside tools' installation: downloads with retries on the fake clock and digest checks,
// unpacking with the retry pause, the copy over the tool's folder, aria2's command and the
// streamed download, all against loopback servers.
#include <httplib.h>

#include <atomic>
#include <filesystem>

#include <gtest/gtest.h>

#include "module/update/downloader.h"
#include "module/update/fastest_mirror.h"
#include "module/update/update_handler.h"
#include "platform/files.h"
#include "support/archive_builder.h"
#include "support/env_guard.h"
#include "support/http_server.h"
#include "support/package_server.h"
#include "unit/tools/tool_fixtures.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using test::ArchiveMember;

bool has(const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

class ToolInstall : public ::testing::Test {
protected:
    // The machine's proxy variables must not reach the loopback downloads.
    ToolInstall() {
        for (const char* v : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                              "ftp_proxy", "FTP_PROXY"})
            no_proxies.unset(v);
    }
    test::EnvGuard no_proxies;
    test::ScriptedTaskEnv env;
    test::ToolHarness tools{env};
    test::LoopbackServer server;
    fs::path tool = env.dir / "tools/Fhoe-Rail";
};

TEST_F(ToolInstall, FiveFailedDownloadsWaitSixtySecondsFourTimesRemovePartialsAndRaise) {
    // Attempts 1-4 break off half way (a partial file each time); attempt 5 is refused with 500,
    // which writes nothing: a partial left from attempt 4 would still be there at the end.
    std::atomic<int> gets{0};
    server.raw().Get("/pkg.zip", [&](const httplib::Request&, httplib::Response& res) {
        if (++gets <= 4) {
            res.set_content_provider(4096, "application/zip", [](std::size_t, std::size_t, httplib::DataSink& sink) {
                sink.write(std::string(1000, 'x').data(), 1000);
                return false;  // the connection breaks off
            });
        } else {
            res.status = 500;
        }
    });
    UpdateHandler handler(tools.services, server.url("/pkg.zip"), tool, "Fhoe-Rail");
    std::vector<bool> partial_during_wait;
    env.clock.set_on_sleep([&](double) { partial_during_wait.push_back(fs::exists(handler.download_file_path)); });

    EXPECT_THROW(handler.download_file(), HttpStatusError);
    EXPECT_EQ(gets.load(), 5);
    EXPECT_EQ(env.clock.sleeps(), (std::vector<double>{60, 60, 60, 60}));
    EXPECT_EQ(partial_during_wait, (std::vector<bool>{true, true, true, true}));
    EXPECT_FALSE(fs::exists(handler.download_file_path));
    EXPECT_TRUE(env.logged("(尝试 5/5)"));
    EXPECT_TRUE(env.logged("下载失败 (第5次)"));
    EXPECT_TRUE(env.logged("60秒后重试..."));
    EXPECT_TRUE(env.logged("达到最大重试次数，放弃下载"));
}

TEST_F(ToolInstall, TheDigestDecidesWhetherTheDownloadIsKept) {
    const std::string content = test::make_content(20000);
    server.on("GET", "/pkg.zip", test::ScriptedResponse{200, content, "application/zip"});
    const fs::path source = env.dir.write("source.bin", content);
    const std::string good = file_sha256(source);
    const std::string bad(64, '0');
    struct Case {
        std::string digest;
        bool kept;
    } cases[] = {{"sha256:" + good, true}, {good, true}, {"", true}, {bad, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.digest);
        UpdateHandler handler(tools.services, server.url("/pkg.zip"), tool, "Fhoe-Rail", {}, c.digest);
        if (c.kept) {
            handler.download_file();
            EXPECT_EQ(platform::read_file(handler.download_file_path), content);
        } else {
            EXPECT_THROW(handler.download_file(), std::runtime_error);
            EXPECT_FALSE(fs::exists(handler.download_file_path));
            EXPECT_TRUE(env.logged("下载文件校验失败"));
        }
    }
    // Only the mismatch waited between its five attempts.
    EXPECT_EQ(env.clock.sleeps().size(), 4u);
}

TEST_F(ToolInstall, ACorruptArchiveIsFetchedAgainThenTheToolFolderIsCoveredAndTheTracesRemoved) {
    env.dir.write("tools/Fhoe-Rail/map/old_route.json", "old");
    env.dir.write("tools/Fhoe-Rail/Fhoe-Rail.exe", "old program");
    env.dir.write("tools/Fhoe-Rail/my_notes.txt", "the user's");
    test::write_archive(env.dir / "good.zip", {{"Fhoe-Rail/", "", ArchiveMember::Kind::Dir},
                                               {"Fhoe-Rail/Fhoe-Rail.exe", "new program"},
                                               {"Fhoe-Rail/map/new_route.json", "new"}});
    const std::string good = platform::read_file(env.dir / "good.zip");
    std::atomic<int> gets{0};
    server.on("GET", "/pkg.zip", [&](const test::RecordedRequest&) {
        return test::ScriptedResponse{200, ++gets == 1 ? std::string("this is not an archive") : good,
                                      "application/zip"};
    });
    UpdateHandler handler(tools.services, server.url("/pkg.zip"), tool, "Fhoe-Rail", tool / "map");
    handler.run();

    EXPECT_EQ(gets.load(), 2);
    EXPECT_EQ(tools.pauses, std::vector<std::string>{"retry"});
    EXPECT_TRUE(env.logged("解压失败"));
    EXPECT_EQ(platform::read_file(tool / "Fhoe-Rail.exe"), "new program");
    EXPECT_EQ(platform::read_file(tool / "map/new_route.json"), "new");
    EXPECT_FALSE(fs::exists(tool / "map/old_route.json"));  // the map folder was replaced
    EXPECT_EQ(platform::read_file(tool / "my_notes.txt"), "the user's");
    EXPECT_FALSE(fs::exists(handler.download_file_path));
    EXPECT_FALSE(fs::exists(handler.extract_folder_path));
    EXPECT_TRUE(env.logged("覆盖完成"));
    EXPECT_TRUE(env.logged("清理完成"));
}

TEST_F(ToolInstall, AnArchiveThatClimbsOutWritesNothingAndEndsAtTheRetryPause) {
    env.dir.write("tools/Fhoe-Rail/Fhoe-Rail.exe", "old program");
    test::write_archive(env.dir / "evil.zip",
                        {{"Fhoe-Rail/Fhoe-Rail.exe", "new program"}, {"Fhoe-Rail/../../escaped.txt", "out"}});
    server.on("GET", "/pkg.zip",
              test::ScriptedResponse{200, platform::read_file(env.dir / "evil.zip"), "application/zip"});
    tools.retry_throws_after = 0;
    UpdateHandler handler(tools.services, server.url("/pkg.zip"), tool, "Fhoe-Rail");
    EXPECT_THROW(handler.run(), test::PauseReached);
    EXPECT_TRUE(env.logged("解压失败"));
    EXPECT_EQ(platform::read_file(tool / "Fhoe-Rail.exe"), "old program");
    EXPECT_FALSE(fs::exists(handler.temp_path.parent_path() / "escaped.txt"));
    EXPECT_FALSE(fs::exists(handler.extract_folder_path));
}

TEST_F(ToolInstall, Aria2IsUsedWhenPresentWithProxyCredentialsKeptOffItsCommandLine) {
    const fs::path record = env.dir / "aria2";
    const fs::path save = env.dir / "downloads/unlocker.exe";
    struct Case {
        std::string name;
        bool update_proxy;
        std::optional<std::string> manual;
        int status;
    } cases[] = {{"plain", false, std::nullopt, 0},
                 {"update proxy with credentials", true, "http://user:secret@127.0.0.1:9", 0},
                 {"failing", false, std::nullopt, 7}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(record);
        test::write_script(tools.services.program_folder / "assets/binary/aria2c",
                           "printf '%s\\n' \"$@\" > " + test::quoted(record / "args") +
                               "\nfor a; do case \"$a\" in --conf-path=*) cp \"${a#--conf-path=}\" " +
                               test::quoted(record / "conf") + ";; esac; done\nexit " + std::to_string(c.status) +
                               "\n");
        fs::create_directories(record);
        tools.services.proxies = UpdateProxies{c.manual, {}};
        const std::string url = server.url("/Unlocker.exe");
        if (c.status != 0) {
            EXPECT_THROW(download_with_progress(tools.services, url, save, c.update_proxy), Aria2ExitError);
            continue;
        }
        download_with_progress(tools.services, url, save, c.update_proxy);
        const auto args = test::recorded_lines(record / "args");
        ASSERT_FALSE(args.empty());
        EXPECT_EQ(args.front(), "--disable-ipv6=true");
        EXPECT_TRUE(has(args, "--dir=" + save.parent_path().string()));
        EXPECT_TRUE(has(args, "--out=unlocker.exe"));
        EXPECT_EQ(args.back(), url);
        for (const auto& a : args) EXPECT_EQ(a.find("secret"), std::string::npos) << a;
        if (c.manual) {
            EXPECT_NE(platform::read_file(record / "conf").find("all-proxy=http://user:secret@127.0.0.1:9"),
                      std::string::npos);
            for (const auto& entry : fs::directory_iterator(save.parent_path()))
                EXPECT_EQ(entry.path().extension(), ".exe") << "left behind: " << entry.path();
        } else {
            EXPECT_FALSE(fs::exists(record / "conf"));
        }
    }
    EXPECT_TRUE(server.requests().empty());  // aria2 fetched, not this process
}

TEST_F(ToolInstall, TheStreamedDownloadWritesTheFileUnderAProgressBarAndFailsOnAnErrorStatus) {
    const std::string content = test::make_content(300000);
    server.on("GET", "/tool.zip", test::ScriptedResponse{200, content, "application/zip"});
    const fs::path save = env.dir / "downloads/tool.zip";
    for (bool update_proxy : {false, true}) {
        fs::remove(save);
        download_with_progress(tools.services, server.url("/tool.zip"), save, update_proxy);
        EXPECT_EQ(platform::read_file(save), content);
    }
    EXPECT_NE(tools.console.str().find("100%"), std::string::npos) << tools.console.str();
    EXPECT_NE(tools.console.str().find("293.0 KiB"), std::string::npos) << tools.console.str();

    const fs::path missing = env.dir / "downloads/missing.zip";
    EXPECT_THROW(download_with_progress(tools.services, server.url("/missing.zip"), missing, true), HttpStatusError);
    EXPECT_FALSE(fs::exists(missing));
}

TEST(FastestMirror, TheQuickest200WinsAndTheFirstAddressWhenNoneAnswers) {
    test::LoopbackServer slow, quick, failing;
    slow.on("GET", "/simple", [](const test::RecordedRequest&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        return test::ScriptedResponse{200, "", "text/html"};
    });
    quick.on("GET", "/simple", test::ScriptedResponse{200, "", "text/html"});
    failing.on("GET", "/simple", test::ScriptedResponse{500, "", "text/html"});
    const std::vector<std::string> urls = {slow.url("/simple"), quick.url("/simple"), failing.url("/simple")};
    EXPECT_EQ(FastestMirror::find_fastest_mirror(http_client(), urls), quick.url("/simple"));
    EXPECT_EQ(quick.requests().front().method, "HEAD");

    const std::vector<std::string> none = {failing.url("/simple"), quick.url("/absent"), failing.url("/other")};
    EXPECT_EQ(FastestMirror::find_fastest_mirror(http_client(), none), failing.url("/simple"));
    EXPECT_EQ(FastestMirror::find_fastest_mirror(http_client(), {}), "");
}

TEST(FastestMirror, ReleaseQueriesGoThroughTheRelay) {
    struct Case {
        std::string api, relay;
        bool latest;
        std::string expected;
    } cases[] = {
        {"https://api.example", "https://relay.example/", true,
         "https://relay.example/https://api.example/repos/someone/Tool/releases/latest"},
        {"https://api.example/", "", false, "https://api.example/repos/someone/Tool/releases"},
    };
    for (const auto& c : cases) {
        test::ScriptedTaskEnv env("update_github_api_base: \"" + c.api + "\"\nupdate_github_relay_base: \"" + c.relay +
                                  "\"\n");
        EXPECT_EQ(FastestMirror::get_github_api_mirror(env.config(), "someone", "Tool", c.latest), c.expected);
    }
    EXPECT_EQ(FastestMirror::get_github_mirror("https://x.example/a.zip"), "https://x.example/a.zip");
}

}  // namespace
}  // namespace kv
