// The record fetch against a gacha-record service on loopback, with a profile folder whose game
// log names a data folder "C:/…/StarRail_Data/" (made as a folder named "C:" in the working folder)
// and whose web cache holds binary bytes and two links.
#include "app/tools/warp_fetch.h"

#include "app/tools/warp_file.h"
#include "module/localization/localization.h"
#include "module/logger/logger.h"
#include "module/notification/notify_text.h"
#include "platform/fake_clock.h"
#include "platform/files.h"
#include "support/http_server.h"
#include "support/temp_dir.h"
#include "utils/http_client.h"
#include "warp_fake_service.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

namespace kv {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

constexpr const char* kKey = "SECRETKEY7%2Fabc%3D%3D";  // decoded: SECRETKEY7/abc==
constexpr const char* kKeyDecoded = "SECRETKEY7/abc==";

using test::FakeWarpService;
using test::WarpGameFiles;
ordered_json record(const std::string& type, long long id, const std::string& rank = "3",
                    const std::string& name = "") {
    return test::warp_record(type, id, rank, name);
}
std::vector<ordered_json> pool(const std::string& type, long long high, long long low) {
    return test::warp_pool(type, high, low);
}
test::ScriptedResponse service_answer(int retcode, const std::string& message) {
    return test::warp_service_answer(retcode, message);
}

// Each test gets its own temporary working folder, game files, two loopback servers and a fake
// clock, so the waits between requests are recorded instead of slept.
class WarpFetchService : public ::testing::Test {
protected:
    void SetUp() override {
        // Made absolute before the working folder changes, or a relative log path would point into
        // the temporary folder.
        log_file_ = fs::absolute(log().file_path());
        // The data folder named in the game log is found relative to the working folder, so the
        // folder must change before a fetch runs.
        cwd_ = std::make_unique<test::CwdGuard>(dir_.path());
        // This text must turn up later as the saved file's export_app_version.
        dir_.write("assets/config/version.txt", "v9.9.9");
        env_.folder = dir_.path();
        env_.profile = WarpGameFiles::write(dir_.path(), host_, kKey);
        // The third part lists host texts that mark an overseas link: "gs.hoyoverse.com" contains
        // one and goes to the second server, while the default host matches none.
        env_.service = {main_.url(), over_.url(), {"webstatic-sea", "hkrpg-api-os", "api-os-takumi", "hoyoverse.com"}};
        env_.clock = &clock_;
        // These limits run in real time, unlike the waits that go through the fake clock.
        env_.connect_timeout_s = 2;
        env_.timeout_s = 3;
    }

    WarpFetchResult run(WarpFetchMode mode) {
        return run_warp_fetch(env_, mode, [this](const std::string& text, const std::string& title) {
            // The lock guards the list in case the callback runs on another thread; tests read the
            // messages after the fetch has returned.
            std::lock_guard lock(mutex_);
            messages_.emplace_back(text, title);
        });
    }
    // Writes warp.json as an earlier fetch would have left it. A record whose type is not in the
    // pool table is silently left out.
    void store(const std::vector<ordered_json>& records, const std::string& uid = "100000001") {
        WarpExport s;
        s.info["uid"] = uid;
        s.info["lang"] = "zh-cn";
        s.info["region_time_zone"] = 8;
        // Taken by value, as uid and lang are removed: in the saved file they belong to the
        // header, not to the records.
        for (auto r : records) {
            r.erase("uid");
            r.erase("lang");
            for (auto& [type, list] : s.gacha_data)
                if (type == r["gacha_type"]) list.push_back(r);
        }
        write_warp_file(dir_ / "warp.json", s);
    }
    std::string file_text() const { return platform::try_read_file(dir_ / "warp.json").value_or("<missing>"); }
    ordered_json file() const { return ordered_json::parse(file_text()); }
    // Gives the ids in file order, so comparing with id_range also checks that the file is sorted
    // upwards.
    std::vector<std::string> ids_of(const std::string& type) const {
        std::vector<std::string> out;
        // The parsed file needs a name of its own: looping over file()["list"] directly would
        // refer into a temporary already destroyed.
        const auto data = file();
        for (const auto& r : data["list"])
            if (r["gacha_type"] == type) out.push_back(r["id"]);
        return out;
    }
    static std::vector<std::string> id_range(long long low, long long high) {
        std::vector<std::string> out;
        for (long long id = low; id <= high; ++id) out.push_back(std::to_string(id));
        return out;
    }
    // No text shown and nothing in the day's log holds the authorization key.
    void expect_key_hidden() {
        const std::string day_log = platform::try_read_file(log_file_).value_or("");
        // The key is searched for as sent, decoded, and by its first part, which also catches a
        // shortened or differently encoded copy.
        for (const std::string& secret : {std::string(kKey), std::string(kKeyDecoded), std::string("SECRETKEY7")}) {
            EXPECT_EQ(day_log.find(secret), std::string::npos) << secret;
            for (const auto& [text, title] : messages_) {
                EXPECT_EQ(text.find(secret), std::string::npos) << text;
                EXPECT_EQ(title.find(secret), std::string::npos) << title;
            }
        }
    }

    std::string host_ = "webstatic.mihoyo.com";
    test::TempDir dir_{"kv-warp-fetch"};
    std::unique_ptr<test::CwdGuard> cwd_;
    fs::path log_file_;
    test::LoopbackServer main_, over_;
    // Declared after the server it uses, so it is destroyed first and can still stop that server.
    FakeWarpService service_{main_};
    platform::FakeClock clock_;
    WarpFetchEnv env_;
    std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> messages_;
};

// Follows a whole fetch: saved ids, header, the exact order of requests, the pauses and the first
// message.
TEST_F(WarpFetchService, NormalFetchIntoAnEmptyStoreTakesEveryRecordPageByPage) {
    service_.pools["11"] = pool("11", 1045, 1001);  // 45 records: pages of 20, 20, 5
    service_.pools["21"] = pool("21", 2003, 2001);
    service_.pools["1"] = pool("1", 503, 501);

    const auto result = run(WarpFetchMode::Normal);
    ASSERT_TRUE(result.ok);

    EXPECT_EQ(ids_of("11"), id_range(1001, 1045));
    EXPECT_EQ(ids_of("21"), id_range(2001, 2003));
    EXPECT_EQ(ids_of("1"), id_range(501, 503));
    const auto saved = file();
    EXPECT_EQ(saved["info"]["uid"], "100000001");
    EXPECT_EQ(saved["info"]["lang"], "zh-cn");
    EXPECT_EQ(saved["info"]["region_time_zone"], 8);
    EXPECT_EQ(saved["info"]["export_timestamp"], static_cast<long long>(clock_.now()));
    EXPECT_EQ(saved["info"]["export_app_version"], "v9.9.9");
    EXPECT_EQ(saved["info"]["srgf_version"], "v1.0");
    // These two fields arrive with each record but are saved once, in the header.
    EXPECT_FALSE(saved["list"][0].contains("uid"));
    EXPECT_FALSE(saved["list"][0].contains("lang"));

    // Every request carries the last link's query without its paging keys, then the paging keys.
    const auto requests = main_.requests();
    // The link's own page, size, gacha_type and end_id are gone, while default_gacha_type stays,
    // so names must match whole. The cached link goes on with "cn&os_system=Windows", which must
    // not be sent.
    const std::string kept =
        "authkey_ver=1&sign_type=2&auth_appid=webview_gacha&win_mode=fullscreen&gacha_id=abc"
        "&timestamp=1700000000&region=prod_gf_cn&default_gacha_type=11&lang=zh-cn&authkey=" +
        std::string(kKey) + "&game_biz=hkrpg_";  // the link ends there
    struct Expected {
        std::string call, type, page, end_id;
    };
    // Each page asks below the last id of the page before: 1045 to 1026, then 1025 to 1006, then
    // 1005 to 1001. The short third page does not end the pool; the empty fourth does. Pools 21
    // and 22 use the other call, and a pool without records costs one request.
    const std::vector<Expected> expected = {
        {"getGachaLog", "11", "1", "0"},      {"getGachaLog", "11", "2", "1026"}, {"getGachaLog", "11", "3", "1006"},
        {"getGachaLog", "11", "4", "1001"},   {"getGachaLog", "12", "1", "0"},    {"getLdGachaLog", "21", "1", "0"},
        {"getLdGachaLog", "21", "2", "2001"}, {"getLdGachaLog", "22", "1", "0"},  {"getGachaLog", "1", "1", "0"},
        {"getGachaLog", "1", "2", "501"},     {"getGachaLog", "2", "1", "0"},
    };
    // Stops on a wrong count, because the loop indexes both lists.
    ASSERT_EQ(requests.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& e = expected[i];
        EXPECT_EQ(requests[i].path, "/common/hkrpg_gacha_record/api/" + e.call) << i;
        EXPECT_EQ(requests[i].query, kept + "&gacha_type=" + e.type + "&page=" + e.page + "&size=20&end_id=" + e.end_id)
            << i;
    }
    // The link handed back is the first request's full address, not the one found in the cache.
    EXPECT_EQ(result.warplink, main_.url("/common/hkrpg_gacha_record/api/getGachaLog?" + kept +
                                         "&gacha_type=11&page=1&size=20&end_id=0"));

    // A 0.3 s pause after each request, nothing else (no tenth page here).
    EXPECT_EQ(clock_.sleeps(), std::vector<double>(expected.size(), 0.3));
    ASSERT_FALSE(messages_.empty());
    // The first notice names the pool and page 1, and has no title.
    EXPECT_EQ(messages_.front(), std::make_pair(trf("正在获取{gacha_name}第{page}页",
                                                    fmt::arg("gacha_name", tr("角色活动跃迁")), fmt::arg("page", 1)),
                                                std::string()));
    expect_key_hidden();
}

TEST_F(WarpFetchService, TenthPagesWaitASecondFirst) {
    // Ten full pages and one of 10 records, then the empty page that ends the pool.
    service_.pools["12"] = pool("12", 3210, 3001);  // 210 records: 11 pages, the 12th is empty
    ASSERT_TRUE(run(WarpFetchMode::Normal).ok);
    EXPECT_EQ(ids_of("12").size(), 210u);
    const auto sleeps = clock_.sleeps();
    EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), 1.0), 1);  // before page 10 only (12 pages)
    // 12 requests for this pool and one for each of the other five make 17 short pauses; the long
    // wait comes on top and replaces none.
    EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), 0.3), static_cast<long>(main_.requests().size()));
}

TEST_F(WarpFetchService, NormalFetchWithNothingNewAsksOnePagePerPoolAndStampsTheFile) {
    service_.pools["11"] = pool("11", 1010, 1001);
    service_.pools["1"] = pool("1", 505, 501);
    std::vector<ordered_json> stored = pool("11", 1010, 1001);
    const auto standard = pool("1", 505, 501);
    stored.insert(stored.end(), standard.begin(), standard.end());
    // Everything the service has is already stored, so the first page of each pool settles it.
    store(stored);
    const auto before = file();
    // Moves the time on so that the new stamp can't equal an earlier one.
    clock_.advance(3600);

    ASSERT_TRUE(run(WarpFetchMode::Normal).ok);
    // Pools 11 and 1 meet a stored id on their first page and stop there, without asking for an
    // empty page; the four empty pools take one request each.
    EXPECT_EQ(main_.requests().size(), 6u);
    const auto after = file();
    EXPECT_EQ(after["list"], before["list"]);
    EXPECT_EQ(after["info"]["export_timestamp"], static_cast<long long>(clock_.now()));
    EXPECT_NE(after["info"]["export_timestamp"], before["info"]["export_timestamp"]);
}

TEST_F(WarpFetchService, NormalFetchStopsAtTheNewestStoredIdComparedAsNumber) {
    // Stored newest "999"; the service's newer ids are longer ("1000"...), which text order would miss.
    service_.pools["11"] = pool("11", 1003, 990);
    // The page holds 1003 to 990: 1003 to 1000 are new, and 999 ends the search. As text "1003"
    // sorts before "999" and would pass for older.
    store(pool("11", 999, 990));
    ASSERT_TRUE(run(WarpFetchMode::Normal).ok);
    EXPECT_EQ(ids_of("11"), id_range(990, 1003));
}

TEST_F(WarpFetchService, FullFetchKeepsStoredRecordsOlderThanTheServicesOldest) {
    service_.pools["11"] = pool("11", 1040, 1012);  // the service no longer has 1001..1011
    std::vector<ordered_json> stored;
    // The names differ from the service's "item <id>", so the final check can tell which copy was
    // kept.
    for (long long id = 1001; id <= 1020; ++id) stored.push_back(record("11", id, "3", "stored " + std::to_string(id)));
    store(stored);

    ASSERT_TRUE(run(WarpFetchMode::Full).ok);
    EXPECT_EQ(ids_of("11"), id_range(1001, 1040));
    const auto saved = file();
    for (const auto& r : saved["list"]) {
        const long long id = std::stoll(r["id"].get<std::string>());
        // Where both sides have an id (1012 to 1020) the service's copy wins; 1001 to 1011 exist
        // only in the stored file and stay.
        EXPECT_EQ(r["name"], id < 1012 ? "stored " + std::to_string(id) : "item " + std::to_string(id));
    }
}

// Unreadable content counts as an empty store, but it must not be lost: the old bytes move to a
// file of their own before the new one is written.
TEST_F(WarpFetchService, DamagedFileIsKeptAsideAndReplacedBySuccess) {
    service_.pools["2"] = pool("2", 52, 51);
    dir_.write("warp.json", "{ not json");
    ASSERT_TRUE(run(WarpFetchMode::Normal).ok);
    EXPECT_EQ(ids_of("2"), id_range(51, 52));
    int kept = 0;
    // The copy's name is known only by its beginning, so the folder is searched for it.
    for (const auto& entry : fs::directory_iterator(dir_.path()))
        if (entry.path().filename().string().rfind("warp.json.broken-", 0) == 0) {
            ++kept;
            EXPECT_EQ(platform::read_file(entry.path()), "{ not json");
        }
    EXPECT_EQ(kept, 1);
}

TEST_F(WarpFetchService, OverseasLinkGoesToTheOtherBase) {
    // Overwrites the newer of the two caches, so this link is the one found.
    dir_.write(WarpGameFiles::cache("2.4.0.0"), WarpGameFiles::link("gs.hoyoverse.com", kKey));
    FakeWarpService overseas(over_);
    overseas.pools["11"] = pool("11", 1002, 1001);
    ASSERT_TRUE(run(WarpFetchMode::Normal).ok);
    EXPECT_TRUE(main_.requests().empty());
    // Pool 11 takes its page and an empty one, the other five pools one each.
    EXPECT_EQ(over_.requests().size(), 7u);
    EXPECT_EQ(ids_of("11"), id_range(1001, 1002));
}

// A timeout must be treated like a failed answer: one notice, one wait, then a second try that
// succeeds.
TEST_F(WarpFetchService, AStalledRequestIsAFailedTry) {
    service_.pools["11"] = pool("11", 1001, 1001);
    env_.timeout_s = 0.5;
    // Shared ownership keeps the flag valid for a handler that is still waiting; it is set after
    // the fetch so that the handler need not run out its time.
    const auto release = std::make_shared<std::atomic<bool>>(false);
    service_.hook = [release](const test::RecordedRequest&, int n) -> std::optional<test::ScriptedResponse> {
        // Only the first request stalls, for at most 300 × 10 ms = 3 s, far beyond the 0.5 s
        // limit. It then falls through to the normal answer, which nobody waits for any more.
        if (n == 1)  // the first answer never comes in time
            for (int i = 0; i < 300 && !*release; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return std::nullopt;
    };
    const auto result = run(WarpFetchMode::Normal);
    *release = true;
    ASSERT_TRUE(result.ok);
    EXPECT_EQ(ids_of("11"), id_range(1001, 1001));
    // Five tries in all, so four remain after the first failure.
    const auto notice = std::make_pair(tr("等待5秒后重试，剩余重试次数：") + "4", tr("请求出错"));
    EXPECT_EQ(std::count(messages_.begin(), messages_.end(), notice), 1);
    const auto sleeps = clock_.sleeps();
    EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), 5.0), 1);
}

TEST_F(WarpFetchService, FailuresLeaveTheFileByteEqual) {
    struct Case {
        const char* what;
        // An empty hook lets the normal service answer, which the account case uses: there the
        // mismatch lies in the stored file.
        FakeWarpService::Hook hook;
        std::string stored_uid;
        std::pair<std::string, std::string> last_message;
        // One request means that the failure is final, five that every try was used up. A non-zero
        // retcode is final at once, while a 500 or an answer without a retcode is retried.
        std::size_t requests;
    };
    // Builds a hook that gives the same answer to each request.
    const auto always = [](test::ScriptedResponse response) {
        return
            [response](const test::RecordedRequest&, int) -> std::optional<test::ScriptedResponse> { return response; };
    };
    const std::vector<Case> cases = {
        {"expired link",
         always(service_answer(-101, "authkey timeout")),
         "100000001",
         {tr("请重新打开游戏抽卡记录"), tr("身份认证已过期")},
         1},
        {"service error",
         always(service_answer(-110, "visit too frequently")),
         "100000001",
         {"visit too frequently", tr("请求出错")},
         1},
        {"service error echoing the key",
         always(service_answer(-1, std::string("bad authkey ") + kKeyDecoded)),
         "100000001",
         {"bad authkey ***", tr("请求出错")},
         1},
        {"five 500 answers",
         always({500, "busy", "text/plain"}),
         "100000001",
         {tr("等待5秒后重试，剩余重试次数：") + "1", tr("请求出错")},
         5},
        {"no retcode",
         always({200, R"({"data":{}})", "application/json"}),
         "100000001",
         {tr("等待5秒后重试，剩余重试次数：") + "1", tr("请求出错")},
         5},
        {"other account", nullptr, "100000002", {tr("UID与原始数据不一致"), tr("请求出错")}, 1},
        {"repeated page",
         [](const test::RecordedRequest& r, int) -> std::optional<test::ScriptedResponse> {
             // Pool 11 ignores end_id and sends the same 20 records again. The second page brings
             // nothing older, and the fetch must give up there instead of asking forever.
             if (r.param("gacha_type") != "11") return std::nullopt;
             ordered_json list = ordered_json::array();
             for (auto& item : pool("11", 1040, 1021)) {
                 item["uid"] = "100000001";
                 list.push_back(item);
             }
             return test::ScriptedResponse{
                 200, ordered_json{{"retcode", 0}, {"data", {{"list", list}, {"region_time_zone", 8}}}}.dump(),
                 "application/json"};
         },
         "100000001",
         {tr("跃迁数据获取失败(´▔∀▔`)"), ""},
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The servers and the message list live through all cases, so each case starts by emptying
        // them.
        main_.clear();
        messages_.clear();
        // The fake clock keeps its list of waits across cases; this marks where the current one
        // begins.
        const std::size_t slept = clock_.sleeps().size();
        service_.pools["11"] = pool("11", 1002, 1001);
        service_.hook = c.hook;
        // An older stored record gives the fetch something it could damage, and the file is
        // compared byte for byte afterwards.
        store({record("11", 900)}, c.stored_uid);
        const std::string before = file_text();

        EXPECT_FALSE(run(WarpFetchMode::Normal).ok);
        EXPECT_EQ(file_text(), before);
        ASSERT_FALSE(messages_.empty());
        EXPECT_EQ(messages_.back(), c.last_message);
        EXPECT_EQ(main_.requests().size(), c.requests);
        expect_key_hidden();
        if (c.requests == 5) {
            std::vector<std::string> notices;
            for (const auto& [text, title] : messages_) notices.push_back(text);
            const std::string prefix = tr("等待5秒后重试，剩余重试次数：");
            // Four notices for five tries, and nothing after the last. There is no page notice
            // either, so that one comes only once a page has arrived.
            EXPECT_EQ(notices, (std::vector<std::string>{prefix + "4", prefix + "3", prefix + "2", prefix + "1"}));
            const auto sleeps = clock_.sleeps();
            // A wait follows each of the first four failures; the 0.3 s pause comes once per page,
            // not once per try.
            EXPECT_EQ(std::vector<double>(sleeps.begin() + static_cast<long>(slept), sleeps.end()),
                      (std::vector<double>{5, 5, 5, 5, 0.3}));
        }
    }
}

// Each case changes one of the three values that the stored header and the service must share.
// Full mode is held to the same check as a normal fetch, though it reads every page again.
TEST_F(WarpFetchService, HeaderMismatchesAreRefused) {
    struct Case {
        std::string uid, lang;
        int zone;
        const char* message;
    } cases[] = {
        {"100000009", "zh-cn", 8, "UID与原始数据不一致"},
        {"100000001", "en-us", 8, "语言与原始数据不一致"},
        {"100000001", "zh-cn", -5, "时区与原始数据不一致"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        messages_.clear();
        service_.uid = c.uid;
        service_.lang = c.lang;
        service_.time_zone = c.zone;
        service_.pools["11"] = pool("11", 1002, 1001);
        // The stored header has uid 100000001, zh-cn and zone 8, so exactly one value differs per
        // case.
        store({record("11", 900)});
        const std::string before = file_text();
        EXPECT_FALSE(run(WarpFetchMode::Full).ok);
        EXPECT_EQ(file_text(), before);
        ASSERT_FALSE(messages_.empty());
        EXPECT_EQ(messages_.back(), std::make_pair(tr(c.message), tr("请求出错")));
    }
}

TEST_F(WarpFetchService, NoLinkAndRefusedAddressesFailWithoutARequest) {
    store({record("11", 900)});
    const std::string before = file_text();

    // A profile without a game log gives no link, and the message asks the user to open the record
    // page.
    env_.profile = dir_ / "nobody";
    EXPECT_FALSE(run(WarpFetchMode::Normal).ok);
    EXPECT_EQ(messages_.back(), std::make_pair(tr("请确认是否已打开游戏抽卡记录"), tr("未找到URL")));

    // The real profile is back, so the next failure can only come from the address.
    env_.profile = dir_ / "profile";
    env_.service.mainland_base = "http://example.com";  // would send the key in clear
    EXPECT_FALSE(run(WarpFetchMode::Normal).ok);
    EXPECT_EQ(messages_.back(), std::make_pair(tr("跃迁数据获取失败(´▔∀▔`)"), std::string()));
    // Covers both runs above: neither may reach the server.
    EXPECT_TRUE(main_.requests().empty());
    EXPECT_EQ(file_text(), before);
    expect_key_hidden();
}

TEST(WarpServiceBase, OnlySecureOrLoopbackAddressesReceiveTheKey) {
    // Plain http passes only for loopback hosts, and the whole host must match:
    // "127.0.0.1.evil.io" merely starts like one. A path, user name, query or missing host is
    // refused even with https.
    const std::pair<std::string, bool> cases[] = {
        {"https://public.example.com", true},
        {"https://h.example:8443", true},
        {"http://127.0.0.1:5000", true},
        {"http://localhost:80", true},
        {"http://[::1]:9", true},
        {"http://example.com", false},
        {"http://127.0.0.1.evil.io", false},
        {"ftp://h", false},
        {"https://", false},
        {"https://h/path", false},
        {"https://user@h", false},
        {"https://h?x=1", false},
        {"", false},
    };
    // The function returns a problem or nothing, so an accepted address is one without a value.
    for (const auto& [base, ok] : cases) EXPECT_EQ(!warp_service_base_problem(base).has_value(), ok) << base;
}

}  // namespace
}  // namespace kv
