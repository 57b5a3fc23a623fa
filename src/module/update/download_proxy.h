#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kv {

// Scheme name ("http", "https", "ftp") to proxy address.
using ProxyMapping = std::map<std::string, std::string>;

// The proxy situation of one moment: the user's manual proxy (normalised) and the system's.
struct UpdateProxies {
    std::optional<std::string> manual;
    ProxyMapping system;
};

std::optional<std::string> normalize_proxy_url(const std::optional<std::string>& proxy);
// The address with its user information masked ("***:***" or "***"); for logs.
std::optional<std::string> redact_proxy_url(const std::optional<std::string>& proxy);
std::optional<std::string> format_proxy_mapping(const ProxyMapping& mapping);

// `update_download_proxy` of the configuration, normalised.
std::optional<std::string> get_manual_update_download_proxy();
// The per-scheme proxy environment variables ("all" serves every scheme).
ProxyMapping get_system_download_proxies();
// Both of the above, read now.
UpdateProxies current_update_proxies();

std::optional<ProxyMapping> get_update_download_requests_proxies(const UpdateProxies& proxies);
std::optional<std::string> get_update_requests_proxy_description(const UpdateProxies& proxies);
// Proxy options for aria2, unredacted (they carry credentials: never put them on a command line).
std::vector<std::string> get_update_download_aria2_args(const UpdateProxies& proxies);
std::optional<std::string> get_update_aria2_proxy_description(const UpdateProxies& proxies);

std::optional<ProxyMapping> get_update_download_requests_proxies();
std::optional<std::string> get_update_requests_proxy_description();
std::vector<std::string> get_update_download_aria2_args();
std::optional<std::string> get_update_aria2_proxy_description();

}  // namespace kv
