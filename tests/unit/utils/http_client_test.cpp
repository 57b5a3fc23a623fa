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
        // Refused: a failure to connect, to the host and port alone, and a reason a person reads.
        EXPECT_EQ(e.failure(), HttpFailure::ConnectFailed) << msg;
        EXPECT_EQ(e.host(), "127.0.0.1:" + std::to_string(port));
        const std::string readable = readable_http_failure(e);
        EXPECT_EQ(readable, "无法连接到 127.0.0.1:" + std::to_string(port) + "：服务器没有响应，请检查网络连接和代理设置");
    }
}

// Each kind of failure reads as what went wrong with which server, never as curl's English text.
TEST(HttpClient, ReadableFailureForEachKind) {
    struct Case {
        HttpFailure failure;
        std::string host;
        std::string expected;
    } cases[] = {
        {HttpFailure::HostNotResolved, "api.example.invalid", "无法解析服务器地址 api.example.invalid：请检查网络连接和 DNS 设置"},
        {HttpFailure::ProxyNotResolved, "api.example.invalid", "无法解析代理服务器的地址：请检查代理设置"},
        {HttpFailure::ConnectFailed, "10.0.0.1:8080", "无法连接到 10.0.0.1:8080：服务器没有响应，请检查网络连接和代理设置"},
        {HttpFailure::TimedOut, "api.example.invalid", "连接 api.example.invalid 超时：请检查网络连接和代理设置"},
        {HttpFailure::Tls, "api.example.invalid", "与 api.example.invalid 的安全连接失败：证书或 TLS 握手出错"},
    };
    for (const Case& c : cases) {
        const HttpError e("request to https://" + c.host + " failed: Could not resolve host", false, false, c.failure,
                          c.host);
        EXPECT_EQ(readable_http_failure(e), c.expected);
    }
    // A time-out told by the flag alone is a time-out too; an unknown kind keeps the message.
    EXPECT_EQ(HttpError("x", false, true).failure(), HttpFailure::TimedOut);
    EXPECT_EQ(readable_http_failure(HttpError("request failed: odd")), "网络请求失败：request failed: odd");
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

TEST(HttpClient, RedirectsToAnotherOriginCarryNoCallerHeaderAndNoBody) {
    test::LoopbackServer origin, other;
    other.on("GET", "/landing", test::ScriptedResponse{200, "landed"});
    other.on("POST", "/landing", test::ScriptedResponse{200, "landed"});
    origin.on("GET", "/here", test::ScriptedResponse{200, "here"});
    origin.on("POST", "/here", test::ScriptedResponse{200, "here"});
    auto redirect = [](int status, const std::string& to) {
        return test::ScriptedResponse{status, "moved", "text/plain", {{"Location", to}}};
    };
    struct Case {
        const char* name;
        std::string method;
        int status;
        bool elsewhere;
        long answer;           // the status the caller sees
        bool other_reached;    // whether the other origin got a request
        bool secrets_follow;   // whether the header and body arrive where it lands
    } cases[] = {
        {"307 of a POST elsewhere", "POST", 307, true, 307, false, false},
        {"308 of a POST elsewhere", "POST", 308, true, 308, false, false},
        {"302 of a GET elsewhere", "GET", 302, true, 200, true, false},
        {"303 of a POST elsewhere", "POST", 303, true, 200, true, false},
        {"307 of a POST on the same origin", "POST", 307, false, 200, false, true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        origin.clear();
        other.clear();
        const std::string path = "/send" + std::to_string(++n);
        origin.on(c.method, path, redirect(c.status, c.elsewhere ? other.url("/landing") : origin.url("/here")));
        HttpRequest req;
        req.method = c.method;
        req.url = origin.url(path);
        req.headers = {{"X-Gotify-Key", "secret-key"}, {"Content-Type", "application/json"}};
        if (c.method == "POST") req.body = R"({"token":"secret-token"})";
        std::string streamed;
        req.on_data = [&](const char* data, std::size_t n) {
            streamed.append(data, n);
            return true;
        };
        const HttpResponse res = CurlHttpClient().send(req);
        EXPECT_EQ(res.status, c.answer);
        const auto reached = other.requests();
        EXPECT_EQ(!reached.empty(), c.other_reached);
        for (const auto& r : reached) {
            EXPECT_EQ(r.header("X-Gotify-Key"), "");
            EXPECT_EQ(r.body.find("secret"), std::string::npos) << r.body;
            EXPECT_EQ(r.method, "GET");
        }
        if (c.answer == 200) {
            EXPECT_EQ(streamed, c.elsewhere ? "landed" : "here");
        }
        if (c.secrets_follow) {
            const auto here = origin.requests();
            ASSERT_EQ(here.size(), 2u);
            EXPECT_EQ(here[1].path, "/here");
            EXPECT_EQ(here[1].header("X-Gotify-Key"), "secret-key");
            EXPECT_EQ(here[1].body, R"({"token":"secret-token"})");
        }
    }
}

TEST(HttpClient, AKeptBodyStopsAtItsBound) {
    test::LoopbackServer server;
    server.on("GET", "/endless", test::ScriptedResponse{200, std::string(1 << 20, 'x'), "text/plain", {}, false});
    HttpRequest req;
    req.url = server.url("/endless");
    req.max_body_bytes = 64 * 1024;
    try {
        CurlHttpClient().send(req);
        FAIL() << "the body was kept whole";
    } catch (const HttpError& e) {
        EXPECT_NE(std::string(e.what()).find("larger than"), std::string::npos) << e.what();
    }
    req.max_body_bytes = 2 << 20;
    EXPECT_EQ(CurlHttpClient().send(req).body.size(), std::size_t(1) << 20);
}

TEST(HttpClient, RedactAndEncode) {
    EXPECT_EQ(redact_url("https://u:p@host.example:8443/path?q=1"), "https://host.example:8443");
    EXPECT_EQ(redact_url("not a url"), "<invalid address>");
    EXPECT_EQ(url_encode("a b&c#d=é"), "a%20b%26c%23d%3D%C3%A9");
}

}  // namespace
}  // namespace kv
