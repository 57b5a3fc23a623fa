#pragma once

// A DevTools session of one page straight on the browser's debugging port: a WebSocket on
// loopback, without the driver's HTTP round trip and its checks before each command.

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace kv {

// The messages a WebSocket server sends, read from a stream of bytes (client side: the server's
// frames carry no mask). Fragments are joined; control frames may come between them.
class WsFrameReader {
public:
    enum class Kind { Text, Binary, Ping, Pong, Close };
    struct Message {
        Kind kind;
        std::string data;
    };

    explicit WsFrameReader(std::size_t max_message);

    // Takes bytes as they came. Throws std::runtime_error on a protocol fault (a masked frame,
    // reserved bits or opcodes, a control frame that is long or fragmented, a continuation out of
    // turn, a length over 63 bits) or a message longer than the limit.
    void feed(std::string_view bytes);
    // The next whole message, if one is in; throws what feed() would on the bytes still held.
    std::optional<Message> next();

private:
    std::size_t max_;
    std::string buffer_;
    std::size_t at_ = 0;  // first byte of buffer_ not yet read
    std::optional<Kind> partial_kind_;
    std::string partial_;
};

// A client frame: final, masked with `mask`, of the opcode (1 text, 8 close, 9 ping, 10 pong).
std::string ws_client_frame(int opcode, std::string_view payload, const std::array<unsigned char, 4>& mask);

// The "Sec-WebSocket-Accept" a server answers to the key of a handshake.
std::string ws_accept_for(std::string_view key);

// "host:port" of a debugging address, with a loopback host ("localhost", "127.0.0.1", "::1" or
// "[::1]"): the port, else nullopt.
std::optional<int> loopback_port(std::string_view address);

class DevToolsSocket {
public:
    // Connects to ws://127.0.0.1:<port of address>/devtools/page/<target> (the target an id of
    // letters, digits, '-' and '_'). Throws std::runtime_error when the address is not loopback,
    // nothing answers, or the answer is no WebSocket handshake.
    static std::unique_ptr<DevToolsSocket> connect(const std::string& address, const std::string& target,
                                                   double timeout_s);
    ~DevToolsSocket();
    DevToolsSocket(const DevToolsSocket&) = delete;
    DevToolsSocket& operator=(const DevToolsSocket&) = delete;

    // Sends a command and waits for its answer, skipping events; the answer's text. Throws
    // DevToolsSocket::Broken when the connection failed or timed out (the socket is closed then):
    // `sent` tells whether the command may have reached the browser.
    std::string call(const std::string& method, const nlohmann::json& params, double timeout_s);
    bool open() const { return fd_ >= 0; }

    struct Broken : std::runtime_error {
        Broken(const std::string& what, bool sent) : std::runtime_error(what), sent(sent) {}
        bool sent;
    };

    // The longest message taken (a whole-page PNG of a large window stays far below).
    static constexpr std::size_t kMaxMessage = 64u << 20;

private:
    explicit DevToolsSocket(int fd);
    void close_now();
    void send_all(std::string_view bytes, double deadline, bool sent_before);
    WsFrameReader::Message receive(double deadline);

    int fd_;
    WsFrameReader reader_{kMaxMessage};
    long long next_id_ = 0;
};

}  // namespace kv
