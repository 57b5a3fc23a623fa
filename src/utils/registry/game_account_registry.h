#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace kv {

namespace platform {
class RegistryStore;
}

// The game's whole registry key as the unit that holds its logged-in account: read the current
// UID, export the key to a file, import it back, delete it. The key of the installed edition is
// chosen once, at construction.
class GameAccountRegistry {
public:
    explicit GameAccountRegistry(platform::RegistryStore& store);

    // "Software\...", or no value when the game never ran for this user.
    const std::optional<std::string>& reg_path() const { return reg_path_; }

    // The UID of the last logged-in account; never raises.
    std::optional<std::int64_t> gamereg_uid() const noexcept;
    // Writes the key in the "reg export" text format (user-only, atomically). Nothing without a
    // game key; raises std::runtime_error when the export fails.
    void gamereg_export(const std::filesystem::path& path) const;
    // Merges an export file into the store; raises std::runtime_error when it cannot be applied.
    void gamereg_import(const std::filesystem::path& path);
    // Deletes the game key; raises std::runtime_error on failure.
    void gamereg_delete_all();

private:
    std::string full_key() const;

    platform::RegistryStore& store_;
    std::optional<std::string> reg_path_;
};

// The process-wide instance on the installation's registry store, built on first use.
GameAccountRegistry& game_account_registry();

}  // namespace kv
