// The launcher in English shows no untranslated text: the texts of every page, every settings tab
// and the value dialogs (labels, buttons, field hints, tool tips, list and table entries, menu
// entries, window titles) are collected while the test opens them, and none of them carries the
// "[Missing: ...]" marker of a text the English table lacks, nor Chinese punctuation (a full-width
// colon joined to an English label). Words with two meanings show the one meant.
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QStackedWidget>
#include <QTest>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <set>
#include <string>

#include "app/card/card_edit_dialog.h"
#include "app/card/home_cards.h"
#include "app/components/add_edit_schedule_dialog.h"
#include "app/components/message_box_challenge_count.h"
#include "app/components/message_box_instance.h"
#include "app/components/message_box_power_plan.h"
#include "app/components/message_box_station_priority.h"
#include "app/components/message_box_team.h"
#include "app/components/schedule_manager_dialog.h"
#include "app/main_window.h"
#include "app/main_window_hooks.h"
#include "app/quiet_launcher_hooks.h"
#include "app/sub_interfaces/log_interface.h"
#include "app/sub_interfaces/setting_interface.h"
#include "app/ui_language.h"
#include "fluent/pivot.h"
#include "fluent/round_menu.h"
#include "module/config/config.h"
#include "module/localization/localization.h"
#include "module/localization/task_catalogue.h"
#include "module/workflow/workflow_document.h"

namespace kv {
namespace {

using nlohmann::json;

// Every text `top` and the widgets below it show, each with where it was seen.
void collect(QWidget* top, const std::string& where, std::map<QString, std::string>& texts) {
    const auto add = [&](const QString& text) {
        if (!text.isEmpty()) texts.emplace(text, where);
    };
    QList<QWidget*> widgets = top->findChildren<QWidget*>();
    widgets.prepend(top);
    for (QWidget* w : widgets) {
        add(w->toolTip());
        add(w->windowTitle());
        if (auto* label = qobject_cast<QLabel*>(w)) add(label->text());
        if (auto* button = qobject_cast<QAbstractButton*>(w)) add(button->text());
        if (auto* edit = qobject_cast<QLineEdit*>(w)) {
            add(edit->text());
            add(edit->placeholderText());
        }
        if (auto* edit = qobject_cast<QPlainTextEdit*>(w)) add(edit->placeholderText());
        if (auto* edit = qobject_cast<QTextEdit*>(w)) add(edit->toPlainText());
        if (auto* combo = qobject_cast<QComboBox*>(w))
            for (int i = 0; i < combo->count(); ++i) add(combo->itemText(i));
        if (auto* view = qobject_cast<QAbstractItemView*>(w)) {
            if (QAbstractItemModel* model = view->model()) {
                const std::function<void(const QModelIndex&, int)> walk = [&](const QModelIndex& parent, int depth) {
                    for (int r = 0; r < model->rowCount(parent) && r < 200; ++r)
                        for (int c = 0; c < model->columnCount(parent); ++c) {
                            const QModelIndex index = model->index(r, c, parent);
                            add(index.data(Qt::DisplayRole).toString());
                            add(index.data(Qt::ToolTipRole).toString());
                            if (c == 0 && depth < 4) walk(index, depth + 1);
                        }
                };
                walk(QModelIndex(), 0);
                for (int c = 0; c < model->columnCount(); ++c)
                    add(model->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString());
            }
        }
        for (QAction* action : w->actions()) {
            add(action->text());
            add(action->toolTip());
        }
    }
}

class EnglishTexts : public ::testing::Test {
protected:
    void SetUp() override {
        // As the launcher starts: the task catalogue's first use loads the configured language,
        // then the UI language is loaded.
        AVAILABLE_TASKS();
        ui_language_now() = "en_US";
        load_language("en_US");
        install_qt_translations("en_US");
    }
    void TearDown() override {
        ui_language_now() = "zh_CN";
        load_language("zh_CN");
        install_qt_translations("zh_CN");
    }
    std::map<QString, std::string> texts;
};

TEST_F(EnglishTexts, NoMarkerOnAnyPageTabOrDialog) {
    LogInterfaceOptions console;
    console.desktop = false;
    MainWindow window(std::nullopt, false, test::quiet_launcher_hooks(console));
    window.resize(960, 640);

    QStringList keys;
    for (int i = 0; i < window.stackedWidget()->count(); ++i) keys << window.stackedWidget()->widget(i)->objectName();
    ASSERT_GE(keys.size(), 6);
    // Each page is built when it is first shown; its texts are there at once (no event is
    // processed: a page's layout is no matter here).
    for (const QString& key : keys) {
        ASSERT_TRUE(window.switchTo(key)) << key.toStdString();
        collect(&window, key.toStdString(), texts);
    }
    auto* settings = window.findChild<SettingInterface*>();
    ASSERT_NE(settings, nullptr);
    window.switchTo(settings);
    auto* pivot = settings->findChild<fluent::Pivot*>();
    ASSERT_NE(pivot, nullptr);
    for (const QString& key : pivot->routeKeys()) {
        if (auto* tab = pivot->item(key)) tab->click();
        collect(settings, "settings/" + key.toStdString(), texts);
    }
    collect(window.trayMenu, "tray menu", texts);

    ASSERT_EQ(get_current_language(), "en_US") << "a page switched the language back";
    // The value dialogs over the shipped defaults, with one row of each kind filled in.
    const json& raw = localization().get_raw_instance_names();
    ASSERT_FALSE(raw.empty());
    const std::string type = raw.begin().key();
    const std::string name = raw.begin().value().begin().key();
    const auto dialog = [&](const std::string& where, QWidget* box) {
        collect(box, where, texts);
        delete box;
    };
    dialog("instance dialog", new MessageBoxInstance("Instances", cfg().get_value("instance_names"), &window));
    dialog("instance team dialog",
           new MessageBoxInstanceTeam("Teams", 3, json::array({{{"instance_name", name}, {"team_number", 4}}}), &window));
    dialog("power plan dialog", new MessageBoxPowerPlan("Plan", json::array({json::array({type, name, 2})}), &window));
    dialog("challenge count dialog",
           new MessageBoxInstanceChallengeCount("Counts", cfg().get_value("instance_names_challenge_count"), &window));
    dialog("team dialog", new MessageBoxTeam("Team", cfg().get_value("daily_memory_one_team"),
                                             localization().get_character_names(false), &window));
    dialog("support dialog", new MessageBoxFriends("Support", cfg().get_value("borrow_friends"),
                                                   localization().get_character_names(true), &window));
    dialog("station dialog", new MessageBoxStationPriority(cfg().config_ordered().value("divergent_station_priority",
                                                                                        nlohmann::ordered_json()),
                                                           cfg().get_value("divergent_station_disabled"), &window));
    ASSERT_EQ(get_current_language(), "en_US") << "a dialog switched the language back";
    dialog("schedule dialog", new AddEditScheduleDialog(&window, std::nullopt));
    dialog("card editor", new CardEditDialog(DEFAULT_CARDS(), &window));
    auto* log_page = window.findChild<LogInterface*>();
    ASSERT_NE(log_page, nullptr);
    const QVariantList schedules{QVariantMap{{"name", "daily"},
                                             {"trigger_mode", "time"},
                                             {"time", "04:00"},
                                             {"program", "self"},
                                             {"args", "main"},
                                             {"enabled", true}}};
    dialog("schedule manager", new ScheduleManagerDialog(log_page, schedules, [](const QVariantList&) {}));

    ASSERT_GT(texts.size(), 300u) << "few texts collected; were the pages built?";
    std::string marked;
    for (const auto& [text, where] : texts)
        if (text.contains(QStringLiteral("[Missing: "))) marked += "\n  " + where + ": " + text.toStdString();
    EXPECT_TRUE(marked.empty()) << "texts without an English translation:" << marked;

    // Chinese punctuation (CJK symbols and full-width forms: "：", "，", "（", "。") after English
    // text has no place in it; quotes and the ellipsis are English punctuation too and pass, and a
    // Chinese name of the game's own data keeps its own punctuation ("崩坏：星穹铁道").
    const auto chinese_mark = [](char16_t c) { return (c >= 0x3000 && c <= 0x303F) || (c >= 0xFF00 && c <= 0xFFEF); };
    const auto cjk = [](char16_t c) {
        return (c >= 0x3400 && c <= 0x9FFF) || (c >= 0x3040 && c <= 0x30FF) || (c >= 0xAC00 && c <= 0xD7AF);
    };
    std::string chinese;
    for (const auto& [text, where] : texts)
        for (qsizetype i = 0; i < text.size(); ++i) {
            const char16_t c = text[i].unicode();
            const char16_t before = i > 0 ? text[i - 1].unicode() : u' ';
            if (chinese_mark(c) && !cjk(before) && !chinese_mark(before)) {
                chinese += "\n  " + where + ": " + text.toStdString();
                break;
            }
        }
    EXPECT_TRUE(chinese.empty()) << "English texts with Chinese punctuation:" << chinese;
}

// A source word with two meanings is looked up by the one meant: the schedule manager closes with
// "Close" while a switch still reads "Off".
TEST_F(EnglishTexts, AWordOfTwoMeaningsShowsTheOneMeant) {
    LogInterfaceOptions options;
    options.desktop = false;
    LogInterface console(nullptr, options);
    ScheduleManagerDialog manager(&console, {}, [](const QVariantList&) {});
    EXPECT_EQ(manager.cancelButton()->text(), QStringLiteral("Close"));
    EXPECT_EQ(QString::fromStdString(tr("关闭")), QStringLiteral("Off"));
    EXPECT_EQ(QString::fromStdString(colon()), QStringLiteral(": "));
}

// Counts in English take their singular or plural: "1 sub-step", "2 sub-steps", "Retry 1 time".
TEST_F(EnglishTexts, CountsTakeTheirEnglishForm) {
    using nlohmann::ordered_json;
    const ordered_json wait = {{"type", "wait"}};
    struct Case {
        ordered_json step;
        std::string shown;  // in the title or the detail
    };
    const Case cases[] = {
        {{{"type", "for"}, {"count", 1}}, "· 1 time"},
        {{{"type", "for"}, {"count", 2}}, "· 2 times"},
        {{{"type", "for"}, {"children", ordered_json::array({wait})}}, "1 sub-step"},
        {{{"type", "for"}, {"children", ordered_json::array({wait, wait})}}, "2 sub-steps"},
        {{{"type", "while"}, {"condition_type", "last_result"}, {"max_iterations", 1}}, "At most 1 time"},
        {{{"type", "while"}, {"condition_type", "last_result"}, {"max_iterations", 5}}, "At most 5 times"},
        {{{"type", "click_text"}, {"text", "x"}, {"max_retries", 1}}, "Retry 1 time /"},
        {{{"type", "click_text"}, {"text", "x"}, {"max_retries", 3}}, "Retry 3 times /"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step.dump());
        const auto [title, detail] = summarize_step(normalize_step(c.step));
        const std::string both = title + " | " + detail + " |";
        EXPECT_NE(both.find(c.shown), std::string::npos) << both;
        for (const char* wrong : {"(s)", " 1 times", " 1 sub-steps"}) {
            EXPECT_EQ(both.find(wrong), std::string::npos) << both;
        }
    }
}

}  // namespace
}  // namespace kv
