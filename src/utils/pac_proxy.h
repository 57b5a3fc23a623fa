#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace kv {

class HttpClient;
namespace platform {
class RegistryStore;
}

// Where the platform registry keeps the user's proxy auto-configuration address.
inline constexpr const char* PAC_REG_KEY =
    "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

// The "AutoConfigURL" value of the Internet Settings key; none when missing or empty.
std::optional<std::string> query_system_pac_settings(platform::RegistryStore& registry);

// The longest a PAC script may take to answer, within the caller's own time-out.
inline constexpr double PAC_EVALUATION_LIMIT_S = 5.0;
// The program that evaluates scripts, beside the running one (the run folder's programs).
inline constexpr const char* PAC_EVALUATOR_NAME = "korvell-pac-eval";

// A script that gave no answer in its time.
class PacTimeout : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Evaluates FindProxyForURL of a PAC script for `url` (its own host as the host argument) and
// returns the raw answer ("PROXY a:1; DIRECT"). The engine cannot be interrupted, so the script
// runs in a process of its own (PAC_EVALUATOR_NAME, started with posix_spawn) with bounded memory,
// ended after `limit_s`. Throws PacTimeout then, std::runtime_error when the script does not
// parse, the call fails or the evaluation ends without an answer.
std::string evaluate_pac(const std::string& pac_script, const std::string& url,
                         double limit_s = PAC_EVALUATION_LIMIT_S);
// Where the evaluating program is; empty restores the default beside the running program (tests
// point it into the build's run folder).
void set_pac_evaluator(const std::filesystem::path& program);
std::filesystem::path pac_evaluator();

// The proxy of the first entry of a PAC answer: "PROXY host:port" gives host:port, anything
// else (DIRECT included) none.
std::optional<std::string> parse_pac_answer(const std::string& answer);

// Fetches the PAC script at `pac_url` (directly, never through a proxy) and evaluates it for
// `url`, both within `timeout_s` (the send's own time-out). No script obtained: none. An
// evaluation that fails or passes its time throws, the message naming the script's address.
std::optional<std::string> macth_pac_settings(HttpClient& http, const std::string& url,
                                              const std::string& pac_url, double timeout_s = 15);

// A configured proxy wins; otherwise the system PAC answer for `api_url`, if any. Proxies are
// host:port (HTTP proxy) or a URL with its scheme. `match_proxy` stands for the same proxy on
// http and https, so one address serves both.
std::optional<std::string> match_proxy_url(const std::optional<std::string>& proxy, const std::string& api_url,
                                           HttpClient& http, platform::RegistryStore& registry,
                                           double timeout_s = 15);
std::optional<std::string> match_proxy(const std::optional<std::string>& proxies_param, const std::string& api_url,
                                       HttpClient& http, platform::RegistryStore& registry, double timeout_s = 15);

// Host part of a URL ("http://user@h:1/p" -> "h"); empty when there is none.
std::string url_host(const std::string& url);

}  // namespace kv
