// The divergent universe's station order: the dialog's rows from stored values, moves, switches and
// "恢复默认", and what the card stores and shows.
#include "../card/card_test_support.h"
#include "app/components/message_box_station_priority.h"
#include "app/components/station_priority_setting_card.h"
#include "app/components/station_row.h"
#include "fluent/push_button.h"
#include "fluent/switch_button.h"
#include "module/localization/localization.h"
#include "module/notification/notify_text.h"

#include <QLabel>
#include <QTest>

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace kv {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using test::CardStore;

using Shown = std::vector<std::pair<std::string, int>>;

// Drives the station order dialog and its setting card with real clicks, then compares rows,
// getters and stored config against expected lists. shown() flattens a dialog into name and number
// pairs in row order, and the tests use it as their common view of the state. The dialog tests
// build the box straight from JSON values. The card tests need a CardStore first, then the config
// values, then the card, and they register the answer to the next dialog before the click that
// opens it.
Shown shown(const MessageBoxStationPriority& box) {
    Shown out;
    for (const StationRow* row : box.rows()) {
        // The label text is parsed back, so a row whose number changed without its label following
        // fails in whichever test calls shown(). Text that is no number parses as 0, which no
        // expected row carries.
        EXPECT_EQ(row->priorityLabel->text().toInt(), row->priority) << row->station_name;
        out.emplace_back(row->station_name, row->priority);
    }
    return out;
}

// Searches the rows by station name and returns the dialog's own row object, or nullptr when that
// kind has no row, so callers must check before using it.
StationRow* row_of(const MessageBoxStationPriority& box, const std::string& name) {
    for (StationRow* row : box.rows())
        if (row->station_name == name) return row;
    return nullptr;
}

// Serves both as the rows expected from the built-in order and, turned into a JSON object, as the
// map expected in the store after confirming.
const Shown kDefaultRows = {{"战斗", 1}, {"精英", 2}, {"事件", 3}, {"奖励", 4}, {"异常", 5},
                            {"铸造", 6}, {"空白", 7}, {"商店", 8}, {"财富", 9}};

// Keeps insertion order, which plain json would lose by sorting its keys. The order matters
// because equal numbers are ranked by their place in the stored map.
ordered_json ordered_map(const Shown& entries) {
    ordered_json map = ordered_json::object();
    for (const auto& [name, number] : entries) map[name] = number;
    return map;
}

TEST(StationPriority, RowsFromStoredValues) {
    struct Case {
        const char* what;
        ordered_json stored;
        // Plain json rather than a list of strings, so that cases can also pass a bare string,
        // null or an array holding a number.
        json disabled;
        Shown rows;
        // Names of the switched-off rows in row order; the same list is what
        // get_disabled_stations() has to return.
        std::vector<std::string> off;
    };
    // The ties spread out in stored order: the two entries with 1 become 1 and 2, the four with 2
    // become 3 to 6, and the three with 3 become 7 to 9.
    const ordered_json defaults = ordered_map({{"战斗", 1},
                                               {"精英", 1},
                                               {"事件", 2},
                                               {"奖励", 2},
                                               {"异常", 2},
                                               {"铸造", 2},
                                               {"空白", 3},
                                               {"商店", 3},
                                               {"财富", 3}});
    // Rows are sorted by stored number and then renumbered from 1 without gaps. With the fixed
    // kinds dropped, 精英 3 and 战斗 4 become 1 and 2, and a lone 战斗 stored as 2 becomes 1.
    const std::vector<Case> cases = {
        {"the shipped defaults, ties numbered apart", defaults, json::array(), kDefaultRows, {}},
        // Equal numbers keep the stored order, not the order of the names.
        {"ties in stored order",
         ordered_map({{"财富", 2}, {"战斗", 1}, {"商店", 1}}),
         json::array(),
         {{"战斗", 1}, {"商店", 2}, {"财富", 3}},
         {}},
        {"fixed kinds get no row",
         ordered_map({{"首领", 0}, {"休整", 5}, {"精英", 3}, {"转化", 1}, {"战斗", 4}}),
         json::array(),
         {{"精英", 1}, {"战斗", 2}},
         {}},
        {"disabled kinds and unknown ones in the list",
         ordered_map({{"战斗", 1}, {"精英", 2}}),
         json::array({"精英", "冒险", 7}),
         {{"战斗", 1}, {"精英", 2}},
         {"精英"}},
        {"values that are no number are left out",
         ordered_json{{"战斗", 2}, {"精英", "1"}, {"事件", true}, {"奖励", nullptr}},
         json("精英"),
         {{"战斗", 1}},
         {}},
        {"no stored map", ordered_json(), json(), {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MessageBoxStationPriority box(c.stored, c.disabled);
        EXPECT_EQ(shown(box), c.rows);
        std::vector<std::string> off;
        for (const StationRow* row : box.rows()) {
            // Both labels must be grey to count, so a disabled row with only one of them restyled
            // fails the next check.
            const bool grey =
                row->nameLabel->styleSheet().contains("gray") && row->priorityLabel->styleSheet().contains("gray");
            EXPECT_EQ(grey, !row->enabled) << row->station_name;
            EXPECT_EQ(row->switchButton->isChecked(), row->enabled) << row->station_name;
            if (!row->enabled) off.push_back(row->station_name);
        }
        EXPECT_EQ(off, c.off);
        // An empty vector converts to an empty JSON array, so with nothing disabled the getter
        // must return [] and not null.
        EXPECT_EQ(box.get_disabled_stations(), json(c.off));
        // Move buttons by position.
        for (std::size_t i = 0; i < box.rows().size(); ++i) {
            // The first row cannot go up and the last cannot go down; a single row has both
            // buttons disabled. Writing i + 1 < size() avoids subtracting from an unsigned size.
            EXPECT_EQ(box.rows()[i]->upButton->isEnabled(), i > 0);
            EXPECT_EQ(box.rows()[i]->downButton->isEnabled(), i + 1 < box.rows().size());
        }
    }
}

TEST(StationPriority, MovesSwitchesAndRestore) {
    const ordered_json stored = ordered_map({{"战斗", 1}, {"精英", 2}, {"奖励", 3}});
    MessageBoxStationPriority box(stored, json::array());
    // This pointer is used across all the moves below, which relies on the dialog reordering its
    // rows instead of recreating them. After the reset the test goes back to reading rows by
    // position.
    StationRow* elite = row_of(box, "精英");
    ASSERT_NE(elite, nullptr);

    // Off and on again leaves every number; the row turns grey and back.
    QTest::mouseClick(elite->switchButton, Qt::LeftButton);
    EXPECT_FALSE(elite->enabled);
    EXPECT_EQ(elite->switchButton->text().toStdString(), tr("关"));
    EXPECT_TRUE(elite->nameLabel->styleSheet().contains("gray"));
    EXPECT_EQ(shown(box), Shown({{"战斗", 1}, {"精英", 2}, {"奖励", 3}}));

    // A switched-off row still moves, and takes its new number.
    QTest::mouseClick(elite->upButton, Qt::LeftButton);
    EXPECT_EQ(shown(box), Shown({{"精英", 1}, {"战斗", 2}, {"奖励", 3}}));
    // The buttons must be refreshed after a move: 精英 now stands first and loses its way up, while
    // the last row keeps only its up button.
    EXPECT_FALSE(elite->upButton->isEnabled());
    EXPECT_TRUE(box.rows()[2]->upButton->isEnabled());
    EXPECT_FALSE(box.rows()[2]->downButton->isEnabled());
    // Two steps take 精英 from 1 to 3: first it changes places with 战斗, then with 奖励.
    QTest::mouseClick(elite->downButton, Qt::LeftButton);
    QTest::mouseClick(elite->downButton, Qt::LeftButton);
    EXPECT_EQ(shown(box), Shown({{"战斗", 1}, {"奖励", 2}, {"精英", 3}}));
    EXPECT_EQ(box.get_disabled_stations(), json::array({"精英"}));
    // Comparing the dumped text also pins the key order, which follows the rows; comparing plain
    // json objects would ignore it.
    EXPECT_EQ(box.get_station_priority().dump(), R"({"战斗":1,"奖励":2,"精英":3})");

    QTest::mouseClick(elite->switchButton, Qt::LeftButton);
    EXPECT_TRUE(elite->enabled);
    EXPECT_EQ(elite->switchButton->text().toStdString(), tr("开"));
    // The style must be gone entirely, not merely changed to another colour.
    EXPECT_TRUE(elite->nameLabel->styleSheet().isEmpty());
    EXPECT_EQ(shown(box), Shown({{"战斗", 1}, {"奖励", 2}, {"精英", 3}}));

    // "恢复默认" gives the nine built-in kinds, all on, whatever was shown.
    QTest::mouseClick(elite->switchButton, Qt::LeftButton);
    // The dialog holds three kinds with one switched off at this point, so the reset has to add
    // rows as well as switch everything on.
    box.resetButton->click();
    EXPECT_EQ(shown(box), kDefaultRows);
    EXPECT_EQ(box.get_disabled_stations(), json::array());
    // Checks that rows made by the reset react to their buttons too: 财富 goes from ninth to eighth
    // and pushes 商店 down.
    QTest::mouseClick(box.rows()[8]->upButton, Qt::LeftButton);
    EXPECT_EQ(box.rows()[7]->station_name, "财富");
    EXPECT_EQ(box.rows()[8]->station_name, "商店");
}

// The card opens the dialog on the stored values and stores what the dialog gives when confirmed.
TEST(StationPriority, CardStoresConfirmedDialogOnly) {
    CardStore store;
    // A snapshot of the whole store catches a write to any key, not only to the two station keys.
    const std::string before = store.bytes();
    StationPrioritySettingCard card({}, "站点优先级", "自定义差分宇宙「选择下一站」的站点优先级");
    EXPECT_EQ(store.bytes(), before);  // building writes nothing
    EXPECT_EQ(card.contentLabel()->text().toStdString(), tr("使用默认优先级"));

    // Confirming the defaults unchanged stores the distinct numbers 1..9.
    test::answer_next_dialog<MessageBoxStationPriority>(
        [](MessageBoxStationPriority& box) { box.yesButton()->click(); });
    QTest::mouseClick(card.configButton, Qt::LeftButton);
    // Plain json here, so the comparison covers names and numbers but not their order.
    json expected = json::object();
    for (const auto& [name, number] : kDefaultRows) expected[name] = number;
    EXPECT_EQ(store.stored("divergent_station_priority"), expected);
    EXPECT_EQ(store.stored("divergent_station_disabled"), json::array());

    // A map holding 首领 and lacking 事件: 首领 is dropped, 事件 stays absent.
    store.config().set_value("divergent_station_priority", {{"首领", 0}, {"战斗", 2}, {"精英", 1}});
    // 事件 is disabled here but missing from the map, which leaves it without a row to carry that
    // state.
    store.config().set_value("divergent_station_disabled", json::array({"战斗", "事件"}));
    Shown opened;
    test::answer_next_dialog<MessageBoxStationPriority>([&](MessageBoxStationPriority& box) {
        // Copied out while the dialog is open, so the rows can be compared after it has closed.
        opened = shown(box);
        box.yesButton()->click();
    });
    QTest::mouseClick(card.configButton, Qt::LeftButton);
    EXPECT_EQ(opened, Shown({{"精英", 1}, {"战斗", 2}}));
    EXPECT_EQ(store.stored("divergent_station_priority"), json({{"精英", 1}, {"战斗", 2}}));
    // 事件 has no row, so it is not written back.
    EXPECT_EQ(store.stored("divergent_station_disabled"), json::array({"战斗"}));

    // Cancelling after "恢复默认" stores nothing.
    const std::string kept = store.bytes();
    test::answer_next_dialog<MessageBoxStationPriority>([&](MessageBoxStationPriority& box) {
        box.resetButton->click();
        // Reading the rows after the reset proves the dialog really had changes to discard;
        // otherwise the unchanged store would show nothing.
        opened = shown(box);
        box.cancelButton()->click();
    });
    QTest::mouseClick(card.configButton, Qt::LeftButton);
    EXPECT_EQ(opened, kDefaultRows);
    EXPECT_EQ(store.bytes(), kept);

    // "恢复默认" confirmed brings 事件 back.
    test::answer_next_dialog<MessageBoxStationPriority>([&](MessageBoxStationPriority& box) {
        box.resetButton->click();
        box.yesButton()->click();
    });
    QTest::mouseClick(card.configButton, Qt::LeftButton);
    // The same nine entries as after the first confirmation, although the stored map held just two
    // before.
    EXPECT_EQ(store.stored("divergent_station_priority"), expected);
    EXPECT_EQ(store.stored("divergent_station_disabled"), json::array());
}

TEST(StationPriority, CardSwitchAndStatusTexts) {
    struct Case {
        bool on;
        json disabled;
        std::string status;
    };
    const std::vector<Case> cases = {
        {true, json::array({"战斗", "商店"}), trf("已启用自定义优先级，{} 个站点已禁用", 2)},
        {true, json::array(), tr("已启用自定义优先级")},
        {false, json::array({"战斗", "商店"}), tr("使用默认优先级")},
        {false, json::array(), tr("使用默认优先级")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        // A fresh store for each case keeps the click of one case from reaching the next. The
        // values go in before the card is built, because its switch and status are checked
        // straight after construction.
        CardStore store;
        store.config().set_value("divergent_station_priority_enable", c.on);
        store.config().set_value("divergent_station_disabled", c.disabled);
        StationPrioritySettingCard card({}, "站点优先级", "描述");
        EXPECT_EQ(card.switchButton->isChecked(), c.on);
        EXPECT_EQ(card.contentLabel()->text().toStdString(), c.status);

        // A click writes the other truth value and the status follows it.
        QTest::mouseClick(card.switchButton, Qt::LeftButton);
        EXPECT_EQ(store.stored("divergent_station_priority_enable"), json(!c.on));
        EXPECT_EQ(card.switchButton->text().toStdString(), tr(c.on ? "关" : "开"));
        // The disabled count appears only while the switch is on. It is written as 2 because both
        // nonempty lists above hold two names; a case with another length would need this changed.
        const std::string after =
            !c.on ? (c.disabled.empty() ? tr("已启用自定义优先级") : trf("已启用自定义优先级，{} 个站点已禁用", 2))
                  : tr("使用默认优先级");
        EXPECT_EQ(card.contentLabel()->text().toStdString(), after);
    }
}

}  // namespace
}  // namespace kv
