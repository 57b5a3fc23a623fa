/*
 * Decides which proxy an update download goes through and renders that choice as a scheme map, as
 * aria2 options and as text for people. A manual proxy from the configuration outranks whatever
 * the environment names. Addresses from both sources pass through normalize_proxy_url on the way
 * in, and the descriptions pass through redact_proxy_url on the way out; the map and the aria2
 * options keep the address as it is, credentials included.
 */
#include "module/update/download_proxy.h"

#include <cctype>
#include <cstdlib>
#include <set>

#include "module/config/config.h"

namespace kv {

namespace {

std::string trim_proxy_text(const std::string& s) {
    auto b = s.find_first_not_of(" \t\r\n\f\v");
    if (b == std::string::npos) return {};
    auto e = s.find_last_not_of(" \t\r\n\f\v");
    return s.substr(b, e - b + 1);
}

bool has_scheme(const std::string& s) {
    if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return false;
    for (std::size_t i = 1; i < s.size(); ++i) {
        // Kept unsigned because isalnum is undefined for negative values, which non-ASCII bytes
        // are where char is signed.
        unsigned char c = s[i];
        if (c == ':') return s.compare(i, 3, "://") == 0;
        if (!std::isalnum(c) && c != '+' && c != '.' && c != '-') return false;
    }
    return false;
}

std::optional<std::string> env(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
}

// Lower-case variable first, as curl and most tools read them.
std::optional<std::string> env_proxy(const std::string& scheme) {
    std::string lower = scheme + "_proxy";
    std::string upper;
    for (char c : lower) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // A variable that is set but empty still counts as found: an empty http_proxy hides
    // HTTP_PROXY, and normalize_proxy_url then turns it into no proxy.
    if (auto v = env(lower.c_str())) return v;
    return env(upper.c_str());
}

}  // namespace

std::optional<std::string> normalize_proxy_url(const std::optional<std::string>& proxy) {
    if (!proxy) return std::nullopt;
    std::string p = trim_proxy_text(*proxy);
    if (p.empty()) return std::nullopt;
    if (!has_scheme(p)) p = "http://" + p;
    return p;
}

std::optional<std::string> redact_proxy_url(const std::optional<std::string>& proxy) {
    if (!proxy || proxy->empty()) return std::nullopt;
    const std::string& url = *proxy;
    auto scheme_end = url.find("://");
    std::size_t net_start = scheme_end == std::string::npos ? 0 : scheme_end + 3;
    std::size_t net_end = url.find_first_of("/?#", net_start);
    if (net_end == std::string::npos) net_end = url.size();
    std::string netloc = url.substr(net_start, net_end - net_start);
    // The last '@' is the divider, so a password containing one is masked whole: "u:p@w@host"
    // leaves "host".
    auto at = netloc.rfind('@');
    if (at == std::string::npos) return url;
    std::string userinfo = netloc.substr(0, at);
    std::string hostport = netloc.substr(at + 1);
    std::string masked = userinfo.find(':') != std::string::npos ? "***:***" : "***";
    std::string host = hostport, port;
    // Brackets mark an IPv6 host whose own colons must not be taken for the port separator; only a
    // colon right after ']' starts a port.
    if (!hostport.empty() && hostport[0] == '[') {
        auto close = hostport.find(']');
        host = hostport.substr(0, close == std::string::npos ? hostport.size() : close + 1);
        if (close != std::string::npos && close + 1 < hostport.size() && hostport[close + 1] == ':')
            port = hostport.substr(close + 2);
    } else if (auto colon = hostport.rfind(':'); colon != std::string::npos) {
        host = hostport.substr(0, colon);
        port = hostport.substr(colon + 1);
    }
    // A bare IPv6 address (several colons, no brackets) keeps its brackets in the rebuilt form.
    if (host.find(':') != std::string::npos && host[0] != '[') host = "[" + host + "]";
    std::string net = masked;
    if (!host.empty()) {
        net += "@" + host;
        if (!port.empty()) net += ":" + port;
    }
    return url.substr(0, net_start) + net + url.substr(net_end);
}

std::optional<std::string> format_proxy_mapping(const ProxyMapping& mapping) {
    if (mapping.empty()) return std::nullopt;
    std::string out;
    for (const auto& [scheme, proxy] : mapping) {  // std::map: sorted by scheme
        if (!out.empty()) out += ", ";
        // redact_proxy_url returns nothing for an empty address, which then prints as "ftp=".
        out += scheme + "=" + redact_proxy_url(proxy).value_or("");
    }
    return out;
}

std::optional<std::string> get_manual_update_download_proxy() {
    try {
        return normalize_proxy_url(cfg().get_string("update_download_proxy"));
    } catch (const std::exception&) {
        return std::nullopt;  // no configuration: no manual proxy
    }
}

ProxyMapping get_system_download_proxies() {
    ProxyMapping out;
    // When set, this one wins outright: the per-scheme variables are not read at all. A blank
    // value falls through to them.
    if (auto all = normalize_proxy_url(env_proxy("all"))) {
        for (const char* s : {"http", "https", "ftp"}) out[s] = *all;
        return out;
    }
    for (const char* s : {"http", "https", "ftp"})
        if (auto p = normalize_proxy_url(env_proxy(s))) out[s] = *p;
    return out;
}

UpdateProxies current_update_proxies() {
    return UpdateProxies{get_manual_update_download_proxy(), get_system_download_proxies()};
}

std::optional<ProxyMapping> get_update_download_requests_proxies(const UpdateProxies& proxies) {
    if (proxies.manual) return ProxyMapping{{"http", *proxies.manual}, {"https", *proxies.manual}};
    ProxyMapping out;
    auto http = proxies.system.find("http");
    auto https = proxies.system.find("https");
    if (http != proxies.system.end()) out["http"] = http->second;
    if (https != proxies.system.end()) out["https"] = https->second;
    // A lone address serves both schemes: with only https set, http gets the same one. An ftp
    // entry is not carried over, so a system with nothing else yields no mapping.
    if (out.count("http") && !out.count("https")) out["https"] = out["http"];
    if (out.count("https") && !out.count("http")) out["http"] = out["https"];
    if (out.empty()) return std::nullopt;
    return out;
}

std::optional<std::string> get_update_requests_proxy_description(const UpdateProxies& proxies) {
    if (proxies.manual) {
        std::string p = redact_proxy_url(proxies.manual).value_or("");
        return "手动代理: http=" + p + ", https=" + p;
    }
    // Described from the filled-in mapping, so the text also names the scheme that borrowed its
    // address.
    auto mapping = get_update_download_requests_proxies(proxies);
    if (!mapping) return std::nullopt;
    return "系统代理: " + format_proxy_mapping(*mapping).value_or("");
}

std::vector<std::string> get_update_download_aria2_args(const UpdateProxies& proxies) {
    if (proxies.manual) return {"--all-proxy=" + *proxies.manual};
    if (proxies.system.empty()) return {};
    std::set<std::string> distinct;
    for (const auto& [s, p] : proxies.system) distinct.insert(p);
    // One distinct address collapses into a single option, even when just one scheme has it:
    // {http: a} gives --all-proxy=a, which covers https too. With {http: a, https: b} each scheme
    // gets its own option.
    if (distinct.size() == 1) return {"--all-proxy=" + *distinct.begin()};
    std::vector<std::string> out;
    for (const char* s : {"http", "https", "ftp"}) {
        auto it = proxies.system.find(s);
        if (it != proxies.system.end()) out.push_back(std::string("--") + s + "-proxy=" + it->second);
    }
    return out;
}

std::optional<std::string> get_update_aria2_proxy_description(const UpdateProxies& proxies) {
    if (proxies.manual) return "手动代理: all=" + redact_proxy_url(proxies.manual).value_or("");
    ProxyMapping present;
    for (const auto& [s, p] : proxies.system)
        if (!p.empty()) present[s] = p;
    if (present.empty()) return std::nullopt;
    // The same one-address test as in get_update_download_aria2_args, so "all=" in the text goes
    // with --all-proxy in the options.
    std::set<std::string> distinct;
    for (const auto& [s, p] : present) distinct.insert(p);
    if (distinct.size() == 1) return "系统代理: all=" + redact_proxy_url(*distinct.begin()).value_or("");
    return "系统代理: " + format_proxy_mapping(present).value_or("");
}

// The overloads without parameters read configuration and environment anew at each call. To have
// options and description agree, take one current_update_proxies result and pass it to both.
std::optional<ProxyMapping> get_update_download_requests_proxies() {
    return get_update_download_requests_proxies(current_update_proxies());
}
std::optional<std::string> get_update_requests_proxy_description() {
    return get_update_requests_proxy_description(current_update_proxies());
}
std::vector<std::string> get_update_download_aria2_args() {
    return get_update_download_aria2_args(current_update_proxies());
}
std::optional<std::string> get_update_aria2_proxy_description() {
    return get_update_aria2_proxy_description(current_update_proxies());
}

}  // namespace kv
