#include "app/accounts_interface.h"

#include <QDialog>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidgetItem>
#include <QVBoxLayout>

#include <exception>
#include <optional>

#include "app/card/card_config.h"
#include "app/common/qt_text.h"
#include "fluent/fluent_style_sheet.h"
#include "fluent/line_edit.h"
#include "fluent/list_widget.h"
#include "fluent/message_box.h"
#include "fluent/push_button.h"
#include "fluent/setting_card_group.h"
#include "module/localization/localization.h"
#include "module/logger/logger.h"
#include "utils/registry/account_manager.h"
#include "utils/registry/game_account_registry.h"

namespace kv {

namespace {

constexpr const char* kRegistryOnlyOnWindows =
    tr_noop("仅在 Windows 上可用：导出、导入、自动登录和清除注册表读写 Windows 版游戏客户端在注册表中的登录信息");

QLabel* tip_label(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setMinimumHeight(50);  // a narrow card wraps it onto more lines: it grows
    label->setStyleSheet(QStringLiteral("color: #f94e9b;"));
    return label;
}

// The card's messages and questions are the kit's dialogs inside the card's window.
void information(QWidget* parent, const char* title, const char* text) {
    fluent::MessageBox box(t(title), t(text), parent);
    box.setYesText(t(tr_noop("确定")));
    box.hideCancelButton();
    box.exec();
}

void warning(QWidget* parent, const QString& title, const QString& text) {
    fluent::MessageBox box(title, text, parent);
    box.setYesText(t(tr_noop("确定")));
    box.hideCancelButton();
    box.exec();
}

// Yes only when confirmed; cancel and Esc answer no.
bool ask(QWidget* parent, const QString& title, const QString& text, bool destructive = false) {
    fluent::MessageBox box(title, text, parent);
    box.setYesText(t(tr_noop("确定")));
    box.setCancelText(t(tr_noop("取消")));
    box.setDestructive(destructive);
    return box.exec() == QDialog::Accepted;
}

// One line of text asked for with `prompt` (as the dialog's text); no value when cancelled. A blank
// answer is returned as typed: the caller says why it refuses it.
std::optional<QString> ask_text(QWidget* parent, const QString& title, const QString& prompt,
                                QLineEdit::EchoMode mode) {
    fluent::MessageBox box(title, prompt, parent);
    auto* edit = new fluent::LineEdit(box.widget());
    edit->setObjectName(QStringLiteral("answerEdit"));
    edit->setEchoMode(mode);
    box.textLayout()->addWidget(edit);
    box.setYesText(t(tr_noop("确定")));
    box.setCancelText(t(tr_noop("取消")));
    edit->setFocus();
    if (box.exec() != QDialog::Accepted) return std::nullopt;
    return edit->text();
}

}  // namespace

AccountsCard::AccountsCard(const QIcon&, const QString&, const QString&, const QStringList&, QWidget* parent,
                           AccountManager* store, GameAccountRegistry* registry)
    : QFrame(parent),
      store_(store ? *store : account_manager()),
      registry_(registry ? *registry : game_account_registry()) {
    fluent::FluentStyleSheet(fluent::FluentStyleSheet::SettingCard).apply(this);
    setMinimumHeight(400);  // taller when a narrow window wraps the tips

    widget = new fluent::ListWidget(this);
    widget->setSelectionMode(QAbstractItemView::ExtendedSelection);  // delete acts on several
    wLayout = new QGridLayout();
    wLayout->addWidget(widget);

    buttons = new QVBoxLayout();
    buttons->setContentsMargins(10, 3, 10, 3);
    tip1 = tip_label(
        t(tr_noop("重要：请完全进入游戏（看到角色）后再进行导出，否则会读取前一个账号的UID，导致文件和账号不对应")),
        this);
    tip2 = tip_label(t(tr_noop("该功能不支持云·星穹铁道")), this);
    platformTip = tip_label(t(kRegistryOnlyOnWindows), this);
    platformTip->setObjectName(QStringLiteral("platformTip"));
    buttons->addWidget(tip1);
    buttons->addWidget(tip2);
    buttons->addWidget(platformTip);
    const auto button = [this](const char* text) {
        auto* b = new fluent::PushButton(t(text), this);
        buttons->addWidget(b);
        return b;
    };
    exportButton = button(tr_noop("导出当前游戏账户"));
    importButton = button(tr_noop("导入选中的账户"));
    deleteButton = button(tr_noop("删除账户"));
    renameButton = button(tr_noop("账户更名"));
    autoLoginButton = button(tr_noop("自动登录"));
    refreshButton = button(tr_noop("刷新"));
    clearButton = button(tr_noop("清除注册表"));

    mLayout = new QGridLayout(this);
    mLayout->addLayout(wLayout, 0, 0);
    mLayout->addLayout(buttons, 0, 1);
    mLayout->setColumnStretch(0, 1);
    mLayout->setColumnStretch(1, 1);

    try {
        loadAccounts();
    } catch (const std::exception& e) {
        log().error(std::string("load_accounts: ") + e.what());
    }

    setGameRegistryAvailable(gameRegistryAvailable());

    connect(exportButton, &QPushButton::clicked, this, &AccountsCard::onExport);
    connect(importButton, &QPushButton::clicked, this, &AccountsCard::onImport);
    connect(deleteButton, &QPushButton::clicked, this, &AccountsCard::onDelete);
    connect(renameButton, &QPushButton::clicked, this, &AccountsCard::onRename);
    connect(autoLoginButton, &QPushButton::clicked, this, &AccountsCard::onAutoLogin);
    connect(refreshButton, &QPushButton::clicked, this, &AccountsCard::onRefresh);
    connect(clearButton, &QPushButton::clicked, this, &AccountsCard::onClearRegistry);
}

bool AccountsCard::gameRegistryAvailable() {
#ifdef _WIN32
    return true;
#else
    return false;
#endif
}

void AccountsCard::setGameRegistryAvailable(bool available) {
    for (QPushButton* b : {exportButton, importButton, autoLoginButton, clearButton}) {
        b->setEnabled(available);
        b->setToolTip(available ? QString() : t(kRegistryOnlyOnWindows));
    }
    platformTip->setHidden(available);
}

void AccountsCard::loadAccounts() {
    widget->clear();
    for (const Account& account : store_.accounts()) {
        auto* item = new QListWidgetItem(qs(account.account_name), widget);
        item->setData(Qt::UserRole, QVariant::fromValue<qlonglong>(account.account_id));
    }
    widget->clearSelection();
    // With no account there is nothing to delete or rename.
    const bool any = widget->count() > 0;
    deleteButton->setEnabled(any);
    renameButton->setEnabled(any);
}

std::vector<std::int64_t> AccountsCard::selectedIds() const {
    std::vector<std::int64_t> ids;
    for (const QListWidgetItem* item : widget->selectedItems()) ids.push_back(item->data(Qt::UserRole).toLongLong());
    return ids;
}

bool AccountsCard::singleSelection(const QString& title, const QString& none_text, std::int64_t& id) {
    const std::vector<std::int64_t> ids = selectedIds();
    if (ids.empty()) {
        warning(window(), title, none_text);
        return false;
    }
    if (ids.size() > 1) {
        warning(window(), title, t(tr_noop("只能选择一个账户")));
        return false;
    }
    id = ids.front();
    return true;
}

bool AccountsCard::run(const QString& title, const std::function<void()>& operation) {
    try {
        operation();
        return true;
    } catch (const std::exception& e) {
        log().error(title.toStdString() + ": " + e.what());
        warning(window(), title, qs(e.what()));
        return false;
    }
}

void AccountsCard::onExport() {
    const QString title = t(tr_noop("导出"));
    // Without a logged-in account the store would write nothing.
    if (!registry_.gamereg_uid()) {
        warning(window(), title, t(tr_noop("未检测到当前登录的游戏账户")));
        return;
    }
    if (!run(title, [this] { store_.dump_current_account(); })) return;
    loadAccounts();
    information(window(), tr_noop("导出"), tr_noop("账户导出成功"));
}

void AccountsCard::onImport() {
    std::int64_t id = 0;
    if (!singleSelection(t(tr_noop("导入")), t(tr_noop("请选择要使用的账户")), id)) return;
    if (!run(t(tr_noop("导入")), [this, id] { store_.import_account(id); })) return;
    information(window(), tr_noop("导入"), tr_noop("账户导入成功"));
}

void AccountsCard::onDelete() {
    const std::vector<std::int64_t> ids = selectedIds();
    if (ids.empty()) {
        warning(window(), t(tr_noop("删除账户")), t(tr_noop("请选择要删除的账户")));
        return;
    }
    if (!ask(window(), t(tr_noop("删除账户")), t(tr_noop("确定要删除选中的账户吗？")), true)) return;
    if (!run(t(tr_noop("删除账户")), [this, &ids] {
            for (const std::int64_t id : ids) store_.delete_account(id);
        }))
        return;
    loadAccounts();
}

void AccountsCard::onRename() {
    std::int64_t id = 0;
    if (!singleSelection(t(tr_noop("账户更名")), t(tr_noop("请选择要更名的账户")), id)) return;
    const std::optional<QString> name =
        ask_text(window(), t(tr_noop("账户更名")), t(tr_noop("请输入新的账户名")), QLineEdit::Normal);
    if (!name) return;
    const QString trimmed = name->trimmed();
    if (trimmed.isEmpty()) {
        warning(window(), t(tr_noop("账户更名")), t(tr_noop("账户名不能为空")));
        return;
    }
    if (!run(t(tr_noop("账户更名")), [this, id, &trimmed] { store_.save_account_name(id, trimmed.toStdString()); }))
        return;
    loadAccounts();
}

void AccountsCard::onAutoLogin() {
    const QString title = t(tr_noop("自动登录"));
    std::int64_t id = 0;
    if (!singleSelection(title, t(tr_noop("请选择要使用的账户")), id)) return;
    const QString question =
        t(tr_noop("当登录过期时尝试自动重新填写账号密码")) + "\n" + t(tr_noop(" *此功能存在一定风险，请谨慎使用*"));
    if (!ask(window(), title, question)) return;
    const std::optional<QString> user = ask_text(window(), title, t(tr_noop("请输入用户名")), QLineEdit::Normal);
    if (!user) return;
    if (user->trimmed().isEmpty()) {
        warning(window(), title, t(tr_noop("用户名不能为空")));
        return;
    }
    const std::optional<QString> password =
        ask_text(window(), title, t(tr_noop("请输入密码")), QLineEdit::Password);
    if (!password) return;
    if (password->trimmed().isEmpty()) {
        warning(window(), title, t(tr_noop("密码不能为空")));
        return;
    }
    // As typed, blanks included; never logged.
    run(title,
        [this, id, &user, &password] { store_.save_acc_and_pwd(id, user->toStdString(), password->toStdString()); });
}

void AccountsCard::onRefresh() {
    if (!run(t(tr_noop("刷新")), [this] { store_.reload_all_account_from_files(); })) return;
    loadAccounts();
    information(window(), tr_noop("刷新"), tr_noop("账户列表刷新成功"));
}

void AccountsCard::onClearRegistry() {
    if (!ask(window(), t(tr_noop("清除注册表")), t(tr_noop("确定要清除注册表中的账户信息吗？")), true)) return;
    if (!run(t(tr_noop("清除注册表")), [this] { store_.clear_reg(); })) return;
    information(window(), tr_noop("清除注册表"), tr_noop("注册表中的账户信息已清除"));
}

fluent::SettingCardGroup* accounts_interface(const std::function<QString(const char*)>& tr, QWidget* scrollWidget,
                                             AccountManager* store, GameAccountRegistry* registry) {
    auto* group = new fluent::SettingCardGroup(tr("账户设置"), scrollWidget);
    auto* card = new AccountsCard(QIcon(), QString(), QString(), {}, group, store, registry);
    group->addSettingCard(card);
    return group;
}

}  // namespace kv
