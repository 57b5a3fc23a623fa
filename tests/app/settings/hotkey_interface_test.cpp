// The key dialog: five key rows that write at once, and a cancel that puts every key back.
#include "app/hotkey_interface.h"
#include "../card/card_test_support.h"
#include "app/card/hotkey_setting_card.h"
#include "app/card/key_setting_card.h"
#include "app/common/signal_bus.h"
#include "fluent/push_button.h"
#include "module/localization/localization.h"

#include <QLabel>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace kv {
namespace {

using nlohmann::json;
using test::CardStore;

// Drives the key dialog against a CardStore configuration: first built directly to check its rows,
// then opened through its setting card to check what captures and each way of closing do to the
// stored keys. The helper holds the left button down on a row's button while the key arrives, as
// the row's label 按住以修改 (hold to change) asks. Each test makes its store before the dialog, whose
// backup is compared with that store's values.
void capture(PushSettingCardKey* card, Qt::Key key) {
    QTest::mousePress(card->button, Qt::LeftButton);
    QTest::keyClick(card->button, key);
    QTest::mouseRelease(card->button, Qt::LeftButton);
}

TEST(HotkeyInterface, RowsInOrderWithTheHint) {
    CardStore store;
    const std::string before = store.bytes();
    HotkeyInterface dialog;
    EXPECT_EQ(dialog.titleLabel()->text().toStdString(), tr("按键设置"));
    std::vector<std::string> keys;
    for (const auto& [title, key] : HotkeyInterface::configlist()) {
        keys.push_back(key);
        // Stops the test on a missing row, because the lookups below dereference the row they get.
        ASSERT_TRUE(dialog.pushButton_dict.contains(key));
        EXPECT_EQ(dialog.pushButton_dict[key]->titleLabel()->text().toStdString(), tr(title));
        EXPECT_EQ(dialog.pushButton_dict[key]->button->text().toStdString(), tr("按住以修改"));
        // The backup is what cancelling writes back, so right after opening it must equal the
        // current value of each key.
        EXPECT_EQ(dialog.backup_config.at(key), store.config().get_value(key)) << key;
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"hotkey_technique", "hotkey_map", "hotkey_warp", "hotkey_auto_battle",
                                              "hotkey_stop_task"}));
    bool hint = false;
    for (auto* label : dialog.findChildren<QLabel*>())
        hint |=
            label->text().toStdString() == tr("注意：交互（F）和角色详细（C）按键不允许修改，请保持游戏内默认设置。");
    EXPECT_TRUE(hint);
    EXPECT_EQ(store.bytes(), before);
}

// Opened through its card: captured keys are written at once; every way of cancelling writes all
// five saved values back and signals nothing; confirming keeps them and signals once.
TEST(HotkeyInterface, CancelRestoresEveryKeyConfirmKeepsThem) {
    struct Case {
        const char* how;
        std::function<void(HotkeyInterface&)> close;
        bool kept;
    };
    const std::vector<Case> cases = {
        {"cancel button", [](HotkeyInterface& d) { d.cancelButton()->click(); }, false},
        {"escape", [](HotkeyInterface& d) { QTest::keyClick(&d, Qt::Key_Escape); }, false},
        {"confirm", [](HotkeyInterface& d) { d.yesButton()->click(); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        CardStore store;
        store.config().set_value("hotkey_stop_task", "f10");
        store.config().set_value("hotkey_map", "m");
        QWidget window;
        auto* card = new SwitchSettingCardHotkey(
            {}, "按键", "", [](QWidget* p) { return new HotkeyInterface(p); }, &window);
        QSignalSpy changed(&signalBus(), &SignalBus::hotkeyChangedSignal);
        json while_open;
        // Set up before the click below, since the dialog is answered while that click is still
        // being handled; once the click returns, while_open is filled and the dialog closed.
        test::answer_next_dialog<HotkeyInterface>([&](HotkeyInterface& dialog) {
            capture(dialog.pushButton_dict.at("hotkey_stop_task"), Qt::Key_F9);
            capture(dialog.pushButton_dict.at("hotkey_map"), Qt::Key_N);
            // Read before the dialog is closed, so f9 and n can only come from the captures
            // themselves.
            while_open = {store.stored("hotkey_stop_task"), store.stored("hotkey_map")};
            c.close(dialog);
        });
        QTest::mouseClick(card->button, Qt::LeftButton);
        EXPECT_EQ(while_open, json({"f9", "n"}));
        // The stop key starts as f10 and is captured as f9: the cancel button and escape end at
        // f10, confirming at f9.
        EXPECT_EQ(store.stored("hotkey_stop_task"), json(c.kept ? "f9" : "f10"));
        EXPECT_EQ(store.stored("hotkey_map"), json(c.kept ? "n" : "m"));
        EXPECT_EQ(store.stored("hotkey_technique"), store.config().get_value("hotkey_technique"));
        EXPECT_EQ(changed.count(), c.kept ? 1 : 0);
    }
}

}  // namespace
}  // namespace kv
