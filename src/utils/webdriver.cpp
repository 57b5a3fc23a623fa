/*
 * Drives a browser through a driver process on loopback: it starts and stops that process and
 * turns calls on a session into HTTP requests with JSON bodies. Session calls go through send(),
 * which adds the session prefix, and mostly on through command(), which unwraps the answer's value
 * or throws. Input commands and screen captures first try a DevTools socket of their own, opened
 * on demand under a mutex, and go to the driver when it is not available. Capture answers are
 * scanned and base64-decoded in place; whatever the scanner declines is parsed as an ordinary JSON
 * document.
 */
#include "utils/webdriver.h"
#include "utils/json_depth.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/clock.h"
#include "platform/process.h"
#include "platform/wait_ledger.h"
#include "utils/devtools_socket.h"
#include "utils/http_client.h"

#include <array>
#include <cstring>

namespace kv {

using nlohmann::json;

namespace {

// The W3C key of an element reference.
constexpr const char* kElementKey = "element-6066-11e4-a52e-4f735466cecf";

// Used by the start-up poll as well as by session commands. The HTTP status is handed back
// unjudged, so each caller decides what a status other than 200 means. Without a body no
// Content-Type is set.
HttpResponse send_json(HttpClient& http, const std::string& method, const std::string& url,
                       const std::optional<json>& body, double timeout_s) {
    HttpRequest req;
    req.method = method;
    req.url = url;
    // The driver is on loopback: a proxy from the environment must never be asked.
    req.proxy.mode = ProxySetting::Mode::None;
    req.connect_timeout_s = 5;
    req.timeout_s = timeout_s;
    if (body) {
        req.body = body->dump();
        req.headers.emplace_back("Content-Type", "application/json; charset=utf-8");
    }
    return http.send(req);
}

std::string element_id(const json& value) {
    if (value.is_object() && value.contains(kElementKey)) return value[kElementKey].get<std::string>();
    throw WebDriverError("unknown error", "answer is not an element reference");
}

// An answer's "value"; throws WebDriverError for an error answer or one that is no JSON.
json reply_value(long status, std::string_view body) {
    // The nesting is measured before parsing, so text that is too deep does not reach the parser.
    // It becomes the same discarded value that a syntax error gives, and both end in the one
    // exception below.
    json reply = json_nesting_depth(body) > kMaxJsonDepth ? json(json::value_t::discarded)
                                                          : json::parse(body.begin(), body.end(), nullptr, false);
    if (reply.is_discarded())
        throw WebDriverError("unknown error", "unreadable answer (HTTP " + std::to_string(status) + ")");
    // An answer without a "value", or one that is not an object at all, counts as null here; with
    // status 200 the caller then gets null, not an exception.
    json value = reply.contains("value") ? reply["value"] : json();
    // Either sign is enough: a status other than 200, or a string "error" inside the value even
    // when the status is 200. If the value is no object, the error is reported as "unknown error"
    // with an empty message.
    if (status != 200 || (value.is_object() && value.contains("error") && value["error"].is_string())) {
        std::string error = value.is_object() ? value.value("error", "unknown error") : "unknown error";
        std::string message = value.is_object() ? value.value("message", "") : "";
        // The first line is the reason; the rest is the driver's own stack.
        if (auto nl = message.find('\n'); nl != std::string::npos) message.resize(nl);
        throw WebDriverError(error, message);
    }
    return value;
}

// Reads the one form of a capture answer that needs no document: {"<wrapper>":{"data":"..."}}
// ("value" from chromedriver, "result" from DevTools itself) with objects, arrays, numbers, true,
// false and null around it, strings of printable ASCII without escapes, no "error" beside "data"
// or at the top and neither key twice. A top-level "id" that is a whole number is kept. For that
// form the general reader would give the same "data" string, so the answer is read in place.
// Anything else (escapes, other characters, nesting deeper than kMaxDepth, a malformed text) is
// not read here and goes to the general reader, which decides on its value or its error.
class CaptureReply {
public:
    // Both arguments are held as views, and data() returns a view into `text`, so the text must
    // outlive the reader and every use of that result.
    explicit CaptureReply(std::string_view text, std::string_view wrapper = "value") : text_(text), wrapper_(wrapper) {}

    // The "data" string, or nullopt when the answer is not of that form.
    std::optional<std::string_view> data() {
        if (!read()) return std::nullopt;
        return data_;
    }
    // The top-level "id" of an answer of that form.
    std::optional<long long> id() {
        if (!read()) return std::nullopt;
        return id_;
    }

private:
    // The scan runs once and its verdict is kept, so data() and id() may be called in any order.
    // Success needs a top-level object, nothing but blanks after it, and a "data" string found on
    // the way: {"id":3,"result":{}} is declined as a whole, and id() then gives nullopt although
    // the 3 was read.
    bool read() {
        if (!done_) {
            done_ = true;
            ok_ = object(0, Level::top) && (skip_blanks(), at_ == text_.size()) && data_;
        }
        return ok_;
    }

    // Tells object() which keys have a meaning: "id", "error" and the wrapper key at the top,
    // "data" and "error" directly inside the wrapper, none deeper down. A "data" key in some
    // nested object is therefore an ordinary value.
    enum class Level { top, value, other };
    static constexpr int kMaxDepth = 32;

    void skip_blanks() {
        while (at_ < text_.size() &&
               (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r'))
            ++at_;
    }
    bool take(char c) {
        skip_blanks();
        if (at_ >= text_.size() || text_[at_] != c) return false;
        ++at_;
        return true;
    }
    // A string whose characters are printable ASCII other than a backslash.
    std::optional<std::string_view> string() {
        if (!take('"')) return std::nullopt;
        const std::size_t start = at_;
        // The search stops at the first quote and knows no escapes. For a\"b it ends right after
        // the backslash, and the character check made later on the result refuses that backslash,
        // so a wrongly cut string is not accepted.
        const void* quote = std::memchr(text_.data() + start, '"', text_.size() - start);
        if (!quote) return std::nullopt;
        const std::size_t end = static_cast<std::size_t>(static_cast<const char*>(quote) - text_.data());
        at_ = end + 1;
        return text_.substr(start, end - start);
    }
    static bool printable(std::string_view s) {
        for (unsigned char c : s)
            if (c < 0x20 || c > 0x7e || c == '\\') return false;
        return true;
    }
    bool value(int depth) {
        skip_blanks();
        if (at_ >= text_.size()) return false;
        const char c = text_[at_];
        if (c == '{') return object(depth + 1, Level::other);
        if (c == '[') return array(depth + 1);
        if (c == '"') {
            const auto s = string();
            return s && printable(*s);
        }
        // Just the word itself is compared. Letters that follow it, as in "trueish", are left
        // unread and make the caller fail when it looks for a comma or a closing bracket.
        for (std::string_view word : {"true", "false", "null"})
            if (text_.substr(at_, word.size()) == word) {
                at_ += word.size();
                return true;
            }
        return number().has_value();
    }
    // A JSON number; its value when it is a whole number that fits.
    std::optional<std::optional<long long>> number() {
        // The outer optional says whether a number was read, the inner one whether it is a usable
        // integer. "12" gives 12, "1.5" and "1e3" give a number without a value, and "-" alone
        // gives no number.
        const std::size_t start = at_;
        auto digits = [&] {
            const std::size_t from = at_;
            while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
            return at_ > from;
        };
        if (at_ < text_.size() && text_[at_] == '-') ++at_;
        if (!digits()) return std::nullopt;
        bool whole = true;
        if (at_ < text_.size() && text_[at_] == '.') {
            ++at_;
            whole = false;
            if (!digits()) return std::nullopt;
        }
        if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
            ++at_;
            whole = false;
            if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-')) ++at_;
            if (!digits()) return std::nullopt;
        }
        const std::string_view n = text_.substr(start, at_ - start);
        // At most 18 characters, sign included, stay below 10^18, which fits a long long, so
        // std::stoll cannot throw out_of_range here. Longer numbers are still accepted as values,
        // without an integer result.
        if (!whole || n.size() > 18) return std::optional<long long>{};
        return std::optional<long long>{std::stoll(std::string(n))};
    }
    bool array(int depth) {
        // Arrays and objects share this limit, which bounds the recursion through value(). The
        // top-level object has depth 0; depth 32 is still read and depth 33 makes the whole scan
        // fail.
        if (depth > kMaxDepth || !take('[')) return false;
        if (take(']')) return true;
        do {
            if (!value(depth)) return false;
        } while (take(','));
        return take(']');
    }
    bool object(int depth, Level level) {
        if (depth > kMaxDepth || !take('{')) return false;
        if (take('}')) return true;
        do {
            const auto key = string();
            if (!key || !printable(*key) || !take(':')) return false;
            if (level == Level::top && *key == "id") {
                // A flag of its own is needed because id_ stays empty after an "id" such as 1.5 or
                // a string, and a second "id" has to be noticed then too. seen_value_ does the
                // same for a wrapper object that held no "data".
                if (seen_id_) return false;
                seen_id_ = true;
                skip_blanks();
                const auto n = number();
                // For an "id" such as "x", number() stops at the opening quote without moving, and
                // value() reads the string from there. The scan goes on and id_ stays empty.
                if (!n) {
                    if (!value(depth)) return false;
                } else {
                    id_ = *n;
                }
            } else if (level == Level::top && *key == "error") {
                return false;
            } else if (level == Level::top && *key == wrapper_) {
                if (seen_value_) return false;
                seen_value_ = true;
                skip_blanks();
                // Any other "value" than an object is left to the general reader.
                if (!object(depth + 1, Level::value)) return false;
            } else if (level == Level::value && *key == "data") {
                skip_blanks();
                // data_ is its own duplicate check: even an empty string leaves the optional
                // filled. Looking at the next character first sends null, numbers and objects
                // under "data" to the general reader.
                if (data_ || at_ >= text_.size() || text_[at_] != '"') return false;
                data_ = string();  // its characters are checked as it is decoded
                if (!data_) return false;
            } else if (level == Level::value && *key == "error") {
                return false;
            } else if (!value(depth)) {
                return false;
            }
        } while (take(','));
        return take('}');
    }

    std::string_view text_;
    std::string_view wrapper_;
    std::size_t at_ = 0;
    bool seen_value_ = false;
    bool seen_id_ = false;
    bool done_ = false;
    bool ok_ = false;
    std::optional<long long> id_;
    std::optional<std::string_view> data_;
};

}  // namespace

namespace {

// Address and port are stored in network byte order, as the socket calls expect. Port 0 is allowed
// and lets bind() choose a free one.
sockaddr_in loopback_address(int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    return addr;
}

}  // namespace

// True means that a connection was accepted. A port that is bound but not listening gives false,
// and so does a failure to create the socket.
bool loopback_port_in_use(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in addr = loopback_address(port);
    // On loopback a connect is answered at once: accepted where something listens, else refused.
    const bool listening = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return listening;
}

// Binding to port 0 makes the kernel pick a port, and getsockname() reads which one it was. The
// socket is closed before returning so that another process can bind the port; the number is not
// reserved for the caller.
int free_loopback_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) throw std::runtime_error("cannot open a socket to find a free port");
    sockaddr_in addr = loopback_address(0);
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(fd);
        throw std::runtime_error("cannot find a free loopback port");
    }
    ::close(fd);
    return ntohs(addr.sin_port);
}

std::string base64_encode(const std::string& bytes) {
    static const char* chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // The size is rounded up to whole groups of three bytes, four characters each: 4 bytes give (4
    // + 2) / 3 * 4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                     static_cast<unsigned char>(bytes[i + 2]);
        out += {chars[(n >> 18) & 63], chars[(n >> 12) & 63], chars[(n >> 6) & 63], chars[n & 63]};
    }
    // Zero, one or two bytes are left after the loop. One byte fills two digits and two '=': "M"
    // is 77, its upper six bits are 19 ('T'), its lower two shifted up by four are 16 ('Q'),
    // giving "TQ==". Two bytes fill three digits and one '='.
    if (i + 1 == bytes.size()) {
        unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
        out += {chars[(n >> 18) & 63], chars[(n >> 12) & 63], '=', '='};
    } else if (i + 2 == bytes.size()) {
        unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
        out += {chars[(n >> 18) & 63], chars[(n >> 12) & 63], chars[(n >> 6) & 63], '='};
    }
    return out;
}

namespace {

// Values of the decoder's table besides the 64 digits.
constexpr unsigned char kB64Blank = 64;  // skipped
constexpr unsigned char kB64End = 65;    // '=': the text ends
constexpr unsigned char kB64Bad = 255;

// Both base64 alphabets are accepted, even mixed in one text: '+' and '-' stand for 62, '/' and
// '_' for 63. Characters not assigned here stay kB64Bad.
constexpr std::array<unsigned char, 256> base64_table() {
    std::array<unsigned char, 256> t{};
    for (auto& v : t) v = kB64Bad;
    for (int i = 0; i < 26; ++i)
        t['A' + i] = static_cast<unsigned char>(i), t['a' + i] = static_cast<unsigned char>(26 + i);
    for (int i = 0; i < 10; ++i) t['0' + i] = static_cast<unsigned char>(52 + i);
    t['+'] = t['-'] = 62;
    t['/'] = t['_'] = 63;
    t['='] = kB64End;
    t[' '] = t['\n'] = t['\r'] = t['\t'] = kB64Blank;
    return t;
}
constexpr std::array<unsigned char, 256> kB64 = base64_table();

// Decodes `text` into `out`, which has room for text.size() * 3 / 4 bytes; returns the end of
// the bytes written. Runs of four digits go three bytes at a time; everything else one character
// at a time. `plain` accepts digits and a closing run of '=' only, and answers nullptr on
// anything else (blanks, a digit after '=', any other character); otherwise a bad character
// throws.
char* base64_decode_into(std::string_view text, char* out, bool plain) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    // `buf` collects digits and `bits` counts those not yet written out. For "TWE=" the digits are
    // 19, 22 and 4: after two of them buf is 1238 with 12 bits, and 1238 >> 4 writes 77 ('M'); the
    // third leaves 10 bits and writes 97 ('a'). The last 2 bits are dropped at the '='. Older bits
    // in `buf` do no harm, since each byte is masked.
    unsigned buf = 0;
    int bits = 0;
    while (p < end) {
        // Groups of four may be taken only on a byte boundary; with bits pending, the output would
        // lose them. After a blank in the middle of a group the slow path runs until four digits
        // are complete and bits is 0 again, and then the fast loop resumes.
        if (bits == 0) {
            while (end - p >= 4) {
                const unsigned a = kB64[p[0]], b = kB64[p[1]], c = kB64[p[2]], d = kB64[p[3]];
                // Digits are below 64, while the blank, end and bad marks all have a bit of value
                // 64 or more set. One comparison of the combined value thus tells whether any of
                // the four is not a digit.
                if ((a | b | c | d) >= 64) break;
                const unsigned n = a << 18 | b << 12 | c << 6 | d;
                out[0] = static_cast<char>(n >> 16);
                out[1] = static_cast<char>(n >> 8);
                out[2] = static_cast<char>(n);
                out += 3;
                p += 4;
            }
            if (p == end) break;
        }
        const unsigned v = kB64[*p++];
        if (v < 64) {
            buf = (buf << 6) | v;
            bits += 6;
            if (bits >= 8) {
                bits -= 8;
                *out++ = static_cast<char>((buf >> bits) & 0xff);
            }
        } else if (v == kB64End) {
            // In plain mode the remaining characters must all be '=', though their number is not
            // checked. In the other mode whatever follows the first '=' is ignored.
            if (plain)
                for (; p < end; ++p)
                    if (*p != '=') return nullptr;
            break;
        } else if (plain) {
            return nullptr;
        } else if (v != kB64Blank) {
            throw std::runtime_error("invalid base64 text");
        }
    }
    return out;
}

}  // namespace

std::string base64_decode(std::string_view text) {
    // Sized for the longest possible result: 7 characters get 7 / 4 * 3 + 3 = 6 bytes, where at
    // most 5 are written. Padding and blanks yield fewer, so the string is cut to what was
    // written.
    std::string out(text.size() / 4 * 3 + 3, '\0');
    out.resize(static_cast<std::size_t>(base64_decode_into(text, out.data(), false) - out.data()));
    return out;
}

// ---- service ----

ChromeDriverService::ChromeDriverService(std::filesystem::path driver, HttpClient& http, platform::Clock& clock,
                                         std::vector<std::string> extra_args)
    : driver_(std::move(driver)), http_(http), clock_(clock), extra_args_(std::move(extra_args)) {}

ChromeDriverService::~ChromeDriverService() {
    stop();
}

std::string ChromeDriverService::url() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

bool ChromeDriverService::running() {
    return process_ && process_->running();
}

// Does nothing while the process runs. Otherwise a new port is chosen, so url() may differ from
// one start to the next, and the call blocks until the driver reports itself ready, exits, or the
// time is up; the last two throw.
void ChromeDriverService::start(double timeout_s) {
    if (running()) return;
    port_ = free_loopback_port();
    platform::ProcessSpec spec{driver_.string(), {"--port=" + std::to_string(port_)}};
    for (const auto& a : extra_args_) spec.args.push_back(a);
    spec.quiet = true;
    process_ = platform::Process::start(spec, false);
    pid_ = process_->pid();

    const double end = clock_.monotonic() + timeout_s;
    std::string last;
    for (;;) {
        // Failures are expected while the driver is not listening yet. An exception from the
        // request, or from a "value" that is not an object, counts as not ready, and its text is
        // kept for the time-out message.
        try {
            auto res = send_json(http_, "GET", url() + "/status", std::nullopt, 2);
            auto reply = json::parse(res.body, nullptr, false);
            if (res.status == 200 && !reply.is_discarded() && reply.contains("value") &&
                reply["value"].value("ready", false))
                return;
            last = "not ready";
        } catch (const std::exception& e) {
            last = e.what();
        }
        // Checked before the deadline so that a driver that died is reported as such at once
        // instead of being polled until the time is up.
        if (!running()) {
            process_.reset();
            pid_ = -1;
            throw std::runtime_error("chromedriver exited at start: " + driver_.string());
        }
        if (clock_.monotonic() >= end) {
            stop();
            throw std::runtime_error("chromedriver did not become ready: " + last);
        }
        clock_.sleep(0.1);
    }
}

void ChromeDriverService::stop() {
    if (!process_) return;
    if (process_->running()) {
        ::kill(pid_, SIGTERM);
        // SIGTERM gives the driver the chance to end by itself; SIGKILL, which a process cannot
        // catch, follows when this wait does not report its end.
        if (!process_->wait(3)) {
            ::kill(pid_, SIGKILL);
            process_->wait(2);
        }
    }
    // Reaped: releasing the handle ends nothing more (the browser stays with its owner).
    if (!process_->running()) process_.reset();
    pid_ = -1;
}

// ---- session ----

json ChromeOptions::capabilities() const {
    json opts = json::object();
    if (!binary.empty()) opts["binary"] = binary;
    // With a debugger address the driver attaches to a browser that already runs, so the launch
    // arguments and preferences are left out. The binary, if set, is sent in both cases.
    if (!debugger_address.empty()) {
        opts["debuggerAddress"] = debugger_address;
    } else {
        opts["args"] = args;
        if (!prefs.empty()) opts["prefs"] = prefs;
    }
    return {{"capabilities", {{"alwaysMatch", {{"browserName", "chrome"}, {"goog:chromeOptions", opts}}}}}};
}

std::unique_ptr<WebDriver> WebDriver::create(const std::string& server_url, const ChromeOptions& options,
                                             HttpClient& http, double timeout_s) {
    // No session exists yet, and an empty session id makes send() use the path as it stands, here
    // "/session". The probe gets no debugger address and its destruction ends nothing at the
    // driver.
    WebDriver probe(server_url, "", http);
    json value = probe.command("POST", "/session", options.capabilities(), timeout_s);
    // The browser's DevTools address, where the driver tells it and it is on loopback.
    std::string address;
    if (value.is_object() && value.contains("capabilities") && value["capabilities"].is_object()) {
        const json& caps = value["capabilities"];
        // A missing entry, a wrong type or an address that loopback_port() declines is no error:
        // the address stays empty, direct() then answers nullopt at once, and commands go through
        // the driver.
        if (auto it = caps.find("goog:chromeOptions"); it != caps.end() && it->is_object())
            if (auto a = it->find("debuggerAddress"); a != it->end() && a->is_string() && loopback_port(a->get<std::string>()))
                address = a->get<std::string>();
    }
    return std::make_unique<WebDriver>(server_url, value.at("sessionId").get<std::string>(), http, address);
}

WebDriver::WebDriver(std::string server_url, std::string session_id, HttpClient& http, std::string debugger_address)
    : server_(std::move(server_url)),
      session_(std::move(session_id)),
      http_(http),
      debugger_address_(std::move(debugger_address)) {}

// Sends nothing to the driver: a session that should end needs quit() first. Defaulted here, where
// DevToolsSocket is a complete type.
WebDriver::~WebDriver() = default;

// Gives the raw DevTools answer, or nullopt when the caller should go through the driver. An
// answer that carries a DevTools error is returned like any other and judged by the caller. The
// lock is held through connecting and calling, so direct calls run one at a time; the command()
// made inside uses HTTP and does not take this lock again.
std::optional<std::string> WebDriver::direct(const std::string& method, const json& params, bool may_repeat) {
    std::lock_guard lock(direct_mutex_);
    last_direct_ = false;
    if (debugger_address_.empty()) return std::nullopt;
    // Real time, like the driver's own time-outs.
    const auto now = [] { return platform::SystemClock().monotonic(); };
    // A connection that failed is tried again after a while; until then the driver answers.
    constexpr double kRetryAfter = 10;
    if (!devtools_ || !devtools_->open()) {
        devtools_.reset();
        // After a failure at second 100 the next attempt is due at 110: a call at 105 returns here
        // without touching the socket, so a dead connection does not delay each command by its
        // time-out.
        if (now() < direct_retry_at_) return std::nullopt;
        try {
            // The window handle is the page's DevTools target id.
            const json handle = command("GET", "/window", std::nullopt, 10);
            if (!handle.is_string()) throw std::runtime_error("window handle is no string");
            devtools_ = DevToolsSocket::connect(debugger_address_, handle.get<std::string>(), 5);
        } catch (const std::exception&) {
            direct_retry_at_ = now() + kRetryAfter;
            return std::nullopt;
        }
    }
    try {
        std::string answer = devtools_->call(method, params, 60);
        last_direct_ = true;
        platform::wait_ledger().count("devtools_direct");
        return answer;
    } catch (const DevToolsSocket::Broken& e) {
        devtools_.reset();
        direct_retry_at_ = now() + kRetryAfter;
        // Once the request was sent, the browser may have acted on it before the connection broke.
        // Falling back to the driver could then carry out a click or key press twice, so the
        // failure is thrown unless the caller said a repeat is harmless.
        if (e.sent && !may_repeat) throw WebDriverError("unknown error", e.what());
        return std::nullopt;
    }
}

HttpResponse WebDriver::send(const std::string& method, const std::string& path, const std::optional<json>& body,
                             double timeout_s) {
    // For session "abc" the path "/url" becomes "/session/abc/url". A POST without a body sends an
    // empty object, because the WebDriver protocol wants a JSON object there; a body given with
    // another method is not sent.
    const std::string full = session_.empty() ? path : "/session/" + session_ + path;
    return send_json(http_, method, server_ + full,
                     method == "POST" ? std::optional<json>(body.value_or(json::object())) : std::nullopt, timeout_s);
}

json WebDriver::command(const std::string& method, const std::string& path, const std::optional<json>& body,
                        double timeout_s) {
    const HttpResponse res = send(method, path, body, timeout_s);
    return reply_value(res.status, res.body);
}

void WebDriver::quit() {
    // The empty path addresses the session itself: DELETE /session/<id>.
    command("DELETE", "", std::nullopt, 30);
}

void WebDriver::get(const std::string& url) {
    command("POST", "/url", json{{"url", url}});
}

void WebDriver::refresh() {
    command("POST", "/refresh");
}

std::string WebDriver::current_url() {
    return command("GET", "/url").get<std::string>();
}

std::string WebDriver::page_source() {
    return command("GET", "/source").get<std::string>();
}

json WebDriver::execute_script(const std::string& script, const json& args) {
    // Arguments that are not an array are replaced by an empty one, not wrapped, so a single value
    // has to be passed inside an array.
    return command("POST", "/execute/sync", json{{"script", script}, {"args", args.is_array() ? args : json::array()}});
}

std::vector<std::string> WebDriver::find_elements(const std::string& css) {
    json value = command("POST", "/elements", json{{"using", "css selector"}, {"value", css}});
    std::vector<std::string> out;
    for (const auto& e : value) out.push_back(element_id(e));
    return out;
}

// Asks for all matches and takes the first, so that no match comes back as an empty list and
// becomes nullopt; asking for a single element would make the driver answer with an error.
std::optional<std::string> WebDriver::find_element(const std::string& css) {
    auto all = find_elements(css);
    if (all.empty()) return std::nullopt;
    return all.front();
}

std::optional<std::string> WebDriver::find_element_by_id(const std::string& id) {
    // CSS escaping of an id is awkward; an attribute selector takes it as a string.
    json quoted = id;
    // dump() adds the quotes and puts a backslash before inner quotes and backslashes: the id a"b
    // gives [id="a\"b"].
    return find_element("[id=" + quoted.dump() + "]");
}

std::vector<std::string> WebDriver::find_elements_in(const std::string& element, const std::string& css) {
    json value = command("POST", "/element/" + element + "/elements", json{{"using", "css selector"}, {"value", css}});
    std::vector<std::string> out;
    for (const auto& e : value) out.push_back(element_id(e));
    return out;
}

void WebDriver::click(const std::string& element) {
    command("POST", "/element/" + element + "/click");
}

std::string WebDriver::text(const std::string& element) {
    return command("GET", "/element/" + element + "/text").get<std::string>();
}

// nullopt stands for the driver's null, which is its answer for an absent attribute; an empty
// attribute gives an empty string. Values that are not strings are returned as JSON text.
std::optional<std::string> WebDriver::attribute(const std::string& element, const std::string& name) {
    json v = command("GET", "/element/" + element + "/attribute/" + name);
    if (v.is_null()) return std::nullopt;
    return v.is_string() ? v.get<std::string>() : v.dump();
}

bool WebDriver::displayed(const std::string& element) {
    return command("GET", "/element/" + element + "/displayed").get<bool>();
}

bool WebDriver::enabled(const std::string& element) {
    return command("GET", "/element/" + element + "/enabled").get<bool>();
}

std::string WebDriver::element_screenshot_png(const std::string& element) {
    return base64_decode(command("GET", "/element/" + element + "/screenshot").get<std::string>());
}

json WebDriver::element(const std::string& id) {
    return json{{kElementKey, id}};
}

void WebDriver::switch_to_frame(const std::string& element) {
    // The qualified name is needed because the parameter `element` hides the member function of
    // the same name.
    command("POST", "/frame", json{{"id", WebDriver::element(element)}});
}

void WebDriver::to_default_content() {
    // A null id selects the top-level document, however deep the current frame is.
    command("POST", "/frame", json{{"id", nullptr}});
}

json WebDriver::get_cookies() {
    return command("GET", "/cookie");
}

void WebDriver::add_cookie(const json& cookie) {
    command("POST", "/cookie", json{{"cookie", cookie}});
}

std::string WebDriver::screenshot_png() {
    return base64_decode(command("GET", "/screenshot").get<std::string>());
}

void WebDriver::set_window_size(int width, int height) {
    command("POST", "/window/rect", json{{"width", width}, {"height", height}});
}

void WebDriver::close_window() {
    command("DELETE", "/window");
}

json WebDriver::execute_cdp_cmd(const std::string& method, const json& params) {
    // Cleared here as well as in direct(), since methods outside "Input." do not call direct() and
    // would otherwise leave the previous command's value standing.
    last_direct_ = false;
    if (method.rfind("Input.", 0) == 0)
        if (auto answer = direct(method, params, false)) return devtools_result(*answer);
    return command("POST", "/goog/cdp/execute",
                   json{{"cmd", method}, {"params", params.is_object() ? params : json::object()}});
}

std::string WebDriver::capture_screenshot(const json& params) {
    last_direct_ = false;
    // A repeat is allowed because taking a picture twice does no harm. The fallback uses send()
    // and not command(), so that the raw body reaches the in-place reader before any JSON document
    // is built.
    if (auto answer = direct("Page.captureScreenshot", params, true)) return devtools_capture_bytes(*answer);
    const HttpResponse res =
        send("POST", "/goog/cdp/execute",
             json{{"cmd", "Page.captureScreenshot"}, {"params", params.is_object() ? params : json::object()}});
    return screenshot_reply_bytes(res.status, res.body);
}

namespace {

// The image bytes of a capture answer of the form CaptureReply reads in place (its "data" plain
// base64), else nullopt: the general reader then decides.
std::optional<std::string> capture_bytes_in_place(std::string_view body, std::string_view wrapper) {
    // The reader is a temporary, but the view it returns points into `body`, which the caller
    // still holds. Plain decoding refuses blanks and bad characters with nullptr instead of
    // throwing, so the general path gets its turn.
    const auto data = CaptureReply(body, wrapper).data();
    if (!data) return std::nullopt;
    std::string out(data->size() / 4 * 3 + 3, '\0');
    const char* end = base64_decode_into(*data, out.data(), true);
    if (!end) return std::nullopt;
    out.resize(static_cast<std::size_t>(end - out.data()));
    return out;
}

}  // namespace

// An answer with another status skips the quick path and meets the error handling in
// reply_value(). A value without "data" gives empty bytes, not an exception.
std::string screenshot_reply_bytes(long status, std::string_view body) {
    if (status == 200)
        if (auto bytes = capture_bytes_in_place(body, "value")) return std::move(*bytes);
    return base64_decode(reply_value(status, body).value("data", ""));
}

// ---- answers of DevTools itself ----

namespace {

json devtools_document(std::string_view message) {
    json doc = json_nesting_depth(message) > kMaxJsonDepth ? json(json::value_t::discarded)
                                                           : json::parse(message.begin(), message.end(), nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) throw WebDriverError("unknown error", "unreadable DevTools answer");
    return doc;
}

}  // namespace

std::optional<long long> devtools_message_id(std::string_view message) {
    // A capture's answer is megabytes of one string: read in place where it has that form.
    if (message.size() > 64 * 1024) {
        if (auto id = CaptureReply(message, "result").id()) return id;
    }
    try {
        const json doc = devtools_document(message);
        const auto it = doc.find("id");
        if (it == doc.end() || !it->is_number_integer()) return std::nullopt;
        return it->get<long long>();
    } catch (const std::exception&) {
        // Text that cannot be read is treated like a message without an id, such as an event, so
        // this function reports no parse errors to its caller.
        return std::nullopt;
    }
}

json devtools_result(std::string_view message) {
    json doc = devtools_document(message);
    // An "error" takes precedence over a "result". Its string "data" is appended to the message:
    // "Invalid parameters" with data "x" becomes "Invalid parameters: x". An answer with neither
    // key gives an empty object.
    if (const auto e = doc.find("error"); e != doc.end()) {
        std::string text = e->is_object() ? e->value("message", "") : "";
        if (e->is_object() && e->contains("data") && (*e)["data"].is_string())
            text += ": " + (*e)["data"].get<std::string>();
        throw WebDriverError("unknown error", text.empty() ? "DevTools error" : text);
    }
    const auto r = doc.find("result");
    return r == doc.end() ? json::object() : *r;
}

// The counterpart of screenshot_reply_bytes() for the socket, where the wrapper key is "result"
// and there is no HTTP status. A DevTools error is declined by the in-place reader and thrown by
// devtools_result().
std::string devtools_capture_bytes(std::string_view message) {
    if (auto bytes = capture_bytes_in_place(message, "result")) return std::move(*bytes);
    const json result = devtools_result(message);
    return base64_decode(result.is_object() ? result.value("data", "") : "");
}

}  // namespace kv
