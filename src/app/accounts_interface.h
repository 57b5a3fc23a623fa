#pragma once

#include <QFrame>
#include <QIcon>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QGridLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace kv {

namespace fluent {
class ListWidget;
class SettingCardGroup;
}  // namespace fluent

class AccountManager;
class GameAccountRegistry;

// The saved game accounts in a list beside two tips and seven actions on them: export the game's
// current account, import, delete, rename, store an automatic login, refresh, and clear the game's
// key. Its dialogs are Qt's standard message and input boxes without a parent window.
class AccountsCard : public QFrame {
    Q_OBJECT
public:
    // Only the parent is used of the first five; the store and the game's registry key default to
    // the process's own.
    AccountsCard(const QIcon& icon, const QString& title, const QString& content, const QStringList& texts,
                 QWidget* parent = nullptr, AccountManager* store = nullptr, GameAccountRegistry* registry = nullptr);

    fluent::ListWidget* widget;
    QGridLayout* wLayout;
    QVBoxLayout* buttons;
    QGridLayout* mLayout;
    QLabel* tip1;
    QLabel* tip2;
    QPushButton* exportButton;
    QPushButton* importButton;
    QPushButton* deleteButton;
    QPushButton* renameButton;
    QPushButton* autoLoginButton;
    QPushButton* refreshButton;
    QPushButton* clearButton;

    // The line saying what this platform cannot do (hidden where the game's registry is there).
    QLabel* platformTip;

    // Fills the list from the store's list, selection cleared.
    void loadAccounts();

    // Whether the actions on the game's registry (export, import, automatic login, clearing the
    // key) are offered: only beside the Windows client, which keeps its login there. Elsewhere
    // they are off, with the reason beside them; the saved accounts can still be renamed and deleted.
    static bool gameRegistryAvailable();
    void setGameRegistryAvailable(bool available);

    void onExport();
    void onImport();
    void onDelete();
    void onRename();
    void onAutoLogin();
    void onRefresh();
    void onClearRegistry();

private:
    // The selected accounts' ids in selection order.
    std::vector<std::int64_t> selectedIds() const;
    // The one selected id; warns (titled `title`) and gives false otherwise.
    bool singleSelection(const QString& title, const QString& none_text, std::int64_t& id);
    // Runs a store operation; a failure is logged and shown (titled `title`) and gives false.
    bool run(const QString& title, const std::function<void()>& operation);

    AccountManager& store_;
    GameAccountRegistry& registry_;
};

// The accounts tab's group: a setting-card group titled "账户设置" (through `tr`) holding one
// AccountsCard with an empty title, as child of `scrollWidget`.
fluent::SettingCardGroup* accounts_interface(const std::function<QString(const char*)>& tr, QWidget* scrollWidget,
                                             AccountManager* store = nullptr, GameAccountRegistry* registry = nullptr);

}  // namespace kv
