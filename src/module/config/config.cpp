#include "module/config/config.h"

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

extern char** environ;

namespace kv {

namespace {

using ojson = nlohmann::ordered_json;
namespace fs = std::filesystem;

nlohmann::json to_plain(const ojson& v) {
    if (v.is_object()) {
        nlohmann::json out = nlohmann::json::object();
        for (auto it = v.begin(); it != v.end(); ++it) out[it.key()] = to_plain(*it);
        return out;
    }
    if (v.is_array()) {
        nlohmann::json out = nlohmann::json::array();
        for (const auto& e : v) out.push_back(to_plain(e));
        return out;
    }
    if (v.is_string()) return v.get<std::string>();
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer()) return v.get<std::int64_t>();
    if (v.is_number_float()) return v.get<double>();
    return nullptr;
}

ojson to_ordered(const nlohmann::json& v) {
    if (v.is_object()) {
        ojson out = ojson::object();
        for (auto it = v.begin(); it != v.end(); ++it) out[it.key()] = to_ordered(*it);
        return out;
    }
    if (v.is_array()) {
        ojson out = ojson::array();
        for (const auto& e : v) out.push_back(to_ordered(e));
        return out;
    }
    if (v.is_string()) return v.get<std::string>();
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer()) return v.get<std::int64_t>();
    if (v.is_number_float()) return v.get<double>();
    return nullptr;
}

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

}  // namespace

struct Config::Impl {
    YamlDocument yaml;
    ojson doc = ojson::object();
    std::string version;
    std::string config_path;
    std::map<std::string, std::string> env;
    std::map<std::string, std::string> useragent;
    // Set when the user file failed to parse: it is copied aside before the next write.
    bool user_file_broken = false;
};

Config::Config(std::string version_path, std::string example_path, std::string config_path) : impl_(new Impl) {
    try {
        auto version = platform::try_read_file(version_path);
        if (!version) throw std::runtime_error("版本文件未找到");
        impl_->version = trim_ws(*version);

        auto defaults = platform::try_read_file(example_path);
        if (!defaults) throw DefaultConfigMissing("默认配置文件未找到");
        impl_->yaml = YamlDocument::parse(*defaults);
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
    return v.is_string() ? v.get<std::string>() : def;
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
    load_config({}, true);
    impl_->doc[key] = to_ordered(value);
    save_config();
}

void Config::save_timestamp(const std::string& key) { set_value(key, platform::clock().now()); }

void Config::save_config() {
    const fs::path path = impl_->config_path;
    if (impl_->user_file_broken) {
        // Never replace a file the user may still want: keep it aside if it is still broken.
        if (auto text = platform::try_read_file(path)) {
            bool still_broken = false;
            try {
                auto v = YamlDocument::parse_value(*text);
                still_broken = !(v.is_null() || v.is_object());
            } catch (const std::exception&) {
                still_broken = true;
            }
            if (still_broken) {
                std::error_code ec;
                fs::copy_file(path, aside_name(path), ec);
                if (ec) throw std::runtime_error("无法保留损坏的配置文件 " + path.string() + ": " + ec.message());
            }
        }
        impl_->user_file_broken = false;
    }
    platform::atomic_write(path, impl_->yaml.dump(impl_->doc), 0600);
}

std::optional<nlohmann::ordered_json> Config::read_file_config(const std::string& path) const {
    try {
        auto text = platform::try_read_file(path.empty() ? impl_->config_path : path);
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
    try {
        if (!fs::exists(p)) {
            save_config();
            return;
        }
        auto text = platform::read_file(p);
        ojson parsed;
        try {
            parsed = YamlDocument::parse_value(text);
            if (!parsed.is_null() && !parsed.is_object()) throw std::runtime_error("文件内容不是映射");
        } catch (const std::exception&) {
            if (p == impl_->config_path) impl_->user_file_broken = true;
            throw;
        }
        if (parsed.is_object() && !parsed.empty()) update_config(impl_->doc, parsed);
        if (save) save_config();
    } catch (const std::exception& e) {
        // The logger is built after the store, so this goes to standard output.
        std::cout << "配置文件 " << p << " 加载错误: " << e.what() << std::endl;
    }
}

void Config::update_config(ojson& target, const ojson& source) {
    if (!target.is_object() || !source.is_object()) return;
    for (auto it = source.begin(); it != source.end(); ++it) {
        auto t = target.find(it.key());
        if (t == target.end()) continue;
        if (t->is_object() && it->is_object()) update_config(*t, *it);
        else *t = *it;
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
