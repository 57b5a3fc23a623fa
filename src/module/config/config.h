#pragma once

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace kv {

class YamlDocument;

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
    // The same in the defaults file's key order.
    nlohmann::ordered_json config_ordered() const;
    // Whether the process environment overrides `key`, and the converted value when it does.
    // The variable is read at every call.
    static std::optional<nlohmann::json> get_env_override(const std::string& key);
    // Parses a user file without touching memory: the mapping, an empty mapping for an empty
    // document, nullopt when missing or broken.
    std::optional<nlohmann::ordered_json> read_file_config(const std::string& path = {}) const;
    // Structural comparison: key order ignored, a null side counts as an empty mapping.
    static bool configs_equal(const nlohmann::ordered_json& a, const nlohmann::ordered_json& b);
    // The merge rule: keys of `source` that `target` has; mappings merged, the rest replaced.
    static void update_config(nlohmann::ordered_json& target, const nlohmann::ordered_json& source);
    // The round-trip YAML reader and writer that keeps the defaults file's comments.
    const YamlDocument& yaml() const;
    const std::string& version() const;
    const std::string& config_path() const;
    // Why the user file cannot be used (it names the file, the line and the kept copy, or the
    // reason it cannot be read), else why it cannot be saved (see save_blocked()); empty while the
    // file is fine. While set, nothing is written over the file.
    std::string problem() const;
    // The user file exists but cannot be read at all (rights, a folder in its place, an I/O
    // error): every program ends at start-up, saying problem().
    bool unreadable() const;
    // The last save of the user file at start-up (or at a reload with saving) could not take the
    // lock that saves take turns on (its file cannot be opened, its holder kept it past the wait's
    // bound, or the wait was stopped): the file was read all the same and not written. problem()
    // names the lock file and the reason; the programs end at start-up saying it.
    bool save_blocked() const;
    // Copy of the environment for child processes, and the HTTP User-Agent header set.
    const std::map<std::string, std::string>& env() const;
    const std::map<std::string, std::string>& useragent() const;

    struct Impl;

private:
    Impl* impl_;
};

// The process-wide store, built on first use in the working folder (which each program sets to
// its own folder first).
Config& cfg();

// Thrown when the defaults file is missing; the process ends with status 1.
struct DefaultConfigMissing : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// Thrown when the defaults file does not parse; the text names the file, the line and the column.
struct DefaultConfigBroken : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace kv
