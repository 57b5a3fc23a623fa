// Cards driven through their own buttons: the dialog opens on the card's copy of the stored value,
// a confirmed dialog is stored in its YAML type and becomes the copy the next opening shows, a
// cancelled one stores nothing. Also the notification channel card's parameter box and the log
// folder button.
#include "../qt_wait.h"
#include "app/card/combo_box_setting_card.h"
#include "app/card/dialog_setting_card.h"
#include "app/card/instance_setting_card.h"
#include "app/card/team_setting_card.h"
#include "app/common/desktop_opener.h"
#include "app/components/message_box_challenge_count.h"
#include "app/components/message_box_instance.h"
#include "app/components/message_box_power_plan.h"
#include "app/components/message_box_team.h"
#include "card_test_support.h"
#include "fluent/combo_box.h"
#include "fluent/editable_combo_box.h"
#include "fluent/push_button.h"
#include "fluent/spin_box.h"
#include "fluent/switch_button.h"
#include "module/localization/localization.h"
#include "module/notification/notification.h"
#include "module/notification/notify_text.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kv {
namespace {

using nlohmann::json;
using test::CardStore;

// Clicks `button` with `answer` queued for the dialog it opens; false when no dialog came.
template <typename Dialog>
bool edit_through(QAbstractButton* button, std::function<void(Dialog&)> answer) {
    // The handler is queued before the click and the flag is read right after it, so the dialog
    // has to open and be answered while mouseClick is still running. The handler refers to this
    // call's locals, which is another reason it must not run later.
    bool answered = false;
    test::answer_next_dialog<Dialog>([&](Dialog& box) {
        answered = true;
        answer(box);
    });
    QTest::mouseClick(button, Qt::LeftButton);
    return answered;
}

std::string first_character_name() {
    // The second half of a table entry is the name a combo box shows; the first half is the key
    // that ends up in the store.
    return localization().get_character_names(false).front().second;
}

// One card kind per row: the first confirmed edit is stored and shown, a second opening starts on
// it, and a cancelled edit changes nothing.
TEST(CardEditFlows, ConfirmedEditsAreStoredAndReopenedCancelledOnesAreNot) {
    // The string that `change` returns is compared with the one `shown` reads from the next
    // dialog, so both must read the same widget of the same row.
    struct Case {
        const char* key;
        std::function<CustomPushSettingCard*(QWidget*)> make;
        // Changes the open dialog, returns what it shows for the check on reopening.
        std::function<QString(QDialog&)> change;
        std::function<QString(QDialog&)> shown;
        // Gets the value stored under `key` after the confirmed edit. An ASSERT in here leaves
        // just this lambda, and the loop below carries on.
        std::function<void(const json&)> check_stored;
        std::function<QString()> content;  // the card's content line after the edit (null: not checked)
    };
    const CharacterTable characters = localization().get_character_names(false);
    const std::string first_key = characters.front().first;
    const nlohmann::ordered_json types = localization().get_instance_names();
    // The instance row below edits comboBox_dict[1], so this has to be the type at the same
    // position, counted in the table's own order.
    const std::string red = std::next(types.begin()).key();  // the second type
    // Raw names are the untranslated ones that get stored. The first one other than "无" is taken,
    // so the edit picks a real entry.
    std::string red_entry, red_raw_name;
    for (const auto& item : localization().get_raw_instance_names()[red].items())
        if (item.key() != "无") {
            red_raw_name = item.key();
            break;
        }
    // The display table is keyed by translated name, so the raw name goes through tr() to find its
    // entry. The text is then put together as the combo box lists it, name（description）, because
    // the dialogs are driven by that exact text.
    for (const auto& item : types[red].items())
        if (item.key() == tr(red_raw_name))
            red_entry = qs(item.key() + "（" + item.value().get<std::string>() + "）").toStdString();
    // With no match, the dialogs below would be given an empty name, so the test stops here.
    ASSERT_FALSE(red_entry.empty());

    // The lambdas hold references to the strings above, which therefore have to outlive this
    // table.
    const std::vector<Case> cases = {
        {"daily_memory_one_team",
         [](QWidget* w) { return new PushSettingCardTeam("修改", {}, "队伍", "daily_memory_one_team", w); },
         [&](QDialog& d) {
             auto& box = static_cast<MessageBoxTeam&>(d);
             // Every slot is set, so the expected array depends on nothing the store held before.
             // Slot 0 then gets the other action, to make the two stored codes differ.
             for (auto& [character, action] : box.comboBox_list) {
                 character->setCurrentText(qs(first_character_name()));
                 action->setCurrentIndex(1);  // "无操作"
             }
             box.comboBox_list[0].second->setCurrentIndex(0);  // "秘技 / 开怪"
             return box.comboBox_list[0].first->currentText();
         },
         [](QDialog& d) { return static_cast<MessageBoxTeam&>(d).comboBox_list[0].first->currentText(); },
         [&](const json& stored) {
             // The stored pair holds the character's key and an action code, not the combo index:
             // index 0 becomes -1 and index 1 becomes 0.
             EXPECT_EQ(stored, json::array({json::array({first_key, -1}), json::array({first_key, 0}),
                                            json::array({first_key, 0}), json::array({first_key, 0})}));
         },
         [&] {
             // A slot whose action is "无操作" appears as the bare name, so the brackets follow just
             // the first one.
             const std::string n = first_character_name();
             return qs(n + "（" + tr("秘技 / 开怪") + "）、" + n + "、" + n + "、" + n);
         }},
        {"borrow_friends",
         [](QWidget* w) { return new PushSettingCardFriends("修改", {}, "支援", "borrow_friends", w); },
         [&](QDialog& d) {
             auto& box = static_cast<MessageBoxFriends&>(d);
             // All rows are emptied first so that the last one has a known result: "无" is stored
             // as "None". Row 0 is then filled in again.
             for (auto& [character, name] : box.comboBox_list) character->setCurrentText(qs(tr("无")));
             box.comboBox_list[0].first->setCurrentText(qs(first_character_name()));
             box.comboBox_list[0].second->setText("Ann");
             return box.comboBox_list[0].second->text();
         },
         [](QDialog& d) { return static_cast<MessageBoxFriends&>(d).comboBox_list[0].second->text(); },
         [&](const json& stored) {
             // Indexing a const json array past its end is undefined, so the size is checked
             // before elements 0 and 5 are read.
             ASSERT_EQ(stored.size(), 6u);
             EXPECT_EQ(stored[0], json::array({first_key, "Ann"}));
             EXPECT_EQ(stored[5], json::array({"None", ""}));
         },
         nullptr},
        {"instance_names",
         [](QWidget* w) { return new PushSettingCardInstance("修改", {}, "副本", "instance_names", w); },
         [&](QDialog& d) {
             auto& box = static_cast<MessageBoxInstance&>(d);
             box.comboBox_dict[1].second->setCurrentText(qs(red_entry));
             return box.comboBox_dict[1].second->currentText();
         },
         [](QDialog& d) { return static_cast<MessageBoxInstance&>(d).comboBox_dict[1].second->currentText(); },
         [&](const json& stored) {
             // The combo box shows name（description）, but what is stored is the raw name alone.
             EXPECT_EQ(stored[red], json(red_raw_name));
             EXPECT_EQ(stored["饰品提取"], json("星砂回廊"));  // the other types as stored
         },
         nullptr},
        {"power_plan", [](QWidget* w) { return new PushSettingCardPowerPlan("修改", {}, "计划", "power_plan", w); },
         [&](QDialog& d) {
             auto& box = static_cast<MessageBoxPowerPlan&>(d);
             box.addButton()->click();
             // The type has to be chosen before the name, because a change of type refills the
             // name list and clears the text.
             box.rows()[0].typeCombo->setCurrentText(qs(tr(red)));
             box.rows()[0].nameCombo->setCurrentText(qs(red_entry));
             box.rows()[0].countSpin->setValue(4);
             return box.rows()[0].nameCombo->currentText();
         },
         [](QDialog& d) {
             auto& box = static_cast<MessageBoxPowerPlan&>(d);
             // If the plan was not kept there is no row to read; the empty string then fails the
             // comparison with the confirmed name instead of indexing past the end.
             return box.rows().empty() ? QString() : box.rows()[0].nameCombo->currentText();
         },
         [&](const json& stored) {
             // The dialog was given the translated type and the full entry text; the plan holds
             // the raw type, the raw name and the count as a number.
             EXPECT_EQ(stored, json::array({json::array({red, red_raw_name, 4})}));
         },
         [] { return qs(trf("已配置 {} 项计划", 1)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // A new store for each row keeps one card's edit out of the next card's starting values.
        CardStore store;
        QWidget window;
        CustomPushSettingCard* card = c.make(&window);
        // Taken after the card is built, so a difference later can come only from the dialog.
        const std::string before = store.bytes();

        // Cancelled after a change: nothing stored.
        ASSERT_TRUE(edit_through<QDialog>(card->button, [&](QDialog& d) {
            // The returned text is dropped: the same change is made again below, and there it must
            // start from the card's unchanged copy.
            c.change(d);
            static_cast<fluent::MessageBoxBase&>(d).cancelButton()->click();
        }));
        EXPECT_EQ(store.bytes(), before);

        QString changed;
        ASSERT_TRUE(edit_through<QDialog>(card->button, [&](QDialog& d) {
            changed = c.change(d);
            static_cast<fluent::MessageBoxBase&>(d).yesButton()->click();
        }));
        c.check_stored(store.stored(c.key));
        // Two rows have a null `content`, and calling an empty std::function would throw.
        if (c.content) {
            EXPECT_EQ(card->contentLabel()->text(), c.content());
        }

        QString reopened;
        ASSERT_TRUE(edit_through<QDialog>(card->button, [&](QDialog& d) {
            // Read before the dialog is closed. Cancelling is enough, since this opening just has
            // to show the copy left by the confirmed edit.
            reopened = c.shown(d);
            static_cast<fluent::MessageBoxBase&>(d).cancelButton()->click();
        }));
        EXPECT_EQ(reopened, changed);
    }
}

TEST(CardEditFlows, PowerPlanRowsFollowTheirType) {
    const nlohmann::ordered_json types = localization().get_instance_names();
    const std::string gold = types.begin().key(), red = std::next(types.begin()).key();
    const std::string gold_name = localization().get_raw_instance_names()[gold].begin().key();
    // An echo-of-war plan: that type is never planned, so the row opens on the first type with the
    // stored name as text and cannot be confirmed until corrected.
    const json stored = json::array({json::array({gold, gold_name, 2}), json::array({"历战余响", "残响的尽头", 1})});
    // The dialog is built directly from a value, with no card or store, and its rows are driven
    // without opening it.
    MessageBoxPowerPlan box("计划", stored);
    ASSERT_EQ(box.rows().size(), 2u);
    for (int i = 0; i < box.rows()[0].typeCombo->count(); ++i)
        EXPECT_NE(box.rows()[0].typeCombo->itemText(i).toStdString(), tr("历战余响"));
    EXPECT_EQ(box.rows()[1].typeCombo->currentIndex(), 0);
    EXPECT_EQ(box.rows()[1].nameCombo->currentText().toStdString(), "残响的尽头");
    EXPECT_FALSE(box.validate());

    // A new type refills the names with that type's entries and clears the typed name.
    auto& row = box.rows()[0];
    // `row` is used again after the second row is deleted below, so that deletion must leave the
    // first row where it is.
    row.typeCombo->setCurrentText(qs(tr(red)));
    EXPECT_EQ(row.nameCombo->currentText(), "");
    // The counts must agree before the loop below walks both lists in step; the order of entries
    // is checked as well as their text.
    ASSERT_EQ(row.nameCombo->count(), static_cast<int>(types[red].size()));
    int at = 0;
    for (const auto& item : types[red].items())
        EXPECT_EQ(row.nameCombo->itemText(at++).toStdString(),
                  item.key() + "（" + item.value().get<std::string>() + "）");
    // With the invalid second row gone, the next refusal can come only from the first row's empty
    // name.
    box.rows()[1].deleteButton->click();
    EXPECT_FALSE(box.validate());  // the first row has no name now
    row.nameCombo->setCurrentIndex(0);
    EXPECT_TRUE(box.validate());
    // The combo box showed the translated type, while the plan carries the raw key.
    EXPECT_EQ(box.get_plans()[0][0], json(red));
}

TEST(CardEditFlows, NotifyChannelParametersMaskedStoredAsLiteralsAndChannelsRebuilt) {
    CardStore store;
    store.config().set_value("notify_webhook_url", "http://127.0.0.1:9/hook");
    store.config().set_value("notify_webhook_headers", "1");  // a text that spells a number
    store.config().set_value("notify_webhook_enable", true);  // written outside: channels not yet rebuilt
    // Starts with no channels, so finding "webhook" later proves that confirming the dialog
    // rebuilt them from the store.
    notif().init_notifiers(json::object());
    QWidget window;
    auto* card = new SwitchSettingCardNotify({}, "Webhook", "webhook", "notify_webhook_enable", &window);
    ASSERT_NE(card->configButton, nullptr);
    auto* telegram = new SwitchSettingCardNotify({}, "Telegram", "telegram", "notify_telegram_enable", &window);
    ASSERT_NE(telegram->configButton, nullptr);

    // The token opens masked; the reveal button shows and hides it; the other fields are plain.
    store.config().set_value("notify_telegram_token", "12345:secret");
    std::vector<std::string> keys;
    ASSERT_TRUE(edit_through<MessageBoxNotify>(telegram->configButton, [&](MessageBoxNotify& box) {
        EXPECT_EQ(box.titleLabel()->text(), "Telegram");
        for (auto& [key, field] : box.lineEdit_dict) {
            keys.push_back(key);
            // Compares two truth values: the token field must be masked and, equally, any other
            // field must not be.
            EXPECT_EQ(field->echoMode() == QLineEdit::Password, key == "notify_telegram_token") << key;
        }
        // The reveal button is told apart from the dialog's other push buttons by being checkable.
        fluent::PushButton* reveal = nullptr;
        for (auto* button : box.findChildren<fluent::PushButton*>())
            if (button->isCheckable()) reveal = button;
        ASSERT_TRUE(reveal && reveal->isCheckable());
        QLineEdit* token = box.lineEdit_dict.front().second;
        EXPECT_EQ(token->text(), "12345:secret");
        reveal->click();
        EXPECT_EQ(token->echoMode(), QLineEdit::Normal);
        EXPECT_EQ(reveal->text().toStdString(), tr("隐藏"));
        reveal->click();
        EXPECT_EQ(token->echoMode(), QLineEdit::Password);
        box.cancelButton()->click();
    }));
    EXPECT_EQ(keys, (std::vector<std::string>{"notify_telegram_token", "notify_telegram_userid",
                                              "notify_telegram_api_url", "notify_telegram_proxies"}));

    // Typed texts are stored as the literal they spell, else as typed; untouched fields keep their
    // value and type; then the channels are set up again from the store.
    EXPECT_TRUE(notif().notifier_names().empty());
    // The literals are in Python style: 'PUT' with its quotes becomes the text PUT, and {'k': [1,
    // True]}, which is not valid JSON, becomes an object holding the array [1, true].
    const std::vector<std::pair<std::string, std::pair<QString, json>>> typed = {
        {"notify_webhook_method", {"'PUT'", "PUT"}},
        {"notify_webhook_body", {"{'k': [1, True]}", {{"k", json::array({1, true})}}}},
    };
    ASSERT_TRUE(edit_through<MessageBoxNotify>(card->configButton, [&](MessageBoxNotify& box) {
        for (auto& [key, field] : box.lineEdit_dict)
            for (const auto& [name, value] : typed)
                if (key == name) field->setText(value.first);
        box.yesButton()->click();
    }));
    for (const auto& [name, value] : typed) EXPECT_EQ(store.stored(name), value.second) << name;
    // This field was left alone. Reading its text as a literal again would have turned the text
    // "1" into the number 1.
    EXPECT_EQ(store.stored("notify_webhook_headers"), json("1"));
    EXPECT_EQ(store.stored("notify_webhook_url"), json("http://127.0.0.1:9/hook"));
    EXPECT_EQ(notif().notifier_names(), std::vector<std::string>{"webhook"});

    // Switching the channel off sets the channels up again without it.
    QTest::mouseClick(card->switchButton, Qt::LeftButton);
    EXPECT_EQ(store.stored("notify_webhook_enable"), json(false));
    EXPECT_TRUE(notif().notifier_names().empty());
}

TEST(CardEditFlows, NotifyParametersConfirmedUnchangedKeepTheirTypes) {
    CardStore store;
    store.config().set_value("notify_smtp_host", "mail.example.org");
    const std::vector<std::string> keys = {"notify_smtp_host", "notify_smtp_port", "notify_smtp_ssl",
                                           "notify_smtp_starttls", "notify_smtp_password"};
    std::vector<json> before;
    // Read through get_value, so keys this test did not set are compared too, with whatever value
    // the config gives for them.
    for (const auto& key : keys) before.push_back(store.config().get_value(key));
    SwitchSettingCardNotify card({}, "SMTP", "smtp", "notify_smtp_enable");
    ASSERT_TRUE(edit_through<MessageBoxNotify>(card.configButton, [&](MessageBoxNotify& box) {
        for (auto& [key, field] : box.lineEdit_dict)
            if (key == "notify_smtp_ssl") {
                // A stored boolean is shown as the word True. Confirming must give back the
                // boolean, not the text "True", and json equality tells the two apart.
                EXPECT_EQ(field->text(), "True");
            }
        box.yesButton()->click();
    }));
    for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(store.config().get_value(keys[i]), before[i]) << keys[i];
}

TEST(CardEditFlows, LogFolderButtonOpensTheAbsoluteLogsFolder) {
    CardStore store;
    std::vector<QString> opened;
    // Records the address instead of opening a real folder on the desktop. It refers to `opened`,
    // so it is replaced before that vector goes away.
    set_desktop_opener([&](const QString& address) {
        opened.push_back(address);
        return true;
    });
    ComboBoxSettingCardLog card("log_level", {}, "日志", "", {{"INFO", "INFO"}, {"DEBUG", "DEBUG"}});
    const std::string before = store.bytes();
    test::TempDir folder("korvell-logs");
    {
        // The working directory changes after the card is built, so the expected path is met only
        // if the logs folder is resolved at the click.
        test::CwdGuard cwd(folder.path());
        QTest::mouseClick(card.button, Qt::LeftButton);
    }
    // Reset before the first ASSERT, so a failing check cannot leave the recording opener in place
    // for later tests.
    set_desktop_opener({});
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_TRUE(QFileInfo(opened[0]).isAbsolute());
    // The temporary path may contain symbolic links, so it is resolved first. "logs" is appended
    // afterwards because canonical() fails on a path that does not exist.
    EXPECT_EQ(std::filesystem::path(opened[0].toStdString()), std::filesystem::canonical(folder.path()) / "logs");
    EXPECT_EQ(store.bytes(), before);
}

}  // namespace
}  // namespace kv
