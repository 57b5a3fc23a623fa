// Every channel tells the hub when a message did not leave: against a service that answers 500
// and one that breaks the connection half way, the hub logs the channel's failure, never its
// completion, and no secret of the settings reaches the log.
#include <atomic>
#include <functional>

#include <gtest/gtest.h>
#include <httplib.h>

#include "module/notification/notification.h"
#include "support/http_server.h"
#include "support/notify_env.h"

namespace kv {
namespace {

using nlohmann::json;
using test::LoopbackServer;

// One row of the failure table. The name is both the type passed to env.make and the prefix looked
// for in the hub's log lines, so it has to match both. Settings and hosts are built by callbacks
// because the port is known only once the run's server exists.
struct ChannelCase {
    const char* name;
    // The channel's settings and service hosts for a server at `base` ("http://127.0.0.1:PORT").
    std::function<json(const std::string& base)> params;
    // A channel whose settings already carry the address keeps this default, which changes no
    // host. The others have no address in their settings, so their row must point the service host
    // at the local server or the request would not arrive there.
    std::function<void(ServiceHosts&, const std::string& base)> hosts = [](ServiceHosts&, const std::string&) {};
};

// Each row plants the marker SECRET1 in a credential or an address, so a single search of the log
// serves all nine channels. A new row needs the same marker, or the secret check has nothing to
// find.
std::vector<ChannelCase> channel_cases() {
    return {
        {"webhook",
         [](const std::string& b) {
             return json{{"url", b + "/hook/SECRET1"}};
         }},
        {"meow",
         [](const std::string&) {
             return json{{"nickname", "SECRET1"}};
         },
         [](ServiceHosts& h, const std::string& b) { h.meow = b; }},
        {"serverchan3",
         [](const std::string&) {
             // SCTSECRET1 still contains SECRET1, so the shared log search also catches this key.
             return json{{"sendkey", "SCTSECRET1"}};
         },
         [](ServiceHosts& h, const std::string& b) { h.serverchan_turbo = b; }},
        {"kook",
         [](const std::string&) {
             return json{{"token", "SECRET1"}, {"target_id", "7"}};
         },
         [](ServiceHosts& h, const std::string& b) { h.kook = b; }},
        {"lark",
         [](const std::string& b) {
             return json{{"webhook", b + "/hook/SECRET1"}};
         }},
        {"onebot",
         [](const std::string& b) {
             return json{{"endpoint", b}, {"token", "SECRET1"}, {"user_id", "1"}};
         }},
        {"wechatworkbot",
         [](const std::string&) {
             return json{{"key", "SECRET1"}};
         },
         [](ServiceHosts& h, const std::string& b) { h.wecom = b; }},
        {"custom",
         [](const std::string& b) {
             // The marker sits in the query string here, while the webhook and lark rows carry it
             // in the path, so masking has to cover both parts of an address.
             return json{{"url", b + "/c?token=SECRET1"},
                         {"method", "post"},
                         {"datatype", "json"},
                         {"data", R"({"text":"{message}"})"}};
         }},
        {"pushplus",
         [](const std::string&) {
             return json{{"token", "SECRET1"}};
         },
         [](ServiceHosts& h, const std::string& b) { h.pushplus = b; }},
    };
}

// Answers every request with 500.
void answer_500(LoopbackServer& server, std::atomic<int>& hits) {
    // The pattern matches any path, so no route per channel is needed. The handlers keep a
    // reference to the counter, which therefore has to outlive the server.
    for (const char* method : {"GET", "POST", "PUT"})
        server.on(method, ".*", [&hits](const test::RecordedRequest&) {
            ++hits;
            return test::ScriptedResponse{500, "internal error"};
        });
}

// Sends the headers of a 100-byte answer, then closes the connection without the body.
void break_connection(LoopbackServer& server, std::atomic<int>& hits) {
    // No error status is set, so a channel that looks only at the status would take this for a
    // success. The failure shows only in the body: 100 bytes are announced, and the provider
    // returns false before writing one.
    auto broken = [&hits](const httplib::Request&, httplib::Response& res) {
        ++hits;
        res.set_content_provider(100, "application/json", [](size_t, size_t, httplib::DataSink&) { return false; });
    };
    // The routes go to the httplib server itself because a content provider can be set only on its
    // Response, not through the ScriptedResponse that on() works with. GET and POST are covered; a
    // channel sending PUT would need its own route here to be counted.
    server.raw().Get(".*", broken);
    server.raw().Post(".*", broken);
}

TEST(ChannelFailures, TheHubLogsEveryChannelsFailureAndNeverItsCompletion) {
    using Arrange = void (*)(LoopbackServer&, std::atomic<int>&);
    // Both ways of failing share one body through a function pointer: two failures times nine
    // channels give 18 runs, each with a new environment, server and hub, so no log line carries
    // over.
    for (const auto& [failure, arrange] : std::vector<std::pair<std::string, Arrange>>{
             {"HTTP 500", answer_500}, {"broken connection", break_connection}}) {
        for (const auto& c : channel_cases()) {
            SCOPED_TRACE(std::string(c.name) + " against " + failure);
            test::ChannelEnv env;
            // Declared before the server, so it is destroyed after it; the handlers still refer to
            // it while the server lives.
            std::atomic<int> hits{0};
            LoopbackServer server;
            arrange(server, hits);
            const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
            ServiceHosts hosts;
            // The hosts are filled in before the factory and the channel are made, since both are
            // given them.
            c.hosts(hosts, base);
            NotifierFactory factory(env.services(hosts));
            Notification hub("Korvell", env.log, factory);
            hub.set_notifier(c.name, env.make(c.name, c.params(base), hosts));

            // The call stands outside any try block: a channel's failure has to end up in the log,
            // and an exception leaving notify would fail the test.
            hub.notify("消息");
            const std::string log = env.log.all();
            // A channel that refused its settings or gave up before connecting would log a failure
            // too. The counter proves that the failure came from the service's answer.
            EXPECT_GE(hits.load(), 1) << "nothing reached the service";
            EXPECT_TRUE(env.log.has("E", std::string(c.name) + " 通知发送失败: ")) << log;
            // The next test looks for this same completion text after a successful send, which
            // keeps its absence here meaningful.
            EXPECT_EQ(log.find(std::string(c.name) + " 通知发送完成"), std::string::npos) << log;
            EXPECT_EQ(log.find("SECRET1"), std::string::npos) << log;
        }
    }
}

// Channels that read a result code from the service's answer: only the JSON integer they expect
// is a success. A float that truncates to it (0.5), one no integer holds (1e99), the code as a
// text or as 0.0 are failures.
TEST(ChannelFailures, OnlyTheIntegerSuccessCodeCountsAsSent) {
    // One channel that judges the answer's body: key names the result field and success is the
    // integer that field must hold, either 200 or 0 depending on the service.
    struct CodeChannel {
        const char* name;
        const char* key;
        int success;
        std::function<json(const std::string& base)> params;
        std::function<void(ServiceHosts&, const std::string& base)> hosts;
    };
    const std::vector<CodeChannel> channels = {
        {"bark", "code", 200, [](const std::string& b) { return json{{"key", "K"}, {"url", b}}; },
         [](ServiceHosts&, const std::string&) {}},
        {"pushplus", "code", 200, [](const std::string&) { return json{{"token", "T"}}; },
         [](ServiceHosts& h, const std::string& b) { h.pushplus = b; }},
        {"pushdeer", "code", 0, [](const std::string& b) { return json{{"token", "T"}, {"url", b}}; },
         [](ServiceHosts&, const std::string&) {}},
        {"serverchanturbo", "code", 0, [](const std::string&) { return json{{"sctkey", "K"}}; },
         [](ServiceHosts& h, const std::string& b) { h.serverchan_turbo = b; }},
        {"dingtalk", "errcode", 0, [](const std::string&) { return json{{"token", "T"}}; },
         [](ServiceHosts& h, const std::string& b) { h.dingtalk = b; }},
        {"wechatworkapp", "errcode", 0,
         [](const std::string&) {
             return json{{"corpid", "C"}, {"corpsecret", "S"}, {"agentid", "1"}, {"touser", "@all"}};
         },
         [](ServiceHosts& h, const std::string& b) { h.wecom = b; }},
        {"wechatworkbot", "errcode", 0, [](const std::string&) { return json{{"key", "K"}}; },
         [](ServiceHosts& h, const std::string& b) { h.wecom = b; }},
        {"kook", "code", 0, [](const std::string&) { return json{{"token", "T"}, {"target_id", "7"}}; },
         [](ServiceHosts& h, const std::string& b) { h.kook = b; }},
        {"serverchan3", "code", 0, [](const std::string&) { return json{{"sendkey", "SCTKEY"}}; },
         [](ServiceHosts& h, const std::string& b) { h.serverchan_turbo = b; }},
        {"meow", "status", 200, [](const std::string&) { return json{{"nickname", "N"}}; },
         [](ServiceHosts& h, const std::string& b) { h.meow = b; }},
    };
    for (const auto& c : channels) {
        const std::string ok = std::to_string(c.success);
        // For a success code of 200 the values are 200, 200.5, 1e99, 200.0, "200" and true; for 0
        // they are 0, 0.5, 1e99, 0.0, "0" and true. Only the first may count as sent.
        for (const std::string& code : {ok, ok + ".5", std::string("1e99"), ok + ".0", "\"" + ok + "\"", std::string("true")}) {
            SCOPED_TRACE(std::string(c.name) + " answering " + c.key + " = " + code);
            test::ChannelEnv env;
            LoopbackServer server;
            // The code is pasted in as raw JSON text, so 0.5 gives
            // {"errcode":0.5,"access_token":"AT"} and the number keeps its written form. One
            // answer serves all requests of a channel; the token is there for WeCom app messages,
            // which need one fetched before the send.
            const std::string answer = std::string("{\"") + c.key + "\":" + code + ",\"access_token\":\"AT\"}";
            for (const char* method : {"GET", "POST"})
                server.on(method, ".*", test::ScriptedResponse{200, answer, "application/json"});
            const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
            ServiceHosts hosts;
            c.hosts(hosts, base);
            NotifierFactory factory(env.services(hosts));
            Notification hub("Korvell", env.log, factory);
            hub.set_notifier(c.name, env.make(c.name, c.params(base), hosts));

            hub.notify("消息");
            const std::string log = env.log.all();
            EXPECT_FALSE(server.requests().empty()) << "nothing reached the service";
            const bool sent = log.find(std::string(c.name) + " 通知发送完成") != std::string::npos;
            // Completion and failure are checked separately, so a send that logs both lines, or
            // neither, fails as well.
            EXPECT_EQ(sent, code == ok) << log;
            EXPECT_EQ(env.log.has("E", std::string(c.name) + " 通知发送失败: "), code != ok) << log;
        }
    }
}

}  // namespace
}  // namespace kv
