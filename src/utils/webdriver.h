#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace kv {

class HttpClient;
struct HttpResponse;
namespace platform {
class Clock;
}

// A WebDriver command the driver answered with an error ("no such element", "timeout", ...).
class WebDriverError : public std::runtime_error {
public:
    WebDriverError(std::string error, const std::string& message)
        : std::runtime_error(error + ": " + message), error_(std::move(error)) {}
    const std::string& error() const { return error_; }

private:
    std::string error_;
};

namespace platform {
class Process;
}
class DevToolsSocket;

// The chromedriver program, started on a free loopback port as a child of this process (so a stop
// that ends this process's tree ends the driver and the browser it launched); its own log is
// discarded.
class ChromeDriverService {
public:
    ChromeDriverService(std::filesystem::path driver, HttpClient& http, platform::Clock& clock,
                        std::vector<std::string> extra_args = {});
    ~ChromeDriverService();
    ChromeDriverService(const ChromeDriverService&) = delete;
    ChromeDriverService& operator=(const ChromeDriverService&) = delete;

    // Starts the driver and polls /status until it reports ready. Throws std::runtime_error when
    // it cannot be started or stays unready for `timeout_s`.
    void start(double timeout_s = 20);
    // Ends the driver process (SIGTERM, then SIGKILL); safe to repeat. The browser it launched is
    // left to its owner.
    void stop();
    // False once the driver has ended (it is reaped here, so a dead driver never looks alive).
    bool running();
    pid_t pid() const { return pid_; }
    int port() const { return port_; }
    std::string url() const;
    const std::filesystem::path& driver() const { return driver_; }

private:
    std::filesystem::path driver_;
    HttpClient& http_;
    platform::Clock& clock_;
    std::vector<std::string> extra_args_;
    std::unique_ptr<platform::Process> process_;
    pid_t pid_ = -1;
    int port_ = 0;
};

// What a new session asks chromedriver for: the "goog:chromeOptions" capability.
struct ChromeOptions {
    std::string binary;  // empty: the driver's default browser
    std::vector<std::string> args;
    nlohmann::json prefs = nlohmann::json::object();
    std::string debugger_address;  // non-empty: attach to a running browser instead
    nlohmann::json capabilities() const;
};

// One WebDriver session on a driver's address. Element references are the driver's ids; frames
// are entered by element. Every command throws WebDriverError (an answer with an error) or
// HttpError (no answer).
class WebDriver {
public:
    static std::unique_ptr<WebDriver> create(const std::string& server_url, const ChromeOptions& options,
                                             HttpClient& http, double timeout_s = 60);
    // `debugger_address` ("host:port" of the browser's DevTools, loopback only) lets input and
    // captures go to the page's DevTools directly; empty: everything through the driver.
    WebDriver(std::string server_url, std::string session_id, HttpClient& http, std::string debugger_address = {});
    ~WebDriver();
    WebDriver(const WebDriver&) = delete;
    WebDriver& operator=(const WebDriver&) = delete;

    const std::string& session_id() const { return session_; }
    const std::string& debugger_address() const { return debugger_address_; }

    // Ends the session; the driver closes a browser it launched.
    void quit();
    void get(const std::string& url);
    void refresh();
    std::string current_url();
    std::string page_source();
    // A script's return value; arguments are JSON values or element references (element()).
    nlohmann::json execute_script(const std::string& script, const nlohmann::json& args = nlohmann::json::array());

    std::vector<std::string> find_elements(const std::string& css);
    std::optional<std::string> find_element(const std::string& css);
    std::optional<std::string> find_element_by_id(const std::string& id);
    std::vector<std::string> find_elements_in(const std::string& element, const std::string& css);
    void click(const std::string& element);
    std::string text(const std::string& element);
    std::optional<std::string> attribute(const std::string& element, const std::string& name);
    bool displayed(const std::string& element);
    bool enabled(const std::string& element);
    std::string element_screenshot_png(const std::string& element);
    // The JSON form of an element for script arguments.
    static nlohmann::json element(const std::string& id);

    // Enters the frame shown by `element`; to_default_content() goes back to the top document.
    void switch_to_frame(const std::string& element);
    void to_default_content();

    nlohmann::json get_cookies();
    void add_cookie(const nlohmann::json& cookie);

    std::string screenshot_png();
    void set_window_size(int width, int height);
    void close_window();

    // A DevTools command through chromedriver's cdp endpoint; the command's result. Input commands
    // ("Input.*") go to the page's DevTools directly where the session has its address; a command
    // that may have reached the browser is never sent twice.
    nlohmann::json execute_cdp_cmd(const std::string& method, const nlohmann::json& params);
    // "Page.captureScreenshot" with `params`: the image file's bytes (empty when the answer holds
    // no image), from the page's DevTools directly where the session has its address, else (or
    // when that connection fails) through the cdp endpoint, read by screenshot_reply_bytes.
    std::string capture_screenshot(const nlohmann::json& params);
    // Whether the last DevTools command went to the page directly.
    bool last_command_direct() const { return last_direct_; }

    // A raw command: its "value".
    nlohmann::json command(const std::string& method, const std::string& path,
                           const std::optional<nlohmann::json>& body = std::nullopt, double timeout_s = 60);
    // A raw command's answer as it came, unchecked; throws HttpError only (no answer).
    HttpResponse send(const std::string& method, const std::string& path,
                      const std::optional<nlohmann::json>& body = std::nullopt, double timeout_s = 60);

private:
    // The answer of a command sent on the direct DevTools connection, or nullopt when there is
    // none (no address, no connection now): the caller then asks the driver. A command lost after
    // it may have reached the browser throws WebDriverError unless `may_repeat`.
    std::optional<std::string> direct(const std::string& method, const nlohmann::json& params, bool may_repeat);

    std::string server_;
    std::string session_;
    HttpClient& http_;
    std::string debugger_address_;
    std::mutex direct_mutex_;
    std::unique_ptr<DevToolsSocket> devtools_;
    double direct_retry_at_ = 0;  // steady seconds before which no new connection is tried
    bool last_direct_ = false;
};

// A free TCP port on 127.0.0.1 at the time of the call.
int free_loopback_port();
// Whether something listens on the loopback address at `port`.
bool loopback_port_in_use(int port);

// The image bytes of an answer to "Page.captureScreenshot" through the cdp endpoint (its HTTP
// status and body). The usual answer, {"value":{"data":"<base64>"}}, is read in place, without a
// document of its multi-megabyte string; any other answer goes through the general reader
// (command()), so it gives the same bytes or the same error: WebDriverError for an error answer
// or an unreadable one, nlohmann's type_error for a "data" that is no string, std::runtime_error
// for text that is no base64. An answer without "data" gives an empty string.
std::string screenshot_reply_bytes(long status, std::string_view body);

// Answers of DevTools itself ({"id":N,"result":{...}} or {"id":N,"error":{...}}):
// the message's id (nullopt for an event or an unreadable message);
std::optional<long long> devtools_message_id(std::string_view message);
// the "result" (WebDriverError for an error answer or an unreadable one);
nlohmann::json devtools_result(std::string_view message);
// the image bytes of a "Page.captureScreenshot" answer, read in place in its usual form, else as
// devtools_result's "data" (the same errors; empty when it holds no image).
std::string devtools_capture_bytes(std::string_view message);

// Standard and URL-safe alphabets; blanks are skipped and the first '=' ends the text. Throws
// std::runtime_error on any other character.
std::string base64_decode(std::string_view text);
std::string base64_encode(const std::string& bytes);

}  // namespace kv
