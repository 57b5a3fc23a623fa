#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kv {

class CredentialCipher;
class GameAccountRegistry;
class Logger;

// A saved game account: its registry export "<uid>.reg", its display name "<uid>.name".
struct Account {
    std::int64_t account_id = 0;
    std::string account_name;
    double timestamp = 0;  // modification time of the .reg file, seconds since the epoch

    std::string to_string() const;  // "<uid>: <name>"
    bool operator==(const Account&) const = default;
};

// The saved game accounts under settings/accounts: switch between them by exporting and
// importing the game's registry key, name them, and keep their login protected in "<uid>.acc".
// Files are UTF-8, user-only and written atomically.
class AccountManager {
public:
    // `settings_dir` holds the "accounts" folder and the credential key file.
    AccountManager(GameAccountRegistry& registry, std::filesystem::path settings_dir = "settings",
                   Logger* logger = nullptr);
    ~AccountManager();

    const std::filesystem::path& accounts_dir() const { return dir_; }
    // The list shown by the accounts tab; refilled in place by every change.
    const std::vector<Account>& accounts() const { return accounts_; }

    std::vector<Account> read_all_account_from_files() const;
    void reload_all_account_from_files();

    void dump_current_account();
    void delete_account(std::int64_t account_id);
    void auto_renewal_account();
    void import_account(std::int64_t account_id);
    // False when the account is already current; true once its registry export was imported.
    bool load_to_account(std::int64_t account_id);
    void save_account_name(std::int64_t account_id, const std::string& account_name);
    void save_acc_and_pwd(std::int64_t account_id, const std::string& account_name, const std::string& account_pass);
    // (login name, password), or two absent values when nothing is stored.
    std::pair<std::optional<std::string>, std::optional<std::string>> load_acc_and_pwd(std::int64_t account_id);
    void clear_reg();

private:
    std::filesystem::path file(std::int64_t account_id, const char* extension) const;
    CredentialCipher& cipher();
    void warn(const std::string& message) const;

    GameAccountRegistry& registry_;
    std::filesystem::path settings_dir_;
    std::filesystem::path dir_;
    Logger* logger_;
    std::vector<Account> accounts_;
    std::unique_ptr<CredentialCipher> cipher_;
};

// The process-wide store on ./settings, built on first use (after the working folder is set).
AccountManager& account_manager();

}  // namespace kv
