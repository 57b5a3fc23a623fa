// The home card records and their editor: defaults and task lists, reading a damaged
// `home_cards`, card actions, the menu rows' label rule, moves, removals, restore, the icon
// chooser and the confirmation's checks.
#include "../qt_wait.h"
#include "app/card/card_edit_dialog.h"
#include "app/card/card_editor_widget.h"
#include "app/card/home_cards.h"
#include "app/card/menu_item_row.h"
#include "app/common/file_chooser.h"
#include "fluent/combo_box.h"
#include "fluent/info_bar.h"
#include "fluent/line_edit.h"
#include "fluent/push_button.h"
#include "module/localization/localization.h"
#include "module/localization/task_catalogue.h"
#include "module/logger/logger.h"
#include "support/temp_dir.h"

#include <QLabel>
#include <QTest>

#include <nlohmann/json.hpp>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kv {
namespace {

using nlohmann::json;

// Outer braces holding string-value pairs build a JSON object here, so the result compares equal
// to an editor's get_data() field by field. The empty `menu_items` list is always written, because
// a single card is expected to give back an empty list, not a missing key.
json singleCard(const std::string& title, const std::string& task) {
    return {{"icon", "./assets/app/images/Korvell.jpg"},
            {"title", title},
            {"action_type", "single"},
            {"task_id", task},
            {"menu_items", json::array()}};
}

// The menu counterpart of singleCard: `task_id` stays empty because the entries in `items` carry
// the ids. The icon names a path that should not exist, which the editor test below uses to reach
// the "?" preview while checking that the path itself survives.
json menuCard(const std::string& title, const json& items) {
    return {{"icon", "/nowhere/pic.jpg"},
            {"title", title},
            {"action_type", "menu"},
            {"task_id", ""},
            {"menu_items", items}};
}

TEST(HomeCards, DefaultsAndTaskLists) {
    const json& cards = DEFAULT_CARDS();
    // The size has to be asserted first: the list is const, and nlohmann's const operator[] does
    // not check its index, so reading cards[3] or cards[4] of a shorter list would be undefined.
    ASSERT_EQ(cards.size(), 6u);
    EXPECT_EQ(cards[0]["task_id"], "main");
    EXPECT_EQ(cards[0]["action_type"], "single");
    EXPECT_TRUE(cards[0]["menu_items"].empty());
    EXPECT_EQ(cards[3]["menu_items"].size(), 9u);
    // Index 5 is the sixth entry of the fifth card. It is a home task and not one of the runner's,
    // so the defaults mix both kinds.
    EXPECT_EQ(cards[4]["menu_items"][5]["task_id"], "_open_fight_homepage");
    for (const auto& card : cards) {
        EXPECT_FALSE(card["title"].get<std::string>().empty());
        // A menu card's own `task_id` must be empty, since the tasks sit in its entries.
        if (card["action_type"] == "menu") {
            EXPECT_EQ(card["task_id"], "");
        }
        // Every task of the defaults is offered by the editor.
        for (const auto& item : card["menu_items"]) EXPECT_FALSE(task_label(item["task_id"]).empty()) << item;
    }
    // The runner's tasks in their order, then the six home tasks.
    const TaskLabels& all = ALL_TASKS();
    // With n runner tasks the joined list has n + 6 entries: 0 to n - 1 are the runner's, and n to
    // n + 5 are the home tasks. A failed size check stops the test before all[i] could read past
    // the end. The loop compares ids and leaves the labels out.
    ASSERT_EQ(all.size(), AVAILABLE_TASKS().size() + 6);
    for (std::size_t i = 0; i < AVAILABLE_TASKS().size(); ++i) EXPECT_EQ(all[i].first, AVAILABLE_TASKS()[i].first);
    EXPECT_EQ(all[AVAILABLE_TASKS().size()].first, "_reset_universe_config");
    EXPECT_EQ(all.back().first, "_open_fight_homepage");
    EXPECT_TRUE(is_pseudo_task("_open_universe_dir"));
    EXPECT_FALSE(is_pseudo_task("main"));
}

TEST(HomeCards, DamagedStoredValuesAreRepairedWithOneWarning) {
    // `stored` is the raw setting, `shown` the list the reader must make of it, and `warns` tells
    // whether the log must mention `home_cards`.
    struct Case {
        const char* name;
        json stored;
        json shown;
        bool warns;
    };
    const json good = singleCard("A", "daily");
    // Repair drops the smallest damaged part and keeps the rest. A bad record goes but its
    // neighbours stay, a `title` of 5 loses that one key, and a menu entry labelled 1 keeps its
    // `task_id`. A value that is no list falls back to the defaults. Null means the defaults
    // without a warning, while an empty list is a valid choice and stays empty.
    const Case cases[] = {
        {"null", nullptr, DEFAULT_CARDS(), false},
        {"not a list", json{{"title", "x"}}, DEFAULT_CARDS(), true},
        {"a text", "cards", DEFAULT_CARDS(), true},
        {"empty list", json::array(), json::array(), false},
        {"good list", json::array({good}), json::array({good}), false},
        {"record not a map", json::array({1, good, "x"}), json::array({good}), true},
        {"title of the wrong type", json::array({{{"title", 5}, {"action_type", "single"}}}),
         json::array({{{"action_type", "single"}}}), true},
        {"menu items not a list", json::array({{{"title", "M"}, {"menu_items", "x"}}}), json::array({{{"title", "M"}}}),
         true},
        {"menu entry not a map, label a number",
         json::array({{{"title", "M"}, {"menu_items", json::array({7, {{"label", 1}, {"task_id", "daily"}}})}}}),
         json::array({{{"title", "M"}, {"menu_items", json::array({{{"task_id", "daily"}}})}}}), true},
    };
    for (const Case& c : cases) {
        // Each case logs into a folder of its own, so a warning from an earlier case cannot be
        // counted again.
        test::TempDir logs;
        std::size_t warnings = 0;
        {
            Logger logger("INFO", 30, logs.path());
            EXPECT_EQ(read_home_cards(c.stored, &logger), c.shown) << c.name;
            // The log is read while the logger is still alive, so a warning must have reached the
            // file by the time read_home_cards returns.
            std::ifstream file(logger.file_path());
            // Lines are counted, not damaged parts. The case {1, good, "x"} has two bad records
            // and still must give one line, so a warning per record would fail here.
            for (std::string line; std::getline(file, line);)
                if (line.find("home_cards") != std::string::npos) ++warnings;
        }
        EXPECT_EQ(warnings, c.warns ? 1u : 0u) << c.name;
    }
    // Storing is the reverse of reading: the untouched defaults become null, and null reads back
    // as the defaults. An empty list must not become null too, or a user who removed all the cards
    // would get the defaults back.
    EXPECT_EQ(home_cards_to_store(DEFAULT_CARDS()), json(nullptr));
    EXPECT_EQ(home_cards_to_store(json::array()), json::array());
    json changed = DEFAULT_CARDS();
    // One differing label is enough for the whole list to be stored. The trailing space must also
    // come through, so storing does not trim.
    changed[1]["menu_items"][0]["label"] = "日常 ";
    EXPECT_EQ(home_cards_to_store(changed), changed);
}

TEST(HomeCards, CardActionsFromRecords) {
    std::vector<std::string> ran;
    // `id` is copied into the inner lambda because the action runs later, when the reference
    // passed in may be gone. `ran` is captured by reference so that all actions of a case append
    // to one list.
    auto actionFor = [&](const std::string& id) -> CardAction::Action {
        return [&ran, id] {
            ran.push_back(id);
            return true;
        };
    };
    struct Case {
        const char* name;
        json record;
        bool single;
        std::vector<std::string> labels;  // menu order
        std::vector<std::string> runs;    // ids run by the single action or each entry in order
    };
    // The repeated label works like an ordered map. x=daily, y=power, x=fight keeps x in first
    // place but overwrites its action, so the run order is fight, power. A record without
    // `action_type` counts as a menu, a single one without `task_id` runs main, and an entry
    // without fields becomes an empty label with an empty id.
    const Case cases[] = {
        {"single", singleCard("A", "daily"), true, {}, {"daily"}},
        {"single without task_id", {{"action_type", "single"}}, true, {}, {"main"}},
        {"single with a home task", singleCard("A", "_open_fight_dir"), true, {}, {"_open_fight_dir"}},
        {"menu",
         menuCard("M", json::array({{{"label", "a"}, {"task_id", "daily"}}, {{"label", "b"}, {"task_id", "power"}}})),
         false,
         {"a", "b"},
         {"daily", "power"}},
        {"repeated label: first place, last action",
         menuCard("M", json::array({{{"label", "x"}, {"task_id", "daily"}},
                                    {{"label", "y"}, {"task_id", "power"}},
                                    {{"label", "x"}, {"task_id", "fight"}}})),
         false,
         {"x", "y"},
         {"fight", "power"}},
        {"empty menu", menuCard("M", json::array()), false, {}, {}},
        {"no menu_items, no action_type", {{"title", "M"}}, false, {}, {}},
        {"entry without label or task", menuCard("M", json::array({json::object()})), false, {""}, {""}},
    };
    for (const Case& c : cases) {
        // `ran` is shared by all cases, so it is emptied before the build. An action run by
        // build_card_action itself would then show up as an extra id.
        ran.clear();
        const CardAction action = build_card_action(c.record, actionFor);
        EXPECT_EQ(action.single, c.single) << c.name;
        std::vector<std::string> labels;
        if (action.single) {
            action.action();
        } else {
            // Calling the entries in menu order makes `ran` show which action each label ended up
            // with, not just that the labels are right.
            for (const auto& [label, run] : action.menu) {
                labels.push_back(label);
                run();
            }
        }
        EXPECT_EQ(labels, c.labels) << c.name;
        EXPECT_EQ(ran, c.runs) << c.name;
    }
}

TEST(MenuItemRow, ANewRowFollowsItsTaskUntilEditedByHand) {
    // The language is process-wide and task_label answers in it, so the literal label checked
    // below needs Chinese to be loaded first.
    load_language("zh_CN");
    MenuItemRow fresh("", "main");
    EXPECT_EQ(fresh.labelEdit()->text(), QString::fromStdString(task_label("main")));
    EXPECT_EQ(fresh.labelEdit()->text(), "完整运行");
    // findValue looks up the stored id, not the text on show. The label must follow a choice made
    // from code as well as one made by the user.
    fresh.taskCombo()->setCurrentIndex(fresh.taskCombo()->findValue("daily"));
    EXPECT_EQ(fresh.labelEdit()->text(), QString::fromStdString(task_label("daily")));
    // Real key events are sent because typing is what ends the following. The "!" lands after the
    // current text, and from then on choosing power leaves the label at daily's text plus "!",
    // while the id in get_data() still changes.
    QTest::keyClicks(fresh.labelEdit(), "!");
    EXPECT_FALSE(fresh.followsTask());
    fresh.taskCombo()->setCurrentIndex(fresh.taskCombo()->findValue("power"));
    EXPECT_EQ(fresh.labelEdit()->text(), QString::fromStdString(task_label("daily")) + "!");
    EXPECT_EQ(fresh.get_data(), json({{"label", task_label("daily") + "!"}, {"task_id", "power"}}));

    // A given label stays; an unknown task leaves the combo without a choice and the id empty.
    MenuItemRow named("  mine ", "not-a-task");
    // Index -1 is Qt's value for no selection. The unknown id is not carried along: get_data()
    // gives an empty `task_id`, while the label keeps its spaces.
    EXPECT_EQ(named.taskCombo()->currentIndex(), -1);
    EXPECT_EQ(named.get_data(), json({{"label", "  mine "}, {"task_id", ""}}));
    // A row built with a label never starts following its task, so even a first valid choice
    // leaves the text alone.
    named.taskCombo()->setCurrentIndex(0);
    EXPECT_EQ(named.labelEdit()->text(), "  mine ");
    // Home tasks are offered with their labels after the runner's.
    EXPECT_EQ(named.taskCombo()->itemData(named.taskCombo()->count() - 1).toString(), "_open_fight_homepage");
}

TEST(CardEditorWidget, ReadsARecordAndKeepsMenuRowsWhileSingle) {
    load_language("zh_CN");
    const json record = menuCard("  spaced  ", json::array({{{"label", "a"}, {"task_id", "daily"}}}));
    CardEditorWidget editor(record);
    // isVisible() is false for a child of a window that is not shown, so without this call the
    // visibility checks below could not tell the two modes apart.
    editor.show();
    // A missing picture shows the "?" box and keeps its path.
    EXPECT_EQ(editor.preview()->text(), "?");
    EXPECT_TRUE(editor.preview()->styleSheet().contains("dashed"));
    EXPECT_TRUE(editor.menuArea()->isVisible());
    EXPECT_FALSE(editor.taskCombo()->isVisible());
    // The untouched editor must return the record exactly: the title keeps its spaces and the icon
    // keeps a path that could not be loaded. Trimming or clearing either would change a card
    // merely by opening it.
    EXPECT_EQ(editor.get_data(), record);

    editor.actionCombo()->setCurrentIndex(0);  // single
    EXPECT_FALSE(editor.menuArea()->isVisible());
    EXPECT_TRUE(editor.taskCombo()->isVisible());
    // Switching to single hides the rows and leaves them out of the data, but does not destroy
    // them. Switching back must therefore give the original record again.
    EXPECT_EQ(editor.get_data()["menu_items"], json::array());
    EXPECT_EQ(editor.get_data()["task_id"], "");  // the record had no task for a single card
    editor.actionCombo()->setCurrentIndex(1);     // menu again: the row is still there
    EXPECT_EQ(editor.get_data(), record);

    // A new entry starts with the task main and its label; "×" removes a row at once.
    MenuItemRow* added = editor.addMenuItem();
    // `added` is the second row, after the one from the record. Its label is filled from the task,
    // as a row made with an empty label does.
    EXPECT_EQ(added->get_data(), json({{"label", "完整运行"}, {"task_id", "main"}}));
    // rows() is asked again after the click because the removal changes the list. Row 0 was the
    // record's daily entry, so the one left must be the added main entry.
    editor.rows()[0]->removeButton()->click();
    ASSERT_EQ(editor.rows().size(), 1u);
    EXPECT_EQ(editor.get_data()["menu_items"], json::array({{{"label", "完整运行"}, {"task_id", "main"}}}));
}

TEST(CardEditorWidget, IconChooserSetsThePictureAndCancelChangesNothing) {
    test::TempDir dir;
    const std::string picture = (dir.path() / "mine.png").string();
    // The file has to be a real image for the preview to load. Its pixels are left unset, since
    // the test looks at the path and at whether a pixmap exists.
    QImage(8, 8, QImage::Format_RGB32).save(QString::fromStdString(picture));
    QString answer;
    QString askedTitle, askedFilter;
    // The fake chooser returns `answer`, captured by reference, so the test steers it between
    // clicks: the empty string stands for a cancelled dialog, a path for a chosen file.
    set_file_chooser([&](QWidget*, const QString& title, const QString&, const QString& filter) {
        askedTitle = title;
        askedFilter = filter;
        return answer;
    });
    CardEditorWidget editor(singleCard("A", "daily"));
    editor.iconButton()->click();  // cancelled
    // The cancelled dialog's empty answer must not be taken for a new path, or the card would lose
    // its icon.
    EXPECT_EQ(editor.iconPath(), "./assets/app/images/Korvell.jpg");
    EXPECT_EQ(askedFilter, "图片文件 (*.png *.jpg *.jpeg *.bmp);;所有文件 (*)");
    answer = QString::fromStdString(picture);
    editor.iconButton()->click();
    EXPECT_EQ(editor.iconPath(), answer);
    EXPECT_FALSE(editor.preview()->pixmap().isNull());
    EXPECT_EQ(editor.get_data()["icon"], picture);
    // The fake captures this test's locals by reference. It has to be removed before they go out
    // of scope, or a later chooser call would touch dead variables.
    set_file_chooser({});
}

class CardEditDialogTest : public ::testing::Test {
protected:
    // Runs before each test of the fixture, since the window title and error texts are compared as
    // Chinese literals.
    void SetUp() override { load_language("zh_CN"); }
    // Reads the title fields of the editors in their present order, so moves and removals are
    // checked on the widgets and not on a stored copy.
    static std::vector<std::string> titles(const CardEditDialog& dialog) {
        std::vector<std::string> result;
        for (const auto* editor : dialog.editors()) result.push_back(editor->titleEdit()->text().toStdString());
        return result;
    }
    // Joins title and content as "title: content" and keeps error bars alone, so bars of other
    // kinds do not disturb the comparison.
    static QStringList errorBars(QWidget& dialog) {
        QStringList result;
        for (auto* bar : dialog.findChildren<fluent::InfoBar*>())
            if (bar->kind() == fluent::InfoBarKind::Error) result << bar->title() + ": " + bar->content();
        return result;
    }
};

TEST_F(CardEditDialogTest, MovesAddsRemovesAndRestores) {
    CardEditDialog dialog(json::array({singleCard("A", "daily"), singleCard("B", "power"), singleCard("C", "main")}));
    EXPECT_EQ(dialog.windowTitle(), "编辑主页卡片");
    // The kit's dialog, as wide as the old window's minimum: an editor's fields side by side.
    dialog.show();
    EXPECT_GE(dialog.widget()->width(), 700);
    // Both ends must be no-ops: moving the first card up or the last one down must neither wrap
    // around nor leave the list.
    dialog.editors()[0]->upButton()->click();    // first up: nothing
    dialog.editors()[2]->downButton()->click();  // last down: nothing
    EXPECT_EQ(titles(dialog), (std::vector<std::string>{"A", "B", "C"}));
    // editors() is asked again before each click because positions change. A B C with the first
    // moved down gives B A C, the last moved up gives B C A, and removing index 1 takes out C.
    dialog.editors()[0]->downButton()->click();
    EXPECT_EQ(titles(dialog), (std::vector<std::string>{"B", "A", "C"}));
    dialog.editors()[2]->upButton()->click();
    EXPECT_EQ(titles(dialog), (std::vector<std::string>{"B", "C", "A"}));
    dialog.editors()[1]->removeButton()->click();
    EXPECT_EQ(titles(dialog), (std::vector<std::string>{"B", "A"}));
    dialog.addButton()->click();
    ASSERT_EQ(dialog.editors().size(), 3u);
    // An added card starts as a complete record with the default picture and the task main, but
    // with an empty title, which the confirmation would refuse until it is filled in.
    EXPECT_EQ(dialog.editors()[2]->get_data(), json({{"icon", "./assets/app/images/Korvell.jpg"},
                                                     {"title", ""},
                                                     {"action_type", "single"},
                                                     {"task_id", "main"},
                                                     {"menu_items", json::array()}}));

    // Restore, then confirm: the defaults again, which the page stores as null.
    dialog.restoreButton()->click();
    dialog.okButton()->click();
    // The optional is asserted before it is dereferenced below. It is set on a successful
    // confirmation, so restoring alone changes the editors and not the result.
    ASSERT_TRUE(dialog.result_cards.has_value());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(*dialog.result_cards, DEFAULT_CARDS());
    EXPECT_EQ(home_cards_to_store(*dialog.result_cards), json(nullptr));
}

TEST_F(CardEditDialogTest, ConfirmationChecksTitlesAndMenuLabels) {
    struct Case {
        const char* name;
        json cards;
        const char* failure;  // null: accepted
    };
    // A title is blank when nothing but spaces is left, yet an accepted title is not trimmed: "  T
    // " comes back as it was. Menu labels are held to the same rule, but just for menu cards, so
    // the empty label in a single card's hidden row does not block it. One bad card after a good
    // one refuses the whole list.
    const Case cases[] = {
        {"all removed", json::array(), nullptr},
        {"menu without entries", json::array({menuCard("M", json::array())}), nullptr},
        {"title with surrounding spaces", json::array({singleCard("  T  ", "daily")}), nullptr},
        {"blank title", json::array({singleCard("   ", "daily")}), "卡片标题不能为空"},
        {"empty title after a good card", json::array({singleCard("ok", "daily"), singleCard("", "daily")}),
         "卡片标题不能为空"},
        {"blank menu label", json::array({menuCard("M", json::array({{{"label", " "}, {"task_id", "daily"}}}))}),
         "任务菜单中的菜单项名称不能为空"},
        {"blank label of a single card's hidden row",
         json::array({{{"icon", ""},
                       {"title", "S"},
                       {"action_type", "single"},
                       {"task_id", "daily"},
                       {"menu_items", json::array({{{"label", ""}, {"task_id", "x"}}})}}}),
         nullptr},
    };
    for (const Case& c : cases) {
        CardEditDialog dialog(c.cards);
        // show() returns at once, unlike exec(), so the test can click the button itself and look
        // at the dialog afterwards.
        dialog.show();
        dialog.okButton()->click();
        if (!c.failure) {
            EXPECT_EQ(dialog.result(), QDialog::Accepted) << c.name;
            ASSERT_TRUE(dialog.result_cards.has_value()) << c.name;
            // A single card stores no menu entries.
            json expected = c.cards;
            // The expectation is the input with the entries of single cards emptied. That matters
            // for the hidden-row case, whose input carries an entry that must not come back.
            for (auto& card : expected)
                if (card["action_type"] == "single") card["menu_items"] = json::array();
            EXPECT_EQ(*dialog.result_cards, expected) << c.name;
        } else {
            // A refusal must leave no half-made result and keep the dialog open, so the user can
            // correct the field and confirm again.
            EXPECT_FALSE(dialog.result_cards.has_value()) << c.name;
            EXPECT_TRUE(dialog.isVisible()) << c.name;
            // Comparing the whole list also proves that there is exactly one bar, not one for each
            // bad field.
            EXPECT_EQ(errorBars(dialog), QStringList{QString("保存失败: ") + c.failure}) << c.name;
            auto* bar = dialog.findChild<fluent::InfoBar*>();
            ASSERT_NE(bar, nullptr);
            EXPECT_EQ(bar->duration(), 3000);
        }
    }
    // "取消" leaves no result.
    CardEditDialog cancelled(json::array({singleCard("A", "daily")}));
    // Cancelling goes past the checks and leaves the optional empty, which is how a caller tells
    // it apart from an accepted empty list.
    cancelled.cancelButton()->click();
    EXPECT_EQ(cancelled.result(), QDialog::Rejected);
    EXPECT_FALSE(cancelled.result_cards.has_value());
}

}  // namespace
}  // namespace kv
