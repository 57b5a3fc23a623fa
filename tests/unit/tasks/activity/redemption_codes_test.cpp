// The published code list: expiry, server filter, the race of the sources and the local copy.
#include "tasks/activity/redemption_codes.h"

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "module/logger/logger.h"
#include "support/http_server.h"
#include "support/temp_dir.h"
#include "utils/http_client.h"

namespace kv {
namespace {

using namespace std::chrono;

// Unix seconds as a clock time. The duration_cast is needed because a duration counted in double
// does not convert implicitly to the clock's integer ticks; a fraction finer than one tick is cut
// off.
system_clock::time_point at(double seconds) {
    return system_clock::time_point(duration_cast<system_clock::duration>(duration<double>(seconds)));
}

TEST(RedemptionCodes, ExpiryTextsAreReadWithTheirZone) {
    // Both long texts are named locals because the table keeps only their c_str() pointers, which
    // must stay valid until the loop below has ended.
    const std::string long_fraction = "2025-01-01T00:00:00." + std::string(100000, '5') + "Z";
    const std::string long_blank = "2025-01-01" + std::string(100000, ' ');
    struct Case {
        const char* text;
        // Unix seconds expected from the parser, or empty where the text has to be refused.
        std::optional<double> seconds;
    } cases[] = {
        {"2025-01-01T00:00:00Z", 1735689600.0},
        {"2025-01-01T00:00:00", 1735689600.0},             // no zone: UTC
        {"2025-01-01 00:00", 1735689600.0},
        {"2025-01-01T08:00:00+08:00", 1735689600.0},       // offset honoured
        {"2024-12-31T19:00:00-0500", 1735689600.0},
        {"2025-01-01T00:00:00.5Z", 1735689600.5},
        {"2025-01-01", 1735689600.0},
        {"2025-02-30T00:00:00Z", std::nullopt},
        {"soon", std::nullopt},
        {"2025-01-01T25:00:00Z", std::nullopt},
        {"  2025-01-01T00:00:00.250Z  ", 1735689600.25},
        // A code list's text of any length: refused without running the matcher over it.
        {long_fraction.c_str(), std::nullopt},
        {long_blank.c_str(), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto got = parse_expiry(c.text);
        // Compared before any dereference: once this holds, a value in `got` means there is one in
        // `c.seconds` too. ASSERT leaves the test at the first mismatch, so later cases are then
        // not run.
        ASSERT_EQ(got.has_value(), c.seconds.has_value());
        if (got) {
            EXPECT_DOUBLE_EQ(*got, *c.seconds);
        }
    }
}

// Gives each test its own directory with a log folder and a place for the local copy. `dir` is
// declared before `logger` because the logger's path is built from it, and it is also destroyed
// after it.
struct CodeListTest : ::testing::Test {
    test::TempDir dir{"korvell-codes"};
    Logger logger{"DEBUG", 30, (dir.path() / "logs").string()};

    // Joins the files of the log folder in whatever order the directory iterator yields them, so
    // the result suits substring searches but not checks on the order of lines.
    std::string log_text() {
        std::string all;
        for (const auto& e : std::filesystem::directory_iterator(dir.path() / "logs")) {
            std::ifstream in(e.path());
            all += std::string(std::istreambuf_iterator<char>(in), {});
        }
        return all;
    }
    CodeListSources sources(std::vector<std::string> urls) {
        CodeListSources s;
        s.urls = std::move(urls);
        // The path is set whether or not the file exists; a test that wants a fallback has to call
        // write_local first.
        s.local_copy = dir.path() / "redemption_codes.json";
        s.logger = &logger;
        s.timeout_s = 10;
        return s;
    }
    void write_local(const nlohmann::json& list) {
        // The stream is a temporary, so the file is closed and flushed at the end of this
        // statement and the next call can read it. A second write replaces the first.
        std::ofstream(dir.path() / "redemption_codes.json") << list.dump();
    }
};

TEST_F(CodeListTest, ServerAndExpiryDecideWhichCodesAreValid) {
    const double now = 1735689600;  // 2025-01-01T00:00:00Z
    // With now at midnight UTC, EQUAL is out because an expiry has to lie strictly after now,
    // while LATER is in by one second. OFFSETLATE is 08:30 at +08:00, which is 00:30Z, so it is
    // still valid. An entry without a code, or with a number as its code, is dropped; a missing
    // expires_at counts like null, as no expiry.
    write_local(nlohmann::json::array({
        {{"code", "NULLCODE"}, {"server", "cn"}, {"expires_at", nullptr}},
        {{"code", "EQUAL"}, {"server", "cn"}, {"expires_at", "2025-01-01T00:00:00Z"}},
        {{"code", "LATER"}, {"server", "cn"}, {"expires_at", "2025-01-01T00:00:01Z"}},
        {{"code", "NOZONE"}, {"server", "cn"}, {"expires_at", "2025-01-01T00:00:01"}},
        {{"code", "NOZONEPAST"}, {"server", "cn"}, {"expires_at", "2024-12-31T23:59:59"}},
        {{"code", "OFFSET"}, {"server", "cn"}, {"expires_at", "2025-01-01T07:59:59+08:00"}},  // 23:59:59Z
        {{"code", "OFFSETLATE"}, {"server", "cn"}, {"expires_at", "2025-01-01T08:30:00+08:00"}},
        {{"code", "GLOBAL"}, {"server", "global"}, {"expires_at", nullptr}},
        {{"code", "BADDATE"}, {"server", "cn"}, {"expires_at", "next week"}},
        {{"server", "cn"}, {"expires_at", nullptr}},
        {{"code", 12}, {"server", "cn"}, {"expires_at", nullptr}},
        {{"code", "NOEXPIRYKEY"}, {"server", "cn"}},
    }));
    // With no URLs there is nothing to fetch, so the list comes from the local copy written above.
    // The result keeps the order of the list.
    const auto codes = valid_codes_for_server("cn", at(now), sources({}));
    EXPECT_EQ(codes, (std::vector<std::string>{"NULLCODE", "LATER", "NOZONE", "OFFSETLATE", "NOEXPIRYKEY"}));
    // An unreadable expiry costs only its own entry: it is logged and skipped, and NOEXPIRYKEY
    // further down is still returned.
    EXPECT_NE(log_text().find("无法解析过期时间: next week，跳过该兑换码"), std::string::npos);
    EXPECT_EQ(valid_codes_for_server("global", at(now), sources({})), std::vector<std::string>{"GLOBAL"});
}

// Four sources at once: an HTML page, a server error, one that never answers and a good list.
TEST_F(CodeListTest, TheGoodListWinsWhileAStalledSourceIsStillOpen) {
    // Declared before the server, so its handler threads end before these go.
    std::mutex mutex;
    // Serves two events, the stalled request arriving and its release. Waiters therefore check
    // their own flag in a predicate, and both signals use notify_all.
    std::condition_variable released;
    bool release = false;
    bool stalled_entered = false;
    test::LoopbackServer server;
    server.on("GET", "/html/assets/config/redemption_codes.json",
              test::ScriptedResponse{200, "<html>blocked</html>", "text/html"});
    server.on("GET", "/err/assets/config/redemption_codes.json", test::ScriptedResponse{500, "[]", "application/json"});
    server.raw().Get("/stall/assets/config/redemption_codes.json", [&](const httplib::Request&, httplib::Response& res) {
        std::unique_lock lock(mutex);
        stalled_entered = true;
        released.notify_all();
        // The wait gives up the mutex, which lets the good handler take it and see
        // `stalled_entered`. The 30 second cap ends the handler even if the test stops before it
        // sets `release`.
        released.wait_for(lock, seconds(30), [&] { return release; });
        res.set_content("[]", "application/json");
    });
    const nlohmann::json good = nlohmann::json::array({{{"code", "GOOD1"}, {"server", "cn"}, {"expires_at", nullptr}}});
    server.raw().Get("/good/assets/config/redemption_codes.json", [&](const httplib::Request&, httplib::Response& res) {
        // Answers once the stalled source holds its request, so the race is decided with it open.
        std::unique_lock lock(mutex);
        // The cap lets this source answer even if the stalled one is not requested at all; the
        // check on `stalled_entered` below then fails instead of the test hanging.
        released.wait_for(lock, seconds(10), [&] { return stalled_entered; });
        res.set_content(good.dump(), "application/json; charset=utf-8");
    });
    const std::string tail = "/assets/config/redemption_codes.json";
    // The good source stands last, behind the stalled one, so asking them one after another would
    // get stuck before reaching it.
    const auto s = sources({server.url("/html" + tail), server.url("/err" + tail), server.url("/stall" + tail),
                            server.url("/good" + tail)});
    const auto started = steady_clock::now();
    const nlohmann::json list = load_codes_from_url(s);
    const double took = duration<double>(steady_clock::now() - started).count();
    EXPECT_EQ(list, good);
    // Nine seconds is below both the 10 second timeout of the sources and the 30 second hold of
    // the stalled handler, so a call that waited for that source to finish would miss this limit.
    EXPECT_LT(took, 9.0);
    {
        // The handler writes these flags on a server thread, hence the lock. The block ends before
        // the notify below, so the woken handler can take the mutex at once.
        std::lock_guard lock(mutex);
        EXPECT_TRUE(stalled_entered);
        EXPECT_FALSE(release) << "the stalled request was still open on the server when the call returned";
        release = true;
    }
    // Without this the stalled handler would sit out its 30 seconds and hold up the end of the
    // server.
    released.notify_all();
    EXPECT_EQ(log_text().find("[" + server.url("/good" + tail) + "]"), std::string::npos);
}

TEST_F(CodeListTest, EverySourceFailingFallsBackToTheLocalCopyOrRaises) {
    test::LoopbackServer server;
    // Each source fails in its own way: /a has the wrong content type, /b is valid JSON but an
    // object instead of an array, /c passes as text/plain but does not parse, and /d answers with
    // a server error.
    server.on("GET", "/a", test::ScriptedResponse{200, "<html></html>", "text/html"});
    server.on("GET", "/b", test::ScriptedResponse{200, "{\"code\": 1}", "application/json"});
    server.on("GET", "/c", test::ScriptedResponse{200, "not json", "text/plain"});
    server.on("GET", "/d", test::ScriptedResponse{503, "", "text/plain"});
    const auto s = sources({server.url("/a"), server.url("/b"), server.url("/c"), server.url("/d")});
    EXPECT_THROW(load_codes_from_url(s), std::runtime_error);

    // No local copy: the error reaches the caller.
    EXPECT_ANY_THROW(valid_codes_for_server("cn", at(0), s));
    write_local(nlohmann::json::array({{{"code", "LOCAL"}, {"server", "cn"}, {"expires_at", nullptr}}}));
    // Same failing sources, but now the file exists and its code is returned. The time 0 plays no
    // part, since LOCAL has no expiry.
    EXPECT_EQ(valid_codes_for_server("cn", at(0), s), std::vector<std::string>{"LOCAL"});
    const std::string logged = log_text();
    for (const char* line : {"数据异常: 非预期的 Content-Type: text/html", "数据异常: JSON 结构不符合预期",
                             "数据异常: JSON 解析失败", "获取最新兑换码失败: 所有 URL 均不可用"})
        EXPECT_NE(logged.find(line), std::string::npos) << line;
}

}  // namespace
}  // namespace kv
