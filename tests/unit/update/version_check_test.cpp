/*
 * Checks the update check from its small helpers up to whole runs over HTTP. The helper tests are
 * tables of inputs and expected results for version comparison, digest normalising and asset
 * choice. The ReleaseSources tests fill a path table, call check_for_update with endpoints on a
 * loopback server, then look at the returned release, the error text or the recorded requests. The
 * path table is shared with the server's handler and guarded by a mutex. The installed version
 * comes from a file in a temporary working directory, so SetUp must write it before a check runs.
 */
#include "module/update/version_check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "support/http_server.h"
#include "support/temp_dir.h"
#include "utils/http_client.h"

namespace kv {
namespace {

using nlohmann::json;

TEST(VersionCheck, ReleaseVersionComparison) {
    // Starts at 2 characters and grows by 2, so it ends at 40 002 with 20 000 parts added. The
    // table keeps a pointer from c_str(), so the string must stay alive and unchanged until the
    // loop below is done.
    std::string long_tag = "v1";
    while (long_tag.size() < 40001) long_tag += ".1";
    const std::string wide_local(300, '1');
    // The expected answers follow a few rules: missing trailing parts count as zero (2.7 equals
    // 2.7.0), order runs dev, alpha, beta, rc, final, post, and different spellings of one stage
    // are equal. If either text can't be read as a version, the remote one counts as newer, so an
    // unreadable tag still offers an update.
    struct Case {
        const char* remote;
        const char* local;
        bool newer;
    } cases[] = {
        {"v2.10.0", "v2.9.3", true},   {"v2.7.0", "v2.7.0", false}, {"2.7", "2.7.0", false},
        {"v2.7.1", "2.7", true},       {"2.7.0b1", "2.7.0", false}, {"2.7.0", "2.7.0-beta.1", true},
        {"2.7.0-beta.2", "2.7.0b1", true}, {"2.7.0rc1", "2.7.0b3", true}, {"2.7.0.post1", "2.7.0", true},
        {"2.6.9", "2.7.0a1", false},   {"nightly", "v2.0.0", true},  {"v3.0.0", "", true},
        {"v1.0.0", "not-a-version", true},
        // Every part of the grammar, and its first reading where two would fit.
        {"2.7.0alpha1", "2.7.0a1", false}, {"2.7.0preview2", "2.7.0rc1", true}, {"1.0-1", "1.0", true},
        {"1.0", "1.0.dev1", true},         {"1.0rev2", "1.0.post1", true},      {"1.0a-1", "1.0a1", false},
        {"1.0.post1.dev2", "1.0.post1", false}, {"1.0_r_3", "1.0-2", true},     {"1.0dev", "0.9", true},
        // Texts no version reads as: a tag of 40 001 characters (once a stack overflow in the check
        // thread), a number wider than the comparison's integers.
        {long_tag.c_str(), "v2.0.0", true}, {"1.0000000000000000000001", "1.0", true},
        {"1.0", wide_local.c_str(), true},
    };
    for (const auto& c : cases) EXPECT_EQ(is_update_available(c.remote, c.local), c.newer) << c.remote << " vs " << c.local;
}

// A valid digest is 64 hex digits, given bare or after a sha256 prefix in either case, and comes
// out in lower case. Blanks are accepted around the text and after the colon, but not before it.
// Whatever fails gives an empty string: another algorithm, 63 digits, or 63 digits plus a "g",
// which has the right length but a wrong character.
TEST(VersionCheck, DigestNormalising) {
    const std::string hex(64, 'a');
    const std::string upper(64, 'A');
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"", ""},
        {"sha256:" + upper, hex},
        {"  SHA256: " + hex + " ", hex},
        {"sha256 :" + hex, ""},
        {hex, hex},
        {"md5:" + hex, ""},
        {"sha256:" + hex.substr(1), ""},
        {"sha256:" + hex.substr(1) + "g", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(normalize_sha256(c.in), c.out) << c.in;
}

// With two full packages in the list the earlier one wins, so a-full is expected and not b-full.
// When nothing fits, the result tests false instead of falling back to the lite package.
TEST(VersionCheck, PickAssetByFullInTheAddress) {
    json assets = json::array({{{"browser_download_url", "https://h/a-lite.zip"}},
                               {{"browser_download_url", "https://h/a-full.zip"}},
                               {{"browser_download_url", "https://h/b-full.zip"}}});
    EXPECT_EQ(pick_asset(assets, true)->at("browser_download_url"), "https://h/a-full.zip");
    EXPECT_EQ(pick_asset(assets, false)->at("browser_download_url"), "https://h/a-lite.zip");
    EXPECT_FALSE(pick_asset(json::array({assets[0]}), true));
    EXPECT_FALSE(pick_asset(json::array(), false));
}

// A release API and a mirror service on loopback, with the installed version v2.0.0.
class ReleaseSources : public ::testing::Test {
protected:
    void SetUp() override {
        // One dispatcher, so a test can change answers; HEAD probes reach it like GETs.
        server.on("GET", ".*", [this](const test::RecordedRequest& r) {
            // The handler answers while a check is running and reads the same table that route()
            // and reset() change, so all three take this lock.
            std::lock_guard lock(mutex);
            auto it = routes.find(r.path);
            // A path without a route answers 404 to probes and downloads alike, so a test that
            // routes only the direct address makes the relay lose the race.
            if (it == routes.end()) return test::ScriptedResponse{404, "missing"};
            if (r.method == "HEAD") return test::ScriptedResponse{it->second.head_status, ""};
            return it->second.get;
        });
        // The blank and the newline are there on purpose: the mirror test expects current_version
        // to be exactly "v2.0.0", so reading the file has to trim them.
        dir.write("assets/config/version.txt", " v2.0.0\n");
        // The order matters: the direct address comes first, and it is the one queried when no
        // probe succeeds.
        endpoints.github_api_urls = {server.url("/direct/releases/latest"), server.url("/relay/releases/latest")};
        endpoints.github_prerelease_urls = {server.url("/direct/releases"), server.url("/relay/releases")};
        endpoints.mirror_url = server.url("/api/resources/KorvellRurodavir/latest");
    }
    // The process-wide client.
    VersionCheckServices services() { return VersionCheckServices{http_client(), endpoints, UpdateProxies{}}; }
    static json release(const std::string& tag, json assets) {
        return {{"tag_name", tag}, {"body", "notes"}, {"html_url", "https://h/r/" + tag}, {"assets", assets}};
    }

    // Replaces an earlier answer for the same path. The probe status is separate from the GET
    // answer, so a test can have an address fail its probe and still serve the release, or the
    // reverse.
    void route(const std::string& path, test::ScriptedResponse get, int head_status = 200) {
        std::lock_guard lock(mutex);
        routes[path] = Route{std::move(get), head_status};
    }
    // Forgets the routes and the recorded requests, while the handler stays in place and answers
    // 404 until new routes are set. Endpoints changed by a test are not restored.
    void reset() {
        std::lock_guard lock(mutex);
        routes.clear();
        server.clear();
    }
    struct Route {
        test::ScriptedResponse get;
        int head_status;
    };

    // Guards routes. It and the table are declared before the server, so the server, whose handler
    // uses both, is destroyed first.
    std::mutex mutex;
    std::map<std::string, Route> routes;
    // Must stay above cwd, whose initialiser needs the path. Destruction runs the other way round,
    // so the guard goes before the directory does.
    test::TempDir dir;
    test::CwdGuard cwd{dir.path()};
    test::LoopbackServer server;
    UpdateEndpoints endpoints;
};

TEST_F(ReleaseSources, CodeHostLatestReleaseWithDigestAndNameFallback) {
    const std::string hex(64, 'b');
    // The two assets cover opposite gaps. The lite one has a name but no digest or size. The full
    // one has no name, so its file name must come from the last part of the address with "?sig=1"
    // cut off, and its upper-case digest must come out in lower case.
    json assets = json::array({{{"name", "pkg-lite.zip"}, {"browser_download_url", "https://dl/pkg-lite.zip"}},
                               {{"browser_download_url", "https://dl/x/KorvellRurodavir-v2.1.0-full.zip?sig=1"},
                                {"digest", "sha256:" + std::string(64, 'B')},
                                {"size", 123456}}});
    route("/direct/releases/latest", test::ScriptedResponse{200, release("v2.1.0", assets).dump()});

    auto info = check_for_update(services(), "GitHub");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->source, "GitHub");
    EXPECT_EQ(info->version, "v2.1.0");
    EXPECT_EQ(info->url, "https://dl/x/KorvellRurodavir-v2.1.0-full.zip?sig=1");
    EXPECT_EQ(info->file_name, "KorvellRurodavir-v2.1.0-full.zip");
    EXPECT_EQ(info->sha256, hex);
    EXPECT_EQ(info->release_note, "notes");
    EXPECT_EQ(info->html_url, "https://h/r/v2.1.0");
    EXPECT_EQ(info->size, std::optional<std::uint64_t>(123456));  // the bound of its download

    // The last two arguments turn off prereleases and the full package, so the same answer now
    // yields the lite asset. Its missing digest becomes an empty string, and its missing size
    // stays unset instead of turning into zero.
    auto lite = check_for_update(services(), "GitHub", "", false, false);
    ASSERT_TRUE(lite);
    EXPECT_EQ(lite->file_name, "pkg-lite.zip");
    EXPECT_EQ(lite->sha256, "");
    EXPECT_FALSE(lite->size.has_value());
}

TEST_F(ReleaseSources, CurrentInstallationAndMissingAssetAndHttpStatus) {
    // The release equals the installed version and has no assets. No update and no exception shows
    // that versions are compared before a missing package counts as an error.
    route("/direct/releases/latest",
              test::ScriptedResponse{200, release("v2.0.0", json::array()).dump()});
    EXPECT_FALSE(check_for_update(services()));

    // Version v2.0.1 is newer than v2.0.0, but its only asset is a lite one while the default asks
    // for the full package, so the check must throw instead of reporting no update.
    endpoints.github_api_urls = {server.url("/direct/other")};
    route("/direct/other",
              test::ScriptedResponse{200, release("v2.0.1", json::array({{{"browser_download_url", "https://d/lite.zip"}}})).dump()});
    try {
        check_for_update(services());
        FAIL() << "expected VersionCheckError";
    } catch (const VersionCheckError& e) {
        EXPECT_STREQ(e.what(), "没有找到合适的下载URL");
    }

    endpoints.github_api_urls = {server.url("/direct/gone")};
    // The inner handler checks the text and throws again, so that EXPECT_THROW still sees the
    // exception and can check its type. The path has no route, which is where the 404 comes from.
    EXPECT_THROW(
        {
            try {
                check_for_update(services());
            } catch (const VersionCheckError& e) {
                EXPECT_STREQ(e.what(), "更新服务器返回 HTTP 404");
                throw;
            }
        },
        VersionCheckError);
}

TEST_F(ReleaseSources, FastestAddressWinsAndTheDirectOneServesWhenEveryProbeFails) {
    // Only the relay answers its probe: the relay is queried.
    route("/relay/releases",
              test::ScriptedResponse{200, json::array({release("v2.2.0-beta.1", json::array({{{"browser_download_url", "https://d/full.zip"}}})),
                                                       release("v2.1.0", json::array())})
                                              .dump()});
    // Both the probe and the GET fail here, so a check that asked the direct address anyway could
    // not return the beta release.
    route("/direct/releases", test::ScriptedResponse{500, ""}, 500);
    auto info = check_for_update(services(), "GitHub", "", true);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->version, "v2.2.0-beta.1");  // the newest release of any kind

    // No probe answers 200: the direct address is queried.
    reset();
    endpoints.github_api_urls = {server.url("/direct/none"), server.url("/relay/none")};
    // The probe status is 500 but the GET works. The relay's GET would give an empty body, which
    // is not a release, so only the direct address can lead to a clean "no update".
    route("/direct/none", test::ScriptedResponse{200, release("v2.0.0", json::array()).dump()}, 500);
    route("/relay/none", test::ScriptedResponse{200, ""}, 503);
        EXPECT_FALSE(check_for_update(services()));
    bool direct_get = false;
    // The probe of this path is recorded too, so the method has to be compared as well; a HEAD
    // alone would not prove that the release was fetched.
    for (const auto& r : server.requests()) direct_get = direct_get || (r.method == "GET" && r.path == "/direct/none");
    EXPECT_TRUE(direct_get);
}

// A client of the caller's that answers one address at once and holds the others until their
// request is interrupted; it counts the requests still inside it.
class HoldingClient final : public HttpClient {
public:
    // Atomic because the probes of one race can be inside send() at the same time on different
    // threads.
    std::atomic<int> inside{0};
    HttpResponse send(const HttpRequest& req) override {
        ++inside;
        // Counts down in its destructor, so the number is right whether send() returns or throws
        // on an interrupt.
        struct Leave {
            std::atomic<int>& n;
            ~Leave() { --n; }
        } leave{inside};
        HttpResponse res;
        if (req.url.find("/fast") != std::string::npos) {
            res.status = 200;
            return res;
        }
        // An upper limit, so that a race that never interrupts its losers ends after 20 seconds
        // instead of hanging the test run.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < end) {
            // The interrupt is optional in a request, hence the null check before asking it.
            if (req.interrupt && req.interrupt->interrupted()) throw HttpError("interrupted", true);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        res.status = 200;
        return res;
    }
};

// The race returns only after every probe has left the caller's client.
TEST(VersionCheck, FastestAddressRaceLeavesNoProbeBehind) {
    HoldingClient client;
    // The fast address stands third, so neither the first nor the last entry wins by position.
    // Nothing is contacted: the client only looks at the text of the address.
    const std::vector<std::string> urls = {"http://127.0.0.1:9/slow1", "http://127.0.0.1:9/slow2",
                                           "http://127.0.0.1:9/fast", "http://127.0.0.1:9/slow3"};
    EXPECT_EQ(find_fastest_api(urls, client, UpdateProxies{}, 20), "http://127.0.0.1:9/fast");
    // Read straight after the return, with no waiting. A count above zero would mean a probe still
    // using the client, which is a local object and dies at the end of this test.
    EXPECT_EQ(client.inside.load(), 0);
}

TEST_F(ReleaseSources, MirrorServiceCodesAndTexts) {
    // The code in the body goes before the HTTP status, as 403 with 7003 shows. Known codes have a
    // fixed text that replaces the service's own msg ("limit" is dropped), other codes show msg,
    // and a body without a code reports the HTTP status with "unknown error". A version_name that
    // is a number counts as missing.
    struct Case {
        int http;
        json body;
        std::string message;
    } cases[] = {
        {200, {{"code", 7001}}, "Mirror酱 API 请求失败 (code=7001): Mirror酱 CDK 已过期"},
        {200, {{"code", 7002}}, "Mirror酱 API 请求失败 (code=7002): Mirror酱 CDK 错误"},
        {403,
         {{"code", 7003}, {"msg", "limit"}},
         "Mirror酱 API 请求失败 (code=7003): Mirror酱 CDK 今日下载次数已达上限"},
        {200, {{"code", 7004}}, "Mirror酱 API 请求失败 (code=7004): Mirror酱 CDK 类型和待下载的资源不匹配"},
        {200, {{"code", 7005}}, "Mirror酱 API 请求失败 (code=7005): Mirror酱 CDK 已被封禁"},
        {200, {{"code", 1}, {"msg", "bad thing"}}, "Mirror酱 API 请求失败 (code=1): bad thing"},
        {502, json::object(), "Mirror酱 API 请求失败 (code=502): unknown error"},
        // A success without a version is the check's own failure, not a JSON error.
        {200, {{"code", 0}}, "Mirror酱 API 请求失败: 响应中没有版本号 (data.version_name)"},
        {200,
         {{"code", 0}, {"data", {{"url", "https://d/x.zip"}}}},
         "Mirror酱 API 请求失败: 响应中没有版本号 (data.version_name)"},
        {200,
         {{"code", 0}, {"data", {{"version_name", 3}}}},
         "Mirror酱 API 请求失败: 响应中没有版本号 (data.version_name)"},
    };
    for (const auto& c : cases) {
        reset();
        route("/api/resources/KorvellRurodavir/latest", test::ScriptedResponse{c.http, c.body.dump()});
        try {
            // The last argument turns the fallback off; otherwise the check would go on to the
            // code host and the mirror's message would not reach this handler.
            check_for_update(services(), "MirrorChyan", "key", false, true, false);
            ADD_FAILURE() << "expected a failure for " << c.body.dump();
        } catch (const VersionCheckError& e) {
            EXPECT_EQ(e.what(), c.message);
        }
    }
}

TEST_F(ReleaseSources, MirrorKeyIsEncodedNeverLoggedAndFallsBackToTheCodeHost) {
    // Unencoded, "&" would start a new query parameter and "#" would cut the address short, so the
    // server would not read back the same key. The word "secret" survives percent-encoding
    // unchanged, so searching the log for it also finds a logged address.
    const std::string key = "k&y#1 secret";
    route("/api/resources/KorvellRurodavir/latest",
              test::ScriptedResponse{200, json{{"code", 0},
                                               {"data", {{"version_name", "v2.3.0"}, {"url", "https://m/p.zip"},
                                                         {"sha256", std::string(64, 'c')}}}}
                                              .dump()});
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    auto info = check_for_update(services(), "MirrorChyan", key, true);
    std::string logged = ::testing::internal::GetCapturedStdout() + ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->source, "MirrorChyan");
    // The name is built from the version, not taken from the address, which ends in p.zip.
    EXPECT_EQ(info->file_name, "KorvellRurodavir-v2.3.0.zip");
    EXPECT_EQ(info->sha256, std::string(64, 'c'));
    EXPECT_EQ(info->html_url, "");
    EXPECT_EQ(logged.find("secret"), std::string::npos) << logged;
    auto reqs = server.requests();
    // One request in all: the mirror is asked directly, without a probe and without the code host.
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].param("cdk"), key);
    EXPECT_EQ(reqs[0].param("current_version"), "v2.0.0");
    EXPECT_EQ(reqs[0].param("user_agent"), "kvl_app");
    EXPECT_EQ(reqs[0].param("channel"), "beta");

    // A failing mirror with the fallback on asks the code host; an empty key never asks the mirror.
    reset();
    route("/api/resources/KorvellRurodavir/latest", test::ScriptedResponse{200, json{{"code", 7003}}.dump()});
    route("/direct/releases/latest", test::ScriptedResponse{200, release("v2.0.0", json::array()).dump()});
    // The code host offers the installed version, so a plain "no update" proves the fallback ran;
    // without it the mirror's 7003 would be thrown.
    EXPECT_FALSE(check_for_update(services(), "MirrorChyan", key));
    // Drops the mirror request just recorded, which would otherwise fail the path check below.
    server.clear();
    EXPECT_FALSE(check_for_update(services(), "MirrorChyan", ""));
    for (const auto& r : server.requests()) EXPECT_THAT(r.path, ::testing::Not(::testing::HasSubstr("/api/resources")));
}

TEST_F(ReleaseSources, MissingVersionFileMakesEveryReleaseNewer) {
    std::filesystem::remove(dir / "assets/config/version.txt");
    EXPECT_EQ(get_local_version(), "");
    // v0.0.1 is older than the v2.0.0 that SetUp wrote, so it is offered only because the local
    // version is now empty.
    route("/direct/releases/latest",
              test::ScriptedResponse{200, release("v0.0.1", json::array({{{"browser_download_url", "https://d/full.zip"}}})).dump()});
    EXPECT_TRUE(check_for_update(services()));
}

}  // namespace
}  // namespace kv
