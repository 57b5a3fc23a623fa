/*
 * Checks for a newer release and prepares what the update dialog shows: title, notes as HTML and
 * download details. run_release_check gets the settings and the lookup as functions, asks GitHub
 * first and, when chosen and a key is set, the mirror as well. The release notes are cleaned by
 * three text rules before they become HTML. Exceptions derived from std::exception end up as a
 * FAILURE result with their text.
 */
#include "app/common/release_check.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <exception>
#include <stdexcept>

#include "app/common/markdown_html.h"
#include "module/config/config.h"
#include "module/localization/localization.h"

namespace kv {

namespace {

// Rules 2 and 3 look for an empty line in this CR LF form; notes with bare line feeds do not match
// them.
constexpr std::string_view kBreak = "\r\n\r\n";

// Only A to Z change, whatever the locale, so the bytes of Chinese characters in UTF-8 stay
// intact.
std::string lower_ascii(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return out;
}

// `from` must not be empty, or the loop would not end.
void replace_every(std::string& text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

nlohmann::json required(const Config& config, const std::string& key) {
    nlohmann::json value = config.get_value(key);
    if (value.is_null()) throw std::runtime_error("Configuration key missing: " + key);
    return value;
}

bool required_bool(const Config& config, const std::string& key) {
    const nlohmann::json value = required(config, key);
    if (!value.is_boolean()) throw std::runtime_error("Configuration key is not true or false: " + key);
    return value.get<bool>();
}

std::string required_text(const Config& config, const std::string& key) {
    const nlohmann::json value = required(config, key);
    // A value that is not a string is given as its JSON text: the number 5 becomes "5".
    return value.is_string() ? value.get<std::string>() : value.dump();
}

// Rule 1: "![text](address)" within one line, shortest match.
std::string remove_images(std::string_view notes) {
    std::string out;
    std::size_t pos = 0;
    while (pos < notes.size()) {
        const std::size_t bang = notes.find("![", pos);
        if (bang == std::string_view::npos) break;
        const std::size_t line_end = std::min(notes.find('\n', bang), notes.size());
        const std::size_t mid = notes.find("](", bang + 2);
        const std::size_t close = mid == std::string_view::npos ? mid : notes.find(')', mid + 2);
        // No image closes on this line. Only the text up to and including "!" is copied, so the
        // search goes on right behind it and a later image is still found.
        if (mid == std::string_view::npos || close == std::string_view::npos || close >= line_end) {
            out.append(notes.substr(pos, bang + 1 - pos));
            pos = bang + 1;
            continue;
        }
        out.append(notes.substr(pos, bang - pos));
        pos = close + 1;
    }
    out.append(notes.substr(std::min(pos, notes.size())));
    return out;
}

// Rule 2: an empty line, then "首次", across lines to the first "！" after a "无法".
std::string remove_first_time_paragraphs(std::string text) {
    const std::string start = std::string(kBreak) + "首次";
    for (std::size_t at = text.find(start); at != std::string::npos;) {
        const std::size_t cannot = text.find("无法", at + start.size());
        // The 6 is the length of "无法" in bytes: two characters of three bytes each in UTF-8.
        const std::size_t bang = cannot == std::string::npos ? cannot : text.find("！", cannot + 6);
        if (bang == std::string::npos) break;  // no later start can end either
        text.erase(at, bang + std::string_view("！").size() - at);
        // The text behind the erased part has moved to `at`, so the search starts there again and
        // finds a paragraph that follows directly.
        at = text.find(start, at);
    }
    return text;
}

// True when `text` holds "mirror酱", then "cdk", then "下载" (ASCII letters in any case).
bool is_mirror_download_text(std::string_view text) {
    const std::string low = lower_ascii(text);
    std::size_t at = 0;
    for (std::string_view word : {std::string_view("mirror酱"), std::string_view("cdk"), std::string_view("下载")}) {
        // Each word is sought behind the end of the one before, so the same words in another order
        // do not match.
        at = low.find(word, at);
        if (at == std::string::npos) return false;
        at += word.size();
    }
    return true;
}

// True when `target` is an http or https address on `host`.
bool is_on_host(std::string_view target, std::string_view host) {
    const std::string low = lower_ascii(target);
    if (low.rfind("http://", 0) != 0 && low.rfind("https://", 0) != 0) return false;
    // The whole host must be equal, so a subdomain or a longer name does not count. `host` has to
    // be in lower case, as url_host returns it.
    return !host.empty() && url_host(low) == host;
}

// Rule 3: an empty line, then a link to the mirror's site whose text asks for a key to download.
std::string remove_mirror_links(std::string text, std::string_view host) {
    const std::string start = std::string(kBreak) + "[";
    for (std::size_t at = text.find(start); at != std::string::npos;) {
        const std::size_t text_begin = at + start.size();
        const std::size_t line_end = std::min(text.find('\n', text_begin), text.size());
        const std::size_t mid = text.find("](", text_begin);
        const std::size_t close = mid == std::string::npos ? mid : text.find(')', mid + 2);
        // All conditions must hold: the link closes on its own line, its text asks for the key and
        // its address is on the mirror's host. Other links after an empty line are kept.
        if (mid != std::string::npos && close != std::string::npos && close < line_end &&
            is_mirror_download_text(std::string_view(text).substr(text_begin, mid - text_begin)) &&
            is_on_host(std::string_view(text).substr(mid + 2, close - mid - 2), host)) {
            text.erase(at, close + 1 - at);
            at = text.find(start, at);
        } else {
            at = text.find(start, at + 1);
        }
    }
    return text;
}

}  // namespace

ReleaseCheckSettings read_release_check_settings(const Config& config) {
    ReleaseCheckSettings s;
    s.source = required_text(config, "update_source");
    s.cdk = required_text(config, "mirrorchyan_cdk");
    s.prerelease = required_bool(config, "update_prerelease_enable");
    s.full_enable = required_bool(config, "update_full_enable");
    // Reduced to the bare host here, the form that is_on_host compares with.
    s.mirror_host = url_host(config.get_string("update_mirrorchyan_base", "https://mirrorchyan.com"));
    s.installed_version = config.version();
    return s;
}

std::string url_host(std::string_view url) {
    std::size_t begin = url.find("://");
    begin = begin == std::string_view::npos ? 0 : begin + 3;
    std::size_t end = url.find_first_of("/?#", begin);
    std::string_view authority = url.substr(begin, end == std::string_view::npos ? url.npos : end - begin);
    // User information goes before the port is cut, because it may hold a colon itself:
    // "u:p@Host:80/x" gives "host". Cutting at the first colon first would leave "u".
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    if (const auto colon = authority.find(':'); colon != std::string_view::npos) authority = authority.substr(0, colon);
    return lower_ascii(authority);
}

std::string clean_release_notes(std::string_view notes, std::string_view mirror_host) {
    // Images go first: with an image removed from between an empty line and "首次" or a link, the
    // later rules see that text directly after the empty line.
    return remove_mirror_links(remove_first_time_paragraphs(remove_images(notes)), mirror_host);
}

std::string release_notes_html(std::string_view notes, std::string_view mirror_host) {
    return "<style>a {color: #f18cb9; font-weight: bold;}</style>" +
           markdown_to_html(clean_release_notes(notes, mirror_host));
}

std::string release_title(const std::string& installed_version, const std::string& version) {
    // The placeholders are filled in after the translation, so every translated text must keep
    // them unchanged. "{version}" does not match inside "{cfg.version}", as the brace belongs to
    // the search text.
    std::string title = tr("发现新版本：{cfg.version} ——> {version}\n更新日志 |･ω･)");
    replace_every(title, "{cfg.version}", installed_version);
    replace_every(title, "{version}", version);
    return title;
}

ReleaseCheckResult run_release_check(const std::function<ReleaseCheckSettings()>& settings,
                                     const ReleaseCheckFn& check) {
    ReleaseCheckResult r;
    try {
        // Called inside the try block, so a missing or wrongly typed setting gives a FAILURE
        // result too.
        const ReleaseCheckSettings s = settings();
        const bool mirror = s.source == "MirrorChyan";
        // The mirror as source implies the full package, whatever the setting says.
        const bool full = s.full_enable || mirror;
        // GitHub is asked even when the mirror is the source: version, notes and page address are
        // taken from this answer, and the mirror adds only its own download.
        const std::optional<UpdateInfo> pub = check("GitHub", {}, s.prerelease, full, true);
        // With the mirror chosen but no key, this step is skipped and the result carries GitHub's
        // download alone.
        if (mirror && !s.cdk.empty()) {
            std::optional<UpdateInfo> chyan;
            try {
                chyan = check("MirrorChyan", s.cdk, s.prerelease, full, false);
            } catch (const std::exception& e) {
                r.status = UpdateStatus::FAILURE;
                r.error_msg = e.what();
                return r;
            }
            // An update is offered only when both have one; otherwise the check ends as SUCCESS
            // without a version.
            if (!pub || !chyan) {
                r.status = UpdateStatus::SUCCESS;
                return r;
            }
            r.mirrorchyan_assert_url = chyan->url;
            r.mirrorchyan_assert_name = chyan->file_name;
            r.mirrorchyan_assert_sha256 = chyan->sha256;
        }
        if (!pub) {
            r.status = UpdateStatus::SUCCESS;
            return r;
        }
        r.github_assert_url = pub->url;
        r.github_assert_name = pub->file_name;
        r.github_assert_sha256 = pub->sha256;
        r.html_url = pub->html_url;
        r.version = pub->version;
        r.content = release_notes_html(pub->release_note, s.mirror_host);
        r.title = release_title(s.installed_version, r.version);
        r.status = UpdateStatus::UPDATE_AVAILABLE;
    } catch (const std::exception& e) {
        // Clears fields filled before the exception, for instance the download addresses when the
        // conversion of the notes throws, so a FAILURE carries no half-filled update.
        r = ReleaseCheckResult{};
        r.status = UpdateStatus::FAILURE;
        r.error_msg = e.what();
    }
    return r;
}

}  // namespace kv
