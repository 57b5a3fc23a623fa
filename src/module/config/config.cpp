#include "module/config/config.h"

#include <nlohmann/json.hpp>

namespace kv {

// Interim store: an empty document; every read gives the caller's default. Replaced by the full
// store with the YAML files.
struct Config::Impl {
    nlohmann::json doc = nlohmann::json::object();
    std::string version;
    std::string config_path;
    std::map<std::string, std::string> env;
    std::map<std::string, std::string> useragent;
};

Config::Config(std::string, std::string, std::string config_path) : impl_(new Impl) {
    impl_->config_path = std::move(config_path);
}
Config::~Config() { delete impl_; }

nlohmann::json Config::get_value(const std::string& key) const { return get_value(key, nullptr); }
nlohmann::json Config::get_value(const std::string& key, const nlohmann::json& def) const {
    auto it = impl_->doc.find(key);
    return it == impl_->doc.end() ? def : *it;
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
void Config::set_value(const std::string& key, const nlohmann::json& value) { impl_->doc[key] = value; }
void Config::save_timestamp(const std::string&) {}
void Config::save_config() {}
bool Config::is_config_changed() const { return false; }
void Config::load_config(const std::string&, bool) {}
nlohmann::json Config::config() const { return impl_->doc; }
const std::string& Config::version() const { return impl_->version; }
const std::string& Config::config_path() const { return impl_->config_path; }
const std::map<std::string, std::string>& Config::env() const { return impl_->env; }
const std::map<std::string, std::string>& Config::useragent() const { return impl_->useragent; }

Config& cfg() {
    static Config instance("./assets/config/version.txt", "./assets/config/config.example.yaml", "./config.yaml");
    return instance;
}

}  // namespace kv
