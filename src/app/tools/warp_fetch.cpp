/*
 * Downloads pull records page by page from the gacha record service and merges them into the store
 * behind warp.json. run_warp_fetch drives it: it loads the file, finds the link, checks the
 * service address, lets WarpFetch work through the pools and writes the file only when all of them
 * succeeded. Inside WarpFetch, fetch_data calls get_gacha_logs per pool, which calls get_gacha_log
 * per page. An empty optional or false means a failure already reported to the user, while
 * malformed records throw and are caught in run_warp_fetch. Stored pools are kept oldest first,
 * and both the paging stop and the merge rely on that order.
 */
#include "app/tools/warp_fetch.h"
#include "utils/json_depth.h"

#include "app/tools/warp_file.h"
#include "module/config/config.h"
#include "module/localization/localization.h"
#include "module/logger/logger.h"
#include "module/notification/notify_text.h"
#include "platform/clock.h"
#include "utils/http_client.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <stdexcept>

namespace kv {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

// Starts and ends with a slash because it is joined between a base address that may hold no path
// and the bare call name of the pool.
constexpr const char* kApiPath = "/common/hkrpg_gacha_record/api/";

// A JSON value as comparable text: texts as they are, numbers written out, null and the rest empty.
std::string plain_text(const ordered_json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_number_integer() || value.is_number_unsigned()) return value.dump();
    // A whole float is written without its fraction, so 8.0 becomes "8" and compares equal to the
    // integer 8 or the text "8". The 1e15 bound keeps the cast well inside the range of long long.
    if (value.is_number_float()) {
        const double d = value.get<double>();
        if (std::floor(d) == d && std::fabs(d) < 1e15) return std::to_string(static_cast<long long>(d));
        return value.dump();
    }
    return {};
}

bool is_empty_value(const ordered_json& value) {
    return value.is_null() || (value.is_string() && value.get_ref<const std::string&>().empty());
}

// Returns a reference into the record, so it is valid only while that record lives and its id is
// left alone. Callers that outlast the record must copy the text. A missing, non-text or
// non-decimal id throws, which ends the whole fetch.
const std::string& record_id_text(const ordered_json& record) {
    const auto it = record.find("id");
    if (it == record.end() || !it->is_string() || !is_decimal_id(it->get_ref<const std::string&>()))
        throw std::runtime_error("the service sent a record without a decimal id");
    return it->get_ref<const std::string&>();
}

// Expects the bare host without a port and compares exact spellings; the IPv6 form keeps its
// brackets.
bool is_loopback_host(const std::string& host) {
    return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

// The query's values that must never be shown: the authorization key, raw and form-decoded.
std::vector<std::string> secrets_of(const std::string& query) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < query.size()) {
        const auto amp = query.find('&', start);
        const std::string part = query.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
        const auto eq = part.find('=');
        // The whole parameter name must match: in "authkey_ver=1" the name is eleven characters
        // long, so the comparison fails and the value is not collected. An empty value is skipped
        // too, as there would be nothing to search for.
        if (eq != std::string::npos && part.compare(0, eq, "authkey") == 0 && eq + 1 < part.size()) {
            out.push_back(part.substr(eq + 1));
            // The same value decoded: a service that echoes the key would send it in clear.
            std::string decoded;
            const std::string raw = part.substr(eq + 1);
            for (std::size_t i = 0; i < raw.size(); ++i) {
                if (raw[i] == '+') {
                    decoded += ' ';
                } else if (raw[i] == '%' && i + 2 < raw.size()) {
                    decoded += static_cast<char>(std::strtol(raw.substr(i + 1, 2).c_str(), nullptr, 16));
                    i += 2;
                } else {
                    decoded += raw[i];
                }
            }
            // The decoded form is added only when it differs, so a key without escapes is listed
            // once.
            if (decoded != raw) out.push_back(decoded);
        }
        if (amp == std::string::npos) break;
        start = amp + 1;
    }
    return out;
}

}  // namespace

WarpFetchMode warp_fetch_mode(const std::string& name) {
    return name == "full" ? WarpFetchMode::Full : WarpFetchMode::Normal;
}

WarpServiceSettings warp_service_settings(const Config& config) {
    WarpServiceSettings settings;
    settings.mainland_base = config.get_string("warp_service_base");
    settings.overseas_base = config.get_string("warp_service_overseas_base");
    settings.overseas_markers = config.get_string_list("warp_service_overseas_markers");
    return settings;
}

// Returns the reason for a refusal, or nullopt when the address is acceptable. The scheme is
// matched in lower case only.
std::optional<std::string> warp_service_base_problem(const std::string& base) {
    std::string host;
    if (base.rfind("https://", 0) == 0) {
        host = base.substr(8);
    } else if (base.rfind("http://", 0) == 0) {
        host = base.substr(7);
    } else {
        return "the address is neither https nor http";
    }
    if (host.empty()) return "the address has no host";
    // Refusing "/", "?" and "#" lets get_gacha_log append its path directly to the base. Refusing
    // "@" means that the text before a colon really is the host and not a user name.
    if (host.find_first_of("/?#@ \t\r\n\\") != std::string::npos)
        return "the address holds more than scheme, host and port";
    if (base.rfind("http://", 0) == 0) {
        // Cuts the port off before the loopback test: "[::1]:8080" becomes "[::1]" and
        // "localhost:8080" becomes "localhost". A bracket that is never closed makes find return
        // npos, npos + 1 wraps to 0, and the resulting empty name is refused.
        std::string name = host;
        if (name.front() == '[') {
            name = name.substr(0, name.find(']') + 1);
        } else if (const auto colon = name.find(':'); colon != std::string::npos) {
            name = name.substr(0, colon);
        }
        if (!is_loopback_host(name)) return "plain http is only allowed to this machine";
    }
    return std::nullopt;
}

WarpFetch::WarpFetch(WarpExport& store, HttpClient& http, platform::Clock& clock, fs::path folder)
    : store_(store), http_(http), clock_(clock), folder_(std::move(folder)) {}

// Both values are in seconds and are copied into each request as it is built, so a change takes
// effect from the next try on.
void WarpFetch::set_timeouts(double connect_s, double whole_s) {
    connect_timeout_s_ = connect_s;
    timeout_s_ = whole_s;
}

std::string WarpFetch::mask(std::string text) const {
    for (const auto& secret : secrets_) {
        if (secret.size() < 4) continue;
        // The search resumes three characters on, just behind the inserted "***", so the
        // replacement is never scanned again and the loop ends even for a secret made of
        // asterisks.
        for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3))
            text.replace(at, secret.size(), "***");
    }
    return text;
}

void WarpFetch::show_info_message(const std::string& text, const std::string& title) {
    if (store_.info_signal) store_.info_signal(mask(text), mask(title));
}

// Only transport errors, HTTP errors and unusable answers are retried. A non-zero retcode is a
// definite reply from the service and ends the call at once. Exceptions other than HttpError, for
// example from the clock, pass through to the caller.
std::optional<ordered_json> WarpFetch::get_gacha_log(const std::string& base, const std::string& gacha_type,
                                                     const std::string& query, int page, int size,
                                                     const std::string& end_id, int max_retry) {
    const GachaPool* pool = find_gacha_pool(gacha_type);
    const std::string call = pool ? std::string(pool->call) : "getGachaLog";
    const std::string url = base + kApiPath + call + "?" + query + "&gacha_type=" + gacha_type +
                            "&page=" + std::to_string(page) + "&size=" + std::to_string(size) + "&end_id=" + end_id;
    // Only the first request of a fetch sets this, so later pages and pools leave it alone. It
    // reaches the caller as the result's warplink.
    if (!store_.warplink) store_.warplink = url;
    // The keys must be registered before the first message or log line of this request, because
    // mask knows only what is in secrets_. The same query comes back for every page, hence the
    // duplicate check.
    for (const auto& secret : secrets_of(query))
        if (std::find(secrets_.begin(), secrets_.end(), secret) == secrets_.end()) secrets_.push_back(secret);

    const std::string where = redact_url(url);
    for (int attempt = 1; attempt <= max_retry; ++attempt) {
        std::string failure;
        try {
            HttpRequest request;
            request.url = url;
            request.connect_timeout_s = connect_timeout_s_;
            request.timeout_s = timeout_s_;
            const HttpResponse response = http_.send(request);
            if (response.status >= 400) {
                failure = "HTTP " + std::to_string(response.status);
            } else {
                // Text nested too deeply is never parsed. It becomes a discarded value, the same
                // that parse yields for invalid JSON with exceptions turned off, so both cases end
                // below as an answer without retcode and are retried.
                const ordered_json body = json_nesting_depth(response.body) > kMaxJsonDepth
                                              ? ordered_json(ordered_json::value_t::discarded)
                                              : ordered_json::parse(response.body, nullptr, false);
                const auto retcode = body.is_object() ? body.find("retcode") : body.end();
                if (!body.is_object() || retcode == body.end() || !retcode->is_number_integer()) {
                    failure = "an answer without retcode";
                } else if (retcode->get<long long>() == -101) {
                    show_info_message(tr("请重新打开游戏抽卡记录"), tr("身份认证已过期"));
                    log().warning("gacha records: the authorization link has expired (" + where + ")");
                    return std::nullopt;
                } else if (retcode->get<long long>() != 0) {
                    // The contains test has to come first: body is const, and operator[] on a
                    // const object must not be used with a missing key.
                    const std::string message = body.contains("message") ? plain_text(body["message"]) : "";
                    show_info_message(message, tr("请求出错"));
                    log().warning("gacha records: the service answered retcode " +
                                  std::to_string(retcode->get<long long>()) + ": " + mask(message));
                    return std::nullopt;
                } else if (!body.contains("data") || !body["data"].is_object()) {
                    failure = "an answer without data";
                } else {
                    const std::string name = pool ? tr(pool->name) : gacha_type;
                    show_info_message(
                        trf("正在获取{gacha_name}第{page}页", fmt::arg("gacha_name", name), fmt::arg("page", page)),
                        "");
                    return body["data"];
                }
            }
        } catch (const HttpError& e) {
            failure = e.timed_out() ? std::string("time-out: ") + e.what() : e.what();
        }
        log().warning("gacha records: request to " + where + " failed (try " + std::to_string(attempt) + " of " +
                      std::to_string(max_retry) + "): " + mask(failure));
        // No wait follows the last try. With five tries there are four pauses of five seconds,
        // announced with 4, 3, 2 and 1 tries left.
        if (attempt < max_retry) {
            show_info_message(tr("等待5秒后重试，剩余重试次数：") + std::to_string(max_retry - attempt),
                              tr("请求出错"));
            clock_.sleep(5);
        }
    }
    return std::nullopt;
}

// Needs a non-empty list, because at(0) throws otherwise, and must run before get_gacha_logs
// erases uid and lang from the records. On a mismatch the fields handled earlier may already be
// filled in, so the store must not be written after a false.
bool WarpFetch::init_info(const ordered_json& data) {
    const auto& list = data.at("list");
    const ordered_json& first = list.at(0);
    const std::pair<const char*, ordered_json> checks[] = {
        {"uid", first.contains("uid") ? first["uid"] : ordered_json("")},
        {"lang", first.contains("lang") ? first["lang"] : ordered_json("")},
        {"region_time_zone", data.contains("region_time_zone") ? data["region_time_zone"] : ordered_json()},
    };
    // Runs parallel to checks: the message at index i belongs to the key at index i, so both
    // arrays have to change together.
    const char* const messages[] = {tr_noop("UID与原始数据不一致"), tr_noop("语言与原始数据不一致"),
                                    tr_noop("时区与原始数据不一致")};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& [key, value] = checks[i];
        ordered_json& stored = store_.info[key];
        // An empty stored field takes whatever the page offers, even an empty value. Once it is
        // filled, the page must carry the same value, and an empty one counts as a mismatch.
        if (is_empty_value(stored)) {
            stored = value;
            continue;
        }
        // Compared as text so that the type does not matter: a stored "8" matches a fetched 8.
        if (plain_text(stored) != plain_text(value) || is_empty_value(value)) {
            show_info_message(tr(messages[i]), tr("请求出错"));
            return false;
        }
    }
    return true;
}

// An empty vector means success with nothing new, while nullopt means failure. After a failure the
// pages already collected are dropped, because merging them would leave a gap that the next normal
// fetch could not see.
std::optional<std::vector<ordered_json>> WarpFetch::get_gacha_logs(const std::string& base,
                                                                   const std::string& gacha_type,
                                                                   const std::string& query, WarpFetchMode mode) {
    const auto slot = std::find_if(store_.gacha_data.begin(), store_.gacha_data.end(),
                                   [&](const auto& entry) { return entry.first == gacha_type; });
    if (slot == store_.gacha_data.end()) throw std::runtime_error("unknown gacha_type " + gacha_type);
    std::string newest = "0";
    // The last stored record is the newest one. In full mode, or for an empty pool, the limit
    // stays "0", so every record with a positive id counts as new.
    if (mode == WarpFetchMode::Normal && !slot->second.empty()) newest = record_id_text(slot->second.back());

    std::vector<ordered_json> collected;
    int page = 1;
    std::string end_id = "0";
    bool first_page = true;
    for (;;) {
        // Each tenth page waits an extra second on top of the 0.3 seconds that follow every
        // request.
        if (page % 10 == 0) clock_.sleep(1);
        auto data = get_gacha_log(base, gacha_type, query, page, kPageSize, end_id);
        clock_.sleep(0.3);
        if (!data) return std::nullopt;
        auto list = data->find("list");
        // A missing, null or empty list is the regular end of the pool's history. Any other value
        // that is no array is an error.
        if (list == data->end() || list->is_null() || (list->is_array() && list->empty())) break;
        if (!list->is_array()) throw std::runtime_error("the service sent a list that is no array");
        // The check runs once per pool, on the first page that has records, so a link of another
        // account is refused before any of this pool's records are collected.
        if (first_page) {
            if (!init_info(*data)) return std::nullopt;
            first_page = false;
        }
        bool done = false;
        for (auto& record : *list) {
            if (!record.is_object()) throw std::runtime_error("the service sent a record that is no object");
            record.erase("uid");
            record.erase("lang");
            const auto type = record.find("gacha_type");
            if (type == record.end() || !type->is_string() || !find_gacha_pool(type->get_ref<const std::string&>()))
                throw std::runtime_error("the service sent a record of an unknown pool");
            // Records arrive newest first, so the first one that is not newer ends the paging.
            // With "105" stored and a page of 108, 107, 105, the first two are collected and 105
            // stops the loop.
            if (compare_decimal_ids(record_id_text(record), newest) > 0) {
                // Copied and not moved, because the id of the last record on the page is still
                // read below.
                collected.push_back(record);
            } else {
                done = true;
                break;
            }
        }
        if (done) break;
        // The id of the oldest record on this page tells the service where the next page begins.
        const std::string next_end = record_id_text(list->back());
        // Pages go from newer to older: an end id that does not fall would page forever.
        if (end_id != "0" && compare_decimal_ids(next_end, end_id) >= 0)
            throw std::runtime_error("the service repeated a page");
        end_id = next_end;
        ++page;
    }
    // Turns the newest-first order of arrival into the oldest-first order of the store.
    std::reverse(collected.begin(), collected.end());
    return collected;
}

// Merges pool by pool, so a false can leave the store with some pools updated and others not. The
// caller must then discard it, as run_warp_fetch does by not writing. The header is stamped only
// after the last pool.
bool WarpFetch::fetch_data(const std::string& base, const std::string& query, WarpFetchMode mode) {
    for (const auto& pool : gacha_pools()) {
        const std::string type(pool.type);
        auto records = get_gacha_logs(base, type, query, mode);
        if (!records) return false;
        // A pool with no fetched records keeps its stored ones, in full mode too.
        if (records->empty()) continue;
        // The result needs no end check, since get_gacha_logs has already thrown for a type the
        // store does not hold.
        auto& stored = std::find_if(store_.gacha_data.begin(), store_.gacha_data.end(), [&](const auto& entry) {
                           return entry.first == type;
                       })->second;
        if (mode == WarpFetchMode::Full) {
            const std::string& oldest = record_id_text(records->front());
            // The binary search needs the stored ids in ascending order. With 100, 105, 110 and
            // 120 stored and 110 as the oldest fetched id, the cut falls on 110: 100 and 105 stay,
            // the rest is replaced by the fetched records. History older than the service still
            // returns is thus preserved.
            const auto cut = std::lower_bound(stored.begin(), stored.end(), oldest,
                                              [](const ordered_json& record, const std::string& id) {
                                                  return compare_decimal_ids(record_id_text(record), id) < 0;
                                              });
            stored.erase(cut, stored.end());
        }
        // Appending keeps the ascending order, because the fetched records are newer than all that
        // remains here. The reference oldest points into records and must not be used after these
        // moves.
        for (auto& record : *records) stored.push_back(std::move(record));
    }
    store_.info["export_timestamp"] = static_cast<long long>(std::floor(clock_.now()));
    store_.info["export_app"] = "KorvellRurodavir";
    store_.info["export_app_version"] = read_app_version(folder_ / "assets" / "config" / "version.txt");
    store_.info["srgf_version"] = "v1.0";
    return true;
}

fs::path warp_profile_folder() {
    // A variable that is set but empty is passed over like an unset one. When none is usable the
    // path is empty, and run_warp_fetch then searches no game folders.
    for (const char* name : {"userprofile", "USERPROFILE", "HOME"}) {
        const char* value = std::getenv(name);
        if (value && *value) return fs::u8path(value);
    }
    return {};
}

WarpFetchResult run_warp_fetch(const WarpFetchEnv& env, WarpFetchMode mode, const WarpInfoSignal& info) {
    WarpFetchResult result;
    try {
        const fs::path file = env.folder / "warp.json";
        WarpFileRead read = read_warp_file(file);
        // The store is moved out of read, so afterwards only the status and error of read are
        // used. The status decides further down whether a damaged file has to be set aside.
        WarpExport store = read.status == WarpFileRead::Status::Loaded ? std::move(*read.store) : WarpExport();
        if (read.status == WarpFileRead::Status::Damaged)
            log().warning("gacha records: warp.json cannot be loaded (" + read.error + "); a fetch starts empty");
        store.info_signal = info;

        const auto folders = env.profile.empty() ? std::vector<std::string>{} : detect_game_locale(env.profile);
        const auto link = get_url(folders);
        if (!link) {
            if (info) info(tr("请确认是否已打开游戏抽卡记录"), tr("未找到URL"));
            return result;
        }
        const WarpServiceQuery target = remove_query_params(*link, env.service);
        // Must come before the first request, because every request address carries the
        // authorization key.
        if (const auto problem = warp_service_base_problem(target.base))
            throw std::runtime_error("the gacha record service address \"" + redact_url(target.base) +
                                     "\" is refused: " + *problem);

        platform::Clock& clock = env.clock ? *env.clock : platform::clock();
        WarpFetch fetch(store, env.http ? *env.http : http_client(), clock, env.folder);
        fetch.set_timeouts(env.connect_timeout_s, env.timeout_s);
        if (!fetch.fetch_data(target.base, target.query, mode)) return result;

        // Done only after a successful fetch, so a failed one leaves even a damaged file in its
        // place. It has to precede the write, which would otherwise replace the damaged content.
        if (read.status == WarpFileRead::Status::Damaged) {
            const fs::path kept = set_aside_damaged_warp_file(file, static_cast<std::time_t>(clock.now()));
            log().warning("gacha records: the damaged warp.json was kept as " + kept.filename().string());
        }
        write_warp_file(file, store);
        result.warplink = store.warplink.value_or(std::string{});
        result.ok = true;
        log().info("gacha records: warp.json updated");
    } catch (const std::exception& e) {
        log().error(std::string("gacha records: the fetch failed: ") + e.what());
        if (info) info(tr("跃迁数据获取失败(´▔∀▔`)"), "");
        // Resets a result that may already be filled in, so a failure never returns a link or ok.
        result = WarpFetchResult{};
    } catch (...) {
        // Also a cancelled wait: the fetch ends as failed, the file untouched.
        log().error("gacha records: the fetch was ended");
        if (info) info(tr("跃迁数据获取失败(´▔∀▔`)"), "");
        result = WarpFetchResult{};
    }
    return result;
}

}  // namespace kv
