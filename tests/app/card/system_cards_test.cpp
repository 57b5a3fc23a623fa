// Cards that meet the system: the date card's time zone, the start-at-logon entry, and the
// mirror-service key (masked, checked at once, never logged).
#include "../qt_wait.h"
#include "app/card/logon_setting_card.h"
#include "app/card/push_setting_card.h"
#include "app/components/message_box_date.h"
#include "app/components/message_box_edit.h"
#include "app/update/update_thread.h"
#include "card_test_support.h"
#include "fluent/info_bar.h"
#include "fluent/line_edit.h"
#include "fluent/push_button.h"
#include "fluent/switch_button.h"
#include "fluent/time_picker.h"
#include "module/localization/localization.h"
#include "module/logger/logger.h"
#include "support/env_guard.h"
#include "utils/logon_task.h"

#include <QDateTime>
#include <QLabel>
#include <QTest>

#include <atomic>
#include <ctime>
#include <filesystem>

#include <gtest/gtest.h>

namespace kv {
namespace {

using nlohmann::json;
using test::CardStore;

// Both cases pick 04:00 on the wall clock, once in winter (UTC+1) and once in summer (UTC+2), so
// the expected epochs fall at 03:00 and 02:00 UTC. A conversion with one fixed offset would miss
// one of them by 3600 seconds.
TEST(SystemCards, DatePickedIsConvertedWithTheOffsetOfThatDate) {
    test::EnvGuard env;
    // TZ has to be set before tzset(), because that call is what makes the C library read the
    // variable.
    env.set("TZ", "Europe/Berlin");
    ::tzset();
    CardStore store;
    store.config().set_value("last_run_timestamp", 0.0);
    QWidget window;
    auto* card = new PushSettingCardDate("修改", QIcon(), "时间", "last_run_timestamp", &window);
    const struct {
        QDateTime picked;
        double epoch;  // seconds of the UTC moment
    } cases[] = {
        {QDateTime(QDate(2026, 1, 15), QTime(4, 0)), 1768446000.0},  // 03:00 UTC (CET)
        {QDateTime(QDate(2026, 7, 15), QTime(4, 0)), 1784080800.0},  // 02:00 UTC (CEST)
    };
    for (const auto& c : cases) {
        // The answer is registered before the click: the checks right after the click rely on the
        // dialog having been filled in and closed by then.
        test::answer_next_dialog<MessageBoxDate>([&](MessageBoxDate& box) {
            box.datePicker()->setDateTime(c.picked);
            box.yesButton()->click();
        });
        QTest::mouseClick(card->button, Qt::LeftButton);
        EXPECT_EQ(store.stored("last_run_timestamp"), json(c.epoch)) << c.picked.toString().toStdString();
        // The label repeats the wall-clock time as picked, e.g. "2026-01-15 04:00", not the UTC
        // moment that is stored.
        EXPECT_EQ(card->contentLabel()->text(), c.picked.toString("yyyy-MM-dd HH:mm"));
    }
}

// A wall-clock time that the local zone skips (the spring-forward hour) has no epoch: the card
// stores 0, shows it and says so with a warning bar.
TEST(SystemCards, DateThatDoesNotExistLocallyStoresZeroWithAWarning) {
    test::EnvGuard env;
    env.set("TZ", "Europe/Berlin");
    ::tzset();
    CardStore store;
    // Starts from a non-zero value, so the 0 found later must have been written by the card.
    store.config().set_value("last_run_timestamp", 1768446000.0);
    QWidget window;
    auto* card = new PushSettingCardDate("修改", QIcon(), "时间", "last_run_timestamp", &window);
    test::answer_next_dialog<MessageBoxDate>([&](MessageBoxDate& box) {
        // The picker holds the wall-clock value as typed; 02:30 on 29 March 2026 is skipped in Berlin.
        box.datePicker()->setTimeSpec(Qt::UTC);
        // Berlin clocks jump from 02:00 to 03:00 that night. As a UTC value 02:30 is valid and
        // reaches the card unchanged; the expected 0 shows that the card reads those digits as
        // local time.
        box.datePicker()->setDateTime(QDateTime(QDate(2026, 3, 29), QTime(2, 30), Qt::UTC));
        box.yesButton()->click();
    });
    QTest::mouseClick(card->button, Qt::LeftButton);
    EXPECT_EQ(store.stored("last_run_timestamp"), json(0.0));
    EXPECT_EQ(card->contentLabel()->text(), PushSettingCardDate::formatSeconds(0));
    QStringList bars;
    // Comparing the whole list, not just searching it, also proves that exactly one bar appeared.
    for (auto* bar : window.findChildren<fluent::InfoBar*>()) bars << bar->title() + "|" + bar->content();
    EXPECT_EQ(bars, QStringList{QString::fromStdString(kv::tr("时间无效")) + "|" +
                                QString::fromStdString(kv::tr("所选时间无法转换为时间戳，已使用默认时间"))});
}

TEST(SystemCards, LogonSwitchCreatesAndDeletesTheAutostartEntry) {
    test::TempDir home("korvell-autostart");
    test::EnvGuard env;
    // Redirects the autostart folder into the temporary directory, so the test does not touch the
    // entry of the user who runs it.
    env.set("XDG_CONFIG_HOME", home.path().string());
    const std::filesystem::path entry = home / "autostart/StartKorvellRurodavir.desktop";
    {
        StartKorvellRurodavirSwitchSettingCard card(QIcon(), "t", "c");
        EXPECT_FALSE(card.switchButton->isChecked());
        EXPECT_TRUE(card.switchButton->isEnabled());
        // The click alone must write the entry. Its existence is asserted fatally because the file
        // is read next.
        QTest::mouseClick(card.switchButton, Qt::LeftButton);
        ASSERT_TRUE(std::filesystem::exists(entry));
        const std::string text = test::read_bytes(entry);
        EXPECT_NE(text.find("Korvell Launcher"), std::string::npos);
        EXPECT_NE(text.find("main"), std::string::npos);
    }
    {
        // A second card object shows that the initial switch state is taken from the entry on
        // disk.
        StartKorvellRurodavirSwitchSettingCard card(QIcon(), "t", "c");  // built on an existing entry
        EXPECT_TRUE(card.switchButton->isChecked());
        QTest::mouseClick(card.switchButton, Qt::LeftButton);
        EXPECT_FALSE(std::filesystem::exists(entry));
        // The helper takes the bare task name, without folder or ".desktop", and has to agree with
        // the file check above.
        EXPECT_FALSE(is_task_exists("StartKorvellRurodavir"));
    }
    // An autostart "folder" that is a file cannot be read: off and disabled.
    std::filesystem::remove_all(home / "autostart");
    test::TempDir other("korvell-autostart");
    other.write("autostart", "not a folder");
    env.set("XDG_CONFIG_HOME", other.path().string());
    StartKorvellRurodavirSwitchSettingCard broken(QIcon(), "t", "c");
    EXPECT_FALSE(broken.switchButton->isChecked());
    // Being disabled is what tells this state from a plain missing entry, which is also off but
    // stays enabled (first block).
    EXPECT_FALSE(broken.switchButton->isEnabled());
}

TEST(SystemCards, MirrorKeyIsMaskedCheckedAtOnceAndNeverLogged) {
    CardStore store;
    const std::string key = "cdk-SECRET-7f3a";
    store.config().set_value("mirrorchyan_cdk", "old-KEY-1234");
    // Atomic because the check function is run by the update thread while the test thread reads
    // the count.
    std::atomic<int> checks{0};
    // Replaces the real release check with a counter that reports no update. The lambda refers to
    // a local variable, so it must be removed before the test returns.
    set_release_check_function([&](const std::string&, const std::string&, bool, bool, bool) {
        ++checks;
        return std::optional<UpdateInfo>();
    });
    QWidget window;
    auto* card = new PushSettingCardMirrorchyan("修改", QIcon(), "Mirror酱 CDK", &window, "mirrorchyan_cdk", &window);
    // The label stays empty although a key is already stored; the same is checked again after the
    // edit.
    EXPECT_TRUE(card->contentLabel()->text().isEmpty());
    bool masked = false, revealed = false;
    QString opened_with;
    // The dialog's state is copied into locals while it is open and compared after the click.
    // Masking is read before the reveal button is pressed, since that press changes both the echo
    // mode and isMasked().
    test::answer_next_dialog<MessageBoxEdit>([&](MessageBoxEdit& box) {
        opened_with = box.getText();
        masked = box.isMasked() && box.lineEdit()->echoMode() == QLineEdit::Password;
        box.revealButton()->click();
        revealed = box.lineEdit()->echoMode() == QLineEdit::Normal && !box.isMasked();
        box.lineEdit()->setText(QString::fromStdString(key));
        box.yesButton()->click();
    });
    QTest::mouseClick(card->button, Qt::LeftButton);
    EXPECT_EQ(opened_with, "old-KEY-1234");
    EXPECT_TRUE(masked);
    EXPECT_TRUE(revealed);
    EXPECT_EQ(store.stored("mirrorchyan_cdk"), json(key));
    EXPECT_TRUE(card->contentLabel()->text().isEmpty());
    ASSERT_NE(update_thread(&window), nullptr);
    // Waiting for the thread to finish makes the count final and ensures that nothing still calls
    // the lambda when it is removed below.
    ASSERT_TRUE(test::qt_wait_until([&] { return update_thread(&window)->isFinished(); }));
    EXPECT_GE(checks.load(), 1);
    set_release_check_function({});
    // The day's log file does not hold the key.
    const std::string day_log = test::read_bytes(log().file_path());
    EXPECT_EQ(day_log.find(key), std::string::npos);
}

}  // namespace
}  // namespace kv
