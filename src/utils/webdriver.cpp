#include "utils/webdriver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/clock.h"
#include "platform/process.h"
#include "utils/http_client.h"

namespace kv {

using nlohmann::json;

namespace {

// The W3C key of an element reference.
constexpr const char* kElementKey = "element-6066-11e4-a52e-4f735466cecf";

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

}  // namespace

int free_loopback_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) throw std::runtime_error("cannot open a socket to find a free port");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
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
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                     static_cast<unsigned char>(bytes[i + 2]);
        out += {chars[(n >> 18) & 63], chars[(n >> 12) & 63], chars[(n >> 6) & 63], chars[n & 63]};
    }
    if (i + 1 == bytes.size()) {
        unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
        out += {chars[(n >> 18) & 63], chars[(n >> 12) & 63], '=', '='};
    } else if (i + 2 == bytes.size()) {
        unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
        out += {chars[(n >> 18) & 63], chars[(n >> 12) & 63], chars[(n >> 6) & 63], '='};
    }
    return out;
}

std::string base64_decode(const std::string& text) {
    std::string out;
    out.reserve(text.size() * 3 / 4);
    unsigned buf = 0;
    int bits = 0;
    for (char c : text) {
        int v;
        if (c >= 'A' && c <= 'Z')
            v = c - 'A';
        else if (c >= 'a' && c <= 'z')
            v = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            v = c - '0' + 52;
        else if (c == '+' || c == '-')
            v = 62;
        else if (c == '/' || c == '_')
            v = 63;
        else if (c == '=')
            break;
        else if (c == ' ' || c == '\n' || c == '\r' || c == '\t')
            continue;
        else
            throw std::runtime_error("invalid base64 text");
        buf = (buf << 6) | static_cast<unsigned>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((buf >> bits) & 0xff));
        }
    }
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

bool ChromeDriverService::running() const {
    return pid_ > 0 && platform::pid_alive(pid_);
}

void ChromeDriverService::start(double timeout_s) {
    if (running()) return;
    port_ = free_loopback_port();
    platform::ProcessSpec spec{driver_.string(), {"--port=" + std::to_string(port_)}};
    for (const auto& a : extra_args_) spec.args.push_back(a);
    pid_ = platform::start_detached(spec);

    const double end = clock_.monotonic() + timeout_s;
    std::string last;
    for (;;) {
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
        if (!platform::pid_alive(pid_)) {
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
    if (pid_ <= 0) return;
    if (platform::terminate_process(pid_) && !platform::wait_pid_exit(pid_, 3)) {
        ::kill(pid_, SIGKILL);
        platform::wait_pid_exit(pid_, 2);
    }
    pid_ = -1;
}

// ---- session ----

json ChromeOptions::capabilities() const {
    json opts = json::object();
    if (!binary.empty()) opts["binary"] = binary;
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
    WebDriver probe(server_url, "", http);
    json value = probe.command("POST", "/session", options.capabilities(), timeout_s);
    return std::make_unique<WebDriver>(server_url, value.at("sessionId").get<std::string>(), http);
}

WebDriver::WebDriver(std::string server_url, std::string session_id, HttpClient& http)
    : server_(std::move(server_url)), session_(std::move(session_id)), http_(http) {}

json WebDriver::command(const std::string& method, const std::string& path, const std::optional<json>& body,
                        double timeout_s) {
    const std::string full = session_.empty() ? path : "/session/" + session_ + path;
    auto res =
        send_json(http_, method, server_ + full,
                  method == "POST" ? std::optional<json>(body.value_or(json::object())) : std::nullopt, timeout_s);
    json reply = json::parse(res.body, nullptr, false);
    if (reply.is_discarded())
        throw WebDriverError("unknown error", "unreadable answer (HTTP " + std::to_string(res.status) + ")");
    json value = reply.contains("value") ? reply["value"] : json();
    if (res.status != 200 || (value.is_object() && value.contains("error") && value["error"].is_string())) {
        std::string error = value.is_object() ? value.value("error", "unknown error") : "unknown error";
        std::string message = value.is_object() ? value.value("message", "") : "";
        // The first line is the reason; the rest is the driver's own stack.
        if (auto nl = message.find('\n'); nl != std::string::npos) message.resize(nl);
        throw WebDriverError(error, message);
    }
    return value;
}

void WebDriver::quit() {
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
    return command("POST", "/execute/sync", json{{"script", script}, {"args", args.is_array() ? args : json::array()}});
}

std::vector<std::string> WebDriver::find_elements(const std::string& css) {
    json value = command("POST", "/elements", json{{"using", "css selector"}, {"value", css}});
    std::vector<std::string> out;
    for (const auto& e : value) out.push_back(element_id(e));
    return out;
}

std::optional<std::string> WebDriver::find_element(const std::string& css) {
    auto all = find_elements(css);
    if (all.empty()) return std::nullopt;
    return all.front();
}

std::optional<std::string> WebDriver::find_element_by_id(const std::string& id) {
    // CSS escaping of an id is awkward; an attribute selector takes it as a string.
    json quoted = id;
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
    command("POST", "/frame", json{{"id", WebDriver::element(element)}});
}

void WebDriver::to_default_content() {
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
    return command("POST", "/goog/cdp/execute",
                   json{{"cmd", method}, {"params", params.is_object() ? params : json::object()}});
}

}  // namespace kv
