/*
 * Sends through the individual channels to local HTTP or HTTPS servers and compares the recorded
 * requests with what each service expects. A test registers the routes, makes the channel through
 * ChannelEnv with its settings and service hosts, calls send directly without a hub, and then
 * reads the requests in order of arrival. Because no hub stands between, a failed send surfaces as
 * an exception, and its text is checked for leaked keys. The cases cover Matrix, webhook and
 * custom templates, and the push services with their parameter names, signature and encryption.
 */
#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <chrono>
#include <thread>

#include "module/notification/channel_support.h"
#include "support/notify_env.h"
#include "support/http_server.h"
#include "support/tls_cert.h"
#include "utils/crypto_api.h"
#include "utils/pac_proxy.h"

namespace kv {
namespace {

using nlohmann::json;
using test::LoopbackServer;
using test::RecordedRequest;
using test::ScriptedResponse;

// Throws if the body is not valid JSON, which ends the calling test as failed.
json body_of(const RecordedRequest& r) { return json::parse(r.body); }
ScriptedResponse ok_json(const json& j) { return ScriptedResponse{200, j.dump(), "application/json", {}}; }

TEST(MatrixChannel, UploadsThePictureAndPostsTextAndImageEventsOverHttps) {
    test::ChannelEnv env;
    // The certificate is made for this run, so no system store knows it. It goes both to the
    // server and to env.make, so that the channel can verify the server it connects to.
    auto cert = test::make_tls_cert(env.dir.path());
    LoopbackServer server(cert.cert.string(), cert.key.string());
    // The last segment is a transaction id chosen by the sender, so it can only be matched by a
    // pattern. The room id is checked on the recorded path instead.
    server.on("PUT", R"(/_matrix/client/v3/rooms/[^/]+/send/m\.room\.message/[^/]+)", ok_json({{"event_id", "$e"}}));
    server.on("POST", "/_matrix/media/v3/upload", ok_json({{"content_uri", "mxc://hs/abc"}}));
    json params = {{"homeserver", server.url()}, {"device_id", "D"}, {"user_id", "@k:hs"}, {"access_token", "SECRET"},
                   {"room_id", "!room:hs"}, {"separately_text_media", true}};
    std::string jpeg = test::jpeg_of(30, 20);
    env.make("matrix", params, {}, cert.cert.string())->send("T", "c", jpeg);
    auto got = server.requests();
    // The order is text event, upload, image event. The upload has to come before the image event,
    // which needs the address that the upload returns.
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].method, "PUT");
    EXPECT_NE(got[0].path.find("/rooms/!room:hs/send/m.room.message/"), std::string::npos) << got[0].path;
    EXPECT_EQ(got[0].header("Authorization"), "Bearer SECRET");
    EXPECT_EQ(body_of(got[0]), (json{{"msgtype", "m.text"}, {"body", "T\nc"}}));
    EXPECT_EQ(got[1].header("Content-Type"), "image/jpeg");
    EXPECT_EQ(got[1].body, jpeg);
    json image = body_of(got[2]);
    // This is the content_uri from the upload's answer, carried over into the event.
    EXPECT_EQ(image["url"], "mxc://hs/abc");
    EXPECT_EQ(image["body"], "img.jpg");
    // Width and height have to be those of the 30 x 20 JPEG and size its byte count; the two
    // thumbnail fields are sent as explicit nulls.
    EXPECT_EQ(image["info"], (json{{"size", jpeg.size()}, {"mimetype", "image/jpeg"}, {"thumbnail_info", nullptr},
                                   {"w", 30}, {"h", 20}, {"thumbnail_url", nullptr}}));

    // One image event with the caption when text and media go together.
    server.clear();
    params["separately_text_media"] = false;
    env.make("matrix", params, {}, cert.cert.string())->send("T", "c", jpeg);
    got = server.requests();
    // Without a separate text event only the upload and the image event remain. The caption takes
    // the body field, and the file name moves to filename.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(body_of(got[1])["body"], "T\nc");
    EXPECT_EQ(body_of(got[1])["filename"], "img.jpg");
    // Missing settings are refused while the channel is being made, before anything is sent.
    EXPECT_THROW(env.make("matrix", {{"homeserver", server.url()}}), std::invalid_argument);
}

TEST(MatrixChannel, AGivenProxyIsUsedWithoutAskingThePacScript) {
    test::ChannelEnv env;
    LoopbackServer proxy, pac;
    // If the script were asked it would answer DIRECT, and the request would bypass the proxy.
    pac.on("GET", "/proxy.pac", ScriptedResponse{200, "function FindProxyForURL(u, h) { return 'DIRECT'; }"});
    // The script's address goes into the test environment's registry, so the proxy settings of the
    // machine play no part.
    env.registry.set(PAC_REG_KEY, "AutoConfigURL", platform::RegValue::string(pac.url("/proxy.pac")));
    json params = {{"homeserver", "http://matrix.test"}, {"device_id", "D"}, {"user_id", "@k:hs"},
                   {"access_token", "A"}, {"room_id", "!r:hs"}, {"separately_text_media", true},
                   {"proxy", "127.0.0.1:" + std::to_string(proxy.port())}};
    // The proxy has no route and cannot give a useful answer, so the send fails. What counts is
    // the request it recorded, whose Host header still names the Matrix server.
    EXPECT_THROW(env.make("matrix", params)->send("T", "c"), std::runtime_error);
    ASSERT_EQ(proxy.requests().size(), 1u);
    EXPECT_EQ(proxy.requests()[0].header("Host"), "matrix.test");
    EXPECT_TRUE(pac.requests().empty());
}

TEST(WebhookChannel, FillsTemplatesInOnePassAndChoosesTheBodyForm) {
    test::ChannelEnv env;
    LoopbackServer server;
    server.on("PUT", "/hook", ok_json({}));
    server.on("POST", "/hook", ok_json({}));
    std::string jpeg = test::jpeg_of(4, 4);

    struct Case {
        const char* name;
        json params;
        bool image;
        // What the server should have received. The content sent is "{image} {title}", so those
        // braces must survive in the body, while the template's own {image} becomes an empty
        // string when there is no picture. An empty content_type means that no such header is
        // expected.
        std::string method, content_type, body;
    } cases[] = {
        {"mapping template", {{"method", "put"}, {"headers", R"({"X-Key":"k"})"},
                              {"body", R"({"t":"{title}","n":{"c":["{content}","{image}"]},"k":1})"}},
         false, "PUT", "application/json", R"({"k":1,"n":{"c":["{image} {title}",""]},"t":"T"})"},
        {"text template", {{"body", "title={title}"}}, false, "POST", "", "title=T"},
        {"no template, GET ignored", {{"method", "GET"}}, false, "POST", "application/json",
         R"({"content":"{image} {title}","title":"T"})"},
        {"explicit content type kept", {{"headers", json{{"Content-Type", "text/x"}}}, {"body", json{{"a", "{title}"}}}},
         false, "POST", "text/x", R"({"a":"T"})"},
    };
    for (const auto& c : cases) {
        server.clear();
        json params = c.params;
        params["url"] = server.url("/hook");
        env.make("webhook", params)->send("T", "{image} {title}", c.image ? std::optional(jpeg) : std::nullopt);
        auto got = server.requests();
        ASSERT_EQ(got.size(), 1u) << c.name;
        EXPECT_EQ(got[0].method, c.method) << c.name;
        EXPECT_EQ(got[0].header("Content-Type"), c.content_type) << c.name;
        // JSON bodies are parsed and dumped again, which sorts the keys and removes spacing, so
        // {"t":..,"n":..,"k":..} compares as k, n, t. With false as the last argument parse does
        // not throw, and plain text such as title=T is compared as it came.
        EXPECT_EQ(json::parse(got[0].body, nullptr, false).is_discarded() ? got[0].body : body_of(got[0]).dump(),
                  c.body)
            << c.name;
        // Only the first case gives its headers as JSON text, and that is the one with X-Key; the
        // last case passes an object.
        if (c.params.contains("headers") && c.params["headers"].is_string()) {
            EXPECT_EQ(got[0].header("X-Key"), "k");
        }
    }

    // With a picture and no template: a form with the JPEG labelled as such.
    server.clear();
    env.make("webhook", {{"url", server.url("/hook")}})->send("T", "c", jpeg);
    auto got = server.requests();
    ASSERT_EQ(got.size(), 1u);
    // The form has one part each for title, content and image.
    ASSERT_EQ(got[0].parts.size(), 3u);
    for (const auto& p : got[0].parts) {
        if (p.name == "image") {
            EXPECT_EQ(p.content, jpeg);
            EXPECT_EQ(p.content_type, "image/jpeg");
        }
        if (p.name == "title") {
            EXPECT_EQ(p.content, "T");
        }
    }
    EXPECT_TRUE(env.log.has("I", "Webhook 通知发送成功: http://127.0.0.1:" + std::to_string(server.port()) + "/***"));
    EXPECT_THROW(env.make("webhook", json::object()), std::invalid_argument);
}

// Failures and time-outs raise (the hub logs them as the channel's failure) with the address
// masked; the success line is never written for them.
TEST(WebhookChannel, FailuresAndTimeOutsRaiseWithoutTheAddressSecret) {
    test::ChannelEnv env;
    LoopbackServer server;
    // The answer takes 500 ms while the channel below is given 0.15 s, so the time-out strikes
    // long before it comes.
    server.on("POST", "/slow", [](const RecordedRequest&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        return ScriptedResponse{};
    });
    server.on("POST", "/gone", ScriptedResponse{500, "boom"});
    // Returns the text of the exception. If the send does not throw, the failure is recorded and
    // an empty string returned, so the comparisons after it fail as well.
    auto failure = [](Notifier& channel) -> std::string {
        try {
            channel.send("T", "c");
        } catch (const std::exception& e) {
            return e.what();
        }
        ADD_FAILURE() << "the send reported success";
        return {};
    };
    const std::string base = "http://127.0.0.1:" + std::to_string(server.port()) + "/***";
    auto slow = env.make("webhook", {{"url", server.url("/slow?token=SECRET")}}, {}, {}, 0.15);
    EXPECT_EQ(failure(*slow), "Webhook 通知发送超时 (" + base + ")");
    // Headers that cannot be parsed cost only a warning, and the request still goes out and meets
    // the 500. The broken text holds the marker too, so the warning must not quote it.
    auto gone = env.make("webhook", {{"url", server.url("/gone/SECRET")}, {"headers", "{broken SECRET"}});
    const std::string refused = failure(*gone);
    // rfind with position 0 tests for a prefix, so the details after the masked address are left
    // open.
    EXPECT_EQ(refused.rfind("Webhook 通知发送失败 (" + base + "): ", 0), 0u) << refused;
    EXPECT_EQ(refused.find("SECRET"), std::string::npos) << refused;
    std::string log = env.log.all();
    EXPECT_TRUE(env.log.has("W", "无法解析 headers JSON")) << log;
    EXPECT_FALSE(env.log.has("I", "Webhook 通知发送成功")) << log;
    EXPECT_EQ(log.find("SECRET"), std::string::npos) << log;
}

TEST(CustomChannel, FillsAFreshCopyOfTheTemplateEverySend) {
    test::ChannelEnv env;
    LoopbackServer server;
    server.on("POST", "/custom", ok_json({}));
    // In the data template {message} stands for title, line break and content, and doubled braces
    // give literal ones: "{message} {{x}}" becomes "T", a line break and "first {x}". The image
    // setting is a separate segment, added to the message list only when there is a picture.
    json params = {{"url", server.url("/custom")}, {"method", "post"}, {"datatype", "json"},
                   {"data", R"({"message":[{"type":"text","data":{"text":"{message} {{x}}"}}],"file":"keep {image}"})"},
                   {"image", json{{"type", "image"}, {"data", {{"file", "base64://{image}"}}}}}};
    auto custom = env.make("custom", params);
    // The two bytes 01 02 are AQI= in base64, short enough to read in the expected body.
    custom->send("T", "first", std::string("\x01\x02", 2));
    // The same channel object sends again without a picture. An image segment or base64 text left
    // over from the first send would show that the stored template had been changed.
    custom->send("T", "second");
    auto got = server.requests();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(body_of(got[0]), json::parse(R"({"message":[{"type":"text","data":{"text":"T\nfirst {x}"}},
                                           {"type":"image","data":{"file":"base64://AQI="}}],"file":"keep AQI="})"));
    EXPECT_EQ(body_of(got[1]),
              json::parse(R"({"message":[{"type":"text","data":{"text":"T\nsecond {x}"}}],"file":"keep "})"));

    params["data"] = R"({"text":"{unknown}"})";
    // An unknown placeholder does not stop the channel from being made; the error comes when the
    // template is filled during the send.
    EXPECT_THROW(env.make("custom", params)->send("T", "c"), std::runtime_error);
    params["datatype"] = "data";
    server.clear();
    env.make("custom", params)->send("T", "c");
    EXPECT_TRUE(server.requests().empty());
}

TEST(PushClientChannels, PassTheirParametersToTheNamedService) {
    test::ChannelEnv env;
    LoopbackServer server;
    server.on("POST", "/message", ok_json({{"id", 1}}));
    server.on("POST", "/send", ok_json({{"code", 200}}));
    server.on("POST", "/message/push", ok_json({{"code", 0}}));
    server.on("POST", "/cq/send_msg", ok_json({{"status", "ok"}}));
    ServiceHosts hosts;
    // Only pushplus needs its host replaced here; the other three carry the server's address in
    // their own settings.
    hosts.pushplus = server.url();
    env.make("gotify", {{"url", server.url()}, {"token", "GT"}, {"priority", 7}}, hosts)->send("T", "");
    env.make("pushplus", {{"token", "PP"}}, hosts)->send("T", "c");
    env.make("pushdeer", {{"pushkey", "PD"}, {"server", server.url()}}, hosts)->send("T", "c");
    // The path of the endpoint is kept and send_msg appended, giving /cq/send_msg. The numeric
    // group_id 5 is sent as the text "5", and the picture follows the text as a CQ code with
    // base64 data.
    env.make("gocqhttp", {{"endpoint", server.url("/cq")}, {"message_type", "group"}, {"group_id", 5}, {"token", "Q"}},
             hosts)
        ->send("T", "c", std::string("\x01\x02", 2));
    auto got = server.requests();
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].header("X-Gotify-Key"), "GT");
    EXPECT_EQ(body_of(got[0]), (json{{"title", "T"}, {"message", "."}, {"priority", 7}})) << "gotify needs content";
    EXPECT_EQ(body_of(got[1])["token"], "PP");
    EXPECT_EQ(body_of(got[1])["content"], "c");
    // The pushdeer fields are read as request parameters, not from a JSON body as for gotify and
    // pushplus.
    EXPECT_EQ(got[2].param("pushkey"), "PD");
    EXPECT_EQ(got[2].param("desp"), "c");
    EXPECT_EQ(got[3].header("Authorization"), "Bearer Q");
    EXPECT_EQ(body_of(got[3]), (json{{"message_type", "group"}, {"group_id", "5"},
                                     {"message", "T\nc[CQ:image,file=base64://AQI=]"}}));

    // An unknown service name is accepted when the channel is made and fails only on sending, so
    // the caller sees an ordinary send failure.
    auto unknown = env.make("nosuchservice", {{"x", 1}});
    EXPECT_FALSE(unknown->supports_image());
    EXPECT_THROW(unknown->send("T", "c"), std::runtime_error);
}

TEST(PushClientChannels, ServeServerChanTurboBarkDingTalkAndDiscordWithTheirParameters) {
    test::ChannelEnv env;
    LoopbackServer server;
    // The key is part of the path for this service. The dot is escaped so that it matches only a
    // dot.
    server.on("POST", R"(/SCTKEY\.send)", ok_json({{"code", 0}}));
    server.on("POST", "/push", ok_json({{"code", 200}}));
    server.on("POST", "/robot/send", ok_json({{"errcode", 0}}));
    // Discord answers a posted message with 204 and no body, so success has to be read from the
    // status alone.
    server.on("POST", "/api/webhooks/1/abc", ScriptedResponse{204, "", "text/plain", {}});
    ServiceHosts hosts;
    hosts.serverchan_turbo = server.url();
    hosts.bark = server.url();
    hosts.dingtalk = server.url();

    env.make("serverchanturbo", {{"sctkey", "SCTKEY"}, {"channel", "9"}, {"openid", "o1"}}, hosts)->send("T", "c");
    // Without a cipher key the device key travels in the JSON body to /push. The setting isarchive
    // has to come out as isArchive, spelled the way the service expects it.
    env.make("bark", {{"key", "DEV"}, {"group", "g"}, {"sound", "bell"}, {"isarchive", "1"}}, hosts)->send("T", "c");
    env.make("dingtalk", {{"token", "DT"}, {"secret", "SEC"}}, hosts)->send("T", "c");
    env.make("discord", {{"webhook", server.url("/api/webhooks/1/abc")}, {"username", "kv"}})->send("T", "c");
    auto got = server.requests();
    ASSERT_EQ(got.size(), 4u);

    EXPECT_EQ(got[0].path, "/SCTKEY.send");
    EXPECT_EQ(got[0].param("title"), "T");
    EXPECT_EQ(got[0].param("desp"), "c");
    EXPECT_EQ(got[0].param("channel"), "9");
    EXPECT_EQ(got[0].param("openid"), "o1");

    EXPECT_EQ(body_of(got[1]), (json{{"device_key", "DEV"}, {"title", "T"}, {"body", "c"}, {"group", "g"},
                                     {"sound", "bell"}, {"isArchive", "1"}}));

    EXPECT_EQ(got[2].param("access_token"), "DT");
    EXPECT_EQ(body_of(got[2]), (json{{"msgtype", "text"}, {"text", {{"content", "T\nc"}}}}));
    // The channel takes the time itself, so the test reads the timestamp back from the request and
    // computes the signature from it.
    const std::string ts = got[2].param("timestamp");
    ASSERT_EQ(ts.size(), 13u) << "milliseconds since the epoch";
    // DingTalk's signature is the HMAC-SHA256, keyed with the secret, of the timestamp, a line
    // break and the secret again, in base64. A mismatch in any of these makes the comparison fail.
    EXPECT_EQ(got[2].param("sign"), channel::hmac_sha256_base64("SEC", ts + "\nSEC"));

    EXPECT_EQ(body_of(got[3]), (json{{"content", "T\nc"}, {"username", "kv"}}));

    // A colour makes an embed; a colour that is not one refuses to send.
    server.clear();
    env.make("discord", {{"webhook", server.url("/api/webhooks/1/abc")}, {"color", "0x3498db"}})->send("T", "c");
    ASSERT_EQ(server.requests().size(), 1u);
    // With a colour, title and content become separate embed fields, and the text "0x3498db" is
    // sent as the number 3447003.
    EXPECT_EQ(body_of(server.requests()[0])["embeds"][0],
              (json{{"title", "T"}, {"description", "c"}, {"color", 0x3498db}}));
    EXPECT_THROW(env.make("discord", {{"webhook", server.url("/api/webhooks/1/abc")}, {"color", "blue"}})->send("T", "c"),
                 std::runtime_error);
}

TEST(PushClientChannels, BarkEncryptsTheMessageWithTheCipherKey) {
    test::ChannelEnv env;
    LoopbackServer server;
    // With encryption the device key moves from the body to the path, since the body carries only
    // the ciphertext and the IV.
    server.on("POST", "/DEV", ok_json({{"code", 200}}));
    // Sixteen characters, the key length of AES-128.
    const std::string key = "0123456789abcdef";
    env.make("bark", {{"key", "DEV"}, {"url", server.url()}, {"cipherkey", key}, {"ciphermethod", "cbc"}})
        ->send("T", "c");
    const auto got = server.requests();
    ASSERT_EQ(got.size(), 1u);
    const auto& r = got[0];
    // The IV is used as it was sent, without decoding, so its 16 characters have to be the 16
    // bytes of one AES block.
    const std::string iv = r.param("iv");
    ASSERT_EQ(iv.size(), 16u);
    // Decrypt it the way the app does: AES-128-CBC with the key and the IV sent along.
    const CryptoApi& crypto = crypto_api();
    // Base64 text is longer than the bytes it stands for, so a buffer of the text's length is
    // large enough for the decoder.
    std::string cipher(r.param("ciphertext").size(), '\0');
    int n = crypto.EVP_DecodeBlock(reinterpret_cast<unsigned char*>(cipher.data()),
                                   reinterpret_cast<const unsigned char*>(r.param("ciphertext").data()),
                                   static_cast<int>(r.param("ciphertext").size()));
    ASSERT_GT(n, 0) << r.body;
    // For example, 32 bytes of ciphertext arrive as 44 characters, the decoder reports 33, and 33
    // / 16 * 16 gives 32. Leaving the extra byte in would spoil the decryption, which needs whole
    // blocks.
    cipher.resize(static_cast<std::size_t>(n) / 16 * 16);  // the decoder counts the padding as zero bytes
    EVP_CIPHER_CTX* ctx = crypto.EVP_CIPHER_CTX_new();
    // Decryption may write up to one block more than it is given, hence the 16 spare bytes.
    std::string plain(cipher.size() + 16, '\0');
    int a = 0, b = 0;
    ASSERT_EQ(crypto.EVP_DecryptInit_ex(ctx, crypto.EVP_aes_128_cbc(), nullptr,
                                        reinterpret_cast<const unsigned char*>(key.data()),
                                        reinterpret_cast<const unsigned char*>(iv.data())), 1);
    ASSERT_EQ(crypto.EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(plain.data()), &a,
                                       reinterpret_cast<const unsigned char*>(cipher.data()), static_cast<int>(cipher.size())), 1);
    // The last block is written behind the first a bytes. This step also checks the padding, so a
    // wrong key or IV usually fails here.
    ASSERT_EQ(crypto.EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(plain.data()) + a, &b), 1);
    crypto.EVP_CIPHER_CTX_free(ctx);
    // Only a + b bytes are plaintext. The zero bytes left behind them would make the JSON parser
    // fail.
    plain.resize(static_cast<std::size_t>(a + b));
    EXPECT_EQ(json::parse(plain), (json{{"title", "T"}, {"body", "c"}}));
    // A key of five characters fits no AES variant, and the send has to fail rather than fall back
    // to plain text.
    EXPECT_THROW(env.make("bark", {{"key", "DEV"}, {"url", server.url()}, {"cipherkey", "short"}})->send("T", "c"),
                 std::runtime_error);
}

TEST(PushClientChannels, KeysInTheAddressNeverReachAnErrorText) {
    test::ChannelEnv env;
    LoopbackServer server;
    server.on("POST", R"(/.*)", ScriptedResponse{500, "down", "text/plain", {}});
    ServiceHosts hosts;
    hosts.serverchan_turbo = server.url();
    hosts.dingtalk = server.url();
    // These three carry their key in the request address, in the path or the query, where an error
    // message that quotes the address would reveal it.
    const std::pair<const char*, json> cases[] = {
        {"serverchanturbo", {{"sctkey", "SECRETKEY"}}},
        {"dingtalk", {{"token", "SECRETKEY"}}},
        {"discord", {{"webhook", server.url("/api/webhooks/1/SECRETKEY")}}},
    };
    for (const auto& [name, params] : cases) {
        SCOPED_TRACE(name);
        try {
            env.make(name, params, hosts)->send("T", "c");
            // Adds a failure without throwing, so the handler below does not swallow it. An
            // exception of another type passes that handler and fails the test too.
            ADD_FAILURE() << "a failed request counted as sent";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()).find("SECRETKEY"), std::string::npos) << e.what();
        }
    }
}

TEST(PushClientChannels, PushDeerAndPushPlusTakeTheirNewAndOldParameterNames) {
    test::ChannelEnv env;
    LoopbackServer server;
    server.on("POST", "/message/push", ok_json({{"code", 0}}));
    server.on("POST", "/send", ok_json({{"code", 200}}));
    ServiceHosts hosts;
    hosts.pushplus = server.url();
    // Either pair of names, token with url or pushkey with server, has to end up as the same
    // pushkey parameter at the same route.
    env.make("pushdeer", {{"token", "NEW"}, {"url", server.url()}}, hosts)->send("T", "c");
    env.make("pushdeer", {{"pushkey", "OLD"}, {"server", server.url()}}, hosts)->send("T", "c");
    // The three optional settings have to reach the JSON body under the same names, including the
    // capital U in callbackUrl.
    env.make("pushplus", {{"token", "PP"}, {"channel", "webhook"}, {"webhook", "hook1"}, {"callbackUrl", "http://cb"}},
             hosts)
        ->send("T", "c");
    auto got = server.requests();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].param("pushkey"), "NEW");
    EXPECT_EQ(got[1].param("pushkey"), "OLD");
    const json plus = body_of(got[2]);
    EXPECT_EQ(plus["channel"], "webhook");
    EXPECT_EQ(plus["webhook"], "hook1");
    EXPECT_EQ(plus["callbackUrl"], "http://cb");
}

}  // namespace
}  // namespace kv
