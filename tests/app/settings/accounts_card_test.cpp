// The accounts tab on a registry store file of its own: the list, the selection checks of the
// seven actions, and what each action leaves in the account files and the game's key.
#include "app/accounts_interface.h"
#include "fluent/line_edit.h"
#include "fluent/list_widget.h"
#include "fluent/message_box.h"
#include "fluent/push_button.h"
#include "fluent/setting_card_group.h"
#include "module/localization/localization.h"
#include "platform/registry_store.h"
#include "support/temp_dir.h"
#include "utils/registry/account_manager.h"
#include "utils/registry/game_account_registry.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QListWidgetItem>
#include <QPushButton>
#include <QTimer>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kv {
namespace {

namespace fs = std::filesystem;
using platform::RegistryStore;
using platform::RegValue;

const std::string kGameKey = "HKEY_CURRENT_USER\\Software\\miHoYo\\崩坏：星穹铁道";

// Answers the kit's dialogs an action opens inside the card's window (messages, questions and the
// one-line inputs), one answer per dialog in order, and records each dialog as "title|text". A
// dialog beyond the script is recorded and rejected.
class DialogScript {
public:
    using Answer = std::function<void(fluent::MessageBox&)>;

    explicit DialogScript(std::vector<Answer> answers) : answers_(std::move(answers)) {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
        timer_.start();
    }

    std::vector<std::string> seen;
    bool password_mode = false;

private:
    void poll() {
        for (QWidget* w : QApplication::allWidgets()) {
            auto* dialog = qobject_cast<fluent::MessageBox*>(w);
            if (!dialog || !dialog->isVisible() || !dialog->contentLabel()) continue;
            // Drawn inside the window that holds the card, not as a window of its own.
            EXPECT_FALSE(dialog->isWindow()) << dialog->titleLabel()->text().toStdString();
            const QString text = dialog->contentLabel()->text();
            if (auto* input = dialog->findChild<fluent::LineEdit*>(QStringLiteral("answerEdit")))
                password_mode |= input->echoMode() == QLineEdit::Password;
            seen.push_back((dialog->titleLabel()->text() + "|" + text).toStdString());
            if (next_ < answers_.size())
                answers_[next_++](*dialog);
            else
                dialog->reject();
            return;
        }
    }

    QTimer timer_;
    std::vector<Answer> answers_;
    std::size_t next_ = 0;
};

DialogScript::Answer ok() {
    return [](fluent::MessageBox& d) { d.yesButton()->click(); };
}
DialogScript::Answer yes() {
    return [](fluent::MessageBox& d) { d.yesButton()->click(); };
}
DialogScript::Answer no() {
    return [](fluent::MessageBox& d) { d.cancelButton()->click(); };
}
DialogScript::Answer type(const QString& text) {
    return [text](fluent::MessageBox& d) {
        auto* input = d.findChild<fluent::LineEdit*>(QStringLiteral("answerEdit"));
        ASSERT_NE(input, nullptr) << "no input field";
        input->setText(text);
        d.yesButton()->click();
    };
}
DialogScript::Answer cancel() {
    return [](fluent::MessageBox& d) { d.reject(); };
}

std::string shown(const char* title, const char* text) {
    return tr(title) + "|" + tr(text);
}

class AccountsCardTest : public ::testing::Test {
protected:
    void log_in(std::int64_t uid) {
        store.set(kGameKey, "App_LastUserID_h2841727341", RegValue::dword(static_cast<std::uint32_t>(uid)));
        store.set(kGameKey, "Session_h1", RegValue::string("session of " + std::to_string(uid)));
    }
    // Two saved accounts, 100000001 and 100000002, the second one logged in.
    void two_accounts() {
        log_in(100000001);
        manager.dump_current_account();
        log_in(100000002);
        manager.dump_current_account();
    }
    void select(std::initializer_list<int> rows) {
        card->widget->clearSelection();
        for (int row : rows) {
            ASSERT_NE(card->widget->item(row), nullptr) << row;
            card->widget->item(row)->setSelected(true);
        }
    }
    std::vector<std::string> listed() const {
        std::vector<std::string> out;
        for (int i = 0; i < card->widget->count(); ++i)
            out.push_back(card->widget->item(i)->text().toStdString() + "=" +
                          std::to_string(card->widget->item(i)->data(Qt::UserRole).toLongLong()));
        return out;
    }
    // Clicks `button` with `answers` scripted; gives the dialogs seen.
    std::vector<std::string> act(QAbstractButton* button, std::vector<DialogScript::Answer> answers) {
        DialogScript script(std::move(answers));
        button->click();
        last_password_mode = script.password_mode;
        return script.seen;
    }
    void build() {
        group =
            accounts_interface([](const char* s) { return QString::fromStdString(tr(s)); }, &page, &manager, &registry);
        card = group->findChild<AccountsCard*>();
        ASSERT_NE(card, nullptr);
        // The registry store file stands in for the Windows client's registry.
        card->setGameRegistryAvailable(true);
        // Shown as in the launcher: its dialogs are drawn inside this window.
        page.resize(960, 640);
        page.show();
    }

    // The game is installed (its key exists) but nobody has logged in yet.
    static RegistryStore& installed(RegistryStore& store) {
        store.create_key(kGameKey);
        return store;
    }

    test::TempDir dir{"korvell-accounts"};
    RegistryStore store{dir / "registry.json"};
    GameAccountRegistry registry{installed(store)};
    AccountManager manager{registry, dir / "settings"};
    QWidget page;
    fluent::SettingCardGroup* group = nullptr;
    AccountsCard* card = nullptr;
    bool last_password_mode = false;
};

TEST_F(AccountsCardTest, SelectionChecksEndTheActionWithTheirWarning) {
    two_accounts();
    build();
    EXPECT_EQ(listed(), (std::vector<std::string>{"100000001=100000001", "100000002=100000002"}));
    EXPECT_TRUE(card->widget->selectedItems().isEmpty());
    const std::string files_before = [&] {
        std::string names;
        for (const auto& e : fs::directory_iterator(manager.accounts_dir()))
            names += e.path().filename().string() + ";";
        return names;
    }();
    const struct {
        QAbstractButton* button;
        std::initializer_list<int> selection;
        std::string warning;
    } cases[] = {
        {card->deleteButton, {}, shown("删除账户", "请选择要删除的账户")},
        {card->renameButton, {}, shown("账户更名", "请选择要更名的账户")},
        {card->importButton, {}, shown("导入", "请选择要使用的账户")},
        {card->autoLoginButton, {}, shown("自动登录", "请选择要使用的账户")},
        {card->renameButton, {0, 1}, shown("账户更名", "只能选择一个账户")},
        {card->importButton, {0, 1}, shown("导入", "只能选择一个账户")},
        {card->autoLoginButton, {0, 1}, shown("自动登录", "只能选择一个账户")},
    };
    for (const auto& c : cases) {
        select(c.selection);
        EXPECT_EQ(act(c.button, {ok()}), std::vector<std::string>{c.warning}) << c.warning;
    }
    const std::string files_after = [&] {
        std::string names;
        for (const auto& e : fs::directory_iterator(manager.accounts_dir()))
            names += e.path().filename().string() + ";";
        return names;
    }();
    EXPECT_EQ(files_after, files_before);
    EXPECT_EQ(*store.get(kGameKey, "Session_h1")->as_string(), "session of 100000002");
}

TEST_F(AccountsCardTest, ExportRenameDeleteRefresh) {
    build();
    // Nothing logged in: a warning, no file.
    EXPECT_EQ(act(card->exportButton, {ok()}), std::vector<std::string>{shown("导出", "未检测到当前登录的游戏账户")});
    EXPECT_EQ(card->widget->count(), 0);

    log_in(100000001);
    EXPECT_EQ(act(card->exportButton, {ok()}), std::vector<std::string>{shown("导出", "账户导出成功")});
    EXPECT_TRUE(fs::exists(dir / "settings/accounts/100000001.reg"));
    EXPECT_EQ(listed(), std::vector<std::string>{"100000001=100000001"});

    // Rename: blanks only are refused, blanks around a name are dropped, a cancel changes nothing.
    select({0});
    EXPECT_EQ(act(card->renameButton, {type("   "), ok()}),
              (std::vector<std::string>{shown("账户更名", "请输入新的账户名"), shown("账户更名", "账户名不能为空")}));
    EXPECT_EQ(manager.accounts()[0].account_name, "100000001");
    select({0});
    act(card->renameButton, {cancel()});
    EXPECT_EQ(manager.accounts()[0].account_name, "100000001");
    select({0});
    act(card->renameButton, {type("  main  ")});
    EXPECT_EQ(manager.accounts()[0].account_name, "main");
    EXPECT_EQ(listed(), std::vector<std::string>{"main=100000001"});
    EXPECT_TRUE(card->widget->selectedItems().isEmpty());

    // Delete answered No keeps the files; Yes removes them.
    select({0});
    EXPECT_EQ(act(card->deleteButton, {no()}), std::vector<std::string>{shown("删除账户", "确定要删除选中的账户吗？")});
    EXPECT_TRUE(fs::exists(dir / "settings/accounts/100000001.reg"));
    select({0});
    act(card->deleteButton, {yes()});
    EXPECT_FALSE(fs::exists(dir / "settings/accounts/100000001.reg"));
    EXPECT_EQ(card->widget->count(), 0);

    // A file written by another program shows after "刷新".
    log_in(100000002);
    manager.dump_current_account();
    EXPECT_EQ(card->widget->count(), 0);
    EXPECT_EQ(act(card->refreshButton, {ok()}), std::vector<std::string>{shown("刷新", "账户列表刷新成功")});
    EXPECT_EQ(listed(), std::vector<std::string>{"100000002=100000002"});
}

TEST_F(AccountsCardTest, AutoLoginImportAndClear) {
    two_accounts();
    build();
    // Auto-login: anything but Yes ends it; blank answers are refused; the password is stored as
    // typed, read in password mode.
    select({0});
    act(card->autoLoginButton, {no()});
    EXPECT_FALSE(manager.load_acc_and_pwd(100000001).first.has_value());
    select({0});
    EXPECT_EQ(act(card->autoLoginButton, {yes(), type("user"), type("   "), ok()}).back(),
              shown("自动登录", "密码不能为空"));
    EXPECT_FALSE(manager.load_acc_and_pwd(100000001).first.has_value());
    select({0});
    const auto seen = act(card->autoLoginButton, {yes(), type(" user "), type(" a b ")});
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], tr("自动登录") + "|" + tr("当登录过期时尝试自动重新填写账号密码") + "\n" +
                           tr(" *此功能存在一定风险，请谨慎使用*"));
    EXPECT_TRUE(last_password_mode);
    const auto [user, password] = manager.load_acc_and_pwd(100000001);
    EXPECT_EQ(user, " user ");
    EXPECT_EQ(password, " a b ");

    // Import puts the saved key back into the game's key.
    select({0});
    EXPECT_EQ(act(card->importButton, {ok()}), std::vector<std::string>{shown("导入", "账户导入成功")});
    EXPECT_EQ(*store.get(kGameKey, "Session_h1")->as_string(), "session of 100000001");

    // Clearing asks first; No keeps the key, Yes removes it.
    act(card->clearButton, {no()});
    EXPECT_TRUE(store.key_exists(kGameKey));
    EXPECT_EQ(act(card->clearButton, {yes(), ok()}),
              (std::vector<std::string>{shown("清除注册表", "确定要清除注册表中的账户信息吗？"),
                                        shown("清除注册表", "注册表中的账户信息已清除")}));
    EXPECT_FALSE(store.key_exists(kGameKey));
}

// Beside a client that keeps no login in a registry, the actions on the game's registry are off and
// the card says why, in its text and on each of those buttons; the saved accounts stay manageable.
// Delete and rename act on a listed account: with none listed they are off, and a refresh that
// finds one turns them on.
TEST_F(AccountsCardTest, DeleteAndRenameAreOffWhileTheListIsEmpty) {
    build();
    ASSERT_EQ(card->widget->count(), 0);
    for (QPushButton* off : {card->deleteButton, card->renameButton})
        EXPECT_FALSE(off->isEnabled()) << off->text().toStdString();
    EXPECT_TRUE(card->refreshButton->isEnabled());
    two_accounts();
    act(card->refreshButton, {ok()});
    ASSERT_EQ(card->widget->count(), 2);
    for (QPushButton* on : {card->deleteButton, card->renameButton})
        EXPECT_TRUE(on->isEnabled()) << on->text().toStdString();
}

TEST_F(AccountsCardTest, WithoutTheGamesRegistryTheCardSaysWhatThisPlatformCannotDo) {
    build();
    card->setGameRegistryAvailable(AccountsCard::gameRegistryAvailable());
    if (AccountsCard::gameRegistryAvailable()) GTEST_SKIP() << "this platform has the game's registry";
    const std::string reason = tr("仅在 Windows 上可用：导出、导入、自动登录和清除注册表读写 Windows 版游戏客户端在注册表中的登录信息");
    EXPECT_TRUE(card->platformTip->isVisible());
    EXPECT_EQ(card->platformTip->text().toStdString(), reason);
    for (QPushButton* off : {card->exportButton, card->importButton, card->autoLoginButton, card->clearButton}) {
        EXPECT_FALSE(off->isEnabled()) << off->text().toStdString();
        EXPECT_EQ(off->toolTip().toStdString(), reason) << off->text().toStdString();
    }
    EXPECT_TRUE(card->refreshButton->isEnabled());
    // Where the registry is there, the line goes and the buttons come back.
    card->setGameRegistryAvailable(true);
    EXPECT_FALSE(card->platformTip->isVisible());
    EXPECT_TRUE(card->exportButton->isEnabled());
}

}  // namespace
}  // namespace kv
