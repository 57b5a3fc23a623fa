#pragma once

#include <optional>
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

// Evaluates FindProxyForURL of a PAC script for `url` (its own host as the host argument) and
// returns the raw answer ("PROXY a:1; DIRECT"). Throws std::runtime_error when the script does
// not parse or the call fails.
std::string evaluate_pac(const std::string& pac_script, const std::string& url);

// The proxy of the first entry of a PAC answer: "PROXY host:port" gives host:port, anything
// else (DIRECT included) none.
std::optional<std::string> parse_pac_answer(const std::string& answer);

// Fetches the PAC script at `pac_url` (directly, never through a proxy) and evaluates it for
// `url`. No script obtained: none. An evaluation failure throws.
std::optional<std::string> macth_pac_settings(HttpClient& http, const std::string& url,
                                              const std::string& pac_url);

// A configured proxy wins; otherwise the system PAC answer for `api_url`, if any. Proxies are
// host:port (HTTP proxy) or a URL with its scheme. `match_proxy` stands for the same proxy on
// http and https, so one address serves both.
std::optional<std::string> match_proxy_url(const std::optional<std::string>& proxy, const std::string& api_url,
                                           HttpClient& http, platform::RegistryStore& registry);
std::optional<std::string> match_proxy(const std::optional<std::string>& proxies_param, const std::string& api_url,
                                       HttpClient& http, platform::RegistryStore& registry);

// Host part of a URL ("http://user@h:1/p" -> "h"); empty when there is none.
std::string url_host(const std::string& url);

}  // namespace kv
