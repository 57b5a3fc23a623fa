#include "module/update/downloader.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <tuple>

#include "platform/fake_clock.h"
#include "platform/files.h"
#include "support/http_server.h"
#include "support/package_server.h"
#include "support/temp_dir.h"
#include "utils/http_client.h"

namespace fs = std::filesystem;

namespace kv {
namespace {

struct Cancelled : std::runtime_error {
    Cancelled() : std::runtime_error("cancelled") {}
};


class Downloads : public ::testing::Test {
protected:
    void SetUp() override {
        package->content = test::make_content(300000);
        test::serve_package(server.raw(), "/dl/pkg.zip", package);
        test::serve_package(server.raw(), "/dl/download", package);
    }
    void TearDown() override { package->stop = true; }

    DownloaderOptions options() {
        DownloaderOptions o;
        o.clock = &clock;
        o.proxies = UpdateProxies{};
        o.log_fn = [this](const std::string& level, const std::string& msg) {
            std::lock_guard lock(log_mutex);
            logs.push_back(level + " " + msg);
        };
        o.progress_fn = [this](std::optional<std::uint64_t> c, std::optional<std::uint64_t> t) {
            std::lock_guard lock(log_mutex);
            progress.emplace_back(c, t);
        };
        return o;
    }
    bool logged(const std::string& needle) {
        std::lock_guard lock(log_mutex);
        for (const auto& l : logs)
            if (l.find(needle) != std::string::npos) return true;
        return false;
    }
    fs::path aria2_wrapper() {
        fs::path p = dir / "bin/aria2c";
        fs::create_directories(p.parent_path());
        fs::create_symlink("/usr/bin/aria2c", p);
        return p;
    }

    test::TempDir dir;
    test::LoopbackServer server;
    std::shared_ptr<test::Package> package = std::make_shared<test::Package>();
    platform::FakeClock clock;
    std::mutex log_mutex;
    std::vector<std::string> logs;
    std::vector<std::pair<std::optional<std::uint64_t>, std::optional<std::uint64_t>>> progress;
};

// A client whose every request fails in transport.
struct FailingClient : HttpClient {
    std::atomic<int> calls{0};
    HttpResponse send(const HttpRequest&) override {
        ++calls;
        throw HttpError("request to http://127.0.0.1 failed: connection refused");
    }
};

TEST_F(Downloads, ResumeAppendsOn206AndReportsFromTheExistingSize) {
    fs::path dest = dir / "pkg.zip";
    platform::atomic_write(dest, package->content.substr(0, 1000));
    Downloader d(server.url("/dl/pkg.zip"), dest, "pkg.zip", options());
    d.download();
    EXPECT_EQ(platform::read_file(dest), package->content);
    EXPECT_EQ(package->seen(), std::vector<std::string>{"bytes=1000-"});
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front().first, 1000u);
    EXPECT_EQ(progress.front().second, package->content.size());
    EXPECT_EQ(progress.back().first, package->content.size());
    EXPECT_TRUE(logged("服务器支持续传 (206)"));
}

TEST_F(Downloads, PlainAnswerToARangeRewritesAndKeepsTheCallersName) {
    package->ranges = false;
    package->content_disposition = "attachment; filename=other.zip";
    fs::path dest = dir / "pkg.zip";
    platform::atomic_write(dest, std::string(1000, 'x'));
    Downloader d(server.url("/dl/pkg.zip"), dest, "pkg.zip", options());
    d.download();
    EXPECT_EQ(d.file_name, "pkg.zip");
    EXPECT_EQ(platform::read_file(dest), package->content);
    EXPECT_FALSE(fs::exists(dir / "other.zip"));
    EXPECT_TRUE(logged("服务器不支持续传，从头下载"));
}

TEST_F(Downloads, Answers416CompleteFileOrInvalidRange) {
    fs::path dest = dir / "pkg.zip";
    platform::atomic_write(dest, package->content);
    Downloader(server.url("/dl/pkg.zip"), dest, "pkg.zip", options()).download();
    EXPECT_EQ(platform::read_file(dest), package->content);
    EXPECT_TRUE(logged("检测到本地文件已完整，无需继续下载"));

    // A stale partial file larger than the package: deleted, and the next attempt starts over.
    platform::atomic_write(dest, package->content + "junk");
    Downloader(server.url("/dl/pkg.zip"), dest, "pkg.zip", options()).download();
    EXPECT_EQ(platform::read_file(dest), package->content);
    EXPECT_TRUE(logged("检测到无效续传区间(416)，已清理分片并从头重试"));
    auto seen = package->seen();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[2], "");
}

// A mirror that answers with 416 and a total the file does not have ("bytes */0" to a fresh
// download, a partial file against a release of another size): never a complete download.
TEST_F(Downloads, Answer416IsCompleteOnlyForAFileOfTheAnnouncedSize) {
    server.on("GET", "/dl/none.zip", test::ScriptedResponse{416, "", "text/plain", {{"Content-Range", "bytes */0"}}});
    server.on("GET", "/dl/part.zip", test::ScriptedResponse{416, "", "text/plain", {{"Content-Range", "bytes */1000"}}});
    const std::vector<std::tuple<std::string, std::string, std::optional<std::uint64_t>>> cases = {
        {"/dl/none.zip", "", std::nullopt}, {"/dl/none.zip", "", 300000}, {"/dl/part.zip", std::string(1000, 'x'), 300000}};
    for (const auto& [path, partial, size] : cases) {
        SCOPED_TRACE(path + " with " + std::to_string(partial.size()) + " bytes");
        logs.clear();
        const fs::path dest = dir / "pkg.zip";
        fs::remove(dest);
        if (!partial.empty()) platform::atomic_write(dest, partial);
        DownloaderOptions o = options();
        o.expected_size = size;
        EXPECT_THROW(Downloader(server.url(path), dest, "pkg.zip", o).download(), DownloadError);
        EXPECT_FALSE(logged("下载完成"));
        EXPECT_FALSE(logged("检测到本地文件已完整"));
    }
}

TEST_F(Downloads, ServerNameIsTakenOnAFreshDownloadOnly) {
    package->content_disposition = "attachment; filename*=UTF-8''%E6%9B%B4%E6%96%B0.zip; filename=x.zip";
    Downloader named(server.url("/dl/pkg.zip"), dir / "pkg.zip", "pkg.zip", options());
    named.download();
    EXPECT_EQ(named.file_name, "更新.zip");
    EXPECT_EQ(named.dest_path, dir / "更新.zip");
    EXPECT_EQ(platform::read_file(dir / "更新.zip"), package->content);

    package->content_disposition.clear();
    Downloader plain(server.url("/dl/download"), dir / "mine.zip", "mine.zip", options());
    plain.download();
    EXPECT_EQ(plain.file_name, "mine.zip");
    EXPECT_TRUE(fs::exists(dir / "mine.zip"));
}

TEST_F(Downloads, DroppedConnectionIsResumedAfterATwoSecondPause) {
    package->drop_next = 1;
    fs::path dest = dir / "pkg.zip";
    Downloader d(server.url("/dl/pkg.zip"), dest, "pkg.zip", options());
    d.download();
    EXPECT_EQ(platform::read_file(dest), package->content);
    auto seen = package->seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], "");
    EXPECT_EQ(seen[1], "bytes=" + std::to_string(package->content.size() / 2) + "-");
    double slept = 0;
    for (double s : clock.sleeps()) slept += s;
    EXPECT_NEAR(slept, 2.0, 1e-6);
    EXPECT_TRUE(logged("下载中断，准备重试 (1/5)"));
}

TEST_F(Downloads, FiveFailedAttemptsWithoutAria2GiveTheNetworkError) {
    FailingClient failing;
    auto o = options();
    o.client = &failing;
    try {
        Downloader(server.url("/dl/pkg.zip"), dir / "a.zip", "a.zip", o).download();
        FAIL() << "expected DownloadError";
    } catch (const DownloadError& e) {
        EXPECT_STREQ(e.what(), "更新失败: 请检查网络连接是否正常，或切换更新源后重试");
    }
    EXPECT_EQ(failing.calls, 5);

}

TEST_F(Downloads, DigestMismatchDeletesTheFileAndNeverTriesAria2) {
    auto o = options();
    o.sha256 = "sha256:" + std::string(64, 'A');
    o.aria2_path = aria2_wrapper();
    try {
        Downloader(server.url("/dl/pkg.zip"), dir / "pkg.zip", "pkg.zip", o).download();
        FAIL() << "expected DownloadError";
    } catch (const DownloadError& e) {
        EXPECT_STREQ(e.what(), "下载文件校验失败，请重新下载或切换更新源后重试");
    }
    EXPECT_FALSE(fs::exists(dir / "pkg.zip"));
    EXPECT_EQ(package->seen().size(), 1u);
    EXPECT_TRUE(logged("期望 SHA-256: " + std::string(64, 'a')));
}

TEST_F(Downloads, CancelBreaksOffAStalledStream) {
    package->stall = true;
    std::atomic<bool> cancelled{false};
    auto o = options();
    o.clock = nullptr;  // real time: the transfer really stalls
    o.cancel_check = [&] {
        if (cancelled) throw Cancelled();
    };
    Downloader d(server.url("/dl/pkg.zip"), dir / "pkg.zip", "pkg.zip", o);
    std::exception_ptr error;
    std::thread worker([&] {
        try {
            d.download();
        } catch (...) {
            error = std::current_exception();
        }
    });
    for (int i = 0; i < 500 && !package->stalled; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(package->stalled);
    // How fast the cancel acts is measured in bench/update_cancel.cpp.
    cancelled = true;
    d.request_cancel();
    worker.join();
    ASSERT_TRUE(error);
    EXPECT_THROW(std::rethrow_exception(error), Cancelled);
}

TEST_F(Downloads, CancelDuringTheRetryPauseStopsAtTheNextCheck) {
    FailingClient failing;
    auto o = options();
    o.client = &failing;
    o.cancel_check = [&] {
        if (clock.sleeps().size() >= 5) throw Cancelled();
    };
    EXPECT_THROW(Downloader(server.url("/dl/pkg.zip"), dir / "a.zip", "a.zip", o).download(), Cancelled);
    EXPECT_EQ(failing.calls, 1);
    EXPECT_EQ(clock.sleeps().size(), 5u);
    for (double s : clock.sleeps()) EXPECT_LE(s, 0.1);
}

TEST_F(Downloads, Aria2KeepsProxyCredentialsOffItsCommandLine) {
    auto o = options();
    o.aria2_path = fs::path("/usr/bin/aria2c");
    o.download_host = "github.com";
    platform::atomic_write(dir / "pkg.zip", "part");
    Downloader d("https://github.com/o/r/releases/download/v1/pkg.zip", dir / "pkg.zip", "pkg.zip", o);
    Aria2Command cmd = d.build_aria2_command({"--all-proxy=http://alice:s3cret@10.0.0.1:8080"});
    std::vector<std::string> head(cmd.spec.args.begin(), cmd.spec.args.begin() + 3);
    EXPECT_EQ(head, (std::vector<std::string>{"--disable-ipv6=true", "--continue=true",
                                              "--max-connection-per-server=16"}));
    EXPECT_EQ(cmd.spec.args.back(), d.url);
    for (const auto& a : cmd.spec.args) EXPECT_EQ(a.find("s3cret"), std::string::npos) << a;
    EXPECT_EQ(cmd.conf, "all-proxy=http://alice:s3cret@10.0.0.1:8080\n");

    Downloader other("http://127.0.0.1/pkg.zip", dir / "new.zip", "new.zip", o);
    auto plain = other.build_aria2_command({});
    EXPECT_EQ(plain.spec.args, (std::vector<std::string>{"--disable-ipv6=true", "--dir=" + dir.path().string(),
                                                         "--out=new.zip", "http://127.0.0.1/pkg.zip"}));
    EXPECT_TRUE(plain.conf_path.empty());
}

TEST_F(Downloads, AnEndlessStreamWithoutASizeStopsAtTheCapAndLeavesNoFile) {
    // A body of no announced length that does not end before the cap (it stops at 64 MB, so a
    // broken cap fails the test instead of filling the disk).
    std::atomic<bool> stop{false};
    server.raw().Get("/endless", [&](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("application/octet-stream", [&](std::size_t offset, httplib::DataSink& sink) {
            const std::string block(16384, 'e');
            if (offset >= 64u * 1024 * 1024) {
                sink.done();
                return true;
            }
            return !stop && sink.write(block.data(), block.size());
        });
    });
    struct Stop {
        std::atomic<bool>& flag;
        ~Stop() { flag = true; }
    } stopper{stop};
    const fs::path dest = dir / "endless.bin";
    DownloaderOptions o = options();
    o.max_unannounced_bytes = 200000;
    Downloader d(server.url("/endless"), dest, "endless.bin", o);
    try {
        d.download();
        FAIL() << "an endless stream completed";
    } catch (const DownloadError& e) {
        EXPECT_NE(std::string(e.what()).find("下载的文件超过上限，已停止并删除 (200000 B)"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(fs::exists(dest));
}

TEST_F(Downloads, AFileThatCannotBeWrittenStopsWithTheReasonAndLeavesNoFile) {
    const fs::path dest = dir / "pkg.zip";
    // Files may grow to 64 KB only while the download runs: the write fails as on a full disk. (In
    // this process, not a forked child: a child of a process whose server thread may hold a lock at
    // the fork can wait for it forever.)
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    const auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
    const rlimit small{64 * 1024, before.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string outcome;
    try {
        Downloader(server.url("/dl/pkg.zip"), dest, "pkg.zip", options()).download();
        outcome = "completed";
    } catch (const DownloadError& e) {
        outcome = e.what();
    } catch (const std::exception& e) {
        outcome = std::string("another error: ") + e.what();
    }
    ::setrlimit(RLIMIT_FSIZE, &before);
    ::signal(SIGXFSZ, old_handler);
    EXPECT_NE(outcome.find("无法写入下载文件，已停止并删除"), std::string::npos) << outcome;
    EXPECT_FALSE(fs::exists(dest));
}

TEST(DownloaderHelpers, FormatSizeAndFileNames) {
    struct Size {
        std::optional<std::uint64_t> in;
        const char* out;
    } sizes[] = {{std::nullopt, "--"}, {0, "0 B"}, {1023, "1023 B"}, {1536, "1.5 KB"}, {1 << 20, "1.0 MB"},
                 {1ull << 50, "1024.0 TB"}};
    for (const auto& s : sizes) EXPECT_EQ(format_size(s.in), s.out);

    struct Name {
        std::optional<std::string> header;
        std::optional<std::string> name;
    } names[] = {
        {std::nullopt, std::nullopt},
        {"attachment; filename=\"a b.zip\"", "a b.zip"},
        {"attachment; FILENAME*=UTF-8''%E6%9B%B4%E6%96%B0.zip", "更新.zip"},
        {"attachment; filename='../../etc/passwd'", "passwd"},
        {"attachment; filename=\"..\"", std::nullopt},
        {"inline", std::nullopt},
        {"attachment;filename = pkg.zip ;size=3", "pkg.zip"},
        {"attachment; filename*=; filename=b.zip", "b.zip"},
        // A header as long as a server may send: no regular expression recursing per character.
        {"attachment; filename=" + std::string(200000, 'a') + ".zip", std::string(200000, 'a') + ".zip"},
    };
    for (const auto& n : names) EXPECT_EQ(resolve_filename_from_content_disposition(n.header), n.name);

    HttpResponse r;
    r.effective_url = "https://h/x/KorvellRurodavir%20v2.zip?sig=1";
    EXPECT_EQ(resolve_filename_from_response(r), "KorvellRurodavir v2.zip");
    r.effective_url = "https://h/" + std::string(200000, 'x') + ".7z";
    EXPECT_EQ(resolve_filename_from_response(r), std::string(200000, 'x') + ".7z");
    for (const char* url : {"https://h/download", "https://h/x/", "https://h/a.verylongextension", "https://h/.zip",
                            "https://h/a.z-p"}) {
        r.effective_url = url;
        EXPECT_EQ(resolve_filename_from_response(r), std::nullopt) << url;
    }
    EXPECT_EQ(build_checksum_mismatch_detail("aa", "bb"), "下载文件校验失败 (期望 SHA-256: aa, 实际 SHA-256: bb)");
}

}  // namespace
}  // namespace kv
