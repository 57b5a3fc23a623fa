// The fold-out cards: the open/close notifications around the kit's real animation, their header
// controls' writes and signals, and the release check the update-source card starts.
#include "../qt_wait.h"
#include "app/card/expandable_setting_card.h"
#include "app/update/update_thread.h"
#include "card_test_support.h"
#include "fluent/combo_box.h"
#include "fluent/push_button.h"
#include "fluent/switch_button.h"
#include "module/localization/localization.h"

#include <QCoreApplication>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <atomic>

#include <gtest/gtest.h>

namespace kv {
namespace {

using nlohmann::json;
using test::CardStore;
using test::qt_wait_until;

// Stopped covers both ends of the movement, so this says that the fold is at rest and not whether
// it is open. Callers check the height or isExpand() for that.
bool animation_idle(const fluent::ExpandSettingCard& card) {
    return card.expandAni()->state() == QAbstractAnimation::Stopped;
}

TEST(ExpandableCards, FoldOutProtocolAroundTheRealAnimation) {
    CardStore store;
    ExpandableSwitchSettingCard card("daily_enable", QIcon(), "t", "c");
    QList<QWidget*> children;
    for (const char* name : {"one", "two", "three"}) children << new QLabel(name);
    card.addSettingCards(children);
    // The labels must sit in the layout in the order of the list they were added with.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(card.viewLayout()->itemAt(i)->widget(), children[i]);
    card.resize(600, card.sizeHint().height());
    card.show();

    // The height is sampled inside the signal handler, because the test is about when the signal
    // comes relative to the movement, and the height would have changed by the time the test
    // looked later.
    std::vector<std::pair<bool, int>> seen;  // (state, fold height when told)
    QObject::connect(&card, &ExpandableSettingCard::expandStateChanged,
                     [&](bool open) { seen.emplace_back(open, card.foldHeight()); });

    // Opening is told at once, so no wait stands between the call and the check. The recorded
    // height of 0 shows that listeners hear of it before any growth.
    card.setExpand(!card.isExpand());  // as the header's click does
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], std::make_pair(true, 0));  // told before the fold-out grows
    ASSERT_TRUE(qt_wait_until([&] { return animation_idle(card); }));
    EXPECT_GT(card.foldHeight(), 0);

    card.setExpand(!card.isExpand());
    // Closing is the opposite: the signal waits for the end of the animation. Right after the call
    // `seen` still has its one entry, and the second arrives with the height already back at 0.
    EXPECT_EQ(seen.size(), 1u);  // not before the close animation has ended
    ASSERT_TRUE(qt_wait_until([&] { return seen.size() == 2; }));
    EXPECT_EQ(seen[1], std::make_pair(false, 0));
    QCoreApplication::processEvents();  // anything the finished close still had queued
    EXPECT_EQ(seen.size(), 2u);  // once per close

    // Opening again while a close still animates: true, and no false of the dropped close.
    card.setExpand(!card.isExpand());
    // The card must be fully open before the next step, so that the close starts from a resting
    // state. Clearing `seen` then drops the notice of this opening.
    ASSERT_TRUE(qt_wait_until([&] { return animation_idle(card); }));
    seen.clear();
    card.setExpand(!card.isExpand());  // close
    // If the close had already finished, reopening would be an ordinary open and the test would
    // prove nothing, so this is an assertion.
    ASSERT_FALSE(animation_idle(card));
    card.setExpand(!card.isExpand());  // open during the close
    ASSERT_TRUE(qt_wait_until([&] { return animation_idle(card); }));
    QCoreApplication::processEvents();  // anything the finished animation still had queued
    // One entry is expected for close plus reopen. A false sent for the abandoned close would make
    // it two, and listeners would think the card shut while it stands open.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0].first);
    EXPECT_TRUE(card.isExpand());
}

TEST(ExpandableCards, SwitchWritesThenSignalsAndHonoursItsConfirmation) {
    CardStore store;
    // Starts from a known false, so the click below is a change to true whatever the shipped
    // default is.
    store.config().set_value("daily_enable", false);
    ExpandableSwitchSettingCard card("daily_enable", QIcon(), "t", "c");
    // The handler reads the file's value at the moment of the signal. Had the card signalled
    // before writing, it would record false here instead of true.
    std::vector<json> stored_when_told;
    QObject::connect(&card, &ExpandableSwitchSettingCard::switchChanged,
                     [&](bool) { stored_when_told.push_back(store.stored("daily_enable")); });
    QTest::mouseClick(card.switchButton, Qt::LeftButton);
    ASSERT_EQ(stored_when_told.size(), 1u);
    EXPECT_EQ(stored_when_told[0], json(true));
    EXPECT_TRUE(card.getSwitchState());

    // A declining hook must undo the change completely: the switch goes back on, no second signal
    // is sent and the file keeps its bytes. Putting the switch back must therefore not count as a
    // new change.
    card.setConfirmHook([](bool) { return false; });
    const std::string before = store.bytes();
    card.switchButton->setChecked(false);
    EXPECT_TRUE(card.getSwitchState());
    EXPECT_EQ(stored_when_told.size(), 1u);
    EXPECT_EQ(store.bytes(), before);
}

TEST(ExpandableCards, TimestampHeaderAndReset) {
    CardStore store;
    // A timestamp of 0 means not run yet: the line shows the translated "未执行" and there is nothing
    // to reset.
    store.config().set_value("fight_timestamp", 0);
    store.config().set_value("fight_enable", false);
    ExpandableTimestampSwitchSettingCard card("fight_enable", "fight_timestamp", QIcon(), "t", "上次运行");
    EXPECT_EQ(card.card()->contentLabel()->text(), "上次运行：" + QString::fromStdString(tr("未执行")));
    EXPECT_FALSE(card.resetButton->isEnabled());
    // A smaller layout index means further to the left, so the reset button comes before the
    // switch.
    EXPECT_LT(card.headerLayout()->indexOf(card.resetButton), card.headerLayout()->indexOf(card.switchButton));
    QTest::mouseClick(card.switchButton, Qt::LeftButton);
    EXPECT_EQ(store.stored("fight_enable"), json(true));  // the switch still works

    // Writing to the store does not tell the card, so the header is refreshed by hand. After that
    // the reset button is enabled.
    store.config().set_value("fight_timestamp", 1765598700.0);
    card.refreshTimestampContent();
    EXPECT_TRUE(card.resetButton->isEnabled());
    QTest::mouseClick(card.resetButton, Qt::LeftButton);
    // Resetting writes the same 0 the test began with, and the button disables itself again
    // without another refresh call.
    EXPECT_EQ(store.stored("fight_timestamp"), json(0));
    EXPECT_FALSE(card.resetButton->isEnabled());
}

TEST(ExpandableCards, CombosWriteTheirEntriesStoredValues) {
    CardStore store;
    store.config().set_value("after_finish", "Exit");
    // Each entry pairs a shown text with the value to store. The last one is a number on purpose:
    // it must reach the file as 3 and not as "3".
    ExpandableComboBoxSettingCard combo("after_finish", QIcon(), "t", "c",
                                        {{"无", "None"}, {"退出", "Exit"}, {"数字", 3}});
    QSignalSpy index(&combo, &ExpandableComboBoxSettingCard::currentIndexChanged);
    EXPECT_EQ(combo.comboBox->currentIndex(), 1);
    combo.comboBox->setCurrentIndex(2);
    EXPECT_EQ(store.stored("after_finish"), json(3));
    // The signal carries the index, and building the card with "Exit" at index 1 sent none, or the
    // count would be 2.
    ASSERT_EQ(index.count(), 1);
    EXPECT_EQ(index.at(0).at(0).toInt(), 2);

    // The weekday: 9 or a text shows Monday and writes nothing; a choice writes the number.
    for (const json& odd : {json(9), json("Tuesday")}) {
        store.config().set_value("echo_of_war_start_day_of_week", odd);
        // Taken after the odd value is stored and before the card is built, so a card that
        // "corrected" the value while building would be caught.
        const std::string before = store.bytes();
        ExpandableSwitchSettingCardEchoofwar echo("echo_of_war_enable", QIcon(), "t");
        EXPECT_EQ(echo.comboBox->currentIndex(), 0) << odd;
        EXPECT_EQ(store.bytes(), before);
        // Weekdays are stored from 1 while the combo counts from 0, so index 2 must store 3.
        echo.comboBox->setCurrentIndex(2);
        EXPECT_EQ(store.stored("echo_of_war_start_day_of_week"), json(3));
    }
}

TEST(ExpandableCards, InstanceTypeShowsTranslatedAndStoresRaw) {
    CardStore store;
    store.config().set_value("instance_type", "凝滞虚影");
    // English makes the shown texts differ from the stored ones, so a card that stored what it
    // shows would fail.
    load_language("en_US");
    QStringList shown;
    for (const char* raw : {"拟造花萼（金）", "拟造花萼（赤）", "凝滞虚影", "侵蚀隧洞", "饰品提取"})
        shown << QString::fromStdString(tr(raw));
    shown << "not an instance";
    ExpandableComboBoxSettingCardInstanceType card("instance_type", QIcon(), "t", "c", shown);
    QSignalSpy index(&card, &ExpandableComboBoxSettingCardInstanceType::currentIndexChanged);
    // The stored raw name is the third of the list, so the card has to find index 2 through the
    // translation. Choosing index 3 then stores the raw "侵蚀隧洞", not its English text.
    EXPECT_EQ(card.comboBox->currentIndex(), 2);
    card.comboBox->setCurrentIndex(3);
    EXPECT_EQ(store.stored("instance_type"), json("侵蚀隧洞"));
    EXPECT_EQ(index.count(), 1);
    const std::string before = store.bytes();
    card.comboBox->setCurrentIndex(5);  // matches no type of the table: nothing written or told
    EXPECT_EQ(store.bytes(), before);
    EXPECT_EQ(index.count(), 1);
    // The language outlives the test, so it is set back for tests that compare Chinese texts.
    load_language("zh_CN");
}

TEST(ExpandableCards, UpdateSourceWritesThenRunsTheReleaseCheck) {
    CardStore store;
    // Atomic because the check may run on the update thread while the test reads the counter here.
    std::atomic<int> checks{0};
    // The fake counts its calls and returns an empty optional, so the test needs no network and
    // sees no update to offer.
    set_release_check_function([&](const std::string&, const std::string&, bool, bool, bool) {
        ++checks;
        return std::optional<UpdateInfo>();
    });
    QWidget window;
    ExpandableComboBoxSettingCardUpdateSource card("update_source", QIcon(), "t", &window, "c",
                                                   {{"GitHub", "GitHub"}, {"Mirror酱", "MirrorChyan"}},
                                                   "update_prerelease_enable", {{"稳定版", false}, {"公测版", true}});
    ASSERT_NE(card.secondaryComboBox, nullptr);
    EXPECT_EQ(card.comboBox->minimumWidth(), 110);
    EXPECT_LT(card.headerLayout()->indexOf(card.secondaryComboBox), card.headerLayout()->indexOf(card.comboBox));
    // Building the card must not start a check. The first one belongs to the first choice.
    EXPECT_EQ(update_thread(&window), nullptr);
    // The second combo writes its own key as a boolean, then starts the same check as the first
    // combo does.
    card.secondaryComboBox->setCurrentIndex(1);
    EXPECT_EQ(store.stored("update_prerelease_enable"), json(true));
    ASSERT_NE(update_thread(&window), nullptr);
    ASSERT_TRUE(qt_wait_until([&] { return update_thread(&window)->isFinished(); }));
    EXPECT_GE(checks.load(), 1);
    const int after_first = checks.load();
    card.comboBox->setCurrentIndex(1);
    EXPECT_EQ(store.stored("update_source"), json("MirrorChyan"));
    // Right after the second choice, update_thread() could still give the finished first thread.
    // Waiting for the counter to pass `after_first` as well makes sure that a new check has run.
    // The null test covers a moment without a thread.
    ASSERT_TRUE(qt_wait_until(
        [&] { return update_thread(&window) && update_thread(&window)->isFinished() && checks.load() > after_first; }));
    // The fake refers to the local `checks`, so it has to be taken out before the test ends, and
    // after the wait above.
    set_release_check_function({});
}

}  // namespace
}  // namespace kv
