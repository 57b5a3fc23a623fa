#include <gtest/gtest.h>
#include <httplib.h>

#include <mutex>

#include "module/update/downloader.h"
#include "platform/fake_clock.h"
#include "platform/files.h"
#include "support/http_server.h"
#include "support/package_server.h"
#include "support/temp_dir.h"
#include "utils/http_client.h"

namespace fs = std::filesystem;

namespace kv {
namespace {

// The built-in transfer always fails here, so the real aria2c takes over.
struct FailingClient : HttpClient {
    HttpResponse send(const HttpRequest&) override {
        throw HttpError("request to http://127.0.0.1 failed: connection refused");
    }
};

class Aria2Fallback : public ::testing::Test {
protected:
    void SetUp() override {
        package->content = test::make_content(300000);
        test::serve_package(server.raw(), "/dl/pkg.zip", package);
        fs::create_directories(dir / "bin");
        fs::create_symlink("/usr/bin/aria2c", dir / "bin/aria2c");
    }
    DownloaderOptions options() {
        DownloaderOptions o;
        o.client = &failing;
        o.clock = &clock;
        o.proxies = UpdateProxies{};
        o.aria2_path = dir / "bin/aria2c";
        o.log_fn = [this](const std::string& level, const std::string& msg) { logs.push_back(level + " " + msg); };
        return o;
    }
    bool logged(const std::string& needle) const {
        for (const auto& l : logs)
            if (l.find(needle) != std::string::npos) return true;
        return false;
    }

    test::TempDir dir;
    test::LoopbackServer server;
    std::shared_ptr<test::Package> package = std::make_shared<test::Package>();
    FailingClient failing;
    platform::FakeClock clock;
    std::vector<std::string> logs;
};

TEST_F(Aria2Fallback, TakesOverAndItsFileIsCheckedAgainstTheDigest) {
    auto o = options();
    platform::atomic_write(dir / "ref", package->content);
    o.sha256 = file_sha256(dir / "ref");
    Downloader(server.url("/dl/pkg.zip"), dir / "b.zip", "b.zip", o).download();
    EXPECT_EQ(platform::read_file(dir / "b.zip"), package->content);
    EXPECT_TRUE(logged("warning 内置下载失败，尝试使用 aria2"));
    EXPECT_TRUE(logged("info 下载完成: " + (dir / "b.zip").string()));

    o.sha256 = std::string(64, '0');
    try {
        Downloader(server.url("/dl/pkg.zip"), dir / "c.zip", "c.zip", o).download();
        FAIL() << "expected DownloadError";
    } catch (const DownloadError& e) {
        EXPECT_STREQ(e.what(), "下载文件校验失败，请重新下载或切换更新源后重试");
    }
    EXPECT_FALSE(fs::exists(dir / "c.zip"));

    try {
        Downloader(server.url("/dl/missing.zip"), dir / "d.zip", "d.zip", options()).download();
        FAIL() << "expected DownloadError";
    } catch (const DownloadError& e) {
        EXPECT_STREQ(e.what(), "更新失败: 请检查网络连接是否正常，或切换更新源后重试");
    }
    EXPECT_TRUE(logged("error aria2 下载失败，退出码="));
}

TEST_F(Aria2Fallback, ReachesTheProxyWithItsCredentialsKeptOffTheCommandLine) {
    // A loopback "proxy" that records the request aria2 sends through it and serves the package.
    test::LoopbackServer proxy;
    std::string auth;
    std::mutex m;
    proxy.raw().Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(m);
        auth = req.get_header_value("Proxy-Authorization");
        res.set_content(package->content, "application/octet-stream");
    });
    auto o = options();
    o.proxies = UpdateProxies{"http://alice:s3cret@127.0.0.1:" + std::to_string(proxy.port()), {}};
    Downloader(server.url("/dl/pkg.zip"), dir / "p.zip", "p.zip", o).download();
    EXPECT_EQ(platform::read_file(dir / "p.zip"), package->content);
    std::lock_guard lock(m);
    EXPECT_EQ(auth, "Basic YWxpY2U6czNjcmV0");  // alice:s3cret
    EXPECT_FALSE(logged("s3cret"));
    EXPECT_TRUE(logged("aria2 下载使用代理: 手动代理: all=http://***:***@127.0.0.1"));
    for (const auto& e : fs::directory_iterator(dir.path()))
        EXPECT_EQ(e.path().filename().string().find(".aria2-proxy-"), std::string::npos) << e.path();
}

}  // namespace
}  // namespace kv
