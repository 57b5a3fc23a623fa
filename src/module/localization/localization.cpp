/*
 * Translates source texts through JSON tables and keeps those tables supplied with new keys.
 * load_language picks one table, and tr looks a text up in it and falls back by language when the
 * entry is missing or blank. Under zh_CN a missing text is also added to the source table on disk,
 * from which the other tables receive placeholders. The character and instance name lists are
 * translated through tr, cached, and dropped on a language change. One recursive lock guards this
 * shared state, and the free functions at the end work on a single process-wide instance.
 */
#include "module/localization/localization.h"
#include "platform/outside_file.h"

#include "module/config/config.h"
#include "platform/files.h"

#include <opencc/opencc.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <set>

namespace kv {

namespace {

using ojson = nlohmann::ordered_json;
namespace fs = std::filesystem;

// Anything that is not a string counts as blank too, so a null or a number in a table is handled
// like a missing translation.
bool blank(const ojson& v) {
    if (!v.is_string()) return true;
    const auto& s = v.get_ref<const std::string&>();
    return s.find_first_not_of(" \t\r\n\v\f") == std::string::npos;
}

// The ideographic space takes three bytes in UTF-8, so it is matched as a whole sequence, while
// ASCII space is tested byte by byte. Removing single bytes of it would leave broken UTF-8.
std::string trim(std::string_view s) {
    // Trims ASCII white space and the ideographic space.
    auto is_space = [](std::string_view v, std::size_t i, std::size_t& len) {
        if (v.compare(i, 3, "\u3000") == 0) return len = 3, true;
        len = 1;
        return std::isspace(static_cast<unsigned char>(v[i])) != 0;
    };
    std::size_t len = 0;
    while (!s.empty() && is_space(s, 0, len)) s.remove_prefix(len);
    while (!s.empty()) {
        if (s.size() >= 3 && s.substr(s.size() - 3) == "\u3000") {
            s.remove_suffix(3);
        } else if (std::isspace(static_cast<unsigned char>(s.back()))) {
            s.remove_suffix(1);
        } else {
            break;
        }
    }
    return std::string(s);
}

// Throws on an unreadable file or invalid JSON; the callers here catch this and choose their own
// fallback.
ojson read_json_file(const fs::path& path) {
    return ojson::parse(platform::read_regular_file(path, platform::kMaxTextFileBytes));
}

void write_json_file(const fs::path& path, const ojson& value) {
    platform::atomic_write(path, value.dump(4, ' ', false, ojson::error_handler_t::replace) + "\n");
}

// The English form also serves every code not named above it, en_US included.
std::string marker(const std::string& code, std::string_view text) {
    std::string t(text);
    if (code == "zh_TW") return "[譯缺: " + t + "]";
    if (code == "ja_JP") return "[翻訳漏れ: " + t + "]";
    if (code == "ko_KR") return "[번역 누락: " + t + "]";
    return "[Missing: " + t + "]";
}

// Guards the shared OpenCC handle. to_traditional is static and has no instance lock to rely on.
std::mutex g_opencc_mutex;

// The text a source key shows: a key with a meaning after "||" shows what stands before it.
std::string_view shown_source(std::string_view key) {
    // For "：||colon" the separator is found right after the colon, so "：" is returned; a key
    // without a separator comes back whole. The result is a view into the key and must not outlive
    // it.
    const std::size_t at = key.find(kMeaningSeparator);
    return at == std::string_view::npos ? key : key.substr(0, at);
}

}  // namespace

struct Localization::Impl {
    fs::path root;
    fs::path locales;
    // Recursive because locked methods call each other: get_instance_names holds it while calling
    // get_raw_instance_names and tr. A plain mutex would deadlock there.
    std::recursive_mutex mutex;
    std::string current = "zh_CN";
    // No table is loaded before load_language: a text translated then (a start's first lines) is
    // returned as it is, and never written into the shipped tables.
    bool loaded = false;
    ojson table = ojson::object();
    // Texts already handed to register_source. A text stays in the set even if writing it failed,
    // so a read-only folder is not tried again for each lookup.
    std::set<std::string> registered;
    std::optional<std::vector<std::pair<std::string, std::string>>> characters;
    // Holds untranslated data, so load_language leaves it alone; only the translated copies are
    // reset.
    std::optional<ojson> raw_instances;
    std::optional<ojson> instances;
};

Localization::Localization(fs::path root) : impl_(std::make_unique<Impl>()) {
    impl_->root = std::move(root);
    impl_->locales = impl_->root / "assets" / "locales";
}

// Defined here, where Impl is a complete type, because unique_ptr needs that to delete it.
Localization::~Localization() = default;

const fs::path& Localization::locales_dir() const { return impl_->locales; }

// Empty text returns before the converter is opened. The handle is opened once and kept for the
// process; if both attempts fail, that failure is kept as well and later calls give nullopt.
std::optional<std::string> Localization::to_traditional(std::string_view text) {
    if (text.empty()) return std::string();
    std::lock_guard lock(g_opencc_mutex);
    static opencc_t handle = [] {
        // OpenCC reports a failed open as -1 cast to the handle type, not as a null pointer.
        opencc_t h = opencc_open(OPENCC_DEFAULT_CONFIG_SIMP_TO_TRAD);
        if (h == reinterpret_cast<opencc_t>(-1)) h = opencc_open("/usr/share/opencc/s2t.json");
        return h;
    }();
    if (handle == reinterpret_cast<opencc_t>(-1)) return std::nullopt;
    // The length is passed because a string_view need not end in a null byte. The returned buffer
    // belongs to the caller and has to go back through opencc_convert_utf8_free.
    char* out = opencc_convert_utf8(handle, text.data(), text.size());
    if (!out) return std::nullopt;
    std::string result(out);
    opencc_convert_utf8_free(out);
    return result;
}

// An explicit code wins over the configured one, and an empty code or unreadable configuration
// means zh_CN. If the table file is absent or cannot be parsed, the state becomes an empty table
// under zh_CN, so tr shows the source texts.
void Localization::load_language(std::optional<std::string> lang_code) {
    std::lock_guard lock(impl_->mutex);
    std::string code;
    if (lang_code) {
        code = *lang_code;
    } else {
        try {
            code = cfg().get_string("ui_language", "zh_CN");
        } catch (const std::exception&) {
            code.clear();
        }
    }
    if (code.empty()) code = "zh_CN";
    impl_->loaded = true;
    // The translated name tables follow the language: they are built again on their next use.
    impl_->characters.reset();
    impl_->instances.reset();

    try {
        if (code == "ja_JP") {
            // Japanese falls back to English text by text.
            ojson table = ojson::object();
            fs::path en = impl_->locales / "en_US.json";
            if (fs::exists(en)) table = read_json_file(en);
            fs::path ja = impl_->locales / "ja_JP.json";
            if (fs::exists(ja)) {
                ojson overlay = read_json_file(ja);
                // Only filled Japanese entries replace the English ones. A key that is "" in
                // ja_JP.json and "Close" in en_US.json therefore shows "Close".
                for (auto it = overlay.begin(); it != overlay.end(); ++it)
                    if (!blank(*it)) table[it.key()] = *it;
            }
            impl_->table = table.is_object() ? table : ojson::object();
            impl_->current = "ja_JP";
            return;
        }
        fs::path file = impl_->locales / (code + ".json");
        if (fs::exists(file)) {
            ojson table = read_json_file(file);
            impl_->table = table.is_object() ? table : ojson::object();
            impl_->current = code;
            return;
        }
        impl_->table = ojson::object();
        impl_->current = "zh_CN";
    } catch (const std::exception& e) {
        std::cout << "언어 파일 로드 실패: " << e.what() << std::endl;
        impl_->table = ojson::object();
        impl_->current = "zh_CN";
    }
}

std::string Localization::get_current_language() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->current;
}

// A filled table entry comes first. Otherwise zh_CN shows the source text, zh_TW converts it, and
// the other languages wrap it in a marker, so "无" without an English entry shows as "[Missing:
// 无]". Empty text returns before the lookup and is never registered.
std::string Localization::tr(std::string_view text) {
    if (text.empty()) return {};
    std::lock_guard lock(impl_->mutex);
    const std::string key(text);
    // The lookup uses the full key with its meaning suffix. The blank test matters because
    // sync_tables fills new keys with "", which must not be shown as an empty label.
    if (auto it = impl_->table.find(key); it != impl_->table.end() && !blank(*it)) return it->get<std::string>();
    const std::string_view shown = shown_source(text);
    if (impl_->current == "zh_CN") {
        // Once per text per process: a missing source text becomes a new key of the tables.
        if (impl_->loaded && impl_->registered.insert(key).second) register_source(key);
        return std::string(shown);
    }
    if (impl_->current == "zh_TW") {
        if (auto t = to_traditional(shown)) return *t;
    }
    return marker(impl_->current, shown);
}

namespace {

std::mutex g_debug_sink_mutex;
std::function<void(const std::string&)> g_debug_sink;

// Passes a failure of the tables to the debug sink. Called with no lock of the tables held: the
// sink logs, and logging may translate.
void note_failure(const std::string& what, const std::string& reason) {
    // The sink is copied out and called after its mutex is released, so a sink that replaces
    // itself does not deadlock.
    std::function<void(const std::string&)> sink;
    {
        std::lock_guard lock(g_debug_sink_mutex);
        sink = g_debug_sink;
    }
    if (sink) sink(what + reason);
}

}  // namespace

void set_localization_debug_sink(std::function<void(const std::string&)> sink) {
    std::lock_guard lock(g_debug_sink_mutex);
    g_debug_sink = std::move(sink);
}

// Rereads zh_CN.json from disk, adds the key with its shown text and writes the file back. The
// table in memory is not touched; tr returns the source text for this key either way.
void Localization::register_source(const std::string& text) {
    try {
        fs::path file = impl_->locales / "zh_CN.json";
        ojson table = fs::exists(file) ? read_json_file(file) : ojson::object();
        if (!table.is_object()) return;
        table[text] = std::string(shown_source(text));
        write_json_file(file, table);
        // Must follow the write, because the sync takes its keys from the file on disk.
        sync_translations();
    } catch (const std::exception& e) {
        // A read-only installation still translates; the table just stays as it is.
        note_failure("无法写入翻译源表: ", e.what());
    }
}

void Localization::sync_translations() {
    std::vector<std::pair<std::string, std::string>> failures;
    {
        std::lock_guard lock(impl_->mutex);
        sync_tables(failures);
    }
    for (const auto& [what, error] : failures) note_failure(what, error);
}

// Adds missing keys to the other four tables and leaves existing entries alone, even blank ones. A
// new key "设置" becomes "設置" in zh_TW and "" in the rest. Keys that are gone from the source table
// are not removed.
void Localization::sync_tables(std::vector<std::pair<std::string, std::string>>& failures) {
    try {
        fs::path source = impl_->locales / "zh_CN.json";
        if (!fs::exists(source)) return;
        ojson keys = read_json_file(source);
        if (!keys.is_object()) return;
        for (const char* code : {"zh_TW", "ja_JP", "ko_KR", "en_US"}) {
            try {
                fs::path file = impl_->locales / (std::string(code) + ".json");
                ojson table = fs::exists(file) ? read_json_file(file) : ojson::object();
                if (!table.is_object()) continue;
                bool added = false;
                for (auto it = keys.begin(); it != keys.end(); ++it) {
                    if (table.contains(it.key())) continue;
                    // A failed conversion is stored as "", which tr treats as missing and tries to
                    // convert again when the text is shown.
                    if (std::string(code) == "zh_TW")
                        table[it.key()] = to_traditional(shown_source(it.key())).value_or("");
                    else table[it.key()] = "";
                    added = true;
                }
                // A table that gained no key is not rewritten.
                if (added) write_json_file(file, table);
            } catch (const std::exception& e) {
                // One broken table must not keep the others from being synced.
                failures.emplace_back(std::string("无法同步翻译表 ") + code + ": ", e.what());
            }
        }
    } catch (const std::exception& e) {
        failures.emplace_back("无法读取翻译源表: ", e.what());
    }
}

// The cache holds only the names from the file. The "None" entry is put in front of the returned
// copy, so calls with and without it share one cache.
std::vector<std::pair<std::string, std::string>> Localization::get_character_names(bool include_none) {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->characters) {
        std::vector<std::pair<std::string, std::string>> names;
        try {
            ojson raw = read_json_file(impl_->root / "assets" / "config" / "character_names.json");
            if (raw.is_object())
                for (auto it = raw.begin(); it != raw.end(); ++it)
                    names.emplace_back(it.key(), it->is_string() ? tr(it->get<std::string>()) : std::string());
        } catch (const std::exception&) {
            // Discards a partly built list. The empty result is cached and stays until the next
            // load_language.
            names.clear();
        }
        impl_->characters = std::move(names);
    }
    std::vector<std::pair<std::string, std::string>> out;
    if (include_none) out.emplace_back("None", tr("无"));
    out.insert(out.end(), impl_->characters->begin(), impl_->characters->end());
    return out;
}

// A failed read is cached as an empty object, so the file is not tried again. The returned
// reference points into that cache, which load_language does not reset.
const ojson& Localization::get_raw_instance_names() {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->raw_instances) {
        try {
            ojson raw = read_json_file(impl_->root / "assets" / "config" / "instance_names.json");
            impl_->raw_instances = raw.is_object() ? raw : ojson::object();
        } catch (const std::exception&) {
            impl_->raw_instances = ojson::object();
        }
    }
    return *impl_->raw_instances;
}

// Keys are translated as well as values, so two names with the same translation share one entry
// and the later one wins. The finished object is cached and returned by value.
ojson Localization::get_instance_names() {
    std::lock_guard lock(impl_->mutex);
    if (impl_->instances) return *impl_->instances;
    const ojson& raw = get_raw_instance_names();
    ojson out = ojson::object();
    for (auto type = raw.begin(); type != raw.end(); ++type) {
        ojson names = ojson::object();
        if (type->is_object()) {
            for (auto name = type->begin(); name != type->end(); ++name) {
                ojson desc = *name;
                if (desc.is_string()) {
                    const std::string text = desc.get<std::string>();
                    // This type packs several names into one description, separated by slashes.
                    // Each part is trimmed and translated alone, so "A/B" needs table entries for
                    // "A" and "B", not for the pair.
                    if (type.key() == "凝滞虚影" && text.find('/') != std::string::npos) {
                        std::string joined;
                        std::size_t start = 0;
                        while (true) {
                            std::size_t slash = text.find('/', start);
                            std::string part = trim(std::string_view(text).substr(
                                start, slash == std::string::npos ? std::string::npos : slash - start));
                            // Testing start as well keeps the separator when the first part is
                            // empty: "/B" yields " / " followed by the translation of B.
                            if (!joined.empty() || start > 0) joined += " / ";
                            joined += tr(part);
                            if (slash == std::string::npos) break;
                            start = slash + 1;
                        }
                        desc = joined;
                    } else {
                        desc = tr(text);
                    }
                }
                names[tr(name.key())] = desc;
            }
        }
        out[tr(type.key())] = names;
    }
    impl_->instances = out;
    return out;
}

// Accepts the raw key or its translation, and the first match in file order wins. An unknown type
// is returned unchanged.
std::string Localization::instance_display_to_raw(const std::string& display_type) {
    std::lock_guard lock(impl_->mutex);
    const ojson& raw = get_raw_instance_names();
    for (auto type = raw.begin(); type != raw.end(); ++type)
        if (type.key() == display_type || tr(type.key()) == display_type) return type.key();
    return display_type;
}

// Finds the type first and then searches for the name only within it. Unless both match, the
// caller gets the type as it was passed and the name without its parenthesised part.
std::pair<std::string, std::string> Localization::instance_display_to_raw(const std::string& display_type,
                                                                          const std::string& display_name) {
    std::lock_guard lock(impl_->mutex);
    const ojson& raw = get_raw_instance_names();
    const ojson* found = nullptr;
    std::string raw_type;
    for (auto type = raw.begin(); type != raw.end(); ++type) {
        if (type.key() == display_type || tr(type.key()) == display_type) {
            // Points into the cached raw table, which stays in place while the lock is held.
            found = &*type;
            raw_type = type.key();
            break;
        }
    }
    // The drops follow the name in parentheses: full-width in Chinese, " (" in English.
    std::size_t paren = display_name.find("（");
    if (paren == std::string::npos) paren = display_name.find(" (");
    // "Name (X)" is cut at " (" and becomes "Name". Without a parenthesis the whole name is used,
    // trimmed.
    std::string base = trim(paren == std::string::npos ? std::string_view(display_name)
                                                       : std::string_view(display_name).substr(0, paren));
    if (found && found->is_object()) {
        for (auto name = found->begin(); name != found->end(); ++name)
            if (name.key() == base || tr(name.key()) == base) return {raw_type, name.key()};
    }
    return {display_type, base};
}

const std::vector<std::pair<std::string, std::string>>& get_available_languages() {
    static const std::vector<std::pair<std::string, std::string>> languages = {
        {"简体中文", "zh_CN"}, {"繁體中文", "zh_TW"}, {"日本語", "ja_JP"}, {"한국어", "ko_KR"}, {"English", "en_US"},
    };
    return languages;
}

// The first variable that is not empty decides alone: LC_ALL=C gives zh_CN even if LANG names
// English, because "c" matches no prefix. LANG=zh_HK.UTF-8 is lowered to "zh_hk.utf-8" and gives
// zh_TW through "hk".
std::string detect_lang() {
    std::string name;
    for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG", "LANGUAGE"}) {
        const char* v = std::getenv(var);
        if (v && *v) {
            name = v;
            break;
        }
    }
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    if (name.empty()) return "zh_CN";
    auto starts = [&](const char* p) { return name.rfind(p, 0) == 0; };
    if (starts("zh")) {
        for (const char* t : {"tw", "hk", "hant"})
            if (name.find(t) != std::string::npos) return "zh_TW";
        return "zh_CN";
    }
    if (starts("ko")) return "ko_KR";
    if (starts("ja")) return "ja_JP";
    if (starts("en")) return "en_US";
    return "zh_CN";
}

Localization& localization() {
    // Tables live beside the executable, wherever the working folder is.
    static Localization* instance = [] {
        // The instance is never deleted, so texts can still be translated during process exit. The
        // translator captures the pointer instead of calling localization(), whose static is still
        // being initialised here.
        auto* built = new Localization(platform::exe_dir());
        // The platform layer's own texts (a lock that is waited for) follow the same tables.
        platform::set_text_translator([built](std::string_view source) { return built->tr(source); });
        return built;
    }();
    return *instance;
}

void load_language(std::optional<std::string> lang_code) { localization().load_language(std::move(lang_code)); }
std::string get_current_language() { return localization().get_current_language(); }
std::string tr(std::string_view source) { return localization().tr(source); }
std::string with_count(std::string text, long long n) {
    const std::string number = std::to_string(n);
    // The search resumes after the inserted number: "{n}/{n}" with 12 becomes "12/{n}" and then
    // "12/12".
    for (std::size_t at = text.find("{n}"); at != std::string::npos; at = text.find("{n}", at + number.size()))
        text.replace(at, 3, number);
    return text;
}
std::string colon() {
    // The suffix gives the punctuation mark a table entry of its own; without an entry, zh_CN
    // shows just "：".
    return tr("：||colon");
}
std::string comma() {
    return tr("，||comma");
}

}  // namespace kv
