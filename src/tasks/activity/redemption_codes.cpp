/*
 * Downloads the published code list, falls back to a local copy, and picks out the codes that fit
 * one server and are still valid. Each address gets a worker thread that fetches and checks one
 * answer; the workers meet in a shared state guarded by a mutex, where the first good list is
 * kept. The caller waits there, then interrupts and joins the workers before it uses the result.
 * The chosen list is then filtered entry by entry, with expiry texts turned into epoch seconds for
 * the comparison.
 */
#include "tasks/activity/redemption_codes.h"
#include "utils/json_depth.h"
#include "platform/outside_file.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <ctime>
#include <fstream>
#include <memory>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "module/config/config.h"
#include "module/localization/localization.h"
#include "module/logger/logger.h"
#include "module/notification/notify_text.h"
#include "utils/http_client.h"

namespace kv {

namespace {

using nlohmann::json;

// A fetch that answered, but not with a code list.
class DataError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The character functions take unsigned char because a negative char would be undefined behaviour
// for them. A string of blanks is emptied by the first erase, and the second then has nothing to
// remove.
std::string lower_trimmed(std::string s) {
    const auto not_space = [](unsigned char c) { return !std::isspace(c); };
    s.erase(s.begin(), std::find_if(s.begin(), s.end(), not_space));
    s.erase(std::find_if(s.rbegin(), s.rend(), not_space).base(), s.end());
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// Turns each kind of unusable answer into a `DataError`, so the caller can log it apart from a
// network error. The interrupt travels with the request, which lets another thread break the
// transfer off.
json fetch_one(const CodeListSources& sources, HttpClient& client, const std::string& url,
               const std::shared_ptr<HttpInterrupt>& interrupt) {
    HttpRequest request;
    request.url = url;
    request.headers = sources.headers;
    request.timeout_s = sources.timeout_s;
    request.connect_timeout_s = sources.timeout_s;
    request.interrupt = interrupt;
    const HttpResponse response = client.send(request);
    if (response.status < 200 || response.status >= 300)
        throw DataError(fmt::format("HTTP {}", response.status));
    std::string media = response.header("Content-Type").value_or("");
    // Drops parameters and case before comparing: "Application/JSON; charset=utf-8" becomes
    // "application/json". A missing header becomes an empty string and is refused.
    media = lower_trimmed(media.substr(0, media.find(';')));
    if (media != "application/json" && media != "text/plain")
        throw DataError(trf("非预期的 Content-Type: {value}", fmt::arg("value", media)));
    json list;
    try {
        // Depth is measured on the raw text before the parser sees it. The error thrown here is
        // not a `json::exception`, so it passes the handler below unchanged.
        if (json_nesting_depth(response.body) > kMaxJsonDepth) throw DataError(tr("JSON 解析失败"));
        list = json::parse(response.body);
    } catch (const json::exception&) {
        throw DataError(tr("JSON 解析失败"));
    }
    if (!list.is_array()) throw DataError(tr("JSON 结构不符合预期"));
    return list;
}

int two_digits(const std::string& s, std::size_t at) { return std::stoi(s.substr(at, 2)); }

}  // namespace

CodeListSources default_code_sources() {
    CodeListSources s;
    s.urls = cfg().get_string_list("redemption_code_urls");
    for (const auto& [k, v] : cfg().useragent()) s.headers.emplace_back(k, v);
    return s;
}

// Accepts any JSON document, not just an array; the caller checks the shape.
json load_codes(const std::filesystem::path& path) {
    auto text = platform::try_read_regular_file(path, platform::kMaxTextFileBytes);
    if (!text) throw std::runtime_error(trf("无法读取文件: {path}", fmt::arg("path", path.string())));
    require_json_depth(*text);
    return json::parse(*text);
}

json load_codes_from_url(const CodeListSources& sources) {
    HttpClient& client = sources.client ? *sources.client : http_client();
    Logger& logger = sources.logger ? *sources.logger : log();

    struct Shared {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<json> winner;
        std::size_t finished = 0;
        std::atomic<bool> stop{false};
    };
    auto shared = std::make_shared<Shared>();
    std::vector<std::shared_ptr<HttpInterrupt>> interrupts;
    std::vector<std::thread> workers;
    const std::size_t n = sources.urls.size();
    // All interrupts exist before the first thread starts, because the workers read this vector
    // while the next loop is still running and it must not grow under them.
    for (std::size_t i = 0; i < n; ++i) interrupts.push_back(std::make_shared<HttpInterrupt>());
    for (std::size_t i = 0; i < n; ++i) {
        workers.emplace_back([&, i, shared] {
            const std::string& url = sources.urls[i];
            std::optional<json> list;
            // A worker that starts after the race is decided skips its request but still counts
            // itself as finished below.
            if (!shared->stop) {
                try {
                    list = fetch_one(sources, client, url, interrupts[i]);
                } catch (const DataError& e) {
                    // Once a winner is known, errors are expected from the transfers being broken
                    // off, so they are not logged.
                    if (!shared->stop) logger.warning(trf("[{url}] 数据异常: {error}", fmt::arg("url", url), fmt::arg("error", e.what())));
                } catch (const std::exception& e) {
                    if (!shared->stop) logger.warning(trf("[{url}] 网络错误: {error}", fmt::arg("url", url), fmt::arg("error", e.what())));
                }
            }
            std::lock_guard lock(shared->mutex);
            // Tested under the lock, so exactly one list can win; a good list that arrives later
            // is dropped.
            if (list && !shared->stop) {
                shared->winner = std::move(list);
                shared->stop = true;
            }
            ++shared->finished;
            shared->done.notify_all();
        });
    }
    {
        std::unique_lock lock(shared->mutex);
        // Wakes on the first list or when every worker has given up. With no addresses both counts
        // are 0, so the wait ends at once and the error below is thrown.
        shared->done.wait(lock, [&] { return shared->winner.has_value() || shared->finished == n; });
        shared->stop = true;
    }
    // The losers are broken off and joined, so no thread outlives the sources it reads.
    for (auto& interrupt : interrupts) interrupt->interrupt();
    // The lock was released with the block above; joining while holding it would deadlock, since
    // each worker needs the mutex to finish.
    for (auto& worker : workers) worker.join();
    if (!shared->winner) throw std::runtime_error(tr("所有 URL 均不可用（可能被 DNS 劫持 / SNI 阻断 / 网络异常）"));
    return *shared->winner;
}

std::optional<double> parse_expiry(const std::string& text) {
    static const std::regex pattern(
        R"(^\s*(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2})(?::(\d{2})(?:\.(\d+))?)?)?\s*(Z|z|[+-]\d{2}:?\d{2})?\s*$)");
    // No real time stamp is longer; the bound keeps libstdc++'s matcher, which recurses once per
    // character, from running out of stack on a code list's text.
    if (text.size() > 64) return std::nullopt;
    std::smatch m;
    if (!std::regex_match(text, m, pattern)) return std::nullopt;
    std::tm t{};
    t.tm_year = std::stoi(m[1]) - 1900;
    t.tm_mon = std::stoi(m[2]) - 1;
    t.tm_mday = std::stoi(m[3]);
    t.tm_hour = m[4].matched ? std::stoi(m[4]) : 0;
    t.tm_min = m[5].matched ? std::stoi(m[5]) : 0;
    t.tm_sec = m[6].matched ? std::stoi(m[6]) : 0;
    // The pattern guarantees digits but not ranges. Hours, minutes and seconds cannot be negative,
    // so only their upper bounds are tested; a leap second written as 60 is refused.
    if (t.tm_mon < 0 || t.tm_mon > 11 || t.tm_mday < 1 || t.tm_mday > 31 || t.tm_hour > 23 || t.tm_min > 59 ||
        t.tm_sec > 59)
        return std::nullopt;
    const int year = t.tm_year + 1900;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    static const int days_in[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // `timegm` would silently roll an impossible day into the next month, so it is refused first:
    // February 29 passes in 2024, but not in 2023 or 1900.
    if (t.tm_mday > days_in[t.tm_mon] + (t.tm_mon == 1 && leap ? 1 : 0)) return std::nullopt;
    // Reads the fields as UTC, whatever the machine's time zone; the written offset is applied
    // afterwards.
    double seconds = static_cast<double>(timegm(&t));
    if (m[7].matched) seconds += std::stod("0." + m[7].str());
    if (m[8].matched && m[8].str() != "Z" && m[8].str() != "z") {
        const std::string zone = m[8];
        const std::string digits = zone.substr(1);
        const std::size_t minutes_at = digits.size() == 5 ? 3 : 2;  // "08:00" or "0800"
        const int offset = two_digits(digits, 0) * 3600 + two_digits(digits, minutes_at) * 60;
        // Local time ahead of UTC means an earlier instant, so a plus offset is subtracted.
        // "2024-01-01T08:00:00+08:00" has an offset of 28800 and gives 1704067200, midnight UTC;
        // "-05:30" adds 19800.
        seconds -= zone[0] == '+' ? offset : -offset;
    }
    return seconds;
}

std::vector<std::string> valid_codes_for_server(const std::string& server,
                                                std::optional<std::chrono::system_clock::time_point> now,
                                                const CodeListSources& sources) {
    Logger& logger = sources.logger ? *sources.logger : log();
    json list;
    try {
        list = load_codes_from_url(sources);
    } catch (const std::exception& e) {
        logger.warning(trf("获取最新兑换码失败: {error}", fmt::arg("error", e.what())));
        // An error from the local copy is not caught here, as there is no further source to try.
        list = load_codes(sources.local_copy);
    }
    const auto at = now.value_or(std::chrono::system_clock::now());
    const double now_s = std::chrono::duration<double>(at.time_since_epoch()).count();
    std::vector<std::string> codes;
    // Matters for the local copy, as a downloaded list has already been checked to be an array.
    if (!list.is_array()) return codes;
    for (const json& entry : list) {
        if (!entry.is_object()) continue;
        const auto code = entry.find("code");
        const auto srv = entry.find("server");
        if (code == entry.end() || !code->is_string() || srv == entry.end() || !srv->is_string()) continue;
        if (*srv != server) continue;
        const auto expires = entry.find("expires_at");
        // A missing expiry counts like null: the code never expires.
        if (expires != entry.end() && !expires->is_null()) {
            // An expiry of another type, such as a number, is kept as JSON text for the warning
            // but not interpreted, so its code is skipped rather than assumed valid.
            const std::string text = expires->is_string() ? expires->get<std::string>() : expires->dump();
            const auto when = expires->is_string() ? parse_expiry(text) : std::nullopt;
            if (!when) {
                logger.warning(trf("无法解析过期时间: {value}，跳过该兑换码", fmt::arg("value", text)));
                continue;
            }
            if (*when <= now_s) continue;
        }
        codes.push_back(code->get<std::string>());
    }
    return codes;
}

std::vector<std::string> valid_codes_for_server(const std::string& server,
                                                std::optional<std::chrono::system_clock::time_point> now) {
    return valid_codes_for_server(server, now, default_code_sources());
}

}  // namespace kv
