/*
 * Sends notifications through chat and push channels to loopback servers, then checks the requests
 * that arrive and the errors that come out. A test scripts replies by method and path, points the
 * channel at the server through ServiceHosts or its own parameters, calls send() and reads the
 * recorded requests in order of arrival. The optional third argument of send() is the picture.
 * Problems surface as exceptions, or as warnings in env.log where the text was already delivered.
 * A server's record grows until clear(), so request counts add up over several sends.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "module/notification/channel_support.h"
#include "support/notify_env.h"
#include "support/http_server.h"
#include "support/tls_cert.h"

namespace kv {
namespace {

using nlohmann::json;
using test::LoopbackServer;
using test::RecordedRequest;
using test::ScriptedResponse;

// A body that is not JSON throws here and fails the test. Multipart uploads are examined with
// part() instead.
json body_of(const RecordedRequest& r) { return json::parse(r.body); }
// The HTTP status stays 200 even when the JSON reports an error, so the failure cases built with
// this depend on the channel reading the body.
ScriptedResponse ok_json(const json& j) { return ScriptedResponse{200, j.dump(), "application/json", {}}; }
// Returns the first part of that name, or nullptr. The pointer refers into r, so the recorded
// request has to stay alive while it is used.
const test::RecordedPart* part(const RecordedRequest& r, const std::string& name) {
    for (const auto& p : r.parts)
        if (p.name == name) return &p;
    return nullptr;
}

TEST(KookChannel, PostsTextThenUploadsAndPostsThePictureUrl) {
    test::ChannelEnv env;
    LoopbackServer server;
    server.on("POST", "/api/v3/message/create", ok_json({{"code", 0}}));
    server.on("POST", "/api/v3/asset/create", ok_json({{"code", 0}, {"data", {{"url", "https://img.example/a.jpg"}}}}));
    ServiceHosts hosts;
    hosts.kook = server.url();
    // The chat_type "2" is not accepted: the message still goes out with type "1", and a warning
    // is logged.
    auto kook = env.make("kook", {{"token", "tok"}, {"target_id", "77"}, {"chat_type", "2"}}, hosts);
    std::string jpeg = test::jpeg_of(8, 8);
    kook->send("Title", "body", jpeg);

    auto got = server.requests();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].header("Authorization"), "Bot tok");
    // The title becomes bold text on its own line above the body.
    EXPECT_EQ(body_of(got[0]), (json{{"type", "1"}, {"target_id", "77"}, {"content", "**Title**\nbody"}}));
    EXPECT_TRUE(env.log.has("W", "无效的 chat_type: 2，使用默认值 '1'"));
    const auto* file = part(got[1], "file");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->content, jpeg);
    EXPECT_EQ(file->content_type, "image/jpeg");
    // The third request carries the address returned by the upload, not the picture bytes.
    EXPECT_EQ(body_of(got[2])["content"], "https://img.example/a.jpg");

    // A failed upload keeps the delivered text and only warns.
    LoopbackServer bad;
    bad.on("POST", "/api/v3/message/create", ok_json({{"code", 0}}));
    bad.on("POST", "/api/v3/asset/create", ok_json({{"code", 40100}, {"message", "too big"}}));
    hosts.kook = bad.url();
    EXPECT_NO_THROW(env.make("kook", {{"token", "tok"}, {"target_id", "77"}}, hosts)->send("T", "", jpeg));
    EXPECT_TRUE(env.log.has("W", "KOOK图片处理失败: KOOK图片上传失败: too big"));
    // The token is missing here. The macro wraps both make() and send(), so a throw from either
    // one passes.
    EXPECT_THROW(env.make("kook", {{"target_id", "77"}}, hosts)->send("T", "x"), std::runtime_error);

    // A code that is a string is a failure with the channel's own text, not a JSON type error.
    LoopbackServer odd;
    odd.on("POST", "/api/v3/message/create", ok_json({{"code", "40000"}, {"message", "bad target"}}));
    hosts.kook = odd.url();
    try {
        env.make("kook", {{"token", "tok"}, {"target_id", "77"}}, hosts)->send("T", "x");
        ADD_FAILURE() << "a string code reported success";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "KOOK消息发送失败: bad target");
    }
}

// The message is empty and all the input goes into the HMAC key, which is how the Lark signature
// is formed. The result is the raw digest in base64, not in hex.
std::string hmac_b64(const std::string& key) {
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), nullptr, 0, d, &n);
    // Rounds up to whole base64 groups: a 32-byte SHA-256 digest gives 4 * (34 / 3) = 44
    // characters. EVP_EncodeBlock also writes a closing NUL, which lands on the string's own
    // terminator, and it returns the length without it.
    std::string out(4 * ((n + 2) / 3), '\0');
    out.resize(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), d, static_cast<int>(n)));
    return out;
}

TEST(LarkChannel, UploadsThePictureWithATenantTokenAndSignsThePost) {
    test::ChannelEnv env;
    LoopbackServer server;
    server.on("POST", "/open-apis/auth/v3/tenant_access_token/internal", ok_json({{"tenant_access_token", "tt"}}));
    server.on("POST", "/open-apis/im/v1/images", ok_json({{"data", {{"image_key", "img_k"}}}}));
    server.on("POST", "/hook/abc", ok_json({{"StatusCode", 0}}));
    ServiceHosts hosts;
    hosts.lark = server.url();
    // The webhook is a full address of its own, while the token and image requests go to
    // hosts.lark; here both lead to the same server.
    json params = {{"webhook", server.url("/hook/abc")}, {"imageenable", true}, {"appid", "app"},
                   {"secret", "sec"}, {"keyword", "KW"}, {"sign", "signkey"}};
    env.make("lark", params, hosts)->send("T", "", test::jpeg_of(4, 4));

    auto got = server.requests();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(body_of(got[0]), (json{{"app_id", "app"}, {"app_secret", "sec"}}));
    EXPECT_EQ(got[1].header("Authorization"), "Bearer tt");
    ASSERT_TRUE(part(got[1], "image_type"));
    EXPECT_EQ(part(got[1], "image_type")->content, "message");
    ASSERT_TRUE(part(got[1], "image"));
    json post = body_of(got[2]);
    EXPECT_EQ(post["msg_type"], "post");
    // The empty body is sent as "." and the keyword follows on a new line. The image key is the
    // one from the upload reply.
    EXPECT_EQ(post["content"]["post"]["zh_cn"]["content"],
              json::parse(R"([[{"tag":"text","text":".\nKW"},{"tag":"img","image_key":"img_k"}]])"));
    std::string ts = post["timestamp"];
    EXPECT_NEAR(std::stoll(ts), std::time(nullptr), 60);
    // The key is the timestamp, a newline and the configured sign. It is rebuilt from the
    // timestamp in the post, since the test cannot know in advance which second the channel used.
    EXPECT_EQ(post["sign"], hmac_b64(ts + "\nsignkey"));

    // Pictures switched off: one text post, no token request, no keyword.
    server.clear();
    // The app id, secret and keyword stay in params, so it is the switch that keeps them out of
    // the request.
    params["imageenable"] = false;
    params.erase("sign");
    env.make("lark", params, hosts)->send("T", "c", test::jpeg_of(4, 4));
    got = server.requests();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(body_of(got[0])["content"]["post"]["zh_cn"]["content"],
              json::parse(R"([[{"tag":"text","text":"c"}]])"));
    EXPECT_FALSE(body_of(got[0]).contains("sign"));
}

TEST(OnebotChannel, PostsPrivateThenGroupToOneSendMsgPath) {
    test::ChannelEnv env;
    LoopbackServer server;
    server.on("POST", "/bot/send_msg", ok_json({{"status", "ok"}}));
    // The endpoint ends in a slash but the scripted path does not, so the slash has to be dropped.
    // One id is a number and the other a string; both must arrive as strings.
    auto onebot = env.make("onebot", {{"endpoint", server.url("/bot/send_msg/")}, {"token", "tk"},
                                      {"user_id", 1001}, {"group_id", "2002"}});
    onebot->send("T", "c", std::string("\x01\x02", 2));
    auto got = server.requests();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].header("Authorization"), "Bearer tk");
    // The picture travels inside the message: bytes 01 02 become "AQI=" in base64. Both posts
    // carry the same segments.
    json segs = json::parse(R"([{"type":"text","data":{"text":"T\nc"}},{"type":"image","data":{"file":"base64://AQI="}}])");
    EXPECT_EQ(body_of(got[0]), (json{{"message", segs}, {"user_id", "1001"}, {"message_type", "private"}}));
    EXPECT_EQ(body_of(got[1]), (json{{"message", segs}, {"group_id", "2002"}, {"message_type", "group"}}));
    // With neither a user nor a group there is no one to send to, which is an error and not a
    // silent success.
    EXPECT_THROW(env.make("onebot", {{"endpoint", server.url()}})->send("T", "c"), std::runtime_error);
}

// The text of the failure a channel raises; fails the test when it raised nothing.
std::string failure_of(Notifier& channel) {
    try {
        channel.send("T", "c");
    } catch (const std::exception& e) {
        return e.what();
    }
    ADD_FAILURE() << "the send reported success";
    // ADD_FAILURE() has already marked the test as failed but does not stop it, so an empty text
    // is returned and the caller goes on.
    return {};
}

TEST(ServerChanChannel, PicksTheHostFromTheKeyAndRaisesItsFailures) {
    test::ChannelEnv env;
    LoopbackServer server;
    // These paths are patterns, hence the escaped dot. The last reply has the string "0" as its
    // code, which must count as a failure although the number 0 means success.
    server.on("POST", R"(/send/sctp123tabc\.send)", ok_json({{"code", 0}}));
    server.on("POST", R"(/SCTkey\.send)", ok_json({{"code", 1}, {"message", "quota"}}));
    server.on("POST", R"(/SCTstring\.send)", ok_json({{"code", "0"}, {"message", "odd"}}));
    ServiceHosts hosts;
    // A host name is needed because the channel puts "123.push." in front of it, taking the digits
    // from the key sctp123tabc; an IP address could not carry such a prefix.
    hosts.serverchan3 = "http://localhost:" + std::to_string(server.port());
    hosts.serverchan_turbo = server.url();
    env.make("serverchan3", {{"sendkey", "sctp123tabc"}}, hosts)->send("T", "c");
    auto got = server.requests();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].header("Host"), "123.push.localhost:" + std::to_string(server.port()));
    EXPECT_EQ(body_of(got[0]), (json{{"title", "T"}, {"desp", "c"}}));

    // A key without the "sctp" prefix goes to the turbo host. The service's message is inserted as
    // JSON text, so its quotes are part of the expected string.
    EXPECT_EQ(failure_of(*env.make("serverchan3", {{"sendkey", "SCTkey"}}, hosts)),
              "ServerChan3 通知发送失败: \"quota\"");
    EXPECT_EQ(failure_of(*env.make("serverchan3", {{"sendkey", "SCTstring"}}, hosts)),
              "ServerChan3 通知发送失败: \"odd\"");
    // A malformed "sctp" key sends nothing and says so, without the key.
    const std::string malformed = failure_of(*env.make("serverchan3", {{"sendkey", "sctpXt"}}, hosts));
    // The key has no digits between "sctp" and "t", so no host can be formed from it.
    EXPECT_NE(malformed.find("Invalid sendkey format for Server酱3"), std::string::npos) << malformed;
    EXPECT_EQ(malformed.find("sctpXt"), std::string::npos) << malformed;
    // One success and two refusals make three; the malformed key added no request.
    EXPECT_EQ(server.requests().size(), 3u);
    EXPECT_THROW(env.make("serverchan3", json::object(), hosts), std::invalid_argument);
}

TEST(MeowChannel, PostsToTheNicknameAndRaisesItsFailures) {
    test::ChannelEnv env;
    LoopbackServer server;
    server.on("POST", "/kitty", ok_json({{"status", 200}}));
    server.on("POST", "/busy", ok_json({{"status", 500}, {"msg", "later"}}));
    ServiceHosts hosts;
    hosts.meow = server.url();
    env.make("meow", {{"nickname", "kitty"}}, hosts)->send("T", "c");
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(body_of(server.requests()[0]), (json{{"title", "T"}, {"msg", "c"}}));
    // The HTTP reply itself is a 200; the status of 500 inside the body makes the send fail.
    EXPECT_EQ(failure_of(*env.make("meow", {{"nickname", "busy"}}, hosts)), "MeoW3 通知发送失败: \"later\"");
    // No such nickname: the server answers 404.
    const std::string missing = failure_of(*env.make("meow", {{"nickname", "nobody"}}, hosts));
    // Only the prefix is compared, which leaves the wording for the 404 open.
    EXPECT_EQ(missing.rfind("MeoW3 通知发送失败: ", 0), 0u) << missing;
    EXPECT_THROW(env.make("meow", json::object(), hosts), std::invalid_argument);
}

TEST(TelegramChannel, SendsPhotoOrMessageOverHttpsAndThroughTheConfiguredProxy) {
    test::ChannelEnv env;
    // The certificate serves two ends: the server presents it, and make() receives its path as the
    // CA to accept.
    auto cert = test::make_tls_cert(env.dir.path());
    LoopbackServer server(cert.cert.string(), cert.key.string());
    server.on("POST", "/bot123:SECRET/sendPhoto", ok_json({{"ok", true}}));
    server.on("POST", "/bot123:SECRET/sendMessage", ok_json({{"ok", true}}));
    // The address has no scheme, and the channel has to reach a TLS server with it, so HTTPS is
    // the default.
    json params = {{"token", "123:SECRET"}, {"userid", "42"}, {"api_url", "127.0.0.1:" + std::to_string(server.port())}};
    std::string jpeg = test::jpeg_of(4, 4);
    env.make("telegram", params, {}, cert.cert.string())->send("T", "c", jpeg);
    env.make("telegram", params, {}, cert.cert.string())->send("T", "c & d");
    auto got = server.requests();
    ASSERT_EQ(got.size(), 2u);
    ASSERT_TRUE(part(got[0], "photo"));
    EXPECT_EQ(part(got[0], "photo")->filename, "image.jpg");
    EXPECT_EQ(part(got[0], "photo")->content_type, "image/jpeg");
    EXPECT_EQ(part(got[0], "photo")->content, jpeg);
    EXPECT_EQ(part(got[0], "chat_id")->content, "42");
    EXPECT_EQ(part(got[0], "caption")->content, "T\nc");
    EXPECT_EQ(got[1].param("chat_id"), "42");
    // An unescaped "&" would end the field early and leave "T\nc ", so this shows that the text is
    // encoded.
    EXPECT_EQ(got[1].param("text"), "T\nc & d");

    // Without the private CA the certificate is refused, and the token stays out of the error.
    try {
        env.make("telegram", params)->send("T", "c");
        FAIL();
    } catch (const std::exception& e) {
        // The token is part of the request path, so an error that quoted the URL would reveal it.
        EXPECT_EQ(std::string(e.what()).find("SECRET"), std::string::npos) << e.what();
    }

    // A configured proxy receives the request in proxy form.
    LoopbackServer proxy;
    // With plain http the proxy receives the whole request; https would make the client ask for a
    // tunnel first. The .test name need not resolve, because the client connects to the proxy.
    params["api_url"] = "http://telegram.test";
    params["proxies"] = "127.0.0.1:" + std::to_string(proxy.port());
    EXPECT_THROW(env.make("telegram", params)->send("T", "c"), std::runtime_error);  // the proxy answers 404
    ASSERT_EQ(proxy.requests().size(), 1u);
    // The Host header still names the target although the connection went to the proxy.
    EXPECT_EQ(proxy.requests()[0].header("Host"), "telegram.test");
}

TEST(WeComChannels, AppFetchesATokenAndBotSendsTextThenPicture) {
    test::ChannelEnv env;
    LoopbackServer server;
    server.on("GET", "/cgi-bin/gettoken", ok_json({{"errcode", 0}, {"access_token", "AT"}}));
    server.on("POST", "/cgi-bin/message/send", ok_json({{"errcode", 0}}));
    server.on("POST", "/cgi-bin/media/upload", ok_json({{"errcode", 0}, {"media_id", "M1"}}));
    server.on("POST", "/cgi-bin/webhook/send", ok_json({{"errcode", 0}}));
    ServiceHosts hosts;
    hosts.wecom = server.url();
    std::string jpeg = test::jpeg_of(4, 4);
    env.make("wechatworkapp", {{"corpid", "C"}, {"corpsecret", "S"}, {"agentid", "1000002"}, {"touser", "@all"}}, hosts)
        ->send("T", "c", jpeg);
    auto got = server.requests();
    // The order is token, text, upload, picture, so the text is out before the picture is handled.
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].param("corpid"), "C");
    EXPECT_EQ(got[0].param("corpsecret"), "S");
    EXPECT_EQ(got[1].param("access_token"), "AT");
    // The agentid is configured as a string but must be sent as a number.
    EXPECT_EQ(body_of(got[1]), (json{{"touser", "@all"}, {"msgtype", "text"}, {"agentid", 1000002},
                                     {"text", {{"content", "T\nc"}}}, {"safe", 0}}));
    EXPECT_EQ(got[2].param("type"), "image");
    ASSERT_TRUE(part(got[2], "media"));
    EXPECT_EQ(body_of(got[3])["image"]["media_id"], "M1");

    server.clear();
    // The webhook_url leads elsewhere, yet both requests reach the server in hosts.wecom, so the
    // key takes precedence when both are set.
    env.make("wechatworkbot", {{"key", "K"}, {"webhook_url", "http://127.0.0.1:9/never"}}, hosts)->send("T", "c", jpeg);
    got = server.requests();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].param("key"), "K");
    EXPECT_EQ(body_of(got[0]), (json{{"msgtype", "text"}, {"text", {{"content", "T\nc"}}}}));
    // The bot needs no token and no upload: the picture is embedded as base64 of the raw bytes,
    // with an MD5 beside it. Of that only the length is checked, 32 hex digits.
    EXPECT_EQ(body_of(got[1])["image"]["base64"], channel::base64(jpeg));
    EXPECT_EQ(body_of(got[1])["image"]["md5"].get<std::string>().size(), 32u);

    LoopbackServer refusing;
    refusing.on("GET", "/cgi-bin/gettoken", ok_json({{"errcode", 40013}, {"errmsg", "invalid corpid"}}));
    hosts.wecom = refusing.url();
    try {
        env.make("wechatworkapp", {{"corpid", "C"}, {"corpsecret", "S"}, {"agentid", "1"}, {"touser", "u"}}, hosts)
            ->send("T", "c");
        FAIL();
    } catch (const std::runtime_error& e) {
        // The service's errmsg is passed on unchanged, without a channel prefix.
        EXPECT_STREQ(e.what(), "invalid corpid");
    }
}

}  // namespace
}  // namespace kv
