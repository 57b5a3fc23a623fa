#include "module/config/config.h"

#include "module/localization/localization.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "utils/yaml_document.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <unordered_map>
#include <utility>

extern char** environ;

namespace kv {

namespace {

using ojson = nlohmann::ordered_json;
namespace fs = std::filesystem;

// The same document in the other kind of JSON value: key order kept (ordered) or not (plain).
template <class To, class From>
To converted(const From& v) {
    if (v.is_object()) {
        To out = To::object();
        for (auto it = v.begin(); it != v.end(); ++it) out[it.key()] = converted<To>(*it);
        return out;
    }
    if (v.is_array()) {
        To out = To::array();
        for (const auto& e : v) out.push_back(converted<To>(e));
        return out;
    }
    if (v.is_string()) return v.template get<std::string>();
    if (v.is_boolean()) return v.template get<bool>();
    if (v.is_number_unsigned()) return v.template get<std::uint64_t>();
    if (v.is_number_integer()) return v.template get<std::int64_t>();
    if (v.is_number_float()) return v.template get<double>();
    return nullptr;
}

nlohmann::json to_plain(const ojson& v) { return converted<nlohmann::json>(v); }
ojson to_ordered(const nlohmann::json& v) { return converted<ojson>(v); }

enum class EnvKind { Switch, Upper, Text };
struct EnvOverride {
    const char* variable;
    const char* key;
    EnvKind kind;
};
constexpr EnvOverride kEnvOverrides[] = {
    {"KORVELL_CLOUD_GAME_ENABLE", "cloud_game_enable", EnvKind::Switch},
    {"KORVELL_BROWSER_HEADLESS_ENABLE", "browser_headless_enable", EnvKind::Switch},
    {"KORVELL_BROWSER_HEADLESS_RESTART_ON_NOT_LOGGED_IN", "browser_headless_restart_on_not_logged_in",
     EnvKind::Switch},
    {"KORVELL_BROWSER_DOWNLOAD_USE_MIRROR", "browser_download_use_mirror", EnvKind::Switch},
    {"KORVELL_LOG_LEVEL", "log_level", EnvKind::Upper},
    {"KORVELL_AFTER_FINISH", "after_finish", EnvKind::Text},
    {"KORVELL_BROWSER_TYPE", "browser_type", EnvKind::Text},
};

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

std::string trim_ws(const std::string& s) {
    auto b = s.find_first_not_of(" \t\r\n\v\f");
    if (b == std::string::npos) return {};
    auto e = s.find_last_not_of(" \t\r\n\v\f");
    return s.substr(b, e - b + 1);
}

// The name a broken user file is kept under: beside it, stamped with the local time.
fs::path aside_name(const fs::path& path) {
    std::time_t t = static_cast<std::time_t>(platform::clock().now());
    std::tm tm{};
    localtime_r(&t, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
    fs::path candidate = path.string() + ".broken-" + stamp;
    for (int i = 1; fs::exists(candidate); ++i)
        candidate = path.string() + ".broken-" + stamp + "-" + std::to_string(i);
    return candidate;
}

// A user file larger than this is refused: no settings file comes near it, and parsing a huge
// one would hold a start for minutes.
constexpr std::uintmax_t kMaxConfigBytes = 8u * 1024 * 1024;

std::string megabytes(std::uintmax_t bytes) {
    std::ostringstream out;
    out.precision(1);
    out << std::fixed << static_cast<double>(bytes) / (1024.0 * 1024.0);
    return out.str();
}

// A kept copy of `text` beside `path`: an existing copy of the same content, else a new one.
// Empty when no copy could be made.
std::string keep_aside(const fs::path& path, const std::string& text) {
    std::error_code ec;
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    const std::string prefix = path.filename().string() + ".broken-";
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        if (entry.path().filename().string().rfind(prefix, 0) != 0) continue;
        if (platform::try_read_file(entry.path()) == text) return entry.path().string();
    }
    const fs::path copy = aside_name(path);
    try {
        platform::atomic_write(copy, text, 0600);
    } catch (const std::exception&) {
        return {};
    }
    return copy.string();
}

const char* kind_name(const ojson& v) {
    switch (v.type()) {
        case ojson::value_t::boolean:
            return "布尔值";
        case ojson::value_t::number_integer:
        case ojson::value_t::number_unsigned:
            return "整数";
        case ojson::value_t::number_float:
            return "小数";
        case ojson::value_t::string:
            return "文本";
        case ojson::value_t::array:
            return "列表";
        case ojson::value_t::object:
            return "映射";
        default:
            return "空值";
    }
}

// Whether a user value can stand where the default's type is expected. Where text is read, a
// number or a truth value is read as its written form (cards store team numbers as text, map ids
// 5 and 6 as numbers, purchase switches as booleans), so only a list or a mapping is out of place.
bool same_kind(const ojson& def, const ojson& user) {
    if (def.is_null()) return true;
    if (def.is_string()) return user.is_primitive() && !user.is_null();
    if (def.is_number_float()) return user.is_number();
    if (def.is_number_integer()) return user.is_number_integer();
    return std::string_view(kind_name(def)) == kind_name(user);
}

// Keys that were renamed: a user file that still holds the old name keeps its value under the
// new one (unless it already sets the new one). The old key then leaves the file at the next write.
constexpr std::pair<const char*, const char*> kRenamedKeys[] = {
    {"notify_pushdeer_pushkey", "notify_pushdeer_token"},
    {"notify_pushdeer_server", "notify_pushdeer_url"},
};

void carry_renamed_keys(ojson& user) {
    for (const auto& [old_key, new_key] : kRenamedKeys) {
        auto old_it = user.find(old_key);
        if (old_it == user.end()) continue;
        auto new_it = user.find(new_key);
        if (new_it != user.end() && !new_it->is_null() && *new_it != "") continue;
        ojson value = *old_it;  // copied first: inserting may move the entries
        user[new_key] = std::move(value);
    }
}

std::string replaced(std::string text, std::string_view field, const std::string& value) {
    const auto at = text.find(field);
    if (at != std::string::npos) text.replace(at, field.size(), value);
    return text;
}

std::string short_text(const ojson& v) {
    std::string s = v.dump(-1, ' ', false, ojson::error_handler_t::replace);
    return s.size() > 60 ? s.substr(0, 57) + "..." : s;
}

}  // namespace

struct Config::Impl {
    YamlDocument yaml;
    ojson doc = ojson::object();
    std::string version;
    std::string config_path;
    std::map<std::string, std::string> env;
    std::map<std::string, std::string> useragent;
    // Why the user file on disk cannot be used (it does not parse, is not UTF-8, or is too large);
    // while set, nothing is written over it.
    std::string unusable;
    // The same for the user: the file, the place and the reason, and where the copy went.
    std::string problem;
    // Set when the file exists but could not be read at all (no right to it, a folder in its
    // place, an I/O error): the reason given by the system.
    std::string unreadable;
    // The plain scalar texts of the user file, so unchanged values are written as the user wrote them.
    YamlScalarTexts user_texts;
    // Keys already warned about for a value of another type than the default's.
    std::set<std::string> warned;

    // Every read-change-write of the file, in this process and across the programs that share
    // it, holds the advisory lock on the lock file beside it; the threads of one process take
    // turns on the mutex, and the file lock is taken once by the outermost holder.
    std::recursive_mutex mutex;
    int lock_depth = 0;
    std::unique_ptr<platform::FileLock> file_lock;
    // Why the last save at start-up or reload could not take that lock (the lock file cannot be
    // opened, its holder kept it past the bound, or the wait was stopped): the file was read all
    // the same, and nothing was written.
    std::string lock_problem;

    void warn_types(const ojson& defaults, const ojson& user, const std::string& prefix);
};

namespace {

// How long a save waits for another program's save: a save takes milliseconds, so a holder that
// keeps the lock this long is stopped or hung.
constexpr double kSaveLockSeconds = 10;

// Holds the store's write lock for a scope (see Config::Impl::mutex).
class WriteLock {
public:
    explicit WriteLock(Config::Impl& impl) : impl_(impl) {
        impl_.mutex.lock();
        if (impl_.lock_depth == 0) {
            try {
                platform::LockWait wait;
                wait.purpose = tr("保存配置文件");
                wait.give_up_after = kSaveLockSeconds;
                impl_.file_lock = std::make_unique<platform::FileLock>(impl_.config_path + ".lock", wait);
            } catch (...) {
                impl_.mutex.unlock();
                throw;
            }
        }
        ++impl_.lock_depth;
    }
    ~WriteLock() {
        if (--impl_.lock_depth == 0) impl_.file_lock.reset();
        impl_.mutex.unlock();
    }
    WriteLock(const WriteLock&) = delete;
    WriteLock& operator=(const WriteLock&) = delete;

private:
    Config::Impl& impl_;
};

}  // namespace

Config::Config(std::string version_path, std::string example_path, std::string config_path) : impl_(new Impl) {
    try {
        auto version = platform::try_read_file(version_path);
        if (!version) throw std::runtime_error("版本文件未找到");
        impl_->version = trim_ws(*version);

        auto defaults = platform::try_read_file(example_path);
        if (!defaults) throw DefaultConfigMissing("默认配置文件未找到");
        try {
            impl_->yaml = YamlDocument::parse(*defaults);
        } catch (const YamlError& e) {
            std::string text = e.line > 0 ? tr("默认配置文件 {path} 第 {line} 行第 {column} 列无法解析: {error}")
                                          : tr("默认配置文件 {path} 无法解析: {error}");
            text = replaced(text, "{path}", example_path);
            text = replaced(text, "{line}", std::to_string(e.line));
            text = replaced(text, "{column}", std::to_string(e.column));
            throw DefaultConfigBroken(replaced(text, "{error}", e.what()));
        }
        const ojson& parsed = impl_->yaml.value();
        impl_->doc = parsed.is_object() ? parsed : ojson::object();
        impl_->config_path = std::move(config_path);
        load_config({}, true);
    } catch (...) {
        delete impl_;
        throw;
    }

    for (char** e = environ; e && *e; ++e) {
        std::string entry(*e);
        auto eq = entry.find('=');
        if (eq != std::string::npos) impl_->env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    // Child processes find the configured interpreter first.
    std::string python = get_string("python_exe_path");
    if (!python.empty()) {
        std::string folder = fs::path(python).parent_path().string();
        auto path = impl_->env.find("PATH");
        impl_->env["PATH"] = path == impl_->env.end() ? folder : folder + ":" + path->second;
    }
    impl_->useragent["User-Agent"] = "KorvellRurodavir/" + impl_->version;
}

Config::~Config() { delete impl_; }

std::optional<nlohmann::json> Config::get_env_override(const std::string& key) {
    for (const auto& o : kEnvOverrides) {
        if (key != o.key) continue;
        const char* raw = std::getenv(o.variable);
        if (!raw) return std::nullopt;
        std::string value(raw);
        switch (o.kind) {
        case EnvKind::Switch: {
            std::string l = lower(value);
            return nlohmann::json(l == "true" || l == "1");
        }
        case EnvKind::Upper: {
            std::transform(value.begin(), value.end(), value.begin(),
                           [](unsigned char c) { return std::toupper(c); });
            return nlohmann::json(value);
        }
        case EnvKind::Text:
            return nlohmann::json(value);
        }
    }
    return std::nullopt;
}

nlohmann::json Config::get_value(const std::string& key) const { return get_value(key, nullptr); }

nlohmann::json Config::get_value(const std::string& key, const nlohmann::json& def) const {
    if (auto o = get_env_override(key)) return *o;
    auto it = impl_->doc.find(key);
    return it == impl_->doc.end() ? def : to_plain(*it);
}

bool Config::get_bool(const std::string& key, bool def) const {
    auto v = get_value(key);
    return v.is_boolean() ? v.get<bool>() : def;
}
long long Config::get_int(const std::string& key, long long def) const {
    auto v = get_value(key);
    return v.is_number_integer() ? v.get<long long>() : def;
}
double Config::get_double(const std::string& key, double def) const {
    auto v = get_value(key);
    return v.is_number() ? v.get<double>() : def;
}
std::string Config::get_string(const std::string& key, const std::string& def) const {
    auto v = get_value(key);
    if (v.is_string()) return v.get<std::string>();
    // A number or a truth value where text is read stands for its written form.
    if (v.is_number() || v.is_boolean()) return v.dump();
    return def;
}
std::vector<std::string> Config::get_string_list(const std::string& key) const {
    std::vector<std::string> out;
    auto v = get_value(key);
    if (v.is_array())
        for (const auto& e : v)
            if (e.is_string()) out.push_back(e.get<std::string>());
    return out;
}

void Config::set_value(const std::string& key, const nlohmann::json& value) {
    // Under the lock the reload takes in what other programs wrote, so the write below changes
    // only this key of what is on disk.
    WriteLock lock(*impl_);
    load_config({}, true);
    impl_->doc[key] = to_ordered(value);
    save_config();
}

void Config::save_timestamp(const std::string& key) { set_value(key, platform::clock().now()); }

void Config::save_config() {
    WriteLock lock(*impl_);
    const fs::path path = impl_->config_path;
    // Never replace a file the user may still want: the settings in it would be lost.
    if (!impl_->unusable.empty())
        throw std::runtime_error("配置文件 " + path.string() + " 未写入: " + impl_->unusable +
                                 "；请修正或删除该文件后重试");
    const std::string text = impl_->yaml.dump(impl_->doc, &impl_->user_texts);
    // A file the next start would refuse as too large is not written: the one on disk stays.
    if (text.size() > kMaxConfigBytes)
        throw std::runtime_error("配置文件 " + path.string() + " 未写入: 写出的内容有 " + megabytes(text.size()) +
                                 " MB，超过上限 " + std::to_string(kMaxConfigBytes >> 20) + " MB");
    // Every writer holds the lock while its temporary file exists: what is left now was left by
    // a writer that was killed.
    platform::remove_stale_temporaries(path);
    platform::atomic_write(path, text, 0600);
}

std::optional<nlohmann::ordered_json> Config::read_file_config(const std::string& path) const {
    try {
        const std::string p = path.empty() ? impl_->config_path : path;
        std::error_code ec;
        if (fs::file_size(p, ec) > kMaxConfigBytes && !ec) return std::nullopt;
        auto text = platform::try_read_file(p);
        if (!text) return std::nullopt;
        ojson v = YamlDocument::parse_value(*text);
        if (v.is_null()) return ojson::object();
        if (!v.is_object()) return std::nullopt;
        return v;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void Config::load_config(const std::string& path, bool save) {
    const std::string p = path.empty() ? impl_->config_path : path;
    const bool own_file = p == impl_->config_path;
    try {
        // A reload that writes is one read-change-write: no other program writes in between. The
        // read itself needs no lock: when the lock cannot be had, the file is read all the same
        // and nothing is written.
        std::optional<WriteLock> lock;
        bool may_write = true;
        if (save) {
            try {
                lock.emplace(*impl_);
                if (own_file) impl_->lock_problem.clear();
            } catch (const std::exception& e) {
                may_write = false;
                save = false;
                if (own_file) impl_->lock_problem = e.what();
                std::cout << "配置文件 " << p << " 未写入: " << e.what() << std::endl;
            }
        }
        std::error_code exists_error;
        const bool exists = fs::exists(p, exists_error);
        if (!exists && !exists_error) {
            if (own_file) {
                impl_->unusable.clear();
                impl_->problem.clear();
                impl_->unreadable.clear();
            }
            if (may_write) save_config();
            return;
        }
        std::string text;
        try {
            if (exists_error) throw std::runtime_error(exists_error.message());
            text = platform::read_file(p);
        } catch (const std::exception& e) {
            // A file that is there but cannot be read holds settings the user still has: it is
            // left as it is, and nothing is written over it.
            std::string reason = e.what();
            if (const auto colon = reason.rfind(": "); colon != std::string::npos) reason = reason.substr(colon + 2);
            if (own_file) {
                impl_->unusable = "文件无法读取";
                impl_->unreadable = reason;
                impl_->problem.clear();
            }
            throw std::runtime_error(reason + "，文件保持原样");
        }
        std::error_code ec;
        const std::uintmax_t size = fs::file_size(p, ec);
        if (!ec && size > kMaxConfigBytes) {
            const std::string why = "文件过大（" + megabytes(size) + " MB，上限 " +
                                    std::to_string(kMaxConfigBytes >> 20) + " MB），未读取";
            if (own_file) {
                impl_->unusable = why;
                impl_->problem = "配置文件 " + p + " 无法使用: " + why + "，文件保持原样";
            }
            throw std::runtime_error(why + "，文件保持原样");
        }
        ojson parsed;
        YamlScalarTexts texts;
        try {
            parsed = YamlDocument::parse_value(text, &texts);
            if (!parsed.is_null() && !parsed.is_object()) throw YamlError("文件内容不是映射", 1, 1);
        } catch (const std::exception& e) {
            // Any failure to read the text (a syntax error, another encoding, an alias bomb, no
            // memory) makes the file unusable: it is kept aside and never written over.
            const auto* yaml = dynamic_cast<const YamlError*>(&e);
            std::string where = yaml && yaml->line > 0 ? "第 " + std::to_string(yaml->line) + " 行第 " +
                                                             std::to_string(yaml->column) + " 列: "
                                                       : std::string();
            std::string message = where + (yaml ? e.what() : std::string("无法解析: ") + e.what());
            if (own_file) {
                impl_->unusable = "文件无法解析";
                const std::string copy = keep_aside(p, text);
                message += copy.empty() ? "；原文件保持原样，未能另存副本" : "；原文件保持原样，副本: " + copy;
                impl_->problem = "配置文件 " + p + " 无法使用: " + message;
            }
            throw std::runtime_error(message);
        }
        if (own_file) {
            impl_->unusable.clear();
            impl_->problem.clear();
            impl_->unreadable.clear();
            impl_->user_texts = std::move(texts);
        }
        if (parsed.is_object() && !parsed.empty()) {
            carry_renamed_keys(parsed);
            impl_->warn_types(impl_->yaml.value(), parsed, "");
            update_config(impl_->doc, parsed);
        }
        // A file that already holds exactly what would be written, with the owner-only mode, is
        // left as it is: no rewrite at every start.
        const auto owner_only = fs::perms::owner_read | fs::perms::owner_write;
        const bool current = save && own_file && impl_->unusable.empty() &&
                             (fs::status(p, ec).permissions() & fs::perms::mask) == owner_only && !ec &&
                             impl_->yaml.dump(impl_->doc, &impl_->user_texts) == text;
        if (save && !current) save_config();
    } catch (const std::exception& e) {
        // The logger is built after the store, so this goes to standard output.
        std::cout << "配置文件 " << p << " 加载错误: " << e.what() << std::endl;
    }
}

void Config::Impl::warn_types(const ojson& defaults, const ojson& user, const std::string& prefix) {
    if (!defaults.is_object() || !user.is_object()) return;
    std::unordered_map<std::string_view, const ojson*> index;
    for (auto it = defaults.begin(); it != defaults.end(); ++it) index.emplace(it.key(), &*it);
    for (auto it = user.begin(); it != user.end(); ++it) {
        auto found = index.find(it.key());
        if (found == index.end()) continue;
        const ojson& def = *found->second;
        const std::string key = prefix + it.key();
        if (def.is_object() && it->is_object()) {
            warn_types(def, *it, key + ".");
            continue;
        }
        if (same_kind(def, *it) || !warned.insert(key).second) continue;
        std::cout << "配置项 " << key << " 的值 " << short_text(*it) << " 是" << kind_name(*it) << "，默认值 "
                  << short_text(def) << " 是" << kind_name(def) << "；原文保留不变，读取时按默认值处理" << std::endl;
    }
}

void Config::update_config(ojson& target, const ojson& source) {
    if (!target.is_object() || !source.is_object()) return;
    // One index of the target's keys keeps a source with many unknown keys linear.
    std::unordered_map<std::string_view, ojson*> index;
    index.reserve(target.size());
    for (auto it = target.begin(); it != target.end(); ++it) index.emplace(it.key(), &*it);
    for (auto it = source.begin(); it != source.end(); ++it) {
        auto t = index.find(it.key());
        if (t == index.end()) continue;
        if (t->second->is_object() && it->is_object())
            update_config(*t->second, *it);
        else
            *t->second = *it;
    }
}

bool Config::configs_equal(const ojson& a, const ojson& b) {
    const ojson empty = ojson::object();
    const ojson& x = a.is_null() ? empty : a;
    const ojson& y = b.is_null() ? empty : b;
    if (x.is_object() && y.is_object()) {
        if (x.size() != y.size()) return false;
        for (auto it = x.begin(); it != x.end(); ++it) {
            auto other = y.find(it.key());
            if (other == y.end() || !configs_equal(*it, *other)) return false;
        }
        return true;
    }
    if (x.is_array() && y.is_array()) {
        if (x.size() != y.size()) return false;
        for (std::size_t i = 0; i < x.size(); ++i)
            if (!configs_equal(x[i], y[i])) return false;
        return true;
    }
    return x == y;
}

bool Config::is_config_changed() const {
    auto file = read_file_config();
    if (!file) return false;
    return !configs_equal(*file, impl_->doc);
}

nlohmann::json Config::config() const { return to_plain(impl_->doc); }
nlohmann::ordered_json Config::config_ordered() const { return impl_->doc; }
const YamlDocument& Config::yaml() const { return impl_->yaml; }
const std::string& Config::version() const { return impl_->version; }
const std::string& Config::config_path() const { return impl_->config_path; }
std::string Config::problem() const {
    if (impl_->unreadable.empty()) return impl_->problem.empty() ? impl_->lock_problem : impl_->problem;
    return replaced(replaced(tr("配置文件 {path} 无法读取（{reason}），程序没有改动它；请让当前用户能读写该文件后再启动"),
                             "{path}", impl_->config_path),
                    "{reason}", impl_->unreadable);
}
bool Config::unreadable() const { return !impl_->unreadable.empty(); }
bool Config::save_blocked() const { return !impl_->lock_problem.empty(); }
const std::map<std::string, std::string>& Config::env() const { return impl_->env; }
const std::map<std::string, std::string>& Config::useragent() const { return impl_->useragent; }

Config& cfg() {
    // Built once and never destroyed, so exit handlers can still read it.
    static Config* instance = [] {
        // Off Windows the game can only be played in its cloud edition.
        ::setenv("KORVELL_CLOUD_GAME_ENABLE", "true", 0);
        try {
            return new Config("./assets/config/version.txt", "./assets/config/config.example.yaml", "./config.yaml");
        } catch (const DefaultConfigMissing& e) {
            std::fprintf(stderr, "%s\n", e.what());
            std::exit(1);
        }
    }();
    return *instance;
}

}  // namespace kv
