#include "utils/http_client.h"

#include <gtest/gtest.h>

#include "support/http_server.h"

namespace kv {
namespace {

TEST(HttpClient, SendsHeadersBodyAndMultipartAndReadsTheAnswer) {
    test::LoopbackServer server;
    server.on("POST", "/hook", test::ScriptedResponse{201, "{\"ok\":true}", "application/json", {{"X-Reply", "yes"}}});
    HttpRequest req;
    req.method = "POST";
    req.url = server.url("/hook?token=abc");
    req.headers = {{"X-Test", "1"}};
    req.multipart = {{"text", "hello"}, {"image", std::string("\xff\xd8\x00\x01", 4), "a.jpg", "image/jpeg"}};
    HttpResponse res = CurlHttpClient().send(req);
    EXPECT_EQ(res.status, 201);
    EXPECT_EQ(res.body, "{\"ok\":true}");
    EXPECT_EQ(res.header("x-reply").value_or(""), "yes");
    auto got = server.requests();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].header("X-Test"), "1");
    EXPECT_EQ(got[0].param("token"), "abc");
    ASSERT_EQ(got[0].parts.size(), 2u);
    const auto& image = got[0].parts[0].name == "image" ? got[0].parts[0] : got[0].parts[1];
    EXPECT_EQ(image.filename, "a.jpg");
    EXPECT_EQ(image.content_type, "image/jpeg");
    EXPECT_EQ(image.content, std::string("\xff\xd8\x00\x01", 4));
}

TEST(HttpClient, StatusErrorsAreResponsesAndTransportErrorsHideSecrets) {
    test::LoopbackServer server;
    HttpRequest req;
    req.url = server.url("/missing");
    EXPECT_EQ(CurlHttpClient().send(req).status, 404);

    int port = server.port();
    server.stop();
    req.url = "http://user:secret@127.0.0.1:" + std::to_string(port) + "/bot123:TOKEN/send?key=KEY";
    req.connect_timeout_s = 2;
    try {
        CurlHttpClient().send(req);
        FAIL() << "expected a transport error";
    } catch (const HttpError& e) {
        std::string msg = e.what();
        EXPECT_NE(msg.find("127.0.0.1"), std::string::npos) << msg;
        for (const char* secret : {"secret", "TOKEN", "KEY", "bot123"}) EXPECT_EQ(msg.find(secret), std::string::npos) << msg;
    }
}

TEST(HttpClient, StreamingCallbackCanAbort) {
    test::LoopbackServer server;
    server.on("GET", "/big", test::ScriptedResponse{200, std::string(1 << 20, 'x')});
    HttpRequest req;
    req.url = server.url("/big");
    std::size_t seen = 0;
    req.on_data = [&](const char*, std::size_t n) {
        seen += n;
        return seen < 10000;
    };
    try {
        CurlHttpClient().send(req);
        FAIL() << "expected an abort";
    } catch (const HttpError& e) {
        EXPECT_TRUE(e.aborted());
    }
    EXPECT_LT(seen, std::size_t(1) << 20);
}

TEST(HttpClient, RedactAndEncode) {
    EXPECT_EQ(redact_url("https://u:p@host.example:8443/path?q=1"), "https://host.example:8443");
    EXPECT_EQ(redact_url("not a url"), "<invalid address>");
    EXPECT_EQ(url_encode("a b&c#d=é"), "a%20b%26c%23d%3D%C3%A9");
}

}  // namespace
}  // namespace kv
