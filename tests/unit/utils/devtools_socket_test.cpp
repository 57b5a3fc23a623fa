// The direct DevTools connection: WebSocket frames read from any split of the stream, the
// handshake checked, answers matched by id past events, and a session that sends input and
// captures on it, falls back to the driver when it is gone and never sends an input twice.
#include "utils/devtools_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/http_server.h"
#include "utils/http_client.h"
#include "utils/webdriver.h"

namespace kv {
namespace {

using nlohmann::json;

// A server frame (unmasked, final unless said).
std::string server_frame(int opcode, std::string_view payload, bool fin = true) {
    std::string out;
    out += static_cast<char>((fin ? 0x80 : 0) | opcode);
    const std::uint64_t n = payload.size();
    if (n < 126) {
        out += static_cast<char>(n);
    } else if (n < 65536) {
        out += static_cast<char>(126);
        out += static_cast<char>(n >> 8);
        out += static_cast<char>(n & 0xff);
    } else {
        out += static_cast<char>(127);
        for (int i = 7; i >= 0; --i) out += static_cast<char>((n >> (8 * i)) & 0xff);
    }
    return out + std::string(payload);
}

std::vector<WsFrameReader::Message> read_all(const std::string& stream, std::size_t step) {
    WsFrameReader reader(1 << 20);
    std::vector<WsFrameReader::Message> out;
    for (std::size_t at = 0; at < stream.size(); at += step) {
        reader.feed(std::string_view(stream).substr(at, step));
        while (auto m = reader.next()) out.push_back(std::move(*m));
    }
    return out;
}

TEST(WsFrames, MessagesComeWholeFromAnySplitOfTheStream) {
    using K = WsFrameReader::Kind;
    const std::string mid(300, 'm'), big(70000, 'b');
    const std::string stream = server_frame(1, "{\"id\":1}") + server_frame(1, mid) + server_frame(2, big) +
                               // a fragmented text with a ping between its fragments
                               server_frame(1, "ab", false) + server_frame(9, "p") + server_frame(0, "cd", false) +
                               server_frame(0, "ef") + server_frame(1, "") + server_frame(8, "\x03\xe8");
    const std::vector<std::pair<K, std::string>> expected = {
        {K::Text, "{\"id\":1}"}, {K::Text, mid}, {K::Binary, big}, {K::Ping, "p"},
        {K::Text, "abcdef"},     {K::Text, ""},  {K::Close, "\x03\xe8"}};
    for (std::size_t step : {stream.size(), std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{4096}}) {
        const auto got = read_all(stream, step);
        ASSERT_EQ(got.size(), expected.size()) << "step " << step;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].kind, expected[i].first) << "step " << step << " message " << i;
            EXPECT_EQ(got[i].data, expected[i].second) << "step " << step << " message " << i;
        }
    }
}

TEST(WsFrames, ProtocolFaultsAndOversizedMessagesAreRefused) {
    std::string masked = server_frame(1, "x");
    masked[1] = static_cast<char>(masked[1] | 0x80);
    std::string huge_length = "\x81\x7f";
    huge_length += std::string("\x80\0\0\0\0\0\0\0", 8);
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"a masked frame", masked},
        {"reserved bits", "\xc1\x01x"},
        {"an unknown opcode", "\x83\x01x"},
        {"a fragmented ping", "\x09\x01x"},
        {"a long close", server_frame(8, std::string(126, 'c'))},
        {"a continuation without a start", server_frame(0, "x")},
        {"a new message inside a fragmented one", server_frame(1, "a", false) + server_frame(1, "b")},
        {"a length over 63 bits", huge_length},
        {"one message over the limit", server_frame(1, std::string(2000, 'x'))},
        {"fragments over the limit together", server_frame(1, std::string(600, 'x'), false) +
                                                  server_frame(0, std::string(600, 'x'))},
    };
    for (const auto& [name, bytes] : cases) {
        WsFrameReader reader(1024);
        reader.feed(bytes);
        EXPECT_THROW(while (reader.next()) {}, std::runtime_error) << name;
    }
}

TEST(WsFrames, ClientFramesAreMaskedAndTheHandshakeKeyIsTheStandardOne) {
    const std::array<unsigned char, 4> mask{1, 2, 3, 4};
    for (std::size_t n : {std::size_t{5}, std::size_t{200}, std::size_t{70000}}) {
        const std::string payload(n, 'q');
        const std::string frame = ws_client_frame(1, payload, mask);
        ASSERT_EQ(static_cast<unsigned char>(frame[0]), 0x81);
        ASSERT_TRUE(static_cast<unsigned char>(frame[1]) & 0x80);
        const std::size_t head = n < 126 ? 2 : n < 65536 ? 4 : 10;
        ASSERT_EQ(frame.size(), head + 4 + n);
        std::string unmasked;
        for (std::size_t i = 0; i < n; ++i)
            unmasked += static_cast<char>(static_cast<unsigned char>(frame[head + 4 + i]) ^ mask[i % 4]);
        EXPECT_EQ(unmasked, payload) << n;
    }
    // The example of the protocol's own text.
    EXPECT_EQ(ws_accept_for("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(WsFrames, OnlyLoopbackDebuggingAddressesAreTaken) {
    const std::vector<std::pair<std::string, std::optional<int>>> cases = {
        {"localhost:9222", 9222}, {"127.0.0.1:1", 1},      {"[::1]:65535", 65535}, {"::1:80", 80},
        {"example.com:9222", {}}, {"10.0.0.1:9222", {}},   {"localhost", {}},      {"localhost:", {}},
        {"localhost:0", {}},      {"localhost:65536", {}}, {"localhost:9x", {}},   {"localhost:-1", {}},
    };
    for (const auto& [address, port] : cases) EXPECT_EQ(loopback_port(address), port) << address;
}

TEST(DevToolsAnswers, ReadInPlaceTheyGiveWhatTheGeneralReaderGives) {
    const std::string data = base64_encode(std::string(100000, '\x7f'));
    struct Case {
        const char* name;
        std::string message;
        std::optional<long long> id;
        std::optional<std::string> bytes;  // nullopt: an error
    };
    const std::vector<Case> cases = {
        {"the usual answer", "{\"id\":7,\"result\":{\"data\":\"" + data + "\"}}", 7, std::string(100000, '\x7f')},
        {"the id after the result", "{\"result\":{\"data\":\"" + data + "\"},\"id\":8}", 8, std::string(100000, '\x7f')},
        {"a small answer", R"({"id":3,"result":{"data":"TWFu"}})", 3, "Man"},
        {"an error answer", R"({"id":4,"error":{"code":-32000,"message":"Unable to capture"}})", 4, std::nullopt},
        {"a large error answer", "{\"id\":5,\"error\":{\"message\":\"" + data + "\"}}", 5, std::nullopt},
        {"an event", "{\"method\":\"Page.frameNavigated\",\"params\":{\"x\":\"" + data + "\"}}", std::nullopt, ""},
        {"not JSON", "<html>", std::nullopt, std::nullopt},
        {"a fractional id", R"({"id":1.5,"result":{}})", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(devtools_message_id(c.message), c.id) << c.name;
        std::optional<std::string> got;
        try {
            got = devtools_capture_bytes(c.message);
        } catch (const WebDriverError&) {
        }
        EXPECT_EQ(got, c.bytes) << c.name;
    }
}

// A WebSocket server on loopback with one connection at a time: each text frame the client sends
// goes to `answer`, whose bytes are sent back (empty: nothing; "close": the connection ends).
class FakeDevTools {
public:
    using Answer = std::function<std::string(const json& command)>;

    explicit FakeDevTools(Answer answer, std::string accept_override = {})
        : answer_(std::move(answer)), accept_override_(std::move(accept_override)) {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        ::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(listen_, 4);
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~FakeDevTools() {
        stopping_ = true;
        ::shutdown(listen_, SHUT_RDWR);
        {
            std::lock_guard lock(mutex_);
            if (client_ >= 0) ::shutdown(client_, SHUT_RDWR);
        }
        thread_.join();
        ::close(listen_);
    }
    std::string address() const { return "localhost:" + std::to_string(port_); }
    std::vector<json> commands() const {
        std::lock_guard lock(mutex_);
        return commands_;
    }
    std::string path() const {
        std::lock_guard lock(mutex_);
        return path_;
    }

private:
    void serve() {
        while (!stopping_) {
            const int c = ::accept(listen_, nullptr, nullptr);
            if (c < 0) return;
            {
                std::lock_guard lock(mutex_);
                client_ = c;
            }
            talk(c);
            {
                std::lock_guard lock(mutex_);
                client_ = -1;
            }
            ::close(c);
        }
    }
    bool read_some(int c, std::string& into) {
        char buf[65536];
        const ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) return false;
        into.append(buf, static_cast<std::size_t>(n));
        return true;
    }
    void talk(int c) {
        std::string in;
        while (in.find("\r\n\r\n") == std::string::npos)
            if (!read_some(c, in)) return;
        const std::string head = in.substr(0, in.find("\r\n\r\n"));
        in.erase(0, head.size() + 4);
        {
            std::lock_guard lock(mutex_);
            path_ = head.substr(4, head.find(' ', 4) - 4);
        }
        const auto k = head.find("Sec-WebSocket-Key: ");
        const std::string key = head.substr(k + 19, head.find("\r\n", k) - k - 19);
        const std::string accept = accept_override_.empty() ? ws_accept_for(key) : accept_override_;
        const std::string reply = "HTTP/1.1 101 WebSocket Protocol Handshake\r\nUpgrade: WebSocket\r\n"
                                  "Connection: Upgrade\r\nSec-WebSocket-Accept: " + accept + "\r\n\r\n";
        ::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
        while (true) {
            // One masked client frame.
            while (in.size() < 2)
                if (!read_some(c, in)) return;
            std::uint64_t len = static_cast<unsigned char>(in[1]) & 0x7f;
            std::size_t head_len = 2;
            if (len == 126) head_len = 4;
            if (len == 127) head_len = 10;
            while (in.size() < head_len + 4)
                if (!read_some(c, in)) return;
            if (len == 126) len = (static_cast<unsigned char>(in[2]) << 8) | static_cast<unsigned char>(in[3]);
            if (len == 127) {
                len = 0;
                for (int i = 0; i < 8; ++i) len = (len << 8) | static_cast<unsigned char>(in[2 + i]);
            }
            while (in.size() < head_len + 4 + len)
                if (!read_some(c, in)) return;
            const int opcode = in[0] & 0x0f;
            std::string payload;
            for (std::size_t i = 0; i < len; ++i)
                payload += static_cast<char>(in[head_len + 4 + i] ^ in[head_len + i % 4]);
            in.erase(0, head_len + 4 + len);
            if (opcode == 10) {
                std::lock_guard lock(mutex_);
                commands_.push_back(json{{"pong", payload}});
                continue;
            }
            const json command = json::parse(payload);
            {
                std::lock_guard lock(mutex_);
                commands_.push_back(command);
            }
            const std::string out = answer_(command);
            if (out == "close") return;
            if (out == "flood") {  // events without end, never the answer
                const std::string event = server_frame(1, R"({"method":"Page.screencastFrame","params":{}})");
                std::string burst;
                for (int i = 0; i < 64; ++i) burst += event;
                while (!stopping_ && ::send(c, burst.data(), burst.size(), MSG_NOSIGNAL) > 0) {
                }
                return;
            }
            ::send(c, out.data(), out.size(), MSG_NOSIGNAL);
        }
    }

    Answer answer_;
    std::string accept_override_;
    int listen_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    mutable std::mutex mutex_;
    int client_ = -1;
    std::vector<json> commands_;
    std::string path_;
};

std::string reply(const json& command, const json& result) {
    return server_frame(1, json{{"id", command["id"]}, {"result", result}}.dump());
}

TEST(DevToolsSocket, AnswersAreMatchedByIdPastEventsPingsAndLateAnswers) {
    FakeDevTools server([](const json& c) {
        const std::string late = server_frame(1, json{{"id", c["id"].get<int>() - 1}, {"result", {}}}.dump());
        const std::string event = server_frame(1, R"({"method":"Page.loadEventFired","params":{}})");
        return late + event + server_frame(9, "hi") + reply(c, {{"echo", c["method"]}});
    });
    auto socket = DevToolsSocket::connect(server.address(), "PAGE-1_a", 5);
    EXPECT_EQ(server.path(), "/devtools/page/PAGE-1_a");
    for (const char* method : {"Input.dispatchMouseEvent", "Input.dispatchKeyEvent"}) {
        const std::string answer = socket->call(method, {{"type", "keyDown"}}, 5);
        EXPECT_EQ(devtools_result(answer), (json{{"echo", method}}));
    }
    const auto commands = server.commands();
    ASSERT_GE(commands.size(), 3u);
    EXPECT_EQ(commands[0]["method"], "Input.dispatchMouseEvent");
    EXPECT_EQ(commands[0]["params"], (json{{"type", "keyDown"}}));
    EXPECT_EQ(commands[1], (json{{"pong", "hi"}}));  // the ping was answered
}

TEST(DevToolsSocket, ABadHandshakeOrAddressIsRefused) {
    FakeDevTools wrong_accept([](const json&) { return std::string(); }, "AAAA");
    EXPECT_THROW(DevToolsSocket::connect(wrong_accept.address(), "P", 5), std::runtime_error);
    EXPECT_THROW(DevToolsSocket::connect("192.0.2.1:9222", "P", 5), std::runtime_error);
    FakeDevTools fine([](const json&) { return std::string(); });
    EXPECT_THROW(DevToolsSocket::connect(fine.address(), "../../json/version", 5), std::runtime_error);
    test::LoopbackServer http;  // an HTTP server that is no WebSocket
    EXPECT_THROW(DevToolsSocket::connect("127.0.0.1:" + std::to_string(http.port()), "P", 5), std::runtime_error);
}

TEST(DevToolsSocket, ALostConnectionOrNoAnswerInTimeIsBrokenAfterTheCommandWasSent) {
    FakeDevTools closing([](const json&) { return std::string("close"); });
    auto a = DevToolsSocket::connect(closing.address(), "P", 5);
    try {
        a->call("Input.dispatchMouseEvent", json::object(), 5);
        FAIL() << "no error";
    } catch (const DevToolsSocket::Broken& e) {
        EXPECT_TRUE(e.sent);
    }
    EXPECT_FALSE(a->open());
    try {
        a->call("Input.dispatchMouseEvent", json::object(), 5);
        FAIL() << "no error";
    } catch (const DevToolsSocket::Broken& e) {
        EXPECT_FALSE(e.sent);  // closed before: nothing went out
    }

    // Events that never stop do not keep the wait going past its time.
    FakeDevTools flooding([](const json&) { return std::string("flood"); });
    auto f = DevToolsSocket::connect(flooding.address(), "P", 5);
    EXPECT_THROW(f->call("Input.dispatchKeyEvent", json::object(), 0.3), DevToolsSocket::Broken);
    EXPECT_FALSE(f->open());

    FakeDevTools silent([](const json&) { return std::string(); });
    auto b = DevToolsSocket::connect(silent.address(), "P", 5);
    EXPECT_THROW(b->call("Page.captureScreenshot", json::object(), 0.2), DevToolsSocket::Broken);
    EXPECT_FALSE(b->open());
}

// A driver that tells the browser's DevTools address at the session's start.
struct DriverWithDevTools {
    explicit DriverWithDevTools(const std::string& devtools_address) {
        server.on("POST", "/session", [devtools_address](const test::RecordedRequest&) {
            const json value = {{"sessionId", "s1"},
                                {"capabilities", {{"goog:chromeOptions", {{"debuggerAddress", devtools_address}}}}}};
            return test::ScriptedResponse{200, json{{"value", value}}.dump(), "application/json", {}};
        });
        server.on("GET", "/session/s1/window", test::ScriptedResponse{200, R"({"value":"TARGET1"})", "application/json"});
        server.on("POST", "/session/s1/goog/cdp/execute", [](const test::RecordedRequest& r) {
            const json body = json::parse(r.body);
            const json value = body["cmd"] == "Page.captureScreenshot" ? json{{"data", "ZHJpdmVy"}} : json::object();
            return test::ScriptedResponse{200, json{{"value", value}}.dump(), "application/json", {}};
        });
    }
    std::vector<std::string> cdp_commands() const {
        std::vector<std::string> out;
        for (const auto& r : server.requests())
            if (r.path == "/session/s1/goog/cdp/execute") out.push_back(json::parse(r.body)["cmd"]);
        return out;
    }
    test::LoopbackServer server;
    CurlHttpClient http;
};

TEST(WebDriverDirect, InputAndCapturesGoToThePageAndFallBackToTheDriver) {
    FakeDevTools devtools([](const json& c) {
        if (c["method"] == "Page.captureScreenshot") return reply(c, {{"data", "ZGlyZWN0"}});  // "direct"
        return reply(c, json::object());
    });
    DriverWithDevTools driver_side(devtools.address());
    auto driver = WebDriver::create(driver_side.server.url(), ChromeOptions{}, driver_side.http);
    EXPECT_EQ(driver->debugger_address(), devtools.address());

    EXPECT_EQ(driver->capture_screenshot({{"format", "jpeg"}}), "direct");
    EXPECT_TRUE(driver->last_command_direct());
    driver->execute_cdp_cmd("Input.dispatchMouseEvent", {{"type", "mouseMoved"}, {"x", 1}, {"y", 2}});
    EXPECT_TRUE(driver->last_command_direct());
    // Other commands keep to the driver (their effects belong to its session).
    driver->execute_cdp_cmd("Emulation.setDeviceMetricsOverride", json::object());
    EXPECT_FALSE(driver->last_command_direct());
    EXPECT_EQ(devtools.path(), "/devtools/page/TARGET1");
    EXPECT_EQ(driver_side.cdp_commands(), std::vector<std::string>{"Emulation.setDeviceMetricsOverride"});
    const auto sent = devtools.commands();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1]["params"], (json{{"type", "mouseMoved"}, {"x", 1}, {"y", 2}}));
}

TEST(WebDriverDirect, ALostConnectionNeverSendsAnInputTwiceButACaptureIsAskedAgain) {
    FakeDevTools devtools([&](const json&) { return std::string("close"); });
    {
        DriverWithDevTools driver_side(devtools.address());
        auto driver = WebDriver::create(driver_side.server.url(), ChromeOptions{}, driver_side.http);
        // The input may have reached the page: an error, and the driver is not asked to send it again.
        EXPECT_THROW(driver->execute_cdp_cmd("Input.dispatchKeyEvent", {{"type", "keyDown"}}), WebDriverError);
        EXPECT_TRUE(driver_side.cdp_commands().empty());
        // While the connection is down, the driver answers.
        driver->execute_cdp_cmd("Input.dispatchKeyEvent", {{"type", "keyUp"}});
        EXPECT_FALSE(driver->last_command_direct());
        EXPECT_EQ(driver_side.cdp_commands(), std::vector<std::string>{"Input.dispatchKeyEvent"});
    }
    {
        // A capture lost on the way is asked of the driver at once.
        DriverWithDevTools driver_side(devtools.address());
        auto driver = WebDriver::create(driver_side.server.url(), ChromeOptions{}, driver_side.http);
        EXPECT_EQ(driver->capture_screenshot({{"format", "jpeg"}}), "driver");
        EXPECT_EQ(driver_side.cdp_commands(), std::vector<std::string>{"Page.captureScreenshot"});
    }
    EXPECT_EQ(devtools.commands().size(), 2u);  // each went to the page once
}

TEST(WebDriverDirect, WithoutAnAddressOrWithAnOutsideOneEverythingGoesThroughTheDriver) {
    for (const std::string& address : {std::string(), std::string("198.51.100.7:9222")}) {
        DriverWithDevTools driver_side(address);
        auto driver = WebDriver::create(driver_side.server.url(), ChromeOptions{}, driver_side.http);
        EXPECT_EQ(driver->debugger_address(), "") << address;
        EXPECT_EQ(driver->capture_screenshot({{"format", "jpeg"}}), "driver") << address;
        EXPECT_FALSE(driver->last_command_direct());
    }
}

}  // namespace
}  // namespace kv
