/*
 * Leads from the game's log to the address and query used to ask for gacha records. Log text
 * yields data folders, a folder's newest web cache yields its last authorization link, and
 * remove_query_params splits that link into a base address and a cleaned query. Logs and caches
 * pass through decode_utf8_lossy before they are searched. No state is kept between calls, and a
 * search that finds nothing gives an empty result.
 */
#include "app/tools/warp_link.h"

#include "platform/files.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>

namespace kv {

namespace fs = std::filesystem;

namespace {

bool is_word_byte(char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u == '_';
}

// Calls `f(line)` for every line of `text` ('\n' separated).
template <typename F>
void for_each_line(std::string_view text, F&& f) {
    std::size_t start = 0;
    // `<=` lets a final empty line through: "a\n" gives "a", then "", and an empty text gives one
    // empty line.
    while (start <= text.size()) {
        const auto end = text.find('\n', start);
        f(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Form decoding: "+" is a space, "%XY" a byte; a broken escape stays as it is.
std::string form_decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            // Both digits must lie inside the text and be hex. "%41" becomes 4 * 16 + 1 = 65, the
            // letter A, while a closing "%4" is copied as it stands.
            out += ' ';
        } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return decode_utf8_lossy(out);
}

// Form encoding: letters, digits and "_.-~" as they are, space as "+", the rest "%XY".
std::string form_encode(std::string_view text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        // Unsigned, because a negative char shifted right would index before the start of `hex`.
        const auto u = static_cast<unsigned char>(c);
        if ((u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || c == '_' || c == '.' ||
            c == '-' || c == '~') {
            out += c;
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += hex[u >> 4];
            out += hex[u & 15];
        }
    }
    return out;
}

}  // namespace

std::vector<std::string> find_data_folders(std::string_view log_text) {
    static constexpr std::string_view marker = "/StarRail_Data/";
    std::vector<std::string> folders;
    for_each_line(log_text, [&](std::string_view line) {
        std::size_t i = 0;
        while (i + 3 <= line.size()) {
            if (is_word_byte(line[i]) && line.compare(i + 1, 2, ":/") == 0) {
                // Starting at i + 4 demands at least one character between "X:/" and the marker:
                // "C:/G/StarRail_Data/" matches with the marker at 4, "C:/StarRail_Data/" does
                // not.
                const auto at = line.find(marker, i + 4);
                if (at == std::string_view::npos) return;  // no later start on this line can match either
                std::string folder(line.substr(i, at + marker.size() - i));
                if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
                i = at + marker.size();
                continue;
            }
            ++i;
        }
    });
    return folders;
}

std::vector<std::string> detect_game_locale(const fs::path& profile) {
    std::vector<std::string> folders;
    for (const char* game : {"miHoYo/崩坏：星穹铁道", "Cognosphere/Star Rail"}) {
        const auto text = platform::try_read_file(profile / "AppData" / "LocalLow" / fs::u8path(game) / "Player.log");
        if (!text) continue;
        // The folders are strings of their own, not views, so they outlive the decoded log. Both
        // logs can name the same folder, hence the second duplicate check.
        for (auto& folder : find_data_folders(decode_utf8_lossy(*text)))
            if (std::find(folders.begin(), folders.end(), folder) == folders.end())
                folders.push_back(std::move(folder));
    }
    return folders;
}

std::string decode_utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        std::size_t len = 0;
        // Bounds for the second byte only. E0 and F0 raise `lo` to shut out overlong forms, ED
        // lowers `hi` to shut out surrogates, and F4 lowers it to stay within U+10FFFF.
        unsigned lo = 0x80, hi = 0xBF;
        if (b < 0x80)
            len = 1;
        else if (b >= 0xC2 && b <= 0xDF)
            len = 2;
        else if (b >= 0xE0 && b <= 0xEF) {
            len = 3;
            if (b == 0xE0) lo = 0xA0;
            if (b == 0xED) hi = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            len = 4;
            if (b == 0xF0) lo = 0x90;
            if (b == 0xF4) hi = 0x8F;
        }
        // A length of 0 marks a byte that cannot start a sequence; one cut off by the end of the
        // input fails too. Only one byte is then dropped before scanning resumes: E4 B8 41 loses
        // E4, then B8, and keeps "A".
        bool ok = len > 0 && i + len <= bytes.size();
        for (std::size_t k = 1; ok && k < len; ++k) {
            const auto c = static_cast<unsigned char>(bytes[i + k]);
            ok = k == 1 ? (c >= lo && c <= hi) : (c >= 0x80 && c <= 0xBF);
        }
        if (ok) {
            out.append(bytes.substr(i, len));
            i += len;
        } else {
            ++i;  // drop the byte that starts no valid sequence
        }
    }
    return out;
}

std::optional<std::string> find_last_gacha_link(std::string_view text) {
    static constexpr std::string_view scheme = "https";
    static constexpr std::string_view appid = "&auth_appid=webview_gacha&";
    static constexpr std::string_view key = "authkey=";
    static constexpr std::string_view end = "&game_biz=hkrpg_";
    std::optional<std::string> last;
    // The returns inside end only the current line; `last` survives them and each later match
    // replaces it.
    for_each_line(text, [&](std::string_view line) {
        std::size_t from = 0;
        for (;;) {
            const auto a = line.find(appid, from);
            if (a == std::string_view::npos) return;
            // The nearest "https" before the marker gives the latest possible start. One before
            // `from` lies in text already passed, so the next marker is tried instead.
            const auto s = line.rfind(scheme, a);
            if (s == std::string_view::npos || s < from || s + scheme.size() > a) {
                from = a + 1;
                continue;
            }
            const auto k = line.find(key, a + appid.size());
            // With no key after this marker there is none after a later one either, so the line is
            // finished. The same holds for the end text below.
            if (k == std::string_view::npos) return;
            const auto e = line.find(end, k + key.size());
            if (e == std::string_view::npos) return;
            // The link stops right after "hkrpg_"; whatever followed the underscore is cut off.
            last = std::string(line.substr(s, e + end.size() - s));
            from = e + end.size();
        }
    });
    return last;
}

std::optional<std::string> get_url_from_cache_text(const fs::path& data_folder) {
    std::error_code ec;
    const fs::path caches = data_folder / "webCaches";
    fs::path newest;
    fs::file_time_type newest_time{};
    for (fs::directory_iterator it(caches, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path candidate = it->path() / "Cache" / "Cache_Data" / "data_2";
        std::error_code e;
        if (!fs::is_regular_file(candidate, e)) continue;
        const auto time = fs::last_write_time(candidate, e);
        if (e) continue;
        // The empty test is needed because the default time is the clock's epoch, which may be
        // later than a real file's time. On equal times the first candidate met stays.
        if (newest.empty() || time > newest_time) {
            newest = candidate;
            newest_time = time;
        }
    }
    if (newest.empty()) return std::nullopt;

    std::string temp_template = (fs::temp_directory_path(ec) / "kv_warp_cache_XXXXXX").string();
    // mkdtemp fills in the six X's in place and creates the folder, so `temp` can only be built
    // after it.
    if (ec || ::mkdtemp(temp_template.data()) == nullptr) return std::nullopt;
    const fs::path temp(temp_template);
    std::optional<std::string> link;
    // Copying or reading can throw; catching it here lets control reach remove_all, so the
    // temporary folder is removed after a failure too.
    try {
        fs::copy_file(newest, temp / "data_2");
        link = find_last_gacha_link(decode_utf8_lossy(platform::read_file(temp / "data_2")));
    } catch (const std::exception&) {
        link.reset();
    }
    fs::remove_all(temp, ec);
    return link;
}

std::optional<std::string> get_url(const std::vector<std::string>& data_folders) {
    for (const auto& folder : data_folders)
        if (auto link = get_url_from_cache_text(fs::u8path(folder))) return link;
    return std::nullopt;
}

WarpServiceQuery remove_query_params(const std::string& link, const WarpServiceSettings& settings) {
    std::string_view rest(link);
    const auto scheme_end = rest.find("://");
    std::string_view host;
    // Markers are sought in the host alone, so the same text in the path or query has no effect.
    // Without "://" the host stays empty and the mainland base is kept.
    if (scheme_end != std::string_view::npos) {
        const auto host_start = scheme_end + 3;
        const auto host_end = rest.find_first_of("/?#", host_start);
        host = rest.substr(host_start,
                           host_end == std::string_view::npos ? std::string_view::npos : host_end - host_start);
    }
    WarpServiceQuery result;
    result.base = settings.mainland_base;
    // An empty marker would be found in every host, so it is skipped.
    for (const auto& marker : settings.overseas_markers)
        if (!marker.empty() && host.find(marker) != std::string_view::npos) result.base = settings.overseas_base;

    const auto q = rest.find('?');
    std::string_view query = q == std::string_view::npos ? std::string_view{} : rest.substr(q + 1);
    if (const auto hash = query.find('#'); hash != std::string_view::npos) query = query.substr(0, hash);
    std::vector<std::pair<std::string, std::string>> pairs;
    std::size_t start = 0;
    while (start <= query.size() && !query.empty()) {
        const auto amp = query.find_first_of("&", start);
        const auto part = query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
        if (!part.empty()) {
            const auto eq = part.find('=');
            // Parts without "=" are dropped. Only the first "=" splits: "a=b=c" gives the value
            // "b=c".
            if (eq != std::string_view::npos) {
                std::string key = form_decode(part.substr(0, eq));
                std::string value = form_decode(part.substr(eq + 1));
                // The tests run on decoded text, so "%70age=2" is removed like "page=2".
                if (!value.empty() && key != "page" && key != "size" && key != "gacha_type" && key != "end_id") {
                    // Repeated keys keep their values in order, grouped at the key's first place.
                    auto same =
                        std::find_if(pairs.rbegin(), pairs.rend(), [&](const auto& p) { return p.first == key; });
                    // The search runs from the back, so same.base() points just past the last pair
                    // with this key: a=1, b=2, a=3 becomes a=1, a=3, b=2.
                    if (same == pairs.rend())
                        pairs.emplace_back(std::move(key), std::move(value));
                    else
                        pairs.emplace(same.base(), std::move(key), std::move(value));
                }
            }
        }
        if (amp == std::string_view::npos) break;
        start = amp + 1;
    }
    for (const auto& [key, value] : pairs) {
        if (!result.query.empty()) result.query += '&';
        // Encoding again keeps a "+", "&" or "=" inside a value from being read as syntax: "%2B"
        // was decoded to "+" and goes out as "%2B".
        result.query += form_encode(key) + "=" + form_encode(value);
    }
    return result;
}

}  // namespace kv
