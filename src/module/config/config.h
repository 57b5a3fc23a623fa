#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace kv {

// The configuration store of a process: the defaults document overlaid with the user's
// config.yaml, plus environment overrides applied on reading. Values travel as JSON values
// (text, integer, float, boolean, list, mapping). Every change is written to the file at once.
class Config {
public:
    Config(std::string version_path, std::string example_path, std::string config_path);
    ~Config();
    Config(const Config&) = delete;
    Config& operator=(const Config&) = delete;

    // Environment override, else the stored value, else `def` (null when not given).
    nlohmann::json get_value(const std::string& key) const;
    nlohmann::json get_value(const std::string& key, const nlohmann::json& def) const;

    // Typed reads with a default for a missing key or a value of another type.
    bool get_bool(const std::string& key, bool def = false) const;
    long long get_int(const std::string& key, long long def = 0) const;
    double get_double(const std::string& key, double def = 0.0) const;
    std::string get_string(const std::string& key, const std::string& def = {}) const;
    std::vector<std::string> get_string_list(const std::string& key) const;

    // Reloads the file, stores the value, writes the file. Throws on a write failure.
    void set_value(const std::string& key, const nlohmann::json& value);
    void save_timestamp(const std::string& key);
    void save_config();
    bool is_config_changed() const;
    // Reload from `path` (config_path when empty); see the store's merge rules.
    void load_config(const std::string& path = {}, bool save = true);

    // The whole in-memory document (a copy), for callers that enumerate keys.
    nlohmann::json config() const;
    const std::string& version() const;
    const std::string& config_path() const;
    // Copy of the environment for child processes, and the HTTP User-Agent header set.
    const std::map<std::string, std::string>& env() const;
    const std::map<std::string, std::string>& useragent() const;

private:
    struct Impl;
    Impl* impl_;
};

// The process-wide store, built on first use in the working folder (which each program sets to
// its own folder first).
Config& cfg();

}  // namespace kv
