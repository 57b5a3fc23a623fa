#include "utils/pac_proxy.h"

#include <pacparser.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "platform/registry_store.h"
#include "utils/http_client.h"
#include "utils/shared_library.h"

#define KV_PACPARSER_FUNCTIONS(X)                                                                         \
    X(pacparser_set_error_printer) X(pacparser_init) X(pacparser_cleanup) X(pacparser_parse_pac_string) \
    X(pacparser_find_proxy)

namespace kv {

namespace {

// The PAC engine, opened at the first script evaluated (it carries a JavaScript engine that most
// runs never need).
struct PacApi {
    KV_PACPARSER_FUNCTIONS(KV_LIBRARY_FUNCTION)
};

const PacApi& pac_api() {
    return library_table<PacApi>(KV_SONAME_PACPARSER, "PAC engine", [](SharedLibrary& library, PacApi& table) {
        KV_PACPARSER_FUNCTIONS(KV_BIND_LIBRARY_FUNCTION)
    });
}

// libpacparser keeps one global JavaScript context: evaluations take turns.
std::mutex g_pac_mutex;
std::string g_pac_errors;

int collect_error(const char* fmt, va_list args) {
    char buf[512];
    int n = std::vsnprintf(buf, sizeof buf, fmt, args);
    if (g_pac_errors.size() < 2048) g_pac_errors += buf;
    return n;
}

std::string trim_pac_text(const std::string& s) {
    auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    auto e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

}  // namespace

std::string url_host(const std::string& url) {
    auto scheme_end = url.find("://");
    std::size_t start = scheme_end == std::string::npos ? 0 : scheme_end + 3;
    std::size_t end = url.find_first_of("/?#", start);
    std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
    auto at = authority.rfind('@');
    if (at != std::string::npos) authority = authority.substr(at + 1);
    if (!authority.empty() && authority.front() == '[') {
        auto close = authority.find(']');
        return close == std::string::npos ? authority.substr(1) : authority.substr(1, close - 1);
    }
    auto colon = authority.find(':');
    return colon == std::string::npos ? authority : authority.substr(0, colon);
}

std::optional<std::string> query_system_pac_settings(platform::RegistryStore& registry) {
    auto value = registry.get(PAC_REG_KEY, "AutoConfigURL");
    if (!value) return std::nullopt;
    const std::string* text = value->as_string();
    if (!text || text->empty()) return std::nullopt;
    return *text;
}

std::string evaluate_pac(const std::string& pac_script, const std::string& url) {
    const PacApi& pac = pac_api();
    std::lock_guard lock(g_pac_mutex);
    g_pac_errors.clear();
    pac.pacparser_set_error_printer(collect_error);
    if (!pac.pacparser_init()) throw std::runtime_error("PAC engine could not start");
    struct Cleanup {
        const PacApi& pac;
        ~Cleanup() { pac.pacparser_cleanup(); }
    } cleanup{pac};
    if (!pac.pacparser_parse_pac_string(pac_script.c_str()))
        throw std::runtime_error("PAC script does not parse: " + trim_pac_text(g_pac_errors));
    // The answer belongs to the engine and dies with its cleanup: copy it first.
    std::string host = url_host(url);
    const char* answer = pac.pacparser_find_proxy(url.c_str(), host.c_str());
    if (!answer) throw std::runtime_error("PAC FindProxyForURL failed: " + trim_pac_text(g_pac_errors));
    return answer;
}

std::optional<std::string> parse_pac_answer(const std::string& answer) {
    std::vector<std::string> entries;
    std::stringstream ss(answer);
    for (std::string item; std::getline(ss, item, ';');) {
        item = trim_pac_text(item);
        if (!item.empty()) entries.push_back(item);
    }
    if (entries.empty()) return std::nullopt;
    const std::string& first = entries.front();
    if (first == "DIRECT") return std::nullopt;
    std::vector<std::string> parts;
    std::stringstream ws(first);
    for (std::string w; ws >> w;) parts.push_back(w);
    if (parts.size() != 2 || parts[0] != "PROXY") return std::nullopt;
    if (std::count(parts[1].begin(), parts[1].end(), ':') != 1) return std::nullopt;
    return parts[1];
}

std::optional<std::string> macth_pac_settings(HttpClient& http, const std::string& url, const std::string& pac_url) {
    HttpRequest req;
    req.url = pac_url;
    req.proxy.mode = ProxySetting::Mode::None;
    req.timeout_s = 15;
    std::string script;
    try {
        HttpResponse res = http.send(req);
        if (res.status < 200 || res.status >= 300) return std::nullopt;
        script = res.body;
    } catch (const HttpError&) {
        return std::nullopt;
    }
    if (trim_pac_text(script).empty()) return std::nullopt;
    return parse_pac_answer(evaluate_pac(script, url));
}

std::optional<std::string> match_proxy_url(const std::optional<std::string>& proxy, const std::string& api_url,
                                           HttpClient& http, platform::RegistryStore& registry) {
    if (proxy && !proxy->empty()) return proxy;
    auto pac_url = query_system_pac_settings(registry);
    if (!pac_url) return std::nullopt;
    return macth_pac_settings(http, api_url, *pac_url);
}

std::optional<std::string> match_proxy(const std::optional<std::string>& proxies_param, const std::string& api_url,
                                       HttpClient& http, platform::RegistryStore& registry) {
    return match_proxy_url(proxies_param, api_url, http, registry);
}

}  // namespace kv

#undef KV_PACPARSER_FUNCTIONS
