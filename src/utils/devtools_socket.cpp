/*
 * Carries DevTools commands to a browser on this machine over a WebSocket, written directly on a
 * non-blocking TCP socket. Connecting performs the HTTP upgrade and hands any bytes after its head
 * to the frame reader; a call then sends one JSON command as a masked text frame and takes
 * messages from the reader until one bears the command's id. Each connect or call fixes one
 * deadline at its start and passes it down to the waits. A failed write or read closes the
 * descriptor before Broken is thrown, so the object cannot be used again and a new connection is
 * needed.
 */
#include "utils/devtools_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include <nlohmann/json.hpp>

#include "platform/clock.h"
#include "utils/crypto_api.h"
#include "utils/webdriver.h"

namespace kv {

namespace {

// Tested before each read of up to 4096 bytes, so the collected answer can reach 16384 + 4096 =
// 20480 bytes.
constexpr std::size_t kMaxHandshake = 16 * 1024;

// Time-outs of the connection run on real time, whatever clock the program's waits use.
double now_s() { return platform::SystemClock().monotonic(); }

// Control frames (close, ping, pong) may arrive between the fragments of a data message, so the
// reader treats them apart.
bool is_control(int opcode) { return opcode >= 8; }

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The value of a header of an HTTP answer's head (the first one of that name), trimmed.
std::optional<std::string> header(std::string_view head, std::string_view name) {
    // Starting at the first line break skips the status line. A header that is present but blank
    // gives an empty string, not nullopt.
    std::size_t at = head.find("\r\n");
    const std::string wanted = lower(name);
    while (at != std::string_view::npos && at + 2 < head.size()) {
        const std::size_t start = at + 2;
        const std::size_t end = head.find("\r\n", start);
        const std::string_view line = head.substr(start, end == std::string_view::npos ? head.npos : end - start);
        if (const auto colon = line.find(':'); colon != std::string_view::npos && lower(line.substr(0, colon)) == wanted) {
            std::string_view v = line.substr(colon + 1);
            while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
            while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
            return std::string(v);
        }
        at = end;
    }
    return std::nullopt;
}

std::array<unsigned char, 4> random_mask() {
    std::array<unsigned char, 4> m{};
    if (getrandom(m.data(), m.size(), 0) != static_cast<ssize_t>(m.size())) {
        const auto t = static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count());
        std::memcpy(m.data(), &t, m.size());
    }
    return m;
}

// The id is pasted into the request line by connect. Allowing only these characters keeps out
// spaces and line breaks, which could end the line early or add a header.
bool valid_target(std::string_view target) {
    if (target.empty() || target.size() > 128) return false;
    return std::all_of(target.begin(), target.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_';
    });
}

// Waits until the socket can be read or written; false at the deadline.
bool wait_for(int fd, short events, double deadline) {
    while (true) {
        const double left = deadline - now_s();
        if (left <= 0) return false;
        pollfd p{fd, events, 0};
        // The extra millisecond keeps a short remainder from becoming a zero time-out and a busy
        // loop: 0.2 ms left gives 1 ms. The cap keeps the value within int.
        const int r = ::poll(&p, 1, static_cast<int>(std::min(left * 1000 + 1, 2e9)));
        // Errors and hang-ups also make poll return above 0; the caller's next socket call then
        // reports them.
        if (r > 0) return true;
        if (r < 0 && errno != EINTR) return false;
    }
}

}  // namespace

// ---- frames ----

WsFrameReader::WsFrameReader(std::size_t max_message) : max_(max_message) {}

void WsFrameReader::feed(std::string_view bytes) {
    // Consumed bytes are dropped only once they fill at least half the buffer, so the remaining
    // bytes are not moved on every read.
    if (at_ > 0 && at_ >= buffer_.size() / 2) {
        buffer_.erase(0, at_);
        at_ = 0;
    }
    buffer_.append(bytes);
}

// Returns one whole message, or nullopt when more bytes are needed. In that case at_ still points
// at the start of the unfinished frame, whose header is parsed again after the next feed. Data
// fragments gather in partial_, and partial_kind_ is set exactly while a message is open. A throw
// leaves at_ where it was, so the reader cannot get past a malformed frame.
std::optional<WsFrameReader::Message> WsFrameReader::next() {
    while (true) {
        const std::size_t avail = buffer_.size() - at_;
        if (avail < 2) return std::nullopt;
        const auto* p = reinterpret_cast<const unsigned char*>(buffer_.data() + at_);
        const bool fin = p[0] & 0x80;
        // These bits belong to extensions, and the handshake asks for none.
        if (p[0] & 0x70) throw std::runtime_error("WebSocket frame with reserved bits");
        const int opcode = p[0] & 0x0f;
        if (p[1] & 0x80) throw std::runtime_error("WebSocket frame from the server is masked");
        std::uint64_t len = p[1] & 0x7f;
        std::size_t head = 2;
        // 126 and 127 are markers: the real length follows in 2 or 8 bytes, high byte first. Bytes
        // 0x01 0x2c after a 126 mean 300, and the payload then starts at offset 4.
        if (len == 126) {
            if (avail < 4) return std::nullopt;
            len = (std::uint64_t{p[2]} << 8) | p[3];
            head = 4;
        } else if (len == 127) {
            if (avail < 10) return std::nullopt;
            len = 0;
            for (int i = 0; i < 8; ++i) len = (len << 8) | p[2 + i];
            if (len >> 63) throw std::runtime_error("WebSocket frame length out of range");
            head = 10;
        }
        const bool known = opcode <= 2 || (opcode >= 8 && opcode <= 10);
        if (!known) throw std::runtime_error("WebSocket frame with an unknown opcode");
        if (is_control(opcode) && (!fin || len > 125)) throw std::runtime_error("WebSocket control frame malformed");
        if (opcode == 0 && !partial_kind_) throw std::runtime_error("WebSocket continuation without a start");
        if ((opcode == 1 || opcode == 2) && partial_kind_)
            throw std::runtime_error("WebSocket message started inside another");
        // A control payload never joins partial_, so the fragments held so far do not count
        // against it.
        const std::size_t held = is_control(opcode) ? 0 : partial_.size();
        // Judged from the header alone, so an oversized message is refused before its payload is
        // buffered.
        if (len > max_ || held + len > max_) throw std::runtime_error("WebSocket message over the limit");
        if (avail - head < len) return std::nullopt;
        const std::string_view payload(buffer_.data() + at_ + head, static_cast<std::size_t>(len));
        at_ += head + static_cast<std::size_t>(len);
        // Handed out at once, with partial_ untouched, so a ping between two fragments does not
        // disturb the message being assembled.
        if (is_control(opcode)) {
            const Kind kind = opcode == 8 ? Kind::Close : opcode == 9 ? Kind::Ping : Kind::Pong;
            return Message{kind, std::string(payload)};
        }
        // An unfragmented message takes this path too: its single frame sets the kind, fills
        // partial_ and is returned by the fin branch. Continuations keep the kind of the first
        // frame.
        if (opcode != 0) partial_kind_ = opcode == 1 ? Kind::Text : Kind::Binary;
        partial_.append(payload);
        if (fin) {
            Message m{*partial_kind_, std::move(partial_)};
            // A moved-from string has no promised content, so it is cleared before the next
            // message is appended.
            partial_.clear();
            partial_kind_.reset();
            return m;
        }
    }
}

// Builds one unfragmented frame. The protocol requires masking from the client and forbids it from
// the server, hence the mask here and the opposite test in the reader.
std::string ws_client_frame(int opcode, std::string_view payload, const std::array<unsigned char, 4>& mask) {
    std::string out;
    // 14 is the largest header: 2 bytes, 8 of extended length and 4 of mask.
    out.reserve(payload.size() + 14);
    out += static_cast<char>(0x80 | (opcode & 0x0f));
    const std::uint64_t n = payload.size();
    // The shortest length form that fits is used: 125 sits in the second byte, 126 to 65535 take
    // two more bytes, anything larger takes eight. The 0x80 in that byte is the mask flag, not
    // part of the length.
    if (n < 126) {
        out += static_cast<char>(0x80 | n);
    } else if (n < 65536) {
        out += static_cast<char>(0x80 | 126);
        out += static_cast<char>(n >> 8);
        out += static_cast<char>(n & 0xff);
    } else {
        out += static_cast<char>(0x80 | 127);
        for (int i = 7; i >= 0; --i) out += static_cast<char>((n >> (8 * i)) & 0xff);
    }
    out.append(reinterpret_cast<const char*>(mask.data()), mask.size());
    for (std::size_t i = 0; i < payload.size(); ++i)
        out += static_cast<char>(static_cast<unsigned char>(payload[i]) ^ mask[i % 4]);
    return out;
}

// The server proves that it understood the upgrade by returning this value: the key joined to the
// protocol's fixed text, hashed with SHA-1 and base64 encoded. The 20-byte digest gives 28
// characters.
std::string ws_accept_for(std::string_view key) {
    const std::string text = std::string(key) + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    const auto& crypto = crypto_api();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (!crypto.EVP_Digest(text.data(), text.size(), digest, &size, crypto.EVP_sha1(), nullptr))
        throw std::runtime_error("SHA-1 failed");
    return base64_encode(std::string(reinterpret_cast<const char*>(digest), size));
}

std::optional<int> loopback_port(std::string_view address) {
    // The last colon separates the port, since an IPv6 host has colons of its own: "[::1]:9222"
    // splits into "[::1]" and "9222".
    const auto colon = address.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string_view host = address.substr(0, colon), port = address.substr(colon + 1);
    if (host != "localhost" && host != "127.0.0.1" && host != "::1" && host != "[::1]") return std::nullopt;
    // Five digits at most keep n at or below 99999, so the sum below cannot overflow.
    if (port.empty() || port.size() > 5) return std::nullopt;
    int n = 0;
    for (char c : port) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + (c - '0');
    }
    if (n < 1 || n > 65535) return std::nullopt;
    return n;
}

// ---- the session ----

DevToolsSocket::DevToolsSocket(int fd) : fd_(fd) {}

DevToolsSocket::~DevToolsSocket() {
    close_now();
}

// The -1 marks the session as closed: a repeated close, such as the destructor's after a failure,
// does nothing, and call refuses to start.
void DevToolsSocket::close_now() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

std::unique_ptr<DevToolsSocket> DevToolsSocket::connect(const std::string& address, const std::string& target,
                                                        double timeout_s) {
    const auto port = loopback_port(address);
    if (!port) throw std::runtime_error("DevTools address is not on loopback: " + address);
    if (!valid_target(target)) throw std::runtime_error("DevTools target id is malformed");
    // One deadline spans the TCP connection, the request and the whole answer.
    const double deadline = now_s() + timeout_s;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) throw std::runtime_error("cannot open a socket");
    // Takes ownership of the descriptor at once, so every throw below closes it.
    std::unique_ptr<DevToolsSocket> s(new DevToolsSocket(fd));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // Only the port comes from the address; the host was merely checked, and no name is looked up.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(*port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        // A non-blocking connect normally reports EINPROGRESS. The socket turns writable on
        // failure as well as on success, so SO_ERROR must be read to learn which it was.
        if (errno != EINPROGRESS) throw std::runtime_error("DevTools port does not answer");
        int err = 0;
        socklen_t len = sizeof err;
        if (!wait_for(fd, POLLOUT, deadline) || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0)
            throw std::runtime_error("DevTools port does not answer");
    }
    // Sends small command frames at once instead of holding them back to be merged with later
    // ones.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

    std::array<unsigned char, 16> raw{};
    if (getrandom(raw.data(), raw.size(), 0) != static_cast<ssize_t>(raw.size()))
        throw std::runtime_error("no random bytes for the WebSocket key");
    const std::string key = base64_encode(std::string(reinterpret_cast<const char*>(raw.data()), raw.size()));
    const std::string request = "GET /devtools/page/" + target + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                                std::to_string(*port) +
                                "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key +
                                "\r\nSec-WebSocket-Version: 13\r\n\r\n";
    s->send_all(request, deadline, false);
    std::string head;
    char buf[4096];
    std::size_t end = std::string::npos;
    // The whole head is searched each time because the blank line may be split between two reads.
    while ((end = head.find("\r\n\r\n")) == std::string::npos) {
        if (head.size() > kMaxHandshake) throw std::runtime_error("DevTools handshake answer too long");
        if (!wait_for(fd, POLLIN, deadline)) throw std::runtime_error("DevTools handshake timed out");
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n == 0) throw std::runtime_error("DevTools handshake: connection closed");
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            throw std::runtime_error("DevTools handshake: read failed");
        }
        head.append(buf, static_cast<std::size_t>(n));
    }
    const std::string_view status_line = std::string_view(head).substr(0, head.find("\r\n"));
    // The trailing space is part of the 13 characters, so the status code must be exactly 101.
    if (status_line.substr(0, 13) != "HTTP/1.1 101 ")
        throw std::runtime_error("DevTools handshake refused: " + std::string(status_line.substr(0, 80)));
    // Keeps the last header's line break but leaves out the frame bytes that may follow the head,
    // so they are not searched as headers.
    const std::string_view head_view = std::string_view(head).substr(0, end + 2);
    const auto upgrade = header(head_view, "upgrade");
    const auto accept = header(head_view, "sec-websocket-accept");
    // The protocol name is compared without regard to case, the accept value exactly, since case
    // matters in base64.
    if (!upgrade || lower(*upgrade) != "websocket" || !accept || *accept != ws_accept_for(key))
        throw std::runtime_error("DevTools handshake answer is not a WebSocket's");
    // Bytes after the head are the first frames.
    s->reader_.feed(std::string_view(head).substr(end + 4));
    return s;
}

// Writes everything or throws Broken. Its flag is false only if the caller had sent nothing before
// and no byte went out here, which means the command cannot have reached the browser. A partly
// written frame would leave the stream out of step, so the connection is closed.
void DevToolsSocket::send_all(std::string_view bytes, double deadline, bool sent_before) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error; the default SIGPIPE would end
        // the process.
        const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && wait_for(fd_, POLLOUT, deadline)) continue;
        close_now();
        throw Broken("DevTools connection: write failed", sent_before || done > 0);
    }
}

WsFrameReader::Message DevToolsSocket::receive(double deadline) {
    char buf[64 * 1024];
    while (true) {
        std::optional<WsFrameReader::Message> m;
        try {
            // The reader is asked before the socket, because one read can bring several frames and
            // the handshake may have left some. Waiting first could time out with a complete
            // message already buffered.
            m = reader_.next();
        } catch (const std::runtime_error& e) {
            // After a malformed frame the start of the next one is unknown, so the stream cannot
            // be continued.
            close_now();
            throw Broken(std::string("DevTools connection: ") + e.what(), true);
        }
        if (m) return std::move(*m);
        if (!wait_for(fd_, POLLIN, deadline)) {
            close_now();
            throw Broken("DevTools connection: no answer in time", true);
        }
        const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n == 0) {
            close_now();
            throw Broken("DevTools connection closed", true);
        }
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            close_now();
            throw Broken("DevTools connection: read failed", true);
        }
        reader_.feed(std::string_view(buf, static_cast<std::size_t>(n)));
    }
}

// Returns the raw JSON text of the message with the matching id, without checking whether it
// reports success. Other text messages that arrive meanwhile are dropped, so events are not kept
// for later.
std::string DevToolsSocket::call(const std::string& method, const nlohmann::json& params, double timeout_s) {
    if (fd_ < 0) throw Broken("DevTools connection closed", false);
    const double deadline = now_s() + timeout_s;
    const long long id = ++next_id_;
    // Null or any other non-object params are sent as an empty object.
    const nlohmann::json command = {{"id", id}, {"method", method}, {"params", params.is_object() ? params : nlohmann::json::object()}};
    send_all(ws_client_frame(1, command.dump(), random_mask()), deadline, false);
    while (true) {
        // Events that keep coming do not hold the answer's wait past its time.
        if (now_s() > deadline) {
            close_now();
            throw Broken("DevTools connection: no answer in time", true);
        }
        WsFrameReader::Message m = receive(deadline);
        switch (m.kind) {
            case WsFrameReader::Kind::Text:
                if (devtools_message_id(m.data) == id) return std::move(m.data);
                break;  // an event, or the late answer of an earlier command
            // A pong must repeat the ping's payload. The flag is true because the command itself
            // has already gone out in full.
            case WsFrameReader::Kind::Ping: send_all(ws_client_frame(10, m.data, random_mask()), deadline, true); break;
            case WsFrameReader::Kind::Close:
                close_now();
                throw Broken("DevTools connection closed by the browser", true);
            default: break;
        }
    }
}

}  // namespace kv
