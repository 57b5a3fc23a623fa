// The launcher's setting cards on a scratch store with the shipped defaults: building any card
// writes nothing (also over ill-typed values), and each user action writes its key at once with
// the right YAML type.
#include "../qt_wait.h"
#include "app/card/card_config.h"
#include "app/card/combo_box_setting_card.h"
#include "app/card/dialog_setting_card.h"
#include "app/card/expandable_setting_card.h"
#include "app/card/hotkey_setting_card.h"
#include "app/card/instance_setting_card.h"
#include "app/card/key_setting_card.h"
#include "app/card/logon_setting_card.h"
#include "app/card/push_setting_card.h"
#include "app/card/range_setting_card.h"
#include "app/card/switch_combo_setting_card.h"
#include "app/card/switch_setting_card.h"
#include "app/card/team_setting_card.h"
#include "app/common/signal_bus.h"
#include "app/components/message_box_edit.h"
#include "card_test_support.h"
#include "fluent/combo_box.h"
#include "fluent/info_bar.h"
#include "fluent/line_edit.h"
#include "fluent/push_button.h"
#include "fluent/slider.h"
#include "fluent/switch_button.h"
#include "fluent/time_picker.h"
#include "fluent/tool_button.h"
#include "module/localization/localization.h"

#include <QDialog>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

#include <ctime>
#include <filesystem>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

namespace kv {
namespace {

using nlohmann::json;
using test::CardStore;

// Every card class of the kit, built on the store's current values.
std::vector<std::unique_ptr<QWidget>> build_every_card() {
    // The cards have no parent, so the vector owns them, and dropping it destroys them all. The
    // caller uses this to cover destruction as well as building.
    std::vector<std::unique_ptr<QWidget>> cards;
    const QIcon icon;
    auto add = [&](QWidget* w) { cards.emplace_back(w); };
    add(new SwitchSettingCard1(icon, "t", "c", "daily_enable"));
    add(new TimestampSwitchSettingCard(icon, "t", "c", "fight_enable", "fight_timestamp", "上次运行"));
    add(new SwitchSettingCardTeam(icon, "t", "c", "fight_team_enable", "fight_team_number"));
    add(new SwitchSettingCardImmersifier(icon, "t", "c", "merge_immersifier"));
    add(new SwitchSettingCardGardenofplenty(icon, "t", "c", "activity_gardenofplenty_enable"));
    add(new SwitchSettingCardEchoofwar(icon, "t", "c", "echo_of_war_enable"));
    add(new SwitchSettingCardCloudGameStatus(icon, "t", "c", "cloud_game_enable", "universe_frequency"));
    add(new SwitchSettingCardHotkey(icon, "t", "c", [](QWidget* p) { return new QDialog(p); }));
    add(new ComboBoxSettingCard2("after_finish", icon, "t", "c", {{"无", "None"}, {"退出", "Exit"}}));
    add(new ComboBoxSettingCard1("universe_frequency", icon, "t", "c", {"weekly", "daily"}));
    add(new ComboBoxSettingCardLog("log_level", icon, "t", "c", {{"简洁", "INFO"}, {"详细", "DEBUG"}}));
    add(new ComboBoxSettingCardLanguage("ui_language", icon, "t", "c", {{"简体中文", "zh_CN"}, {"English", "en_US"}}));
    add(new ComboBoxSettingCardUpdateSource("update_source", icon, "t", nullptr, "c",
                                            {{"GitHub", "GitHub"}, {"Mirror", "MirrorChyan"}}));
    add(new RangeSettingCard1("power_limit", {1, 300}, icon, "t", "c"));
    add(new TimePickerSettingCard1("scheduled_time", icon, "t", "c"));
    add(new PushSettingCardStr("修改", icon, "t", "game_path", nullptr, "未设置"));
    add(new PushSettingCardEval("修改", icon, "t", "forgottenhall_level"));
    add(new PushSettingCardDate("修改", icon, "t", "last_run_timestamp"));
    add(new PushSettingCardKey("按住以修改", icon, "t", "hotkey_technique"));
    add(new PushSettingCardMirrorchyan("修改", icon, "t", nullptr, "mirrorchyan_cdk"));
    add(new DualPushSettingCard("a", "b", icon, "t", "c"));
    add(new PushSettingCardAction(
        "重置", icon, "t", [] { return QString("x"); }, [] {}));
    return cards;
}

TEST(SettingCards, BuildingEveryCardWritesNothing) {
    // The second case gives keys a value of the wrong type or outside its choices, such as a
    // weekday of 9. The third has numbers of the right type but out of range: 1e300 is a valid
    // double far beyond a 64-bit integer, so a plain conversion would be undefined.
    const struct {
        const char* name;
        json values;  // written before the cards are built
    } cases[] = {
        {"shipped defaults", json::object()},
        {"ill-typed and out of range",
         {{"daily_enable", "yes"},
          {"fight_enable", 1},
          {"fight_timestamp", "soon"},
          {"fight_team_enable", nullptr},
          {"fight_team_number", 99},
          {"merge_immersifier_limit", json::array({1})},
          {"activity_gardenofplenty_instance_type", "x"},
          {"echo_of_war_start_day_of_week", 9},
          {"after_finish", 3.5},
          {"log_level", json::object()},
          {"ui_language", 7},
          {"power_limit", "many"},
          {"scheduled_time", "noon"},
          {"game_path", 12},
          {"forgottenhall_level", "abc"},
          {"last_run_timestamp", "yesterday"},
          {"hotkey_technique", json::array()},
          {"mirrorchyan_cdk", false},
          {"instance_type", 5},
          {"update_prerelease_enable", "no"},
          {"echo_of_war_enable", "on"},
          {"power_plan", "none"},
          {"instance_names_challenge_count", 4},
          {"notify_template", json::array()},
          {"daily_memory_one_team", "x"},
          {"borrow_friends", json::object()},
          {"forgottenhall_team1", 1},
          {"instance_names", "x"},
          {"instance_team_number", json::array()},
          {"instance_teams", "y"}}},
        {"out of range numbers", {{"power_limit", 100000}, {"last_run_timestamp", 1e300}, {"fight_timestamp", -5}}},
    };
    for (const auto& c : cases) {
        CardStore store;
        for (const auto& [key, value] : c.values.items()) store.config().set_value(key, value);
        // The snapshot comes after the case's values are written, so it holds the damaged values.
        // A card that quietly repaired one would change the bytes.
        const std::string before = store.bytes();
        {
            // The inner scope destroys the cards before the comparison, and the queued events run
            // while they still live. A write from the constructor, from a delayed call or from the
            // destructor would each be noticed.
            auto cards = build_every_card();
            QCoreApplication::processEvents();
        }
        // Raw bytes are compared instead of parsed values, so rewriting the file with equal values
        // but another layout would fail too.
        EXPECT_EQ(store.bytes(), before) << c.name;
    }
}

TEST(SettingCards, SwitchWritesBooleanAndADecliningHookPutsItBack) {
    CardStore store;
    store.config().set_value("daily_enable", false);
    SwitchSettingCard1 card(QIcon(), "t", "c", "daily_enable");
    EXPECT_EQ(card.switchButton->text(), QString::fromStdString(tr("关")));
    QTest::mouseClick(card.switchButton, Qt::LeftButton);
    EXPECT_EQ(store.stored("daily_enable"), json(true));
    EXPECT_EQ(card.switchButton->text(), QString::fromStdString(tr("开")));

    // The hook is counted because putting the switch back is itself a change. If that asked again,
    // `asked` would be 2 and the second call would arrive with true, failing the check inside the
    // hook.
    int asked = 0;
    card.setConfirmHook([&](bool checked) {
        ++asked;
        EXPECT_FALSE(checked);
        return false;
    });
    const std::string before = store.bytes();
    card.switchButton->setChecked(false);  // from code, as the settings page does
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(card.switchButton->isChecked());
    EXPECT_EQ(store.bytes(), before);

    // An agreeing hook lets the change through, which shows that the refusal above came from the
    // hook's answer and not from changing the switch by code.
    card.setConfirmHook([](bool) { return true; });
    card.switchButton->setChecked(false);
    EXPECT_EQ(store.stored("daily_enable"), json(false));
}

TEST(SettingCards, ComboVariantsWriteTheirEntriesStoredValues) {
    CardStore store;
    // The team number is text in the settings. The card must match "3" to its entry and write "12"
    // as text again, not as the number 12.
    store.config().set_value("fight_team_number", "3");
    load_language("en_US");
    SwitchSettingCardTeam team(QIcon(), "t", "c", "fight_team_enable", "fight_team_number");
    EXPECT_EQ(team.comboBox->currentText(), "3");
    team.comboBox->setCurrentIndex(team.comboBox->findText("12"));
    EXPECT_EQ(store.stored("fight_team_number"), json("12"));
    EXPECT_EQ(store.stored("fight_team_enable"), json(false));  // the switch is not touched

    SwitchSettingCardGardenofplenty garden(QIcon(), "t", "c", "activity_gardenofplenty_enable");
    EXPECT_EQ(garden.comboBox->currentIndex(), 0);
    // The entry shows the translation, while the choice below stores the raw Chinese name. Under
    // English the two differ, so mixing them up would show.
    EXPECT_EQ(garden.comboBox->itemText(1).toStdString(), tr("拟造花萼（赤）"));
    garden.comboBox->setCurrentIndex(1);
    EXPECT_EQ(store.stored("activity_gardenofplenty_instance_type"), json("拟造花萼（赤）"));

    // The runner reads the immersifier limit as a whole number; the stored text "5" is still shown.
    store.config().set_value("merge_immersifier_limit", "5");
    SwitchSettingCardImmersifier immersifier(QIcon(), "t", "c", "merge_immersifier");
    EXPECT_EQ(immersifier.comboBox->currentText(), "5");
    immersifier.comboBox->setCurrentIndex(immersifier.comboBox->findText("7"));
    // nlohmann compares numbers by value, so json(7) would also equal 7.0. The separate
    // is_number_integer() check is what pins the type.
    EXPECT_EQ(store.stored("merge_immersifier_limit"), json(7));
    EXPECT_TRUE(store.stored("merge_immersifier_limit").is_number_integer());

    SwitchSettingCardEchoofwar echo(QIcon(), "t", "c", "echo_of_war_enable");
    // Index 4 stores 5, because the stored weekday counts from 1.
    echo.comboBox->setCurrentIndex(4);
    EXPECT_EQ(store.stored("echo_of_war_start_day_of_week"), json(5));
    EXPECT_TRUE(store.stored("echo_of_war_start_day_of_week").is_number_integer());
    // Puts the process-wide language back for the tests that follow.
    load_language("zh_CN");
}

TEST(SettingCards, TimestampLineAndReset) {
    CardStore store;
    // 2026-12-13 04:05 local time, stored as the text of a number.
    std::tm moment{};
    // std::tm counts years from 1900 and months from 0, so 11 is December.
    moment.tm_year = 2026 - 1900;
    moment.tm_mon = 11;
    moment.tm_mday = 13;
    moment.tm_hour = 4;
    moment.tm_min = 5;
    // -1 lets mktime work out daylight saving itself. mktime reads the fields as local time and
    // the card shows local time, so the expected text does not depend on the machine's zone.
    moment.tm_isdst = -1;
    const long long seconds = static_cast<long long>(std::mktime(&moment));
    // The ".5" makes the text a fractional number. The card must still read it, and the fraction
    // does not appear in a line that ends at the minutes.
    store.config().set_value("fight_timestamp", std::to_string(seconds) + ".5");
    store.config().set_value("fight_enable", true);
    TimestampSwitchSettingCard card(QIcon(), "t", "基础说明", "fight_enable", "fight_timestamp", "上次运行");
    EXPECT_EQ(card.contentLabel()->text(), QStringLiteral("基础说明\n上次运行：2026-12-13 04:05"));
    EXPECT_TRUE(card.resetButton->isEnabled());
    QTest::mouseClick(card.resetButton, Qt::LeftButton);
    EXPECT_EQ(store.stored("fight_timestamp"), json(0));
    // Checked apart from the value because 0.0 would compare equal to 0, and the key had held text
    // before the reset.
    EXPECT_TRUE(store.stored("fight_timestamp").is_number_integer());
    EXPECT_EQ(card.contentLabel()->text(), "基础说明\n上次运行：" + QString::fromStdString(tr("未执行")));
    EXPECT_FALSE(card.resetButton->isEnabled());
    EXPECT_EQ(store.stored("fight_enable"), json(true));

    // Zero, a negative number, plain text, null and a number too large for a date all count as not
    // run yet. `exists` is false for each, the state in which there is nothing to reset.
    for (const json& none : {json(0), json(-3), json("x"), json(nullptr), json(1e300)}) {
        store.config().set_value("fight_timestamp", none);
        // With an empty base text the result must begin with the title itself. Joining without a
        // check would leave an empty first line.
        const auto [text, exists] = build_timestamp_content("", "T", "fight_timestamp");
        EXPECT_EQ(text, "T：" + QString::fromStdString(tr("未执行"))) << none;
        EXPECT_FALSE(exists) << none;
    }
}

TEST(SettingCards, RangeShowsStoredValueUnclampedAndActsThroughTheSlider) {
    CardStore store;
    // 15 lies above the range's end of 10. The label shows the stored 15 as it is, while the
    // slider can stand no higher than 10.
    store.config().set_value("power_limit", 15);
    RangeSettingCard1 card("power_limit", {1, 10}, QIcon(), "t", "c");
    QSignalSpy changed(&card, &RangeSettingCard1::valueChanged);
    EXPECT_EQ(card.valueLabel()->text(), "15");
    EXPECT_EQ(card.valueLabel()->objectName(), "valueLabel");
    EXPECT_EQ(card.slider()->value(), 10);
    const std::string before = store.bytes();
    // The slider is already at its end, so plus changes nothing. Without a change there is no
    // write and no signal, and the stored 15 remains.
    QTest::mouseClick(card.plusButton(), Qt::LeftButton);
    EXPECT_EQ(store.bytes(), before);
    EXPECT_EQ(changed.count(), 0);
    // The step is taken from the slider's 10 and not from the shown 15, so the result is 9 and not
    // 14. From here label, slider and file agree.
    QTest::mouseClick(card.minusButton(), Qt::LeftButton);
    EXPECT_EQ(store.stored("power_limit"), json(9));
    EXPECT_EQ(card.valueLabel()->text(), "9");
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toInt(), 9);
    EXPECT_EQ(card.minusButton()->size(), QSize(28, 28));
}

TEST(SettingCards, TimeCardReadsLooseTextAndWritesTwoDigits) {
    CardStore store;
    // Hours and minutes without leading zeros must be read as 4:00. Writing uses two digits for
    // both, so 4:05 becomes "04:05".
    store.config().set_value("scheduled_time", "4:0");
    TimePickerSettingCard1 card("scheduled_time", QIcon(), "t", "c");
    EXPECT_EQ(card.timePicker->time(), QTime(4, 0));
    card.timePicker->setTime(QTime(4, 5));
    EXPECT_EQ(store.stored("scheduled_time"), json("04:05"));
}

TEST(SettingCards, LanguageCardWritesAndSignalsOnlyOnAChange) {
    CardStore store;
    store.config().set_value("ui_language", "en_US");
    ComboBoxSettingCardLanguage card("ui_language", QIcon(), "t", "c",
                                     {{"简体中文", "zh_CN"}, {"English", "en_US"}, {"日本語", "ja_JP"}});
    // The signal bus is shared by the whole program, so the spy is attached here and counts what
    // this card sends from now on.
    QSignalSpy spy(&signalBus(), &SignalBus::uiLanguageChanged);
    EXPECT_EQ(card.comboBox->currentIndex(), 1);
    // Another store writer set the same language meanwhile: choosing it changes nothing.
    store.config().set_value("ui_language", "ja_JP");
    const std::string before = store.bytes();
    // The card still stands on index 1, so for the combo this is a change. The card must compare
    // with the store instead, find ja_JP there already, and neither write nor signal.
    card.comboBox->setCurrentIndex(2);
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(store.bytes(), before);
    // Now the choice differs from the store, so it is written and announced once, with the
    // language code and not the shown text.
    card.comboBox->setCurrentIndex(0);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toString(), "zh_CN");
    EXPECT_EQ(store.stored("ui_language"), json("zh_CN"));
}

TEST(SettingCards, EvalCardWritesLiteralsOnly) {
    CardStore store;
    store.config().set_value("forgottenhall_level", json::array({1, 3}));
    QWidget window;
    auto* card = new PushSettingCardEval("修改", QIcon(), "层数", "forgottenhall_level", &window);
    EXPECT_EQ(card->contentLabel()->text(), "[1, 3]");
    // The steps build on each other. "abc" without quotes is no literal, so the second step must
    // leave the first one's [1, 12] in the store and on the card. The third stores the bare text
    // abc, while the card shows what was typed, with quotes and spaces.
    const struct {
        QString typed;
        json stored;
        QString content;
    } steps[] = {
        {"[1, 12]", json::array({1, 12}), "[1, 12]"},
        {"abc", json::array({1, 12}), "[1, 12]"},
        {"  'abc' ", json("abc"), "  'abc' "},
    };
    for (const auto& step : steps) {
        QString opened_with;
        // The answer is set up before the click because the dialog opens during it. The timer
        // finds the dialog, fills it in and confirms.
        test::answer_next_dialog<MessageBoxEdit>([&](MessageBoxEdit& box) {
            opened_with = box.getText();
            box.lineEdit()->setText(step.typed);
            box.yesButton()->click();
        });
        // Read before the click, since confirming changes the card's value. The dialog must open
        // with the value from before.
        const QString expected_open = card->value();
        QTest::mouseClick(card->button, Qt::LeftButton);
        // `opened_with` starts as a null QString, so it serves as the sign that the answer has
        // run. The wait also keeps the captured locals alive until then.
        ASSERT_TRUE(test::qt_wait_until([&] { return !opened_with.isNull(); }));
        EXPECT_EQ(opened_with, expected_open);
        EXPECT_EQ(store.stored("forgottenhall_level"), step.stored) << step.typed.toStdString();
        EXPECT_EQ(card->contentLabel()->text(), step.content);
    }
}

TEST(SettingCards, StrCardShowsEmptyContentAndMasksSecretsAndProxyUsers) {
    CardStore store;
    QWidget window;
    auto* path = new PushSettingCardStr("修改", QIcon(), "路径", "game_path", &window, "未设置");
    EXPECT_EQ(path->contentLabel()->text(), "未设置");
    // A proxy address mixes a part to hide with a part to show: the password must not appear on
    // the card, but the host has to stay readable.
    store.config().set_value("update_download_proxy", "http://user:pw@proxy.example:8080");
    PushSettingCardStr proxy("修改", QIcon(), "代理", "update_download_proxy", &window);
    EXPECT_FALSE(proxy.contentLabel()->text().contains("pw"));
    EXPECT_TRUE(proxy.contentLabel()->text().contains("proxy.example"));
    store.config().set_value("notify_telegram_token", "123:SECRET");
    PushSettingCardStr token("修改", QIcon(), "token", "notify_telegram_token", &window);
    EXPECT_FALSE(token.contentLabel()->text().contains("SECRET"));

    bool masked = false;
    test::answer_next_dialog<MessageBoxEdit>([&](MessageBoxEdit& box) {
        // Read while the dialog is open, because the box belongs to the card's click and may be
        // gone afterwards.
        masked = box.lineEdit()->echoMode() == QLineEdit::Password;
        box.lineEdit()->setText(" new ");
        box.yesButton()->click();
    });
    QTest::mouseClick(token.button, Qt::LeftButton);
    // There is no wait between the click and this check, so the click has to return after the
    // dialog has been answered.
    EXPECT_TRUE(masked);
    // The typed text is stored with its spaces, and the card keeps masking after the edit, not
    // just when it is built.
    EXPECT_EQ(store.stored("notify_telegram_token"), json(" new "));
    EXPECT_FALSE(token.contentLabel()->text().contains("new"));
}

TEST(SettingCards, FailedWriteShowsAnErrorBarAndKeepsTheLastWrittenValue) {
    CardStore store;
    QWidget window;
    auto* card = new SwitchSettingCard1(QIcon(), "t", "c", "daily_enable", &window);
    const bool was = card->switchButton->isChecked();
    // A directory in the file's place makes opening it for writing fail on any platform, without
    // touching permissions.
    std::filesystem::remove(store.file());
    std::filesystem::create_directory(store.file());  // config.yaml cannot be written now
    card->switchButton->setChecked(!was);
    // The switch must go back to the value last written, so the card does not show a state that
    // the file lacks. The error bar is looked for under `window`, the card's parent.
    EXPECT_EQ(card->switchButton->isChecked(), was);
    EXPECT_FALSE(window.findChildren<fluent::InfoBar*>().isEmpty());
}

TEST(SettingCards, HotkeyCardSignalsOnlyOnConfirmation) {
    CardStore store;
    QWidget window;
    bool accept = false;
    auto* card = new SwitchSettingCardHotkey(
        QIcon(), "t", "c",
        [&](QWidget* parent) {
            auto* dialog = new QDialog(parent);
            // The timer fires once the dialog's event loop runs and closes it from inside.
            // `accept` is copied when the dialog is created, so each opening uses the value set
            // just before its click.
            QTimer::singleShot(0, dialog, [dialog, accept] { accept ? dialog->accept() : dialog->reject(); });
            return dialog;
        },
        &window);
    QSignalSpy spy(&signalBus(), &SignalBus::hotkeyChangedSignal);
    QTest::mouseClick(card->button, Qt::LeftButton);
    // A rejected dialog sends nothing, so the count stays 0. The same click with `accept` set
    // brings it to 1.
    EXPECT_EQ(spy.count(), 0);
    accept = true;
    QTest::mouseClick(card->button, Qt::LeftButton);
    EXPECT_EQ(spy.count(), 1);
}

TEST(KeyCapture, NamesDisplayFormsAndTheHeldButton) {
    // `key` and `text` are what a key event carries, `name` is what gets stored, and `shown` is
    // the form on the card. An empty name, as for Caps Lock, marks a key that cannot be bound.
    const struct {
        int key;
        const char* text;
        const char* name;
        const char* shown;
    } names[] = {
        {Qt::Key_F5, "", "f5", "F5"},
        {Qt::Key_F12, "", "f12", "F12"},
        {Qt::Key_Escape, "\x1b", "esc", "Esc"},
        {Qt::Key_Enter, "\r", "enter", "Enter"},
        {Qt::Key_PageUp, "", "pageup", "Pageup"},
        {Qt::Key_Control, "", "ctrl", "Ctrl"},
        {Qt::Key_A, "A", "a", "A"},
        {Qt::Key_1, "1", "1", "1"},
        {Qt::Key_CapsLock, "", "", ""},
        {Qt::Key_Tab, "\t", "tab", "Tab"},
    };
    for (const auto& n : names) {
        EXPECT_EQ(key_name(n.key, QString::fromLatin1(n.text)), n.name) << n.name;
        // The display form raises the first letter alone, so "pageup" shows as "Pageup", and an
        // empty name stays empty.
        EXPECT_EQ(key_display(QString::fromLatin1(n.name)), QString::fromLatin1(n.shown)) << n.name;
    }

    CardStore store;
    store.config().set_value("hotkey_technique", "e");
    PushSettingCardKey card("按住以修改", QIcon(), "秘技", "hotkey_technique");
    EXPECT_EQ(card.contentLabel()->text(), "E");
    const std::string untouched = store.bytes();
    // Keys count while the mouse button is held down on the push button. Without that, F5 must not
    // rebind a key by accident.
    QTest::keyClick(card.button, Qt::Key_F5);  // not held: ignored
    EXPECT_EQ(store.bytes(), untouched);

    // The press has no release until the end of the test, so all the keys below fall into one
    // hold.
    QTest::mousePress(card.button, Qt::LeftButton);
    EXPECT_EQ(card.button->text().toStdString(), tr("按下要绑定的按键"));
    QTest::keyClick(card.button, Qt::Key_F5);
    EXPECT_EQ(store.stored("hotkey_technique"), json("f5"));
    EXPECT_EQ(card.contentLabel()->text(), "F5");
    // The test fills the translated text's "{}" itself, so it holds in any language that keeps the
    // placeholder.
    EXPECT_EQ(card.button->text(), QString::fromStdString(tr("已改为 {}")).replace("{}", "F5"));
    // Each further key in the same hold replaces the one before, and a modifier alone is a valid
    // choice. The sequence F5, Shift, A ends with "a" stored and "A" shown.
    QTest::keyClick(card.button, Qt::Key_Shift);
    EXPECT_EQ(store.stored("hotkey_technique"), json("shift"));
    QTest::keyClick(card.button, Qt::Key_A);
    EXPECT_EQ(store.stored("hotkey_technique"), json("a"));
    EXPECT_EQ(card.contentLabel()->text(), "A");
    const std::string held = store.bytes();
    // A key without a name must not store an empty binding: the file keeps "a" and its exact
    // bytes.
    QTest::keyClick(card.button, Qt::Key_CapsLock);  // no name: nothing written
    EXPECT_EQ(store.bytes(), held);
    QTest::mouseRelease(card.button, Qt::LeftButton);
    // Releasing the mouse ends the capture and puts the button's own text back in place of the
    // last key message.
    EXPECT_EQ(card.button->text().toStdString(), tr("按住以修改"));
}

}  // namespace
}  // namespace kv
