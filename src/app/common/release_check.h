#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "module/update/version_check.h"

namespace kv {

class Config;

// The outcome of one release check.
enum class UpdateStatus { FAILURE = 0, SUCCESS = 1, UPDATE_AVAILABLE = 2 };

// What one check found; the texts are empty until set.
struct ReleaseCheckResult {
    UpdateStatus status = UpdateStatus::FAILURE;
    std::string error_msg;
    std::string version;
    std::string title;
    std::string content;
    std::string github_assert_url, github_assert_name, github_assert_sha256;
    std::string mirrorchyan_assert_url, mirrorchyan_assert_name, mirrorchyan_assert_sha256;
    std::string html_url;
};

// The settings one check reads.
struct ReleaseCheckSettings {
    std::string source;  // "GitHub" or "MirrorChyan"
    std::string cdk;
    bool prerelease = false;
    bool full_enable = true;
    std::string mirror_host;  // host of the mirror service's site, lower case
    std::string installed_version;
};

// Reads the check's settings; a missing key fails with a text naming it.
ReleaseCheckSettings read_release_check_settings(const Config& config);

// The host part of an address ("https://Mirror.example.com:8080/x" -> "mirror.example.com").
std::string url_host(std::string_view url);

// The release notes without images, without the "首次 … 无法 … ！" paragraph and without the
// mirror's own download link (the last two only after an empty line, CR LF CR LF).
std::string clean_release_notes(std::string_view notes, std::string_view mirror_host);

// The dialog body: the link style and the cleaned notes as HTML.
std::string release_notes_html(std::string_view notes, std::string_view mirror_host);

// "发现新版本：{installed} ——> {version}\n更新日志 |･ω･)" in the current language.
std::string release_title(const std::string& installed_version, const std::string& version);

using ReleaseCheckFn = std::function<std::optional<UpdateInfo>(const std::string& source, const std::string& cdk,
                                                               bool prerelease, bool full, bool mirror_fallback)>;

// One check: the public source first, the mirror as well when chosen with a key; a release only
// when every source asked reports one. Never throws: failures become FAILURE with their text.
ReleaseCheckResult run_release_check(const std::function<ReleaseCheckSettings()>& settings,
                                     const ReleaseCheckFn& check);

}  // namespace kv
