#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace kv::platform {

class FileLock;

// Value types of the Windows registry.
enum class RegType { String, ExpandString, MultiString, Binary, Dword, Qword };

struct RegValue {
    RegType type = RegType::String;
    // String / ExpandString: text; MultiString: list; Binary: bytes; Dword/Qword: number.
    std::variant<std::string, std::vector<std::string>, std::vector<std::uint8_t>, std::uint64_t> data;

    static RegValue string(std::string s, bool expand = false);
    static RegValue multi(std::vector<std::string> v);
    static RegValue binary(std::vector<std::uint8_t> b);
    static RegValue dword(std::uint32_t v);
    static RegValue qword(std::uint64_t v);

    const std::string* as_string() const { return std::get_if<std::string>(&data); }
    const std::vector<std::string>* as_multi() const { return std::get_if<std::vector<std::string>>(&data); }
    const std::vector<std::uint8_t>* as_binary() const { return std::get_if<std::vector<std::uint8_t>>(&data); }
    std::optional<std::uint64_t> as_number() const;

    bool operator==(const RegValue&) const = default;
};

// A file-backed store standing in for the Windows registry. Key paths are written as on Windows
// ("HKEY_CURRENT_USER\\Software\\miHoYo\\..."; "HKCU" and "HKLM" are accepted) and compared
// case-insensitively; the spelling used when a key or value was created is kept. Value names are
// case-insensitive too; the empty name is the key's default value. Every change is written at once,
// atomically, to the store's file, on what the file holds at that moment (under an advisory lock
// shared with the other programs that write it). Thread-safe.
class RegistryStore {
public:
    // The store of this installation: $KORVELL_REGISTRY_FILE, else ./settings/registry.json.
    static RegistryStore& instance();

    explicit RegistryStore(std::filesystem::path file);

    const std::filesystem::path& file() const { return file_; }
    // Re-reads the file (another process may have changed it).
    void reload();

    bool key_exists(const std::string& key) const;
    void create_key(const std::string& key);
    // Deletes a key with its subkeys and values; false when it did not exist.
    bool delete_key(const std::string& key);
    std::vector<std::string> subkeys(const std::string& key) const;

    std::optional<RegValue> get(const std::string& key, const std::string& name) const;
    // Creates the key when needed.
    void set(const std::string& key, const std::string& name, const RegValue& value);
    bool delete_value(const std::string& key, const std::string& name);
    // Value names in creation order.
    std::vector<std::string> value_names(const std::string& key) const;

    // The subtree in the text format of the Windows "reg export" command (header
    // "Windows Registry Editor Version 5.00", one [key] section each, "name"=value lines).
    // Throws std::runtime_error when the key does not exist.
    std::string export_text(const std::string& key) const;
    // Applies an export text; throws std::runtime_error on a malformed text (nothing applied).
    void import_text(const std::string& text);

    // A key of the stored tree (defined with the store's implementation).
    struct Node;

private:
    void load_locked() const;
    std::unique_ptr<FileLock> begin_change_locked() const;
    void refresh_locked() const;
    void save_locked() const;
    Node* find_locked(const std::string& key) const;
    Node& ensure_locked(const std::string& key);

    std::filesystem::path file_;
    mutable std::recursive_mutex mutex_;
    mutable std::shared_ptr<Node> root_;
    mutable std::pair<long long, long long> stamp_{-1, -1};
};

// Canonical form of a key path: root spelled out ("HKEY_CURRENT_USER"), single backslashes,
// no trailing separator.
std::string normalize_key_path(const std::string& key);

}  // namespace kv::platform
