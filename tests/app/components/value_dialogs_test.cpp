// The value dialogs: rows built from stored values, their limits, the validation that keeps a
// dialog open, and what their openers store.
#include "../card/card_test_support.h"
#include "../qt_wait.h"
#include "app/card/dialog_setting_card.h"
#include "app/card/instance_setting_card.h"
#include "app/card/team_setting_card.h"
#include "app/components/message_box_challenge_count.h"
#include "app/components/message_box_instance.h"
#include "app/components/message_box_power_plan.h"
#include "app/components/message_box_team.h"
#include "app/components/slider_with_spin_box.h"
#include "fluent/combo_box.h"
#include "fluent/editable_combo_box.h"
#include "fluent/info_bar.h"
#include "fluent/push_button.h"
#include "fluent/slider.h"
#include "fluent/spin_box.h"
#include "module/localization/localization.h"
#include "module/notification/notify_text.h"

#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <initializer_list>
#include <utility>

#include <gtest/gtest.h>

namespace kv {
namespace {

using nlohmann::json;
using test::CardStore;

// Builds the value dialogs on stored JSON, works their widgets and checks the rows, the limits,
// validate() and the value handed back. error_bars() is the shared way to read feedback: it lists
// the bars under a widget as "title|content", and tests mostly look for one message in that list
// because bars from an earlier validate() may still be there. The card tests put values into a
// CardStore, build the card, register an answer for the next dialog where one opens, click, and
// read the store again. Instance types and names come from localization(), so those tests follow
// the real table.
QStringList error_bars(QWidget* box) {
    QStringList out;
    // isHidden() is asked instead of isVisible() because most dialogs here are never shown, and a
    // child of an unshown parent does not count as visible.
    for (auto* bar : box->findChildren<fluent::InfoBar*>())
        if (!bar->isHidden()) out << bar->title() + "|" + bar->content();
    return out;
}

// A list of [a, b] pairs (a braced list of pairs would make a map).
json pairs(std::initializer_list<std::pair<json, json>> items) {
    json list = json::array();
    // Appending keeps order and repeated first elements, so two "None" rows stay two entries,
    // which an object could not hold.
    for (const auto& [a, b] : items) list.push_back(json::array({a, b}));
    return list;
}

// Pairs of stored key and displayed name. It has no "None" entry; tests that need one insert it at
// the front of a copy.
const CharacterTable kCharacters = {
    {"kafka", "卡芙卡"}, {"bronya", "布洛妮娅"}, {"pela", "佩拉"}, {"gepard", "杰帕德"}};

TEST(ValueDialogs, TeamSlotsValidationAndStoredForm) {
    const json stored = pairs({{"kafka", -1}, {"bronya", 0}, {"unknown", 1}, {"pela", 7}});
    MessageBoxTeam box("队伍1", stored, kCharacters);
    // The slots are indexed directly below, so a wrong count has to end the test here.
    ASSERT_EQ(box.comboBox_list.size(), 4u);
    EXPECT_EQ(box.comboBox_list[0].first->currentText(), "卡芙卡");
    EXPECT_EQ(box.comboBox_list[0].second->currentText().toStdString(), tr("秘技 / 开怪"));
    EXPECT_EQ(box.comboBox_list[2].first->currentText(), "");    // a key the table does not know
    EXPECT_EQ(box.comboBox_list[3].second->currentIndex(), -1);  // an action other than -1..2
    EXPECT_FALSE(box.validate());
    // Messages count slots from 1, so index 2 is reported as 第3号位, with the slot's current text,
    // here empty, between the quotes.
    EXPECT_TRUE(error_bars(&box).contains("输入错误|第3号位角色\"\"不在可选项中，请重新选择"));
    box.comboBox_list[2].first->setCurrentText("杰帕德");
    EXPECT_FALSE(box.validate());
    EXPECT_TRUE(error_bars(&box).contains("输入错误|第4号位秘技\"\"不在可选项中，请重新选择"));
    // Two slots with "秘技 / 开怪" are accepted.
    box.comboBox_list[3].second->setCurrentIndex(0);
    EXPECT_TRUE(box.validate());
    // Names turn back into keys and the first action entry back into -1: 杰帕德 comes out as gepard
    // with the stored action 1 of its slot, and pela's refused 7 has become -1.
    EXPECT_EQ(box.team(), pairs({{"kafka", -1}, {"bronya", 0}, {"gepard", 1}, {"pela", -1}}));
    // Action 0 adds nothing after the name, as 布洛妮娅 shows.
    EXPECT_EQ(lineup_text(box.team(), kCharacters).toStdString(), "卡芙卡（秘技 / 开怪）、布洛妮娅、杰帕德（秘技 1 次）、佩拉（秘技 / 开怪）");
}

// A stored team or support list reads as the characters' names, never as the stored literal.
TEST(ValueDialogs, LineupTextNamesTheCharacters) {
    CharacterTable with_none = kCharacters;
    with_none.insert(with_none.begin(), {"None", "无"});
    // A number as second element reads as an action, a text as a friend's name. Blank friend names
    // are dropped, and a "None" row with a blank name disappears altogether. If nothing remains
    // the text is 未配置, while an entry or value of the wrong shape is shown in its literal form
    // with single quotes.
    const struct {
        json stored;
        std::string shown;
    } cases[] = {
        {pairs({{"kafka", 2}, {"bronya", 0}, {"pela", 0}, {"gepard", -1}}), "卡芙卡（秘技 2 次）、布洛妮娅、佩拉、杰帕德（秘技 / 开怪）"},
        // Support rows: the friend's name beside the character; a row of nobody is left out.
        {pairs({{"kafka", "Ann"}, {"None", "Bob"}, {"None", " "}, {"pela", "  "}}), "卡芙卡（Ann）、无（Bob）、佩拉"},
        {pairs({{"someone_new", 0}, {"pela", 9}}), "someone_new、佩拉（9）"},  // unknown key and action as stored
        {json::array(), "未配置"},
        {pairs({{"None", ""}}), "未配置"},
        {json::array({json::array({"kafka"}), json::array({"pela", 1})}), "['kafka']、佩拉（秘技 1 次）"},
        {json("kafka"), "'kafka'"},
    };
    for (const auto& c : cases) EXPECT_EQ(lineup_text(c.stored, with_none).toStdString(), c.shown) << c.stored.dump();
}

TEST(ValueDialogs, FriendsStoreNoneAndFreeNames) {
    CharacterTable with_none = kCharacters;
    with_none.insert(with_none.begin(), {"None", "无"});
    const json stored = pairs({{"kafka", "Ann"}, {"None", "Bob"}});
    MessageBoxFriends box("好友", stored, with_none);
    // There are six rows although two are stored; the other four start with an empty character.
    ASSERT_EQ(box.comboBox_list.size(), 6u);
    EXPECT_EQ(box.comboBox_list[1].first->currentText(), "无");
    EXPECT_EQ(box.comboBox_list[1].second->text(), "Bob");
    EXPECT_FALSE(box.validate());  // rows 3..6 have no character
    EXPECT_TRUE(error_bars(&box).contains("输入错误|第3个好友角色\"\"不在可选项中，请重新选择"));
    // An empty character is refused but "无" is a valid choice, so setting it in indexes 2 to 5 is
    // enough to make the dialog pass.
    for (std::size_t i = 2; i < 6; ++i) box.comboBox_list[i].first->setCurrentText("无");
    box.comboBox_list[5].second->setText(" some name ");
    EXPECT_TRUE(box.validate());
    const json friends = box.friends();
    EXPECT_EQ(friends[0], json::array({"kafka", "Ann"}));
    EXPECT_EQ(friends[1], json::array({"None", "Bob"}));
    // The key "None" is stored instead of the displayed "无", and the spaces around the friend's
    // name are kept.
    EXPECT_EQ(friends[5], json::array({"None", " some name "}));
}

TEST(ValueDialogs, ChallengeCountsFollowTheRunnersMaxima) {
    const json stored = {{"拟造花萼（金）", 30}, {"凝滞虚影", 5}};
    MessageBoxInstanceChallengeCount box("次数", stored);
    const std::vector<std::pair<std::string, int>> maxima = {{"拟造花萼（金）", 24}, {"拟造花萼（赤）", 24},
                                                             {"凝滞虚影", 8},        {"侵蚀隧洞", 6},
                                                             {"饰品提取", 6},        {"历战余响", 3}};
    // The size check also catches a type the dialog has beyond this list; the loop alone would
    // only notice missing ones.
    ASSERT_EQ(box.slider_dict.size(), maxima.size());
    for (const auto& [type, max] : maxima) EXPECT_EQ(box.slider_dict.at(type)->slider()->maximum(), max) << type;
    // The stored 30 is above this type's maximum and is cut to 24, whereas the 5 below lies within
    // its limit of 8 and stays.
    EXPECT_EQ(box.slider_dict.at("拟造花萼（金）")->value(), 24);
    EXPECT_EQ(box.slider_dict.at("凝滞虚影")->value(), 5);
    EXPECT_EQ(box.slider_dict.at("侵蚀隧洞")->value(), 1);  // none stored
}

TEST(ValueDialogs, TemplatesShowLineBreaksAsBackslashN) {
    // Must be ordered_json: the fields are checked by position, and plain json would sort Body
    // before Title.
    nlohmann::ordered_json stored = {{"Title", "标题"}, {"Body", "第一行\n第二行"}};
    MessageBoxNotifyTemplate box("模板", stored);
    ASSERT_EQ(box.lineEdit_dict.size(), 2u);
    EXPECT_EQ(box.lineEdit_dict[0].first, "Title");
    // The field holds a backslash and the letter n as two characters, since a single-line edit
    // cannot show a real line break. fieldToTemplate() turns them back.
    EXPECT_EQ(box.lineEdit_dict[1].second->text(), "第一行\\n第二行");
    EXPECT_EQ(MessageBoxNotifyTemplate::fieldToTemplate(box.lineEdit_dict[1].second->text()), "第一行\n第二行");
}

TEST(ValueDialogs, PowerPlanRowsLimitsMovesAndValidation) {
    // The real instance table: a calyx type with its entries.
    const nlohmann::ordered_json names = localization().get_instance_names();
    const std::string type = names.begin().key();
    std::string name;
    // Takes the first real instance of the type. The "无" entry has to be skipped because
    // validate() refuses it, as checked further down.
    for (const auto& item : names[type].items())
        if (item.key() != "无") {
            name = item.key();
            break;
        }
    ASSERT_FALSE(name.empty());
    json stored = json::array();
    // Each plan gets a different count, 1 to 10, so that the count identifies a row after deletes
    // and moves although type and name are the same throughout.
    for (int i = 0; i < 10; ++i) stored.push_back(json::array({type, name, i + 1}));
    stored.push_back(json::array({type, name}));  // not three elements: skipped
    MessageBoxPowerPlan box("体力计划", stored);
    ASSERT_EQ(box.rows().size(), 8u);  // 10 stored, 8 shown
    EXPECT_EQ(box.get_plans().size(), 8u);
    EXPECT_EQ(box.get_plans()[0], json::array({type, name, 1}));
    // At the limit the button adds no row and reports the reason instead.
    box.addButton()->click();
    EXPECT_EQ(box.rows().size(), 8u);
    EXPECT_TRUE(error_bars(&box).contains("无法添加|已达到最大计划数量"));

    EXPECT_FALSE(box.rows()[0].upButton->isEnabled());
    EXPECT_TRUE(box.rows()[1].upButton->isEnabled());
    // Deleting the first row brings the plan with count 2 to the top, and its up button, enabled
    // until now, must become disabled.
    box.rows()[0].deleteButton->click();
    ASSERT_EQ(box.rows().size(), 7u);
    EXPECT_FALSE(box.rows()[0].upButton->isEnabled());
    EXPECT_EQ(box.rows()[0].countSpin->value(), 2);
    // Counts 2, 3, 4 become 3, 2, 4, so the plan with count 3 is the one edited next.
    box.rows()[1].upButton->click();
    EXPECT_EQ(box.rows()[0].countSpin->value(), 3);
    EXPECT_TRUE(box.validate());

    // A bare name is stored raw; the none entry is refused.
    box.rows()[0].nameCombo->setCurrentText(QString::fromStdString(name));
    EXPECT_TRUE(box.validate());
    EXPECT_EQ(box.get_plans()[0], json::array({type, name, 3}));
    box.rows()[1].nameCombo->setCurrentText(QString::fromStdString(tr("无")));
    EXPECT_FALSE(box.validate());
    EXPECT_TRUE(error_bars(&box).contains(
        QString::fromStdString("输入错误|第2个计划的副本名称\"" + tr("无") + "\"不在可选项中，请重新选择")));
    // A dialog without plans is valid and yields an empty array, not null.
    MessageBoxPowerPlan empty("体力计划", json::array());
    EXPECT_TRUE(empty.validate());
    EXPECT_EQ(empty.get_plans(), json::array());
}

TEST(ValueDialogs, PowerPlanKeepsItsWidthAsRowsComeAndGoAndANewRowNamesAnInstance) {
    QWidget window;
    window.resize(1400, 900);
    window.show();
    // window is the parent and must be declared before box: box is then destroyed first and leaves
    // its parent, whereas a parent destroyed first would try to delete an object on the stack.
    MessageBoxPowerPlan box("体力计划", json::array(), &window);
    box.show();
    QWidget* panel = box.widget();
    // The width is only meaningful once the dialog has been laid out. Stopping here avoids
    // comparing later widths with 0.
    ASSERT_TRUE(test::qt_wait_until([&] { return panel->width() > 0; }));
    const int empty = panel->width();
    box.addButton()->click();
    ASSERT_EQ(box.rows().size(), 1u);
    // The dialog fits itself to its content once the new row's layout request is handled.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(panel->width(), empty) << "the first row widened the dialog";
    // Together with the check above, this means the empty dialog already reserves the width that a
    // full row needs.
    EXPECT_GE(panel->width(), box.rows()[0].layout->sizeHint().width());
    // The new row names its type's first instance (not "无"): it can be confirmed as it is.
    EXPECT_FALSE(box.rows()[0].nameCombo->currentText().isEmpty());
    EXPECT_FALSE(box.rows()[0].nameCombo->currentText().startsWith(qs(tr("无"))));
    EXPECT_TRUE(box.validate());
    EXPECT_EQ(box.get_plans().size(), 1u);
    box.rows()[0].deleteButton->click();
    // Deleting a row changes the layout as well, so the pending events have to run again before
    // measuring.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(panel->width(), empty);
    box.reject();
}

TEST(ValueDialogs, ChallengeCountCardKeepsOtherEntriesAndTemplateCardStoresLineBreaks) {
    CardStore store;
    // "other" is no type the dialog has a slider for, so it can only survive if the card merges
    // its result into the stored map.
    store.config().set_value("instance_names_challenge_count", {{"凝滞虚影", 3}, {"other", 9}});
    QWidget window;
    // The cards are created with new and handed to window, their Qt parent, which deletes them at
    // the end of the test.
    auto* counts =
        new PushSettingCardInstanceChallengeCount("配置", QIcon(), "次数", "instance_names_challenge_count", &window);
    test::answer_next_dialog<MessageBoxInstanceChallengeCount>([](MessageBoxInstanceChallengeCount& box) {
        box.slider_dict.at("凝滞虚影")->setValue(6);
        box.yesButton()->click();
    });
    QTest::mouseClick(counts->button, Qt::LeftButton);
    const json written = store.stored("instance_names_challenge_count");
    EXPECT_EQ(written["凝滞虚影"], json(6));
    EXPECT_EQ(written["other"], json(9));
    // Nothing was stored for this type and its slider was not touched, yet confirming writes its
    // starting value of 1.
    EXPECT_EQ(written["拟造花萼（金）"], json(1));

    // Body has a real line break and is not edited below, so it must survive the way into the
    // field and back unchanged.
    store.config().set_value("notify_template", {{"Title", "a"}, {"Body", "x\ny"}});
    auto* templates = new PushSettingCardNotifyTemplate("配置", QIcon(), "模板", "notify_template", &window);
    test::answer_next_dialog<MessageBoxNotifyTemplate>([](MessageBoxNotifyTemplate& box) {
        // The fields are a list of pairs rather than a map, so the one for Title is found by its
        // id.
        for (auto& [id, field] : box.lineEdit_dict)
            if (id == "Title") field->setText("one\\ntwo");
        box.yesButton()->click();
    });
    QTest::mouseClick(templates->button, Qt::LeftButton);
    EXPECT_EQ(store.stored("notify_template")["Title"], json("one\ntwo"));
    EXPECT_EQ(store.stored("notify_template")["Body"], json("x\ny"));
}

TEST(ValueDialogs, PowerPlanCardCountsThePlans) {
    CardStore store;
    const nlohmann::ordered_json names = localization().get_instance_names();
    const std::string type = names.begin().key();
    // Takes the second entry of the first type, so that type needs at least two entries.
    const std::string name = std::next(names[type].begin()).key();
    // An empty array and a stored null must read the same, as having no plans.
    for (const auto& [stored, content] :
         {std::pair{json::array(), std::string("暂无计划")}, std::pair{json(nullptr), std::string("暂无计划")},
          std::pair{
              json::array({json::array({type, name, 1}), json::array({type, name, 2}), json::array({type, name, 3})}),
              trf("已配置 {} 项计划", 3)}}) {
        store.config().set_value("power_plan", stored);
        PushSettingCardPowerPlan card("配置", QIcon(), "体力计划", "power_plan");
        // Only the text for no plans still needs translating here; the one with the count has
        // already been through trf().
        EXPECT_EQ(card.contentLabel()->text().toStdString(), content == "暂无计划" ? tr(content) : content);
    }
}

TEST(ValueDialogs, SwapExchangesTheTeamsAndReportsSuccessAlsoForIdenticalOnes) {
    CardStore store;
    const json one = pairs({{"kafka", -1}, {"bronya", 0}, {"pela", 1}, {"gepard", 2}});
    const json two = pairs({{"pela", 0}, {"gepard", 0}, {"kafka", 0}, {"bronya", 0}});
    // The second pair uses the same team twice: the swap then changes no value but must still
    // report success.
    for (const auto& [first, second] : {std::pair{one, two}, std::pair{one, one}}) {
        store.config().set_value("forgottenhall_team1", first);
        store.config().set_value("forgottenhall_team2", second);
        QWidget window;
        auto* card =
            new PushSettingCardTeamWithSwap(QIcon(), "混沌回忆", "forgottenhall_team1", "forgottenhall_team2", &window);
        card->swapButton->click();
        EXPECT_EQ(store.stored("forgottenhall_team1"), second);
        EXPECT_EQ(store.stored("forgottenhall_team2"), first);
        EXPECT_TRUE(error_bars(&window).contains("交换成功|队伍1和队伍2已成功交换"));
        const CharacterTable names = localization().get_character_names(false);
        // The label has to follow the swap on the existing card, so the line for 队伍1 now names the
        // characters of second.
        EXPECT_EQ(card->contentLabel()->text(),
                  "队伍1: " + lineup_text(second, names) + "\n队伍2: " + lineup_text(first, names));
        // A bracket would mean that a team was shown as its raw list instead of by names.
        EXPECT_FALSE(card->contentLabel()->text().contains("[")) << card->contentLabel()->text().toStdString();
    }
}

TEST(ValueDialogs, InstancesRefuseAnOutdatedNameUntilChosen) {
    const nlohmann::ordered_json raw = localization().get_raw_instance_names();
    json stored = json::object();
    std::string first_type, first_name;
    // Stores the first real name of each type; once a type has an entry, contains() makes the loop
    // pass over its remaining names.
    for (const auto& type : raw.items())
        for (const auto& name : type.value().items())
            if (name.key() != "无" && !stored.contains(type.key())) stored[type.key()] = name.key();
    first_type = raw.begin().key();
    // The valid name is kept before the entry is overwritten, because it is needed at the end to
    // repair the row.
    first_name = stored[first_type];
    stored[first_type] = "a name no longer in the table";
    MessageBoxInstance box("副本", stored);
    ASSERT_EQ(box.comboBox_dict.size(), raw.size());
    // With an outdated name the box falls back to showing the type's own name, which does not
    // count as a choice.
    EXPECT_EQ(box.comboBox_dict[0].second->currentText(), box.comboBox_dict[0].first);
    // Only the beginning is compared, since the entry's text may go on after the translated name.
    EXPECT_TRUE(box.comboBox_dict[1].second->currentText().startsWith(
        QString::fromStdString(tr(stored[std::next(raw.begin()).key()].get<std::string>()))));
    EXPECT_FALSE(box.validate());
    EXPECT_TRUE(error_bars(&box).first().startsWith("输入错误|\""));
    // Typing just the name is accepted, without the rest of the entry's text.
    box.comboBox_dict[0].second->setCurrentText(QString::fromStdString(tr(first_name)));  // a bare name
    EXPECT_TRUE(box.validate());
}

TEST(ValueDialogs, InstanceTeamRulesKeepOutdatedNamesAndRefuseUnknownText) {
    const nlohmann::ordered_json raw = localization().get_raw_instance_names();
    std::string name;
    for (const auto& item : raw.begin().value().items())
        if (item.key() != "无") {
            name = item.key();
            break;
        }
    // Three kinds of rule: a complete one, one whose name is not taken from the table, and one
    // without a team number.
    const json rules = json::array({{{"instance_name", name}, {"team_number", 4}},
                                    {{"instance_name", "旧副本"}, {"team_number", 2}},
                                    {{"instance_name", name}}});
    MessageBoxInstanceTeam box("配队", 5, rules);
    EXPECT_EQ(box.get_default_team(), 5);
    ASSERT_EQ(box.rules().size(), 3u);
    EXPECT_EQ(box.rules()[2].teamSpin->value(), 5);  // no number: the default team
    // The outdated name comes back untouched, and the missing number is filled with the default
    // team, 5.
    EXPECT_EQ(box.get_rules(), json::array({{{"instance_name", name}, {"team_number", 4}},
                                            {{"instance_name", "旧副本"}, {"team_number", 2}},
                                            {{"instance_name", name}, {"team_number", 5}}}));
    box.rules()[1].nameCombo->setCurrentText("随便写的");
    EXPECT_FALSE(box.validate());
    EXPECT_TRUE(error_bars(&box).contains("输入错误|第2个规则的副本名称\"随便写的\"不在可选项中，请重新选择"));
    // Index 1 is the rule with the refused text; without it the remaining two pass.
    box.removeRule(1);
    EXPECT_TRUE(box.validate());
    EXPECT_EQ(box.get_rules().size(), 2u);
    box.addButton()->click();
    // A row added by hand starts at team 3, not at the dialog's default of 5.
    EXPECT_EQ(box.rules().back().teamSpin->value(), 3);
    EXPECT_EQ(box.get_rules().size(), 2u);  // a row without an instance yields no rule
    EXPECT_EQ(instance_rule_text("凝滞虚影", "名字"), "凝滞虚影 - 名字");
    // The separator is normally " - ", but it loses the space on a side that touches a full-width
    // bracket: after "）" here, before "「" in the next line.
    EXPECT_EQ(instance_rule_text("拟造花萼（金）", "名字"), "拟造花萼（金）- 名字");
    EXPECT_EQ(instance_rule_text("类型", "「名字」"), "类型 -「名字」");
}

TEST(ValueDialogs, InstanceTeamCardOpensOnTheStoredNumberAndStoresItAsText) {
    CardStore store;
    // The number is stored as text, so it has to be converted to 5 for the dialog and back to "5"
    // when confirmed.
    store.config().set_value("instance_team_number", "5");
    store.config().set_value("instance_teams", json::array());
    QWidget window;
    auto* card = new InstanceTeamSettingCard(QIcon(), "副本配队", "c", &window);
    EXPECT_EQ(card->contentLabel()->text().toStdString(), tr("为特定的副本配置队伍"));
    // Starts at a value other than 5, so the check below also fails if the dialog never opened.
    int opened_with = 0;
    test::answer_next_dialog<MessageBoxInstanceTeam>([&](MessageBoxInstanceTeam& box) {
        opened_with = box.get_default_team();
        box.yesButton()->click();
    });
    QTest::mouseClick(card->button, Qt::LeftButton);
    EXPECT_EQ(opened_with, 5);
    // json("5") and json(5) are not equal, so this pins the stored type as well as the value.
    EXPECT_EQ(store.stored("instance_team_number"), json("5"));
    EXPECT_EQ(store.stored("instance_teams"), json::array());
}

}  // namespace
}  // namespace kv
