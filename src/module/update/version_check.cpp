/*
 * Finds out whether a newer release exists and describes its download. check_for_update reads the
 * local version, asks the mirror when that source is chosen and a key is set, and otherwise, or
 * after a mirror failure with fallback on, asks GitHub. Both checks send a request, parse the JSON
 * answer and compare versions through is_update_available. They return an UpdateInfo for a newer
 * release, no value when the local version is current, and throw when the check itself fails. The
 * GitHub check first races its candidate URLs on short-lived threads, which are all joined before
 * the chosen URL is used.
 */
#include "module/update/version_check.h"
#include "utils/json_depth.h"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "module/config/config.h"
#include "module/localization/localization.h"
#include "module/logger/logger.h"
#include "module/notification/notify_text.h"
#include "module/update/update_request.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "utils/http_client.h"

namespace kv {

namespace {

// Holds the texts untranslated, only marked by tr_noop. check_mirrorchyan applies tr when it
// builds the error, so the table does not depend on the language in use when it was first created.
const std::map<long long, const char*>& cdk_error_messages() {
    static const std::map<long long, const char*> messages = {
        {7001, tr_noop("Mirror酱 CDK 已过期")},
        {7002, tr_noop("Mirror酱 CDK 错误")},
        {7003, tr_noop("Mirror酱 CDK 今日下载次数已达上限")},
        {7004, tr_noop("Mirror酱 CDK 类型和待下载的资源不匹配")},
        {7005, tr_noop("Mirror酱 CDK 已被封禁")},
    };
    return messages;
}

// Text made only of white space gives an empty string. Past that check a non-blank character
// exists, so find_last_not_of cannot fail.
std::string trim_version_text(const std::string& s) {
    auto b = s.find_first_not_of(" \t\r\n\f\v");
    if (b == std::string::npos) return {};
    auto e = s.find_last_not_of(" \t\r\n\f\v");
    return s.substr(b, e - b + 1);
}

// The lambda takes unsigned char because std::tolower is undefined for negative values, which
// bytes of non-ASCII text would be where char is signed.
std::string lower_version_text(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// A version in comparable form. "1.2.0-beta2" becomes release {1, 2}, pre_rank 1, pre_number 2,
// post -1 and dev at its maximum. The defaults are chosen so that compare_versions can order the
// fields as plain numbers, without asking which parts were present.
struct ParsedVersion {
    std::vector<long long> release;
    int pre_rank = 3;          // 0 alpha, 1 beta, 2 rc, 3 none; -1 a bare dev release
    long long pre_number = 0;
    long long post = -1;       // -1: none
    // The maximum makes a version sort after its own dev builds: 1.0rc1.dev2 has dev 2 and so is
    // older than 1.0rc1.
    long long dev = std::numeric_limits<long long>::max();  // max: not a dev release
};

// The parts of a version text, as the pattern
//   ^(\d+(?:\.\d+)*)(?:[-_.]?(a|alpha|b|beta|c|rc|pre|preview)[-_.]?(\d*))?
//    (?:(?:[-_.]?(post|rev|r)[-_.]?(\d*))|(?:-(\d+)))?(?:[-_.]?dev[-_.]?(\d*))?$
// would capture them (the first match in the pattern's own order of preference), found without
// a regular expression engine: libstdc++'s recurses once per character and a release answer's
// tag may be of any length.
struct VersionParts {
    // Views of the digits point into the matched text, so they are valid only while that string
    // lives. parse_version keeps it in a local until all numbers are read.
    std::string_view release, pre_kind, pre_number, post_number, post_dash_number, dev_number;
    bool pre = false, post = false, post_dash = false, dev = false;
};

// Matches in three chained stages: pre-release, post-release, dev. Each stage tries its
// alternatives in order and calls the next one from where it stopped. A try counts only if
// dev_stage reaches the end of the text, otherwise the next alternative is tried. The call depth
// is fixed, whatever the text's length.
class VersionMatcher {
public:
    explicit VersionMatcher(std::string_view text) : t_(text) {}

    std::optional<VersionParts> match() {
        // The release takes as many ".digits" groups as it can and never gives one back: the rest
        // would then start with a digit or ".digit", which no later stage accepts. In "1.2.dev3"
        // it stops after "1.2", since no digit follows the second dot.
        std::size_t i = digits_end(0);
        if (i == 0) return std::nullopt;
        while (i < t_.size() && t_[i] == '.' && digits_end(i + 1) > i + 1) i = digits_end(i + 1);
        VersionParts parts;
        parts.release = t_.substr(0, i);
        if (pre_stage(i, parts)) return parts;
        return std::nullopt;
    }

private:
    static bool is_sep(char c) { return c == '-' || c == '_' || c == '.'; }
    // Returns i itself when no digit stands there, so callers detect a number by comparing the
    // result with the start.
    std::size_t digits_end(std::size_t i) const {
        while (i < t_.size() && t_[i] >= '0' && t_[i] <= '9') ++i;
        return i;
    }
    // Needs i to be at most the text's size, since substr throws beyond it. The stages keep to
    // this by moving only past characters they have already matched.
    bool word_at(std::size_t i, std::string_view word) const { return t_.substr(i, word.size()) == word; }
    // The positions an optional separator leaves: after it first (greedy), then without it.
    void separator_choices(std::size_t i, std::size_t out[2], int& n) const {
        // n becomes 2 when a separator stands at i and 1 otherwise, so out must have room for two
        // entries.
        n = 0;
        if (i < t_.size() && is_sep(t_[i])) out[n++] = i + 1;
        out[n++] = i;
    }

    // Leaves parts unchanged unless the whole remaining text matches, because each try works on a
    // copy.
    bool pre_stage(std::size_t i, VersionParts& parts) {
        static constexpr std::string_view kinds[] = {"a", "alpha", "b", "beta", "c", "rc", "pre", "preview"};
        std::size_t at[2];
        int n = 0;
        separator_choices(i, at, n);
        for (int a = 0; a < n; ++a)
            for (std::string_view kind : kinds) {
                // A short kind may match the start of a longer one. For "alpha2", "a" matches
                // first, the later stages fail on "lpha2", and the loop goes on to "alpha".
                if (!word_at(at[a], kind)) continue;
                std::size_t after[2];
                int m = 0;
                separator_choices(at[a] + kind.size(), after, m);
                for (int b = 0; b < m; ++b) {
                    const std::size_t end = digits_end(after[b]);
                    VersionParts tried = parts;
                    tried.pre = true;
                    tried.pre_kind = kind;
                    tried.pre_number = t_.substr(after[b], end - after[b]);
                    if (post_stage(end, tried)) {
                        parts = tried;
                        return true;
                    }
                }
            }
        // Reached when no pre-release reading fits. The post stage then starts right after the
        // release, without any separator consumed.
        return post_stage(i, parts);
    }

    // Works like pre_stage, with copies for each try, and also accepts the short form of a dash
    // and a number.
    bool post_stage(std::size_t i, VersionParts& parts) {
        static constexpr std::string_view words[] = {"post", "rev", "r"};
        std::size_t at[2];
        int n = 0;
        separator_choices(i, at, n);
        for (int a = 0; a < n; ++a)
            for (std::string_view word : words) {
                if (!word_at(at[a], word)) continue;
                std::size_t after[2];
                int m = 0;
                separator_choices(at[a] + word.size(), after, m);
                for (int b = 0; b < m; ++b) {
                    const std::size_t end = digits_end(after[b]);
                    VersionParts tried = parts;
                    tried.post = true;
                    tried.post_number = t_.substr(after[b], end - after[b]);
                    if (dev_stage(end, tried)) {
                        parts = tried;
                        return true;
                    }
                }
            }
        // "1.0-5" is read as post-release 5. At least one digit must follow the dash, so "1.0-"
        // does not match here.
        if (i < t_.size() && t_[i] == '-' && digits_end(i + 1) > i + 1) {
            const std::size_t end = digits_end(i + 1);
            VersionParts tried = parts;
            tried.post_dash = true;
            tried.post_dash_number = t_.substr(i + 1, end - i - 1);
            if (dev_stage(end, tried)) {
                parts = tried;
                return true;
            }
        }
        return dev_stage(i, parts);
    }

    // The last stage, which decides whether the whole match holds: the text must end here, either
    // after "dev" with an optional number or with no dev part at all.
    bool dev_stage(std::size_t i, VersionParts& parts) const {
        std::size_t at[2];
        int n = 0;
        separator_choices(i, at, n);
        for (int a = 0; a < n; ++a) {
            if (!word_at(at[a], "dev")) continue;
            std::size_t after[2];
            int m = 0;
            separator_choices(at[a] + 3, after, m);
            for (int b = 0; b < m; ++b)
                if (digits_end(after[b]) == t_.size()) {
                    parts.dev = true;
                    parts.dev_number = t_.substr(after[b]);
                    return true;
                }
        }
        return i == t_.size();
    }

    std::string_view t_;
};

// Longer texts are no version (and no tag anybody writes): the parse stays cheap.
constexpr std::size_t kMaxVersionText = 256;
// Wider numbers do not fit the comparison's integers.
constexpr std::size_t kMaxVersionDigits = 18;

// An empty view gives 0, so "1.0rc" equals "1.0rc0". Eighteen digits always fit a long long, so
// the sum below cannot overflow. The exception for longer numbers is caught in parse_version.
long long version_number(std::string_view digits) {
    if (digits.size() > kMaxVersionDigits) throw std::out_of_range("version number too long");
    long long value = 0;
    for (char c : digits) value = value * 10 + (c - '0');
    return value;
}

// Returns no value for text that does not match, is too long or holds a number that is too wide.
// Lowering the case first lets the matcher compare with lower-case words only.
std::optional<ParsedVersion> parse_version(const std::string& text) {
    const std::string t = lower_version_text(trim_version_text(text));
    if (t.size() > kMaxVersionText) return std::nullopt;
    const std::optional<VersionParts> m = VersionMatcher(t).match();
    if (!m) return std::nullopt;
    ParsedVersion v;
    try {
        const std::string_view rel = m->release;
        std::size_t start = 0;
        // Splits the release at its dots: "1.10.3" gives 1, 10 and 3. After the last piece start
        // is one past the size, which ends the loop.
        while (start <= rel.size()) {
            auto dot = rel.find('.', start);
            if (dot == std::string_view::npos) dot = rel.size();
            v.release.push_back(version_number(rel.substr(start, dot - start)));
            start = dot + 1;
        }
        if (m->pre) {
            const std::string_view kind = m->pre_kind;
            // "c", "rc", "pre" and "preview" share rank 2, so 1.0pre1 and 1.0rc1 compare as equal.
            v.pre_rank = (kind == "a" || kind == "alpha") ? 0 : (kind == "b" || kind == "beta") ? 1 : 2;
            v.pre_number = version_number(m->pre_number);
        }
        if (m->post) v.post = version_number(m->post_number);
        if (m->post_dash) v.post = version_number(m->post_dash_number);
        if (m->dev || t.find("dev") != std::string::npos) {
            v.dev = version_number(m->dev_number);
            // A dev build with no pre or post part ranks below alpha: 1.0.dev1 is older than
            // 1.0a1. With a post part the rank stays 3, so 1.0.post1.dev2 falls between 1.0 and
            // 1.0.post1.
            if (!m->pre && v.post < 0) v.pre_rank = -1;
        }
    } catch (const std::out_of_range&) {
        return std::nullopt;
    }
    while (v.release.size() > 1 && v.release.back() == 0) v.release.pop_back();
    return v;
}

// Returns -1, 0 or 1 for older, equal or newer. The release numbers decide first; only when they
// are equal does the tuple of the other fields count, from left to right.
int compare_versions(const ParsedVersion& a, const ParsedVersion& b) {
    std::size_t n = std::max(a.release.size(), b.release.size());
    for (std::size_t i = 0; i < n; ++i) {
        // Missing numbers count as 0, so 1.2 and 1.2.0 are equal and 1.2.1 is newer than both.
        long long x = i < a.release.size() ? a.release[i] : 0;
        long long y = i < b.release.size() ? b.release[i] : 0;
        if (x != y) return x < y ? -1 : 1;
    }
    // For the same release, 1.2 has rank 3 and 1.2rc1 rank 2, so the final release is newer.
    // 1.2.post1 shares rank 3 with 1.2 but has post 1 against -1, so it is newer still.
    auto key = [](const ParsedVersion& v) { return std::tuple(v.pre_rank, v.pre_number, v.post, v.dev); };
    if (key(a) == key(b)) return 0;
    return key(a) < key(b) ? -1 : 1;
}

// Trims before looking for the prefix, so " v1.2" gives "1.2". Every leading "v" is removed, not
// just one.
std::string strip_v(const std::string& s) {
    std::string t = trim_version_text(s);
    std::size_t i = 0;
    while (i < t.size() && (t[i] == 'v' || t[i] == 'V')) ++i;
    return t.substr(i);
}

// The query and fragment are cut off first, so a slash inside them is not taken for a path
// separator: "a/b.zip?x=1/2" gives "b.zip". A path ending in a slash gives an empty name.
std::string last_path_segment(const std::string& url) {
    std::string path = url.substr(0, url.find_first_of("?#"));
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A missing key and an explicit null both give an empty string, which lets optional fields be read
// without a check at each use.
std::string json_text(const nlohmann::json& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return {};
    return it->get<std::string>();  // a field of the wrong kind fails loudly
}

}  // namespace

// Builds the URLs from the configuration on every call. The direct GitHub address goes before the
// relay one, and this order matters: find_fastest_api falls back to the first entry when no probe
// succeeds.
UpdateEndpoints update_endpoints() {
    auto& c = cfg();
    std::string api = c.get_string("update_github_api_base", "https://api.github.com");
    std::string relay = c.get_string("update_github_relay_base", "https://gh-proxy.com/");
    std::string owner = c.get_string("update_github_owner", "korvell");
    std::string mirror = c.get_string("update_mirrorchyan_base", "https://mirrorchyan.com");
    while (!api.empty() && api.back() == '/') api.pop_back();
    while (!mirror.empty() && mirror.back() == '/') mirror.pop_back();
    // The first address answers with a single release object, the second with an array of
    // releases. check_github depends on this difference when it picks the release.
    std::string latest = api + "/repos/" + owner + "/KorvellRurodavir/releases/latest";
    std::string all = api + "/repos/" + owner + "/KorvellRurodavir/releases";
    UpdateEndpoints e;
    e.github_api_urls = {latest};
    e.github_prerelease_urls = {all};
    // An empty relay setting turns the relay off. Otherwise the full GitHub URL is appended to it
    // unchanged, so the setting must bring its own closing slash, as the default does.
    if (!relay.empty()) {
        e.github_api_urls.push_back(relay + latest);
        e.github_prerelease_urls.push_back(relay + all);
    }
    e.mirror_url = mirror + "/api/resources/KorvellRurodavir/latest";
    return e;
}

// The path is relative, so the result depends on the working directory. A missing file gives an
// empty string, which is_update_available answers with true.
std::string get_local_version() {
    auto text = platform::try_read_file("./assets/config/version.txt");
    return text ? trim_version_text(*text) : std::string();
}

// When either version cannot be compared the answer is true, so an unreadable version leads to an
// offered update rather than to none. "v1.4.0" against "1.4" gives false, as both parse to {1, 4}.
bool is_update_available(const std::string& remote_version, const std::string& local_version) {
    if (trim_version_text(local_version).empty()) return true;
    auto remote = parse_version(strip_v(remote_version));
    auto local = parse_version(strip_v(local_version));
    if (!remote || !local) return true;
    return compare_versions(*remote, *local) > 0;
}

// A positive byte count under `key`, or no value.
static std::optional<std::uint64_t> announced_size(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer()) return std::nullopt;
    // Unsigned values are returned directly, so a count above the long long range is kept. An
    // unsigned 0 falls through and ends as no value, like a negative number.
    if (it->is_number_unsigned() && it->get<std::uint64_t>() > 0) return it->get<std::uint64_t>();
    const long long n = it->get<long long>();
    return n > 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(n)) : std::nullopt;
}

// Returns nullptr for a code outside the table. A known code gives the untranslated text.
const char* cdk_error_message(long long code) {
    auto it = cdk_error_messages().find(code);
    return it == cdk_error_messages().end() ? nullptr : it->second;
}

// Accepts a bare digest or one with a "sha256:" prefix, in either case, and returns 64 lower-case
// hex digits. Another algorithm's prefix, a wrong length or a non-hex character gives an empty
// string, which stands for no checksum.
std::string normalize_sha256(const std::string& value) {
    std::string v = lower_version_text(trim_version_text(value));
    if (v.empty()) return {};
    if (auto colon = v.find(':'); colon != std::string::npos) {
        if (v.substr(0, colon) != "sha256") return {};
        v = trim_version_text(v.substr(colon + 1));
    }
    if (v.size() != 64) return {};
    for (unsigned char c : v)
        if (!std::isxdigit(c)) return {};
    return v;
}

// Returns a copy of the first asset for which the presence of "full" in its download URL agrees
// with the flag. An asset without that URL counts as not full.
std::optional<nlohmann::json> pick_asset(const nlohmann::json& assets, bool full) {
    if (!assets.is_array()) return std::nullopt;
    for (const auto& asset : assets) {
        std::string url = asset.value("browser_download_url", std::string());
        bool has_full = url.find("full") != std::string::npos;
        if (has_full == full) return asset;
    }
    return std::nullopt;
}

// Sends HEAD requests in parallel and returns the first URL that answers with status 200. If none
// does, the first URL is returned, so the caller's real request reports the failure. An empty list
// gives an empty string.
std::string find_fastest_api(const std::vector<std::string>& urls, HttpClient& client,
                             const UpdateProxies& proxies, double timeout_s) {
    if (urls.empty()) return {};
    // The probes use the caller's client, so none may outlive this call: once a winner is known
    // (or every probe answered) the rest are interrupted and every probe thread is joined.
    struct Race {
        // The mutex guards all the other fields. next hands each URL to exactly one worker, and
        // done counts failed probes too, so the wait below ends even when no URL is good.
        std::mutex mutex;
        std::condition_variable cv;
        bool stop = false;
        std::size_t next = 0;
        std::size_t done = 0;
        std::optional<std::string> winner;
    } race;
    // All probes share this one object, so a single call ends every request still under way.
    const auto interrupt = std::make_shared<HttpInterrupt>();
    const auto request_proxies = get_update_download_requests_proxies(proxies);
    // With eight URLs five threads start, and the remaining three URLs are taken as workers become
    // free.
    const std::size_t workers = std::max<std::size_t>(1, std::min<std::size_t>(5, urls.size()));
    auto probe = [&] {
        for (;;) {
            std::string url;
            {
                std::lock_guard lock(race.mutex);
                if (race.stop || race.next >= urls.size()) return;
                url = urls[race.next++];
            }
            bool good = false;
            // An exception leaving a thread's function would end the process, so a failed probe is
            // only logged and then counted as done.
            try {
                HttpRequest req;
                req.method = "HEAD";
                req.url = url;
                req.connect_timeout_s = timeout_s;
                req.timeout_s = timeout_s;
                req.proxy = proxy_setting_for(url, request_proxies);
                req.interrupt = interrupt;
                good = client.send(req).status == 200;
            } catch (const std::exception& e) {
                log().debug("API 测速失败: " + redact_url(url) + ": " + e.what());
            }
            std::lock_guard lock(race.mutex);
            ++race.done;
            if (good && !race.stop && !race.winner) race.winner = url;
            race.cv.notify_all();
        }
    };
    std::vector<std::thread> threads;
    threads.reserve(workers);
    for (std::size_t w = 0; w < workers; ++w) threads.emplace_back(probe);
    {
        std::unique_lock lock(race.mutex);
        race.cv.wait(lock, [&] { return race.winner || race.done >= urls.size(); });
        // Set before the interrupt, so a worker whose request is cut short finds stop when it
        // loops and takes no further URL.
        race.stop = true;
    }
    interrupt->interrupt();
    // The threads refer to this function's locals and the caller's client, so they must end before
    // the return. After the joins winner can be read without the lock.
    for (auto& t : threads) t.join();
    return race.winner ? *race.winner : urls.front();
}

// Returns no value when the local version is current. A failed request, an error code or an answer
// without a version throws VersionCheckError.
std::optional<UpdateInfo> check_mirrorchyan(const VersionCheckServices& services, const std::string& cdk,
                                            bool prerelease, const std::string& current_version) {
    // Values are percent-encoded: a key with "&" or "#" would otherwise change the request.
    std::string query = "?current_version=" + url_encode(current_version) + "&cdk=" + url_encode(cdk) +
                        "&user_agent=kvl_app";
    // The same query with the key masked, used only for the log. A parameter added to query has to
    // be added here as well for the log to match the request.
    std::string shown = "?current_version=" + url_encode(current_version) +
                        (cdk.empty() ? "&cdk=" : "&cdk=***") + "&user_agent=kvl_app";
    if (prerelease) {
        query += "&channel=beta";
        shown += "&channel=beta";
    }
    log().debug("Mirror酱 API: " + services.endpoints.mirror_url + shown);

    HttpResponse response;
    nlohmann::json body;
    try {
        HttpRequest req;
        req.url = services.endpoints.mirror_url + query;
        req.timeout_s = 10;
        req.proxy = proxy_setting_for(req.url, get_update_download_requests_proxies(services.proxies));
        response = services.client.send(req);
        // The depth check has to come before the parse it limits. A failure of either is turned
        // into a VersionCheckError by the general handler below.
        require_json_depth(response.body);
        body = nlohmann::json::parse(response.body);
    } catch (const HttpError& e) {
        // The HTTP client's errors carry no query, so the key cannot leak through them.
        log().debug(std::string("Mirror酱 API: ") + e.what());
        throw VersionCheckError(tr("Mirror酱 API 请求失败") + ": " + readable_http_failure(e));
    } catch (const std::exception& e) {
        throw VersionCheckError(tr("Mirror酱 API 请求失败") + ": " + e.what());
    }
    long long code = 0;
    bool has_code = body.is_object() && body.contains("code") && body["code"].is_number_integer();
    if (has_code) code = body["code"].get<long long>();
    // The body's own code is preferred to the HTTP status: status 403 with code 7001 reports the
    // expired key. With no code in the body, a 404 is reported as code 404, while a 200 passes
    // because code stays 0.
    if (response.status != 200 || code != 0) {
        if (!has_code) code = response.status;
        std::string msg = "unknown error";
        if (body.is_object() && body.contains("msg") && body["msg"].is_string()) msg = body["msg"].get<std::string>();
        // A known code's own text replaces the server's message, which is used only for codes
        // outside the table.
        if (auto it = cdk_error_messages().find(code); it != cdk_error_messages().end()) msg = tr(it->second);
        throw VersionCheckError(tr("Mirror酱 API 请求失败") + " (code=" + std::to_string(code) + "): " + msg);
    }
    // An answer without a version is a failure of the check, not a JSON error from deep inside.
    const auto data_it = body.find("data");
    if (data_it == body.end() || !data_it->is_object() || !data_it->contains("version_name") ||
        !(*data_it)["version_name"].is_string() || (*data_it)["version_name"].get<std::string>().empty())
        throw VersionCheckError(tr("Mirror酱 API 请求失败") + ": " + tr("响应中没有版本号 (data.version_name)"));
    const auto& data = *data_it;
    std::string version = data["version_name"].get<std::string>();
    if (!is_update_available(version, current_version)) {
        log().info("Mirror酱 确认已是最新版本: " + current_version);
        return std::nullopt;
    }
    UpdateInfo info;
    info.source = "MirrorChyan";
    info.url = json_text(data, "url");
    // The local file name is built from the version and does not depend on the download URL.
    info.file_name = "KorvellRurodavir-" + version + ".zip";
    info.version = version;
    info.sha256 = normalize_sha256(json_text(data, "sha256"));
    info.size = announced_size(data, "filesize");
    info.release_note = json_text(data, "release_note");
    log().info("Mirror酱 发现新版本: " + version);
    return info;
}

// Returns no value when the local version is current, and throws when the request fails, the
// answer is unusable or no asset fits.
std::optional<UpdateInfo> check_github(const VersionCheckServices& services, bool prerelease,
                                       const std::string& current_version, bool full) {
    const auto& urls = prerelease ? services.endpoints.github_prerelease_urls : services.endpoints.github_api_urls;
    std::string url = find_fastest_api(urls, services.client, services.proxies);
    log().debug("GitHub API: " + url);
    nlohmann::json answer;
    try {
        HttpRequest req;
        req.url = url;
        req.timeout_s = 10;
        req.proxy = proxy_setting_for(url, get_update_download_requests_proxies(services.proxies));
        for (const auto& [k, v] : cfg().useragent()) req.headers.emplace_back(k, v);
        HttpResponse response = services.client.send(req);
        if (response.status != 200)
            throw VersionCheckError(trf("更新服务器返回 HTTP {status}", fmt::arg("status", response.status)));
        // Measured on the raw text before parsing, so an answer nested too deeply never reaches
        // the parser.
        if (json_nesting_depth(response.body) > kMaxJsonDepth) {
            log().debug("GitHub API: JSON nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
            throw VersionCheckError(tr("更新服务器的回答无法读取"));
        }
        answer = nlohmann::json::parse(response.body);
    } catch (const VersionCheckError&) {
        throw;
    } catch (const HttpError& e) {
        // The callers put it under their own "检测更新失败"; curl's own text stays in the log.
        log().debug(std::string("GitHub API: ") + e.what());
        throw VersionCheckError(readable_http_failure(e));
    } catch (const nlohmann::json::parse_error& e) {
        log().debug(std::string("GitHub API: ") + e.what());
        throw VersionCheckError(tr("更新服务器的回答无法读取"));
    }
    // A malformed answer fails with its own error below, as callers treat every failure alike.
    const nlohmann::json& release = prerelease ? answer.at(0) : answer;
    // With prereleases on, the release is the first entry of the list. A missing tag throws here
    // instead of passing for an up-to-date version.
    std::string version = release.at("tag_name").get<std::string>();
    if (!is_update_available(version, current_version)) {
        log().info("GitHub 确认已是最新版本: " + current_version);
        return std::nullopt;
    }
    // Chosen only after the version comparison, so a current release without a fitting asset is no
    // error. A missing asset list is treated as an empty one.
    auto asset = pick_asset(release.value("assets", nlohmann::json::array()), full);
    if (!asset) throw VersionCheckError(tr("没有找到合适的下载URL"));
    UpdateInfo info;
    info.source = "GitHub";
    info.url = asset->at("browser_download_url").get<std::string>();
    info.file_name = json_text(*asset, "name");
    if (info.file_name.empty()) info.file_name = last_path_segment(info.url);
    info.version = version;
    std::string digest = json_text(*asset, "digest");
    // The "sha256" field is read only when "digest" is empty. A digest of another algorithm
    // therefore leaves the checksum empty.
    info.sha256 = normalize_sha256(digest.empty() ? json_text(*asset, "sha256") : digest);
    info.size = announced_size(*asset, "size");
    info.release_note = json_text(release, "body");
    info.html_url = json_text(release, "html_url");
    log().info("GitHub 发现新版本: " + version);
    return info;
}

namespace {

std::string describe(const std::optional<UpdateInfo>& info) {
    if (!info) return "None";
    return "UpdateInfo(source=" + info->source + ", version=" + info->version + ", file_name=" + info->file_name +
           ", sha256=" + (info->sha256.empty() ? "empty" : info->sha256) + ")";
}

}  // namespace

// The full flag matters only for GitHub, as the mirror request does not carry it. Errors of the
// GitHub check go straight to the caller.
std::optional<UpdateInfo> check_for_update(const VersionCheckServices& services, const std::string& source,
                                           const std::string& cdk, bool prerelease, bool full,
                                           bool mirrorchyan_fallback) {
    std::string current = get_local_version();
    auto description = get_update_requests_proxy_description(services.proxies);
    log().debug("版本检测: source=" + source + ", prerelease=" + (prerelease ? "True" : "False") +
                ", current=" + current + ", cdk=" + (cdk.empty() ? "empty" : "***"));
    if (description) log().info("更新检测使用代理: " + *description);
    // Without a key the mirror is skipped even when it is the chosen source. When it does answer,
    // "no update" is final as well: only an exception leads on to GitHub.
    if (source == "MirrorChyan" && !cdk.empty()) {
        try {
            auto result = check_mirrorchyan(services, cdk, prerelease, current);
            log().debug("Mirror酱 检测结果: " + describe(result));
            return result;
        } catch (const std::exception& e) {
            if (!mirrorchyan_fallback) {
                log().warning(std::string("Mirror酱 检测失败: ") + e.what());
                throw;
            }
            log().warning(std::string("Mirror酱 检测失败，回退到 GitHub: ") + e.what());
        }
    }
    auto result = check_github(services, prerelease, current, full);
    log().debug("GitHub 检测结果: " + describe(result));
    return result;
}

// Uses the process's HTTP client and builds endpoints and proxies anew for each call, so a changed
// endpoint setting applies from the next check.
std::optional<UpdateInfo> check_for_update(const std::string& source, const std::string& cdk, bool prerelease,
                                           bool full, bool mirrorchyan_fallback) {
    VersionCheckServices services{http_client(), update_endpoints(), current_update_proxies()};
    return check_for_update(services, source, cdk, prerelease, full, mirrorchyan_fallback);
}

}  // namespace kv
