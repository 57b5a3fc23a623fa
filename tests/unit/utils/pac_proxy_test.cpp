/*
 * Runs proxy auto-config scripts served from loopback servers and checks which proxy, if any,
 * comes out for a URL. The tests climb from parsing one answer, through fetching and evaluating a
 * script and finding its address in the registry, to an HTTP client and a notifier that route by
 * it. A script that cannot be fetched means a direct connection, while one that is broken or never
 * ends is an error. Time limits are measured on the caller's side, with some slack above the limit
 * given.
 */
#include "utils/pac_proxy.h"

#include <chrono>

#include <gtest/gtest.h>

#include "module/notification/notification.h"
#include "support/notify_env.h"

#include "platform/registry_store.h"
#include "support/http_server.h"
#include "support/temp_dir.h"
#include "utils/http_client.h"

namespace kv {
namespace {

using test::LoopbackServer;
using test::ScriptedResponse;

// The first non-empty entry decides: "DIRECT; PROXY ..." gives none even though a proxy follows,
// while leading semicolons and blanks are skipped. The entry must be a plain host and port, so a
// missing port, a bracketed IPv6 address or an extra word also gives none.
TEST(PacProxy, OnlyALeadingProxyEntryGivesAProxy) {
    struct Case {
        const char* answer;
        std::optional<std::string> proxy;
    } cases[] = {
        {"PROXY 10.0.0.1:8080; DIRECT", "10.0.0.1:8080"},
        {"  ; PROXY p.example:3128 ;", "p.example:3128"},
        {"DIRECT; PROXY 10.0.0.1:8080", std::nullopt},
        {"SOCKS5 10.0.0.1:1080; PROXY 10.0.0.1:8080", std::nullopt},
        {"PROXY 10.0.0.1", std::nullopt},
        {"PROXY [::1]:8080", std::nullopt},
        {"PROXY a:1 extra", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_pac_answer(c.answer), c.proxy) << c.answer;
}

TEST(PacProxy, EvaluatesTheServedScriptWithTheUrlsOwnHost) {
    CurlHttpClient http;
    LoopbackServer server;
    server.on("GET", "/proxy.pac",
              ScriptedResponse{200,
                               "function FindProxyForURL(url, host) {\n"
                               "  if (dnsDomainIs(host, '.direct.test')) return 'DIRECT';\n"
                               "  if (host == 'api.telegram.test') return 'PROXY 10.1.2.3:8080; DIRECT';\n"
                               "  return 'SOCKS5 10.9.9.9:1080';\n}\n"});
    // The body is cut off before its closing brace, so evaluation fails on syntax.
    server.on("GET", "/broken.pac", ScriptedResponse{200, "function FindProxyForURL(url, host) { return ; "});
    std::string pac = server.url("/proxy.pac");
    // The script compares the bare host, so the scheme and path must have been stripped from the
    // URL. The "; DIRECT" fallback in its answer is dropped.
    EXPECT_EQ(macth_pac_settings(http, "https://api.telegram.test/bot1/sendMessage", pac), "10.1.2.3:8080");
    EXPECT_EQ(macth_pac_settings(http, "https://www.direct.test/", pac), std::nullopt);
    // This host falls through to the SOCKS5 answer, which gives no proxy just as DIRECT does.
    EXPECT_EQ(macth_pac_settings(http, "https://other.test/", pac), std::nullopt);
    // No response is set up for this path. An unavailable script gives no proxy, in contrast to
    // the broken one below, which throws.
    EXPECT_EQ(macth_pac_settings(http, "https://api.telegram.test/", server.url("/missing.pac")), std::nullopt);
    EXPECT_THROW(macth_pac_settings(http, "https://api.telegram.test/", server.url("/broken.pac")), std::runtime_error);
}

TEST(PacProxy, SystemAddressComesFromTheInternetSettingsKey) {
    test::TempDir dir;
    platform::RegistryStore registry(dir / "registry.json");
    CurlHttpClient http;
    EXPECT_EQ(query_system_pac_settings(registry), std::nullopt);
    // An empty address has to count the same as an absent one.
    registry.set(PAC_REG_KEY, "AutoConfigURL", platform::RegValue::string(""));
    EXPECT_EQ(query_system_pac_settings(registry), std::nullopt);

    LoopbackServer server;
    server.on("GET", "/wpad.pac", ScriptedResponse{200, "function FindProxyForURL(u, h) { return 'PROXY 10.0.0.7:80'; }"});
    // The key is spelled out here instead of using PAC_REG_KEY, so the test also fixes which key
    // the query reads.
    registry.set("HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings", "AutoConfigURL",
                 platform::RegValue::string(server.url("/wpad.pac")));
    EXPECT_EQ(query_system_pac_settings(registry), server.url("/wpad.pac"));
    // With no proxy configured, the system's script decides. A configured one, as in the next
    // check, comes back unchanged with its scheme.
    EXPECT_EQ(match_proxy(std::nullopt, "https://api.example/", http, registry), "10.0.0.7:80");
    EXPECT_EQ(match_proxy_url(std::string("socks5://127.0.0.1:9"), "https://api.example/", http, registry),
              "socks5://127.0.0.1:9");
}

TEST(PacProxy, ClientInPacModeRoutesEachRequestAsTheScriptSays) {
    // Three servers keep the roles apart: target answers direct requests, proxy records what is
    // routed through it, and pac serves the script.
    LoopbackServer target, proxy, pac;
    target.on("GET", "/direct", ScriptedResponse{200, "direct"});
    pac.on("GET", "/p.pac",
           ScriptedResponse{200, "function FindProxyForURL(u, h) { return h == 'via-proxy.test' ? 'PROXY 127.0.0.1:" +
                                     std::to_string(proxy.port()) + "' : 'DIRECT'; }"});
    CurlHttpClient http;
    HttpRequest req;
    req.proxy = {ProxySetting::Mode::Pac, pac.url("/p.pac")};
    req.url = target.url("/direct");
    EXPECT_EQ(http.send(req).body, "direct");
    // The .test domain is reserved and does not resolve, so this request can arrive only if the
    // client hands it to the proxy.
    req.url = "http://via-proxy.test/x?token=SECRET";
    // The proxy server has no response set up for the request, hence 404; what matters is that it
    // was reached.
    EXPECT_EQ(http.send(req).status, 404);
    // Stops here on a wrong count, because the next line indexes the first request.
    ASSERT_EQ(proxy.requests().size(), 1u);
    EXPECT_EQ(proxy.requests()[0].header("Host"), "via-proxy.test");

    req.proxy.url = pac.url("/none.pac");  // no script: direct
    req.url = target.url("/direct");
    EXPECT_EQ(http.send(req).body, "direct");
}

// Uses the steady clock, so a change of the system time during a test cannot distort the measured
// span.
double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The engine cannot interrupt a script: a script that never answers, or that fills memory, ends
// with its process, and the caller hears of it within its own time-out, the script's address named.
TEST(PacProxy, AScriptThatNeverAnswersEndsWithinTheTimeOut) {
    LoopbackServer server;
    server.on("GET", "/spin.pac", ScriptedResponse{200, "function FindProxyForURL(u, h) { while (true) {} }"});
    // The string doubles each round and every copy is kept: its length is 2, 4, 8 and so on,
    // passing a thousand million characters after 30 rounds. Memory may thus run out before the
    // time does, and both endings must look alike to the caller.
    server.on("GET", "/hog.pac",
              ScriptedResponse{200, "function FindProxyForURL(u, h) { var s = 'x'; var a = [];"
                                    " while (true) { s = s + s; a.push(s); } }"});
    CurlHttpClient http;
    for (const char* script : {"/spin.pac", "/hog.pac"}) {
        SCOPED_TRACE(script);
        const auto start = std::chrono::steady_clock::now();
        try {
            macth_pac_settings(http, "https://api.telegram.test/", server.url(script), 2.0);
            ADD_FAILURE() << "the script answered";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find("proxy auto-config script " + server.url(script)), std::string::npos)
                << e.what();
        }
        // The limit is 2 seconds; the rest is slack for fetching the script and for starting and
        // ending its process.
        EXPECT_LT(seconds_since(start), 3.5);
    }
    // A direct evaluation keeps to the limit it is given.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(evaluate_pac("function FindProxyForURL(u, h) { for (;;) {} }", "http://a.test/", 1.0), PacTimeout);
    EXPECT_LT(seconds_since(start), 2.5);
    // And the engine still answers the next script after one was ended.
    EXPECT_EQ(evaluate_pac("function FindProxyForURL(u, h) { return 'PROXY ' + h + ':1'; }", "http://b.test/x"),
              "PROXY b.test:1");
}

TEST(PacProxy, ASendWhosePacScriptHangsFailsWithinTheNotifyTimeOut) {
    test::ChannelEnv env;
    LoopbackServer pac;
    pac.on("GET", "/wpad.pac", ScriptedResponse{200, "function FindProxyForURL(u, h) { while (true) {} }"});
    env.registry.set(PAC_REG_KEY, "AutoConfigURL", platform::RegValue::string(pac.url("/wpad.pac")));
    LoopbackServer bot;
    // Accepts a POST to any path, so a message sent in spite of the failed script would be
    // recorded and caught below.
    bot.on("POST", ".*", ScriptedResponse{200, R"({"ok":true})", "application/json"});
    NotifierFactory factory(env.services({}, {}, 3));
    Notification hub("Korvell", env.log, factory);
    hub.set_notifier("telegram", env.make("telegram",
                                          {{"token", "1:T"}, {"userid", "9"},
                                           {"api_url", "http://127.0.0.1:" + std::to_string(bot.port())}},
                                          {}, {}, 3));
    const auto start = std::chrono::steady_clock::now();
    // The failure must not escape as an exception: it is expected in the log, with the script's
    // address in it.
    hub.notify("消息");
    EXPECT_LT(seconds_since(start), 4.5);
    EXPECT_TRUE(env.log.has("E", "telegram 通知发送失败: proxy auto-config script " + pac.url("/wpad.pac")))
        << env.log.all();
    // A hanging script must not be treated like a missing one; going direct here would bypass the
    // proxy that the system settings ask for.
    EXPECT_TRUE(bot.requests().empty()) << "sent without the proxy the script was to name";
}

}  // namespace
}  // namespace kv
