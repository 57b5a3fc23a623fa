/*
 * Reads, exports, imports and deletes the game's key in the user's registry hive. The constructor
 * picks one of two possible keys, and the export, the deletion and the UID query use that choice
 * for the object's lifetime. With no key found, the query gives an empty answer and export and
 * deletion do nothing. A failed query is only logged, while a failed export, import or deletion
 * throws with the key or file named.
 */
#include "utils/registry/game_account_registry.h"
#include "platform/outside_file.h"

#include <stdexcept>

#include "module/logger/logger.h"
#include "platform/files.h"
#include "platform/registry_store.h"

namespace kv {

namespace {
// Both paths are relative to the user hive, whose name full_key puts in front.
constexpr const char* kMainlandKey = "Software\\miHoYo\\崩坏：星穹铁道";
constexpr const char* kGlobalKey = "Software\\Cognosphere\\Star Rail";
constexpr const char* kLastUserValue = "App_LastUserID_h2841727341";

// A store that cannot be read leaves the account unknown; the reason goes to the debug log.
void note_registry_failure(const char* what, const std::exception& e) noexcept {
    try {
        log().debug(std::string(what) + e.what());
    } catch (const std::exception&) {
        // No logger either: the caller's empty answer is all that can be given.
    }
}
}  // namespace

GameAccountRegistry::GameAccountRegistry(platform::RegistryStore& store) : store_(store) {
    try {
        // The first key wins when both exist. A key that appears later is not noticed, as the
        // search is not repeated.
        if (store_.key_exists(std::string("HKEY_CURRENT_USER\\") + kMainlandKey)) reg_path_ = kMainlandKey;
        else if (store_.key_exists(std::string("HKEY_CURRENT_USER\\") + kGlobalKey)) reg_path_ = kGlobalKey;
    } catch (const std::exception& e) {
        note_registry_failure("读取游戏注册表失败: ", e);
        reg_path_.reset();
    }
}

// Callers must have checked that reg_path_ is set, since it is dereferenced here without a test.
std::string GameAccountRegistry::full_key() const { return "HKEY_CURRENT_USER\\" + *reg_path_; }

std::optional<std::int64_t> GameAccountRegistry::gamereg_uid() const noexcept {
    if (!reg_path_) return std::nullopt;
    try {
        auto value = store_.get(full_key(), kLastUserValue);
        // A missing value and one that is not a number both mean that no account is known.
        if (!value) return std::nullopt;
        auto n = value->as_number();
        if (!n) return std::nullopt;
        return static_cast<std::int64_t>(*n);
    } catch (const std::exception& e) {
        note_registry_failure("读取游戏账号 UID 失败: ", e);
        return std::nullopt;
    }
}

void GameAccountRegistry::gamereg_export(const std::filesystem::path& path) const {
    if (!reg_path_) return;
    try {
        // The export text is produced before the write starts, so a store that cannot be read
        // leaves an earlier file at `path` untouched.
        platform::atomic_write(path, store_.export_text(full_key()), 0600);
    } catch (const std::exception& e) {
        throw std::runtime_error("Failed to export registry key: " + full_key() + ": " + e.what());
    }
}

void GameAccountRegistry::gamereg_import(const std::filesystem::path& path) {
    try {
        // Does not depend on reg_path_, so it also runs when no game key was found, and it leaves
        // that choice unchanged. The size limit bounds how much of the file is read.
        store_.import_text(platform::read_regular_file(path, platform::kMaxTextFileBytes));
    } catch (const std::exception& e) {
        throw std::runtime_error("Failed to import registry file: " + path.string() + ": " + e.what());
    }
}

void GameAccountRegistry::gamereg_delete_all() {
    if (!reg_path_) return;
    try {
        store_.delete_key(full_key());
    } catch (const std::exception& e) {
        throw std::runtime_error("Failed to delete registry key: " + full_key() + ". Error code: " + e.what());
    }
}

GameAccountRegistry& game_account_registry() {
    static GameAccountRegistry instance(platform::RegistryStore::instance());
    return instance;
}

}  // namespace kv
