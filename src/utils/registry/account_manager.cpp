/*
 * Switches the game between saved accounts by copying its registry key out to files named by game
 * UID and importing them back. The folder is the source of truth: after an export, a rename or a
 * deletion the in-memory list is cleared and rebuilt from it. Before another account is imported,
 * the current one is exported again if it already has a file, so its latest registry state is
 * kept. Login names and passwords go through the cipher into their own files and touch neither the
 * registry nor the list.
 */
#include "utils/registry/account_manager.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <stdexcept>
#include <system_error>

#include "module/logger/logger.h"
#include "platform/files.h"
#include "utils/registry/credential_cipher.h"
#include "utils/registry/game_account_registry.h"

namespace kv {

namespace fs = std::filesystem;

namespace {

std::string trim_account_text(const std::string& s) {
    const char* ws = " \t\r\n\v\f";
    // The early return matters because substr would throw on npos. For "  Bob\n" b is 2 and the
    // last kept index 4, so 3 characters are taken.
    auto b = s.find_first_not_of(ws);
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

double mtime_seconds(const fs::path& p) {
    // The epoch of file_clock is left to the implementation, so the time is converted to the
    // system clock before counting seconds. A file that has vanished makes last_write_time throw,
    // which the caller handles per account.
    auto t = fs::last_write_time(p);
    auto sys = std::chrono::file_clock::to_sys(t);
    return std::chrono::duration<double>(sys.time_since_epoch()).count();
}

}  // namespace

std::string Account::to_string() const { return std::to_string(account_id) + ": " + account_name; }

AccountManager::AccountManager(GameAccountRegistry& registry, fs::path settings_dir, Logger* logger)
    : registry_(registry), settings_dir_(std::move(settings_dir)), dir_(settings_dir_ / "accounts"), logger_(logger) {
    std::error_code ec;
    // True comes back only when the folder was newly made, so the permissions of an existing one
    // are left alone. A failure here is not reported directly: listing the missing folder then
    // throws and is logged below, leaving an empty list.
    if (fs::create_directories(dir_, ec)) fs::permissions(dir_, fs::perms::owner_all, ec);
    try {
        accounts_ = read_all_account_from_files();
    } catch (const std::exception& e) {
        accounts_.clear();
        if (logger_) logger_->error(std::string("read_all_account_from_files: ") + e.what());
    }
}

AccountManager::~AccountManager() = default;

void AccountManager::warn(const std::string& message) const {
    if (logger_) logger_->warning(message);
}

fs::path AccountManager::file(std::int64_t account_id, const char* extension) const {
    return dir_ / (std::to_string(account_id) + extension);
}

std::vector<Account> AccountManager::read_all_account_from_files() const {
    std::vector<fs::path> regs;
    for (const auto& entry : fs::directory_iterator(dir_)) {
        std::error_code ec;
        if (entry.path().extension() == ".reg" && entry.is_regular_file(ec)) regs.push_back(entry.path());
    }
    // A stable order, as the folder listing of the original platform gives.
    std::sort(regs.begin(), regs.end());
    std::vector<Account> out;
    for (const auto& reg : regs) {
        std::string name = reg.filename().string();
        std::string digits = name.substr(0, name.find('.'));
        std::int64_t uid = 0;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), uid);
        // All the digits must be consumed: "12a.reg" parses 12 but stops at the "a" and is
        // skipped, as is a number too large for 64 bits.
        if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) {
            // One stray file must not hide every other account.
            warn("read_all_account_from_files: " + name + " is not named by a game UID, skipped");
            continue;
        }
        try {
            // The UID serves as the display name until a .name file is found.
            Account account{uid, std::to_string(uid), mtime_seconds(reg)};
            if (auto text = platform::try_read_file(file(uid, ".name")))
                account.account_name = trim_account_text(*text);
            out.push_back(std::move(account));
        } catch (const std::exception& e) {
            warn("read_all_account_from_files: " + name + ": " + e.what());
        }
    }
    return out;
}

void AccountManager::reload_all_account_from_files() {
    // The same vector is refilled, so references handed out by accounts() stay valid, though its
    // elements do not. If reading the folder throws, the list stays empty.
    accounts_.clear();
    auto fresh = read_all_account_from_files();
    accounts_.insert(accounts_.end(), fresh.begin(), fresh.end());
}

void AccountManager::dump_current_account() {
    auto uid = registry_.gamereg_uid();
    if (!uid) {
        warn("No account found (dump)");
        return;
    }
    registry_.gamereg_export(file(*uid, ".reg"));
    reload_all_account_from_files();
}

void AccountManager::delete_account(std::int64_t account_id) {
    // The login goes first and the .reg file, which makes the account appear in the list, after
    // it. A failure on the login therefore leaves the account listed, and the deletion can be
    // repeated: a file that is already gone sets no error.
    for (const char* ext : {".acc", ".reg", ".name"}) {
        std::error_code ec;
        fs::remove(file(account_id, ext), ec);
        if (ec) throw std::runtime_error("cannot delete " + file(account_id, ext).string() + ": " + ec.message());
    }
    reload_all_account_from_files();
}

void AccountManager::auto_renewal_account() {
    try {
        auto uid = registry_.gamereg_uid();
        std::error_code ec;
        // Only an account that already has an export is refreshed, so one the user never saved is
        // not added. Errors are logged and not passed on, which lets import_account continue.
        if (uid && fs::exists(file(*uid, ".reg"), ec)) dump_current_account();
    } catch (const std::exception& e) {
        if (logger_) logger_->error(std::string("auto_renewal_account: ") + e.what());
    }
}

void AccountManager::import_account(std::int64_t account_id) {
    auto_renewal_account();
    // An unknown current UID compares unequal to every id, so the import goes ahead in that case.
    if (registry_.gamereg_uid() == account_id) return;
    fs::path reg = file(account_id, ".reg");
    std::error_code ec;
    if (!fs::exists(reg, ec)) throw std::runtime_error("Account " + std::to_string(account_id) + " not found (load)");
    registry_.gamereg_import(reg);
}

bool AccountManager::load_to_account(std::int64_t account_id) {
    // Tested here as well as in import_account because that method returns nothing, and the caller
    // needs to know whether a switch took place.
    if (registry_.gamereg_uid() == account_id) return false;
    import_account(account_id);
    return true;
}

void AccountManager::save_account_name(std::int64_t account_id, const std::string& account_name) {
    platform::atomic_write(file(account_id, ".name"), account_name, 0600);
    reload_all_account_from_files();
}

CredentialCipher& AccountManager::cipher() {
    // Built on the first login stored or read, so listing and switching accounts never need the
    // key file. If construction throws, cipher_ stays empty and the next call tries again.
    if (!cipher_) cipher_ = std::make_unique<CredentialCipher>(settings_dir_ / "credential.key");
    return *cipher_;
}

void AccountManager::save_acc_and_pwd(std::int64_t account_id, const std::string& account_name,
                                      const std::string& account_pass) {
    platform::atomic_write(file(account_id, ".acc"), cipher().protect(account_name + "," + account_pass), 0600);
}

std::pair<std::optional<std::string>, std::optional<std::string>> AccountManager::load_acc_and_pwd(
    std::int64_t account_id) {
    auto text = platform::try_read_file(file(account_id, ".acc"));
    if (!text) return {std::nullopt, std::nullopt};
    std::string login;
    try {
        login = cipher().unprotect(trim_account_text(*text));
    } catch (const std::exception& e) {
        throw std::runtime_error("stored login of account " + std::to_string(account_id) + ": " + e.what());
    }
    auto comma = login.find(',');
    if (comma == std::string::npos)
        throw std::runtime_error("stored login of account " + std::to_string(account_id) + " is damaged");
    // Splitting at the first comma lets the password contain commas: "bob,a,b" gives "bob" and
    // "a,b".
    return {login.substr(0, comma), login.substr(comma + 1)};
}

void AccountManager::clear_reg() { registry_.gamereg_delete_all(); }

AccountManager& account_manager() {
    // The registry object is built while the arguments are evaluated, so it is destroyed after
    // this instance, which holds a reference to it.
    static AccountManager instance(game_account_registry(), "settings", &log());
    return instance;
}

}  // namespace kv
