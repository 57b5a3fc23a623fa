/*
 * Drives the account manager against a registry store kept in a temporary JSON file, with a fake
 * game login made of a user id and a session value. Saving exports the game's key to a file named
 * after the account, switching imports such a file again, and the session value shows whose data
 * is in place. Further tests cover failures that must leave the registry as it was, the listing of
 * the accounts folder, and the encrypted storage of logins. Most need log_in first, since without
 * the game's key the registry operations do nothing.
 */
#include "utils/registry/account_manager.h"

#include <sys/stat.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/registry_store.h"
#include "support/temp_dir.h"
#include "utils/registry/credential_cipher.h"
#include "utils/registry/game_account_registry.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using platform::RegistryStore;
using platform::RegValue;

const std::string kGameKey = "HKEY_CURRENT_USER\\Software\\miHoYo\\崩坏：星穹铁道";
// The number stored under this name is what gamereg_uid reports as the current account.
const std::string kLastUser = "App_LastUserID_h2841727341";

// The mask drops the file type bits, so the result compares directly with 0600. When stat fails,
// the failure is recorded and the zeroed struct gives 0.
unsigned mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 0777;
}

// Keeps the order of the list, so comparing with a fixed vector checks sorting as well as content.
std::vector<std::int64_t> ids(const std::vector<Account>& accounts) {
    std::vector<std::int64_t> out;
    for (const auto& a : accounts) out.push_back(a.account_id);
    return out;
}

class AccountManagerTest : public ::testing::Test {
protected:
    // The game logged in as `uid`, with a session value that tells accounts apart.
    void log_in(std::int64_t uid, const std::string& session) {
        // The id is stored as a 32-bit value, so test ids must fit in 32 bits.
        store.set(kGameKey, kLastUser, RegValue::dword(static_cast<std::uint32_t>(uid)));
        store.set(kGameKey, "Session_h1", RegValue::string(session));
    }
    // Dereferences without a check: Session_h1 must already have been written as a string,
    // normally by log_in.
    std::string session() const { return *store.get(kGameKey, "Session_h1")->as_string(); }

    // Must stay before store and settings, whose initializers build their paths from it; members
    // are initialized in declaration order.
    test::TempDir dir;
    RegistryStore store{dir / "registry.json"};
    fs::path settings = dir / "settings";
};

TEST_F(AccountManagerTest, SavesNamesSwitchesAndDeletesTwoAccounts) {
    log_in(100000001, "first");
    GameAccountRegistry registry(store);
    AccountManager manager(registry, settings);
    // The address is remembered before anything is saved and compared after two saves, because
    // holders of this reference must see later refreshes.
    const auto* list = &manager.accounts();
    EXPECT_TRUE(list->empty());

    manager.dump_current_account();
    log_in(100000002, "second");
    manager.dump_current_account();
    EXPECT_EQ(ids(manager.accounts()), (std::vector<std::int64_t>{100000001, 100000002}));
    EXPECT_EQ(manager.accounts()[0].account_name, "100000001");
    EXPECT_GT(manager.accounts()[0].timestamp, 0);
    EXPECT_EQ(&manager.accounts(), list) << "the list is refilled in place";

    // The raw text goes to the .name file as given; the blanks and the newline are trimmed when
    // the name is shown, so the list and the file differ on purpose.
    manager.save_account_name(100000001, "  主号 Main  \n");
    EXPECT_EQ(manager.accounts()[0].account_name, "主号 Main");
    EXPECT_EQ(manager.accounts()[0].to_string(), "100000001: 主号 Main");
    EXPECT_EQ(platform::read_file(manager.accounts_dir() / "100000001.name"), "  主号 Main  \n");

    // False means that no switch took place, and the session value must be untouched.
    EXPECT_FALSE(manager.load_to_account(100000002)) << "already current";
    EXPECT_EQ(session(), "second");

    // The game moved on since the save: switching first renews the current account's copy.
    store.set(kGameKey, "Session_h1", RegValue::string("second-renewed"));
    EXPECT_TRUE(manager.load_to_account(100000001));
    EXPECT_EQ(registry.gamereg_uid(), 100000001);
    EXPECT_EQ(session(), "first");
    EXPECT_TRUE(manager.load_to_account(100000002));
    EXPECT_EQ(session(), "second-renewed");

    for (const char* f : {"100000001.reg", "100000001.name"}) EXPECT_EQ(mode_of(manager.accounts_dir() / f), 0600u) << f;

    // Gives the account an .acc file, so that the check on that extension below has something that
    // deleting must really remove.
    manager.save_acc_and_pwd(100000002, "login@example.com", "pw");
    manager.delete_account(100000002);
    EXPECT_EQ(ids(manager.accounts()), std::vector<std::int64_t>{100000001});
    for (const char* ext : {".reg", ".acc", ".name"})
        EXPECT_FALSE(fs::exists(manager.accounts_dir() / (std::string("100000002") + ext))) << ext;

    // Another program of the installation sees the same list.
    AccountManager other(registry, settings);
    EXPECT_EQ(other.accounts(), manager.accounts());
}

TEST_F(AccountManagerTest, MissingAccountFailsAfterSavingTheCurrentOne) {
    log_in(100000001, "first");
    GameAccountRegistry registry(store);
    AccountManager manager(registry, settings);
    manager.dump_current_account();
    // Changes the session after the explicit save, so finding this value in the file later proves
    // that a further save took place.
    store.set(kGameKey, "Session_h1", RegValue::string("newer"));
    try {
        manager.import_account(999);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Account 999 not found (load)");
    }
    EXPECT_THROW(manager.load_to_account(999), std::runtime_error);
    // The switch to 999 failed, yet the current account's file now holds the renewed session: an
    // error in loading must not cost the current login.
    EXPECT_NE(platform::read_file(manager.accounts_dir() / "100000001.reg").find("newer"), std::string::npos);
}

TEST_F(AccountManagerTest, FailedExportAndImportAreReportedAndChangeNothing) {
    log_in(100000001, "first");
    GameAccountRegistry registry(store);
    AccountManager manager(registry, settings);
    fs::create_directories(manager.accounts_dir() / "100000001.reg");  // cannot be replaced by a file
    try {
        manager.dump_current_account();
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("Failed to export registry key"), std::string::npos) << e.what();
    }
    // The folder named 100000001.reg is still there, so the listing must not take a folder for an
    // account.
    EXPECT_TRUE(manager.accounts().empty());

    // The name is that of a valid account, so the load gets past the search for the file and fails
    // on its content. The two checks after it show that the registry kept the old login.
    platform::atomic_write(manager.accounts_dir() / "100000002.reg", "not a registry export", 0600);
    EXPECT_THROW(manager.load_to_account(100000002), std::runtime_error);
    EXPECT_EQ(registry.gamereg_uid(), 100000001);
    EXPECT_EQ(session(), "first");
}

TEST_F(AccountManagerTest, ListingSkipsStrayFilesAndNamesAccountsByUidByDefault) {
    GameAccountRegistry registry(store);
    fs::path accounts = settings / "accounts";
    fs::create_directories(accounts);
    const std::string export_text = "Windows Registry Editor Version 5.00\r\n\r\n";
    // abc and 12x are skipped because they are not numbers throughout. 200 is listed although
    // there is no plain 200.reg, just 200.backup.reg and 200.name. The files are written with 300
    // first, so the ascending result does not come from creation order.
    for (const char* f : {"300.reg", "abc.reg", "12x.reg", "100.reg", "200.backup.reg", "notes.txt"})
        platform::atomic_write(accounts / f, export_text, 0600);
    platform::atomic_write(accounts / "200.name", "小号\n", 0600);
    AccountManager manager(registry, settings);
    EXPECT_EQ(ids(manager.accounts()), (std::vector<std::int64_t>{100, 200, 300}));
    EXPECT_EQ(manager.accounts()[0].account_name, "100");
    EXPECT_EQ(manager.accounts()[1].account_name, "小号");
}

TEST_F(AccountManagerTest, WithoutTheGameKeyRegistryOperationsDoNothing) {
    GameAccountRegistry registry(store);
    AccountManager manager(registry, settings);
    EXPECT_FALSE(registry.reg_path());
    EXPECT_FALSE(registry.gamereg_uid());
    manager.dump_current_account();
    manager.auto_renewal_account();
    manager.clear_reg();
    // is_empty throws on a missing path, so this also shows that the accounts folder exists even
    // though nothing was saved.
    EXPECT_TRUE(fs::is_empty(manager.accounts_dir()));

    log_in(5, "x");
    // A new registry object and manager are built now that log_in has created the key; the first
    // pair was made while it was missing.
    GameAccountRegistry installed(store);
    AccountManager again(installed, settings);
    again.clear_reg();
    EXPECT_FALSE(store.key_exists(kGameKey));
    EXPECT_FALSE(installed.gamereg_uid());
}

TEST_F(AccountManagerTest, StoredLoginsAreEncryptedAndUserOnly) {
    GameAccountRegistry registry(store);
    AccountManager manager(registry, settings);
    // An account without stored login data gives two empty optionals, not an error.
    EXPECT_EQ(manager.load_acc_and_pwd(42), std::make_pair(std::optional<std::string>(), std::optional<std::string>()));

    // Commas and non-ASCII text would expose a storage format that splits on separators or assumes
    // plain ASCII.
    const std::string password = "s3cret,with,commas 密码";
    manager.save_acc_and_pwd(42, "玩家@example.com", password);
    auto [login, pass] = manager.load_acc_and_pwd(42);
    EXPECT_EQ(login, "玩家@example.com");
    EXPECT_EQ(pass, password);

    fs::path acc = manager.accounts_dir() / "42.acc";
    std::string stored = platform::read_file(acc);
    EXPECT_EQ(stored.find("s3cret"), std::string::npos);
    // Finding no other character means the whole file is Base64 text, with no line break at its
    // end.
    EXPECT_EQ(stored.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              std::string::npos);
    EXPECT_EQ(mode_of(acc), 0600u);
    fs::path key_file = settings / "credential.key";
    EXPECT_EQ(mode_of(key_file), 0600u);
    std::string key = platform::read_file(key_file);
    EXPECT_EQ(key.size(), 65u);
    // Position 64 is the first character that is no letter or digit; with a size of 65, the key is
    // 64 characters plus one closing character.
    EXPECT_EQ(key.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"), 64u);

    // Same text, fresh nonce: the files differ, both read back.
    manager.save_acc_and_pwd(43, "玩家@example.com", password);
    EXPECT_NE(platform::read_file(manager.accounts_dir() / "43.acc"), stored);
    AccountManager other(registry, settings);  // another program of the installation
    EXPECT_EQ(other.load_acc_and_pwd(43).second, password);

    // Altered files and another installation's key are refused without echoing the secret.
    std::string tampered = stored;
    // Swaps one character for another from the same alphabet. The text still decodes, so the
    // refusal has to come from checking the content and not from the decoder.
    tampered[10] = tampered[10] == 'A' ? 'B' : 'A';
    platform::atomic_write(acc, tampered, 0600);
    try {
        other.load_acc_and_pwd(42);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()).find("s3cret"), std::string::npos);
    }
    fs::path elsewhere = dir / "elsewhere";
    // Only the accounts folder is made here and no credential.key is copied, so the foreign
    // manager does not share the key that 43.acc was written with.
    fs::create_directories(elsewhere / "accounts");
    fs::copy_file(manager.accounts_dir() / "43.acc", elsewhere / "accounts" / "42.acc");
    AccountManager foreign(registry, elsewhere);
    EXPECT_THROW(foreign.load_acc_and_pwd(42), std::runtime_error);
}

// Replacing a damaged key file would make every login stored under the old key unreadable for
// good, so the constructor throws and leaves the file as it is.
TEST(CredentialCipher, ADamagedKeyFileIsNeverReplaced) {
    test::TempDir dir;
    auto key_file = dir.write("credential.key", "short\n");
    EXPECT_THROW(CredentialCipher{key_file}, std::runtime_error);
    EXPECT_EQ(platform::read_file(key_file), "short\n");
    fs::remove(key_file);
    CredentialCipher first(key_file);
    std::string key = platform::read_file(key_file);
    // The first object created the key file; the second must take that key over instead of writing
    // a new one, or the two could not read each other's data.
    CredentialCipher second(key_file);
    EXPECT_EQ(platform::read_file(key_file), key);
    EXPECT_EQ(second.unprotect(first.protect("")), "");
    EXPECT_THROW(second.unprotect("@@@@"), std::runtime_error);
    // Unlike the text above, this is well-formed Base64, but four characters carry just three
    // bytes, too few for a nonce and a protected text.
    EXPECT_THROW(second.unprotect("QUJD"), std::runtime_error);
}

}  // namespace
}  // namespace kv
