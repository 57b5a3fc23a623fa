/*
 * Finds the proxy for a URL when none is configured, using the system's proxy auto-config script.
 * The script address comes from the registry store, the script is fetched over HTTP, and a
 * separate evaluator process runs it with a time limit and prints the answer, whose first entry is
 * then parsed. A result of nullopt means connecting without a proxy, and covers a failed fetch
 * too; a script that was fetched but fails in its evaluation throws instead. The fetch and the
 * evaluation draw on one time-out.
 */
#include "utils/pac_proxy.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "platform/files.h"
#include "platform/process.h"
#include "platform/registry_store.h"
#include "utils/http_client.h"

namespace kv {

namespace {

// 2^20 bytes, tested before the script is written to disk or a process is started.
constexpr std::size_t kMaxPacScriptBytes = std::size_t{1} << 20;

std::mutex g_evaluator_mutex;
// Guarded by the mutex above. Empty means that the evaluator beside the running program is used.
std::filesystem::path g_evaluator;

std::string trim_pac_text(const std::string& s) {
    auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    auto e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// The script's address as a message names it: scheme, host and path, without credentials or query.
std::string pac_address_text(const std::string& url) {
    std::string shown = redact_url(url);
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string::npos) return shown;
    // The search starts behind "://", so the slashes of the scheme are not taken for the path.
    const auto path = url.find('/', scheme_end + 3);
    if (path == std::string::npos) return shown;
    return shown + url.substr(path, url.find_first_of("?#", path) - path);
}

// The script in a private temporary file for the evaluating process, removed with this object.
class ScriptFile {
public:
    explicit ScriptFile(const std::string& script) {
        std::string pattern = (std::filesystem::temp_directory_path() / "korvell-pac-XXXXXX").string();
        // mkstemp creates the file and replaces the X characters in the buffer, which is why it
        // needs a writable string and why the path is taken from it afterwards.
        const int fd = ::mkstemp(pattern.data());  // owner-only
        if (fd < 0) throw std::runtime_error("PAC script could not be stored for its evaluation");
        ::close(fd);
        path_ = pattern;
        platform::atomic_write(path_, script, 0600);
    }
    ~ScriptFile() {
        // The error code form keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        std::filesystem::remove(path_, ec);
    }
    // A copy would remove the file while the other object still refers to it.
    ScriptFile(const ScriptFile&) = delete;
    ScriptFile& operator=(const ScriptFile&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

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

// A missing value, one that is not a text and an empty one all count as "no script configured".
std::optional<std::string> query_system_pac_settings(platform::RegistryStore& registry) {
    auto value = registry.get(PAC_REG_KEY, "AutoConfigURL");
    if (!value) return std::nullopt;
    const std::string* text = value->as_string();
    if (!text || text->empty()) return std::nullopt;
    return *text;
}

void set_pac_evaluator(const std::filesystem::path& program) {
    std::lock_guard lock(g_evaluator_mutex);
    g_evaluator = program;
}

// Returns a copy made under the lock, so a later set_pac_evaluator does not affect an evaluation
// already being prepared.
std::filesystem::path pac_evaluator() {
    std::lock_guard lock(g_evaluator_mutex);
    return g_evaluator.empty() ? platform::exe_dir() / PAC_EVALUATOR_NAME : g_evaluator;
}

// The evaluator gets the script file, the URL and the host, in that order. Exit code 0 means its
// output is the answer, 2 means its output is an error message, and any other code means it ended
// without either.
std::string evaluate_pac(const std::string& pac_script, const std::string& url, double limit_s) {
    if (pac_script.size() > kMaxPacScriptBytes) throw std::runtime_error("PAC script larger than 1 MiB");
    // Must live until run_process has returned, since its destructor removes the file the process
    // reads.
    const ScriptFile file(pac_script);
    platform::ProcessSpec spec;
    spec.program = pac_evaluator().string();
    spec.args = {file.path().string(), url, url_host(url)};
    spec.discard_stderr = true;
    platform::ProcessResult result;
    try {
        result = platform::run_process(spec, std::max(limit_s, 0.1), 0.2);
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(std::string("PAC engine could not start: ") + e.what());
    }
    // Tested before the exit code, so a run that was cut short is reported as a time-out whatever
    // code it carries. The limit is rounded up for the message: 1.2 becomes "2 s".
    if (result.timed_out)
        throw PacTimeout("PAC script gave no answer within " + std::to_string(static_cast<int>(std::ceil(limit_s))) +
                         " s");
    if (result.exit_code == 0) return result.output;
    // The message comes from the evaluator's output, so it is cut to 2048 bytes before it goes
    // into the exception.
    if (result.exit_code == 2) throw std::runtime_error(trim_pac_text(result.output.substr(0, 2048)));
    throw std::runtime_error("PAC script ended its evaluation without an answer (exit " +
                             std::to_string(result.exit_code) + ", over its memory or time)");
}

// The first non-empty entry alone decides: "PROXY a:8080; DIRECT" gives a:8080, while "SOCKS b:1;
// PROXY a:8080" gives nullopt, with no move on to the second entry.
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
    // Exactly one colon is required, so a host without a port and a bare IPv6 address are both
    // turned down.
    if (std::count(parts[1].begin(), parts[1].end(), ':') != 1) return std::nullopt;
    return parts[1];
}

std::optional<std::string> macth_pac_settings(HttpClient& http, const std::string& url, const std::string& pac_url,
                                              double timeout_s) {
    const auto started = std::chrono::steady_clock::now();
    HttpRequest req;
    req.url = pac_url;
    // The script is what names the proxy, so it has to be fetched without one.
    req.proxy.mode = ProxySetting::Mode::None;
    // The fetch gets at least half a second even when the caller allows less, and connecting may
    // not take longer than the whole request.
    req.timeout_s = std::max(0.5, timeout_s);
    req.connect_timeout_s = std::min(req.connect_timeout_s, req.timeout_s);
    std::string script;
    try {
        HttpResponse res = http.send(req);
        if (res.status < 200 || res.status >= 300) return std::nullopt;
        script = res.body;
    } catch (const HttpError&) {
        return std::nullopt;
    }
    if (trim_pac_text(script).empty()) return std::nullopt;
    // The evaluation takes what the fetch left of the time-out, and never more than its own bound.
    const double spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // With a time-out of 10 s and 4 s spent on the fetch, at most 6 s remain. The result can be
    // zero or negative when the fetch used everything up.
    const double limit = std::min(PAC_EVALUATION_LIMIT_S, timeout_s - spent);
    try {
        // Thrown inside the try block, so this message also gets the script's address put in
        // front.
        if (limit <= 0) throw PacTimeout("no time left for the PAC script within the time-out");
        return parse_pac_answer(evaluate_pac(script, url, limit));
    } catch (const PacTimeout& e) {
        // Rethrown as the same type, so callers can still tell a time-out from a broken script.
        throw PacTimeout("proxy auto-config script " + pac_address_text(pac_url) + ": " + e.what());
    } catch (const std::runtime_error& e) {
        throw std::runtime_error("proxy auto-config script " + pac_address_text(pac_url) + ": " + e.what());
    }
}

std::optional<std::string> match_proxy_url(const std::optional<std::string>& proxy, const std::string& api_url,
                                           HttpClient& http, platform::RegistryStore& registry, double timeout_s) {
    // A configured proxy wins and is returned unchanged; neither the registry nor the network is
    // touched then.
    if (proxy && !proxy->empty()) return proxy;
    auto pac_url = query_system_pac_settings(registry);
    if (!pac_url) return std::nullopt;
    return macth_pac_settings(http, api_url, *pac_url, timeout_s);
}

std::optional<std::string> match_proxy(const std::optional<std::string>& proxies_param, const std::string& api_url,
                                       HttpClient& http, platform::RegistryStore& registry, double timeout_s) {
    return match_proxy_url(proxies_param, api_url, http, registry, timeout_s);
}

}  // namespace kv

