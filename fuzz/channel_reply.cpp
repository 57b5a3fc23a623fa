// What a notification service answers, of any bytes: each channel that reads its answer (first
// byte picks the channel, second the HTTP status) sends or fails with a message, never crashes.
#include <exception>
#include <string>

#include <nlohmann/json.hpp>

#include "answering_client.h"
#include "fuzz_support.h"
#include "module/notification/log_sink.h"
#include "module/notification/notifier.h"
#include "module/notification/notifier_factory.h"
#include "module/notification/push_client.h"
#include "platform/registry_store.h"
#include "utils/smtp_client.h"

namespace {

// Turns one fuzz input into one notification whose requests are answered in memory by
// AnsweringClient. Byte 0 picks the channel and whether an image goes along, byte 1 sets the
// status, and the remaining bytes become the body of the answer. The factory builds the notifier
// from the fixed parameters in kChannels, so the input varies the answer and not the settings. Log
// lines and mail are dropped by the two stubs here.
class QuietLog final : public kv::LogSink {
public:
    void debug(std::string_view) override {}
    void info(std::string_view) override {}
    void warning(std::string_view) override {}
    void error(std::string_view) override {}
};

class NoSmtp final : public kv::SmtpClient {
public:
    void send(const kv::SmtpEnvelope&, const std::string&) override {}
};

struct Channel {
    const char* name;
    const char* params;
};

// The position in this table is what byte 0 selects, so inserting, removing or reordering entries
// changes which channel a saved input reaches.
const Channel kChannels[] = {
    {"kook", R"({"token": "T", "target_id": "7"})"},
    {"lark", R"({"webhook": "http://127.0.0.1:9/hook", "imageenable": true, "appid": "A", "secret": "S"})"},
    {"meow", R"({"nickname": "N"})"},
    {"onebot", R"({"endpoint": "http://127.0.0.1:9", "user_id": "1", "group_id": "2"})"},
    {"serverchan3", R"({"sendkey": "sctp12tKEY"})"},
    {"telegram", R"({"token": "1:T", "userid": "9", "api_url": "http://127.0.0.1:9"})"},
    {"wechatworkapp", R"({"corpid": "C", "corpsecret": "S", "agentid": "1", "touser": "@all"})"},
    {"wechatworkbot", R"({"key": "K"})"},
    {"matrix", R"({"homeserver": "http://127.0.0.1:9", "device_id": "D", "user_id": "@u:x", "access_token": "T",
                   "room_id": "!r:x", "separately_text_media": true})"},
    {"bark", R"({"key": "K", "url": "http://127.0.0.1:9"})"},
    {"pushplus", R"({"token": "T"})"},
    {"pushdeer", R"({"token": "T", "url": "http://127.0.0.1:9"})"},
    {"serverchanturbo", R"({"sctkey": "K"})"},
    {"dingtalk", R"({"token": "T"})"},
    {"gocqhttp", R"({"endpoint": "http://127.0.0.1:9", "user_id": "1"})"},
    {"webhook", R"({"url": "http://127.0.0.1:9/hook"})"},
    {"custom", R"({"url": "http://127.0.0.1:9/c", "method": "post", "datatype": "json", "data": "{}"})"},
    {"gotify", R"({"url": "http://127.0.0.1:9", "token": "T"})"},
    {"discord", R"({"webhook": "http://127.0.0.1:9/d"})"},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)kv::fuzz::work_dir();
    // Two control bytes are required; an input of exactly two gives an empty body.
    if (size < 2) return 0;
    // The log, the mail stub and the registry are built once and shared by later inputs, while the
    // client, hosts and factory are new for each.
    static QuietLog log;
    static NoSmtp smtp;
    static kv::platform::RegistryStore registry(kv::fuzz::work_dir() / "registry.json");
    kv::fuzz::AnsweringClient http;
    // Odd bytes give 200, so the success path gets at least half of the values; even ones spread
    // from 200 to 708, for example 102 gives 404 and 150 gives 500.
    http.status = data[1] % 2 ? 200 : 200 + data[1] * 2;
    http.body = std::string(kv::fuzz::view(data + 2, size - 2));
    kv::HttpPushClient push(http);
    kv::ServiceHosts hosts;
    for (std::string* host : {&hosts.kook, &hosts.lark, &hosts.meow, &hosts.serverchan3, &hosts.serverchan_turbo,
                              &hosts.wecom, &hosts.pushplus, &hosts.pushdeer, &hosts.bark, &hosts.dingtalk})
        *host = "http://127.0.0.1:9";
    kv::NotifierFactory factory(kv::NotifierServices{http, smtp, push, registry, hosts, {}, 5});
    // With 19 entries, byte 128 gives 128 % 19 = 14, which is gocqhttp, and its high bit also
    // attaches the image.
    const Channel& channel = kChannels[data[0] % (sizeof kChannels / sizeof kChannels[0])];
    // A standard exception, from building the notifier or from sending, counts as an ordinary
    // failure; anything else thrown still ends the run.
    try {
        auto notifier = factory.create_notifier(channel.name, nlohmann::json::parse(channel.params), log);
        const bool image = data[0] & 0x80;
        notifier->send("标题", "内容", image ? std::optional<std::string>("\xff\xd8\xff\xd9") : std::nullopt);
    } catch (const std::exception&) {
    }
    return 0;
}
