#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace kv {

// The UI language tables (assets/locales/<code>.json) and the game-data name tables
// (assets/config/character_names.json, instance_names.json) under one program folder.
class Localization {
public:
    // `root` is the program's folder (holding assets/). Without a code, load_language() takes
    // the configured ui_language.
    explicit Localization(std::filesystem::path root);
    ~Localization();
    Localization(const Localization&) = delete;
    Localization& operator=(const Localization&) = delete;

    void load_language(std::optional<std::string> lang_code = std::nullopt);
    std::string tr(std::string_view text);
    std::string get_current_language() const;
    void sync_translations();

    // The translated name tables are built on first use and again after each load_language.
    std::vector<std::pair<std::string, std::string>> get_character_names(bool include_none = false);
    const nlohmann::ordered_json& get_raw_instance_names();
    nlohmann::ordered_json get_instance_names();
    // Displayed type (and name) back to the game's Chinese keys.
    std::string instance_display_to_raw(const std::string& display_type);
    std::pair<std::string, std::string> instance_display_to_raw(const std::string& display_type,
                                                                const std::string& display_name);

    // Simplified to traditional Chinese (OpenCC "s2t"); nullopt when the conversion fails.
    static std::optional<std::string> to_traditional(std::string_view text);

    const std::filesystem::path& locales_dir() const;

private:
    void register_source(const std::string& text);
    // sync_translations under the lock; the failures are reported after it is released.
    void sync_tables(std::vector<std::pair<std::string, std::string>>& failures);
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The five UI languages: display name -> code, in menu order.
const std::vector<std::pair<std::string, std::string>>& get_available_languages();

// Where the translation tables' own failures (a read-only locales folder, a broken table) are
// reported; the process logger sets it to its debug level. Without a sink they are dropped.
void set_localization_debug_sink(std::function<void(const std::string&)> sink);
// The UI language of the system's settings, as one of the five codes.
std::string detect_lang();

// The process-wide tables under the executable's folder.
Localization& localization();
void load_language(std::optional<std::string> lang_code = std::nullopt);
std::string get_current_language();

// A source text whose word has more than one meaning names the meaning after this separator
// ("关闭||button" is the button's Close, "关闭" the switch's Off): each meaning is an entry of its own
// in the tables, and where a table has no entry the text before the separator is shown.
inline constexpr std::string_view kMeaningSeparator = "||";

// Translates a simplified-Chinese source text into the current UI language.
std::string tr(std::string_view source);

// A translated text with "{n}" replaced by the count `n`. A count has two forms in English (1 item,
// 2 items): write with_count(n == 1 ? tr("子步骤 {n} 个||one") : tr("子步骤 {n} 个"), n).
std::string with_count(std::string text, long long n);

// What joins a label to its value in the current language: "：" in Chinese, ": " in English.
std::string colon();
// What joins two clauses of one line: "，" in Chinese, ", " in English.
std::string comma();

// Marks a source text that is stored or passed on now and given to tr later; returns it as it is.
// The locale tables must translate every text written in tr(...), trf(...) or tr_noop(...).
constexpr const char* tr_noop(const char* source) {
    return source;
}

}  // namespace kv
