// The settings page on a scratch store with the shipped defaults (offscreen): building writes
// nothing, the tab row, user actions through the widgets stored with their YAML types, the two
// confirmations, the currency-wars presets, the run counter and the path pickers.
#include "app/sub_interfaces/setting_interface.h"

#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>

#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../card/card_test_support.h"
#include "../qt_wait.h"
#include "app/card/combo_box_setting_card.h"
#include "app/card/expandable_setting_card.h"
#include "app/card/push_setting_card.h"
#include "app/card/range_setting_card.h"
#include "app/card/switch_setting_card.h"
#include "app/common/file_chooser.h"
#include "app/components/setting_pivot.h"
#include "app/ui_language.h"
#include "fluent/combo_box.h"
#include "fluent/info_bar.h"
#include "fluent/message_box.h"
#include "fluent/push_button.h"
#include "fluent/push_setting_card.h"
#include "fluent/setting_card_group.h"
#include "fluent/slider.h"
#include "fluent/switch_button.h"
#include "fluent/time_picker.h"
#include "module/config/config.h"
#include "module/localization/localization.h"

namespace kv {
namespace {

using nlohmann::json;
using test::CardStore;

// The lookup happens at the moment of the call, so the result follows the language loaded last. A
// test that switches language has to load it before it asks for the text.
QString zh(const char* text) {
    return qs(kv::tr(text));
}

// The store is a member declared ahead of the page, so it exists before a page is built and
// outlives it. The page starts out null: a test can put values into the store first and then call
// build(), and the page starts from those values.
class SettingPage : public ::testing::Test {
protected:
    // The language is set before a page is built, because the tests find combo entries by their
    // shown text and compare labels with Chinese literals.
    void SetUp() override {
        ui_language_now() = "zh_CN";
        load_language("zh_CN");
    }
    // The page goes first, while the store and the language it was built with are still in place.
    // The file chooser is then reset because a test may have installed a lambda that holds
    // references to its own locals, which are gone by now.
    void TearDown() override {
        page.reset();
        set_file_chooser({});
        // The language is process-wide state, so a test that switched it must not leave it to the
        // next one. The reload is skipped when nothing changed.
        if (ui_language_now() != "zh_CN") {
            ui_language_now() = "zh_CN";
            load_language("zh_CN");
        }
    }
    // A second call destroys the earlier page, so references and card pointers taken from it end
    // there. The fixed size keeps the layout independent of the platform's default window size.
    SettingInterface& build() {
        page = std::make_unique<SettingInterface>();
        page->resize(1000, 700);
        return *page;
    }
    // Needs build() first, since it asks the current page. Asking for a card also builds its tab's
    // cards when they are not there yet, so a test need not click through the tabs.
    template <typename Card>
    Card* card(const char* key) {
        // A key with no card and a card of another class both end as null here, and the failure
        // message names the key.
        auto* found = qobject_cast<Card*>(page->card(QString::fromLatin1(key)));
        EXPECT_NE(found, nullptr) << key;
        return found;
    }

    CardStore store;
    std::unique_ptr<SettingInterface> page;
};

// Watches for the kit's message boxes: each one seen is counted and answered.
class BoxAnswerer {
public:
    // The switch under test opens its box and returns only after the answer, so the test cannot
    // answer it from the next statement. The timer keeps firing in the event loop that runs
    // meanwhile, and its handler gives the answer from there.
    explicit BoxAnswerer(bool accept) {
        // The connection ends with the timer, which is a member, so the handler cannot run after
        // this object is gone. That is why each test keeps its answerer in a block of its own.
        QObject::connect(&timer_, &QTimer::timeout, [this, accept] {
            // The test never gets a pointer to the box, so each tick searches the application's
            // widgets for one.
            for (QWidget* w : QApplication::allWidgets()) {
                auto* box = qobject_cast<fluent::MessageBox*>(w);
                // A box can still be in the widget list on a later tick, after its answer.
                // Remembering it keeps one box from being counted twice.
                if (!box || box->isHidden() || answered_.contains(box)) continue;
                // The box is recorded and its title read before it is answered, because answering
                // closes it.
                answered_ << box;
                titles << box->titleLabel()->text();
                accept ? box->accept() : box->reject();
            }
        });
        timer_.start(10);
    }
    // Titles in the order the boxes were seen. The size is the number of questions asked, and an
    // empty list means there was none.
    QStringList titles;

private:
    QTimer timer_;
    QList<QObject*> answered_;
};

TEST_F(SettingPage, BuildingWritesNothingAndOffersTheTabsOfThisPlatform) {
    // Read before the page exists, so a write by the constructor or by the first show would both
    // make the later comparison fail.
    const std::string before = store.bytes();
    SettingInterface& p = build();
    p.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(store.bytes(), before);
    EXPECT_EQ(p.objectName(), "settingInterface");
    EXPECT_EQ(p.settingLabel->text(), zh("设置"));
    // The whole list is compared, so a missing, added or moved tab fails here, and the absent
    // overworld tab is covered too.
    EXPECT_EQ(p.pivot->routeKeys(),
              (QStringList{"PowerInterface", "DailyInterface", "CurrencywarsInterface", "UniverseInterface",
                           "ImmortalGameInterface", "verticalBar", "programInterface", "cloudGameInterface",
                           "NotifyInterface", "KeybindingInterface", "AccountsInterface", "AboutInterface"}));
    EXPECT_EQ(p.pivot->currentRouteKey(), "PowerInterface");
    // The overworld tool's tab is built but not offered: the runner refuses the tool here.
    EXPECT_NE(p.card("fight_main_map"), nullptr);
    EXPECT_TRUE(p.FightGroup->isHidden());
    // An index of -1 means the group is not a page of the stack, so no tab can lead to it.
    EXPECT_EQ(p.stackedWidget->indexOf(p.FightGroup), -1);
    for (auto* group : {p.PowerGroup, p.AboutGroup}) EXPECT_TRUE(group->titleLabel()->isHidden());
    // Shown here, through the platform layer; the cloud switch is forced on and cannot change.
    EXPECT_FALSE(p.card("game_path")->isHidden());
    EXPECT_FALSE(p.card("use_background_screenshot")->isHidden());
    EXPECT_FALSE(p.card("cloud_game_enable")->isEnabled());
    // Nothing is downloaded for the browser here: the mirror switch says so and cannot change.
    auto* mirror = qobject_cast<fluent::SettingCard*>(p.card("browser_download_use_mirror"));
    ASSERT_NE(mirror, nullptr);
    EXPECT_FALSE(mirror->isEnabled());
    EXPECT_EQ(mirror->contentLabel()->text(), zh("此平台不下载浏览器和驱动，使用系统中安装的 Chromium"));
    EXPECT_NE(p.card("logon"), nullptr);
    // A key without a card gives null rather than an empty card.
    EXPECT_EQ(p.card("debug_mode_enable"), nullptr);
    // The tab row's area is never narrower than 400 pixels.
    p.resize(300, 600);
    // A page 300 wide is below the limit, so the area stays at 400. At 900 it follows the page
    // with 40 pixels taken off, which gives 860.
    EXPECT_EQ(p.pivotScrollArea->width(), 400);
    p.resize(900, 600);
    EXPECT_EQ(p.pivotScrollArea->width(), 860);
}

// The page's first show builds the shown tab's cards only; another tab's cards come when the tab is
// first chosen, or when one of its cards is asked for, and a second visit builds nothing again.
TEST_F(SettingPage, EachTabsCardsAreBuiltWhenTheTabIsFirstShown) {
    SettingInterface& p = build();
    p.show();
    QCoreApplication::processEvents();
    // Only direct children are counted, so the widgets inside a title or a card cannot make an
    // empty group look built.
    auto built = [](QWidget* group) {
        // An empty group holds its title only.
        return group->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).size() > 1;
    };
    EXPECT_TRUE(built(p.PowerGroup));
    for (QWidget* group : {p.DailyGroup, p.UniverseGroup, p.ProgramGroup, p.AboutGroup}) EXPECT_FALSE(built(group));
    p.pivot->item(QStringLiteral("DailyInterface"))->click();
    EXPECT_TRUE(built(p.DailyGroup));
    EXPECT_EQ(p.stackedWidget->currentWidget(), p.DailyGroup);
    // This count goes through all levels below the group, so a card added twice or a card filled
    // twice would both change it after the second visit.
    const auto dailyCards = p.DailyGroup->findChildren<QWidget*>().size();
    p.pivot->item(QStringLiteral("PowerInterface"))->click();
    p.pivot->item(QStringLiteral("DailyInterface"))->click();
    EXPECT_EQ(p.DailyGroup->findChildren<QWidget*>().size(), dailyCards) << "built once";
    EXPECT_FALSE(built(p.UniverseGroup));
    // The universe tab has not been chosen at this point: the lookup by key alone has to build its
    // cards.
    EXPECT_NE(p.card("universe_enable"), nullptr);
    EXPECT_TRUE(built(p.UniverseGroup));
}

// One user action through the widgets and the value config.yaml then holds, with its YAML type.
struct Action {
    // Shown in the failure trace, since all rows run through the same checks.
    const char* name;
    const char* key;
    // Receives a page just built on a fresh store and must work through its widgets, so that the
    // card's own path to the store is what gets tested.
    std::function<void(SettingInterface&)> act;
    // Written as json so that one table can hold texts, booleans, whole numbers and decimals, and
    // so that the type can be compared as well as the value.
    json stored;
};

// Two card classes carry a combo box under the same member name without the code here relying on a
// shared base, so both casts are tried. The assertions end this helper only, not the test that
// calls it.
void choose(SettingInterface& p, const char* key, const QString& shown) {
    fluent::ComboBox* box = nullptr;
    QWidget* w = p.card(QString::fromLatin1(key));
    if (auto* c = qobject_cast<ComboBoxSettingCard2*>(w)) box = c->comboBox;
    if (auto* c = qobject_cast<ExpandableComboBoxSettingCard*>(w)) box = c->comboBox;
    ASSERT_NE(box, nullptr) << key;
    // The entry is found by the text the user sees, in the language the page was built with. A
    // missing text gives -1, which the next check reports with the key.
    const int index = box->findText(shown);
    ASSERT_GE(index, 0) << key << " has no entry " << shown.toStdString();
    box->setCurrentIndex(index);
}

TEST_F(SettingPage, UserActionsStoreTheValueWithItsType) {
    const std::vector<Action> actions = {
        {"no scaling is the decimal 1.0", "browser_scale_factor",
         [](SettingInterface& p) {
             // Going to 67% first makes the second choice a real change of index, whatever entry
             // was selected at the start.
             choose(p, "browser_scale_factor", QStringLiteral("67%"));
             choose(p, "browser_scale_factor", zh("无缩放（100%）"));
         },
         1.0},
        {"67% is the decimal 0.67", "browser_scale_factor",
         [](SettingInterface& p) { choose(p, "browser_scale_factor", QStringLiteral("67%")); }, 0.67},
        {"the space station is the text 1", "fight_main_map",
         [](SettingInterface& p) { choose(p, "fight_main_map", zh("空间站")); }, "1"},
        {"Amphoreus is the number 5", "fight_main_map",
         [](SettingInterface& p) { choose(p, "fight_main_map", zh("翁法罗斯")); }, 5},
        {"snack buying on is true", "fight_allow_snack_buy",
         [](SettingInterface& p) { choose(p, "fight_allow_snack_buy", zh("启用")); }, true},
        {"snack buying unset is the sentinel text", "fight_allow_snack_buy",
         [](SettingInterface& p) {
             // The unset entry is reached from another one, so choosing it is a change that has to
             // be stored.
             choose(p, "fight_allow_snack_buy", zh("停用"));
             choose(p, "fight_allow_snack_buy", zh("不配置"));
         },
         "不配置"},
        {"the star-rank difficulty is 6", "weekly_divergent_level",
         [](SettingInterface& p) {
             choose(p, "weekly_divergent_level", zh("难度") + QStringLiteral(" Ⅹ") + zh("（星阶模式）"));
         },
         6},
        {"loop is stored as Loop", "after_finish", [](SettingInterface& p) { choose(p, "after_finish", zh("循环")); },
         "Loop"},
        {"the run count slider stops at 34", "universe_count",
         [](SettingInterface& p) {
             auto* card = qobject_cast<RangeSettingCard1*>(p.card("universe_count"));
             // 40 lies beyond the end of the slider's range. The slider holds it at its maximum,
             // and 34 is what the card stores.
             card->slider()->setValue(40);
         },
         34},
        {"the scheduled time is HH:mm", "scheduled_time",
         [](SettingInterface& p) {
             auto* card = qobject_cast<TimePickerSettingCard1*>(p.card("scheduled_time"));
             // Both parts have one digit, so the row also checks the padding: 7 and 5 become
             // "07:05".
             card->timePicker->setTime(QTime(7, 5));
         },
         "07:05"},
        {"the strategy stores its key", "currencywars_strategy",
         [](SettingInterface& p) { choose(p, "currencywars_strategy", zh("希儿") + zh("【测试版】")); }, "seele"},
        {"a switch stores a boolean", "power_enable",
         [](SettingInterface& p) {
             qobject_cast<SwitchSettingCard1*>(p.card("power_enable"))->switchButton->setChecked(false);
         },
         false},
    };
    // Each row gets its own store and page, so a choice made by one row cannot be the starting
    // value of the next. The page is declared after the store and is therefore destroyed before
    // it.
    for (const Action& a : actions) {
        SCOPED_TRACE(a.name);
        CardStore fresh;
        SettingInterface p;
        a.act(p);
        const json stored = fresh.stored(a.key);
        EXPECT_EQ(stored, a.stored);
        // Json equality compares numbers by value, so 1.0 and 1 count as equal. Only the type
        // check tells the decimal from the whole number.
        EXPECT_EQ(stored.type(), a.stored.type());
    }
}

TEST_F(SettingPage, EnglishFateStoresTheChineseName) {
    // The switch comes before build(), because the entries take their texts when the card is
    // built. TearDown puts Chinese back.
    ui_language_now() = "en_US";
    load_language("en_US");
    SettingInterface& p = build();
    auto* fate = card<ComboBoxSettingCard2>("universe_fate");
    // A stored "不配置" selects the first entry in every language.
    EXPECT_EQ(fate->comboBox->currentIndex(), 0);
    const QString shown = qs(kv::tr("存护"));
    // Without a real translation the shown and the stored text would be the same, and the test
    // would prove nothing.
    ASSERT_NE(shown, QStringLiteral("存护"));
    choose(p, "universe_fate", shown);
    EXPECT_EQ(store.stored("universe_fate"), "存护");
}

TEST_F(SettingPage, UniverseSwitchAsksBeforeItWritesTrue) {
    build();
    auto* universe = card<ExpandableSwitchSettingCard>("universe_enable");
    const std::string before = store.bytes();
    {
        // The answerer lives only for this block. Two alive at once would compete for the same box
        // with different answers.
        BoxAnswerer cancel(false);
        universe->switchButton->setChecked(true);
        EXPECT_EQ(cancel.titles, QStringList{zh("启用前请确认用途")});
    }
    // The switch has to go back by itself after the refusal, so that the page keeps showing what
    // the file holds.
    EXPECT_FALSE(universe->switchButton->isChecked());
    EXPECT_EQ(store.bytes(), before) << "a cancelled change is never written";
    {
        BoxAnswerer confirm(true);
        universe->switchButton->setChecked(true);
        EXPECT_EQ(confirm.titles.size(), 1);
    }
    EXPECT_EQ(store.stored("universe_enable"), true);
    {
        // Set to accept although no box is expected: one that did appear would be closed and
        // counted instead of holding up the test.
        BoxAnswerer none(true);
        universe->switchButton->setChecked(false);
        EXPECT_TRUE(none.titles.isEmpty()) << "switching off asks nothing";
    }
    EXPECT_EQ(store.stored("universe_enable"), false);
}

// The mirror image of the universe switch: here turning off is the change that asks, and turning
// on goes straight through.
TEST_F(SettingPage, UpdateCheckSwitchAsksBeforeItWritesFalse) {
    build();
    auto* check = card<SwitchSettingCard1>("check_update");
    // The default has to be on. Otherwise setting the switch to off would change nothing and no
    // question would come.
    ASSERT_TRUE(check->switchButton->isChecked());
    const std::string before = store.bytes();
    {
        BoxAnswerer cancel(false);
        check->switchButton->setChecked(false);
        EXPECT_EQ(cancel.titles, QStringList{zh("关闭更新检测前请确认")});
    }
    EXPECT_TRUE(check->switchButton->isChecked());
    EXPECT_EQ(store.bytes(), before);
    {
        BoxAnswerer confirm(true);
        check->switchButton->setChecked(false);
        EXPECT_EQ(confirm.titles.size(), 1);
    }
    EXPECT_EQ(store.stored("check_update"), false);
    {
        BoxAnswerer none(true);
        check->switchButton->setChecked(true);
        EXPECT_TRUE(none.titles.isEmpty());
    }
    EXPECT_EQ(store.stored("check_update"), true);
}

TEST_F(SettingPage, PresetsWriteTheirFourKeysAlsoWhenShownAlready) {
    struct Preset {
        const char* name;
        // A member pointer lets both presets run through the same checks.
        void (SettingInterface::*apply)();
        // Kept as json because three of the values are texts and the fast mode is a boolean.
        json type, rank, strategy, fast;
        const char* mode;
    };
    const Preset presets[] = {
        {"promotion", &SettingInterface::applyCurrencywarsPromotionPreset, "overclock", "lowest", "default", true,
         "当前为“提升晋升等级”模式"},
        {"rank", &SettingInterface::applyCurrencywarsRankPreset, "normal", "highest", "aglaea", false,
         "当前为“提升职级等级”模式"},
    };
    for (const Preset& preset : presets) {
        SCOPED_TRACE(preset.name);
        CardStore fresh;
        SettingInterface p;
        (p.*preset.apply)();
        EXPECT_EQ(fresh.stored("currencywars_type"), preset.type);
        EXPECT_EQ(fresh.stored("currencywars_rank_difficulty"), preset.rank);
        EXPECT_EQ(fresh.stored("currencywars_strategy"), preset.strategy);
        EXPECT_EQ(fresh.stored("currencywars_fast_mode"), preset.fast);
        // A bar counts only when it holds at least one label, so an empty one would not pass as a
        // message.
        bool barShown = false;
        for (auto* bar : p.findChildren<fluent::InfoBar*>())
            barShown = barShown || bar->findChildren<QLabel*>().size() > 0;
        EXPECT_TRUE(barShown);
        // The page shows the preset now; the file is changed behind it, and applying again
        // writes the four keys although nothing changes on screen.
        for (const char* key : {"currencywars_type", "currencywars_rank_difficulty", "currencywars_strategy"})
            fresh.config().set_value(key, "x");
        // The opposite boolean stands in for the "x" of the text keys: true becomes false, so only
        // a real second write can bring the expected value back.
        fresh.config().set_value("currencywars_fast_mode", !preset.fast.get<bool>());
        // The same index before and after shows that the combo box did not move, so the write
        // cannot have come from a change of selection.
        const int shownType = p.currencywarsTypeCard->comboBox->currentIndex();
        (p.*preset.apply)();
        EXPECT_EQ(p.currencywarsTypeCard->comboBox->currentIndex(), shownType);
        EXPECT_EQ(fresh.stored("currencywars_type"), preset.type);
        EXPECT_EQ(fresh.stored("currencywars_rank_difficulty"), preset.rank);
        EXPECT_EQ(fresh.stored("currencywars_strategy"), preset.strategy);
        EXPECT_EQ(fresh.stored("currencywars_fast_mode"), preset.fast);
    }
}

TEST_F(SettingPage, RunCounterShowsBothCountsAndResets) {
    // Both timestamps are the present moment, so the counts belong to the current day and week and
    // are not cleared as outdated. They are stored before build(), so the card's first text
    // already shows them.
    const double now = static_cast<double>(std::time(nullptr));
    store.config().set_value("divergent_universe_daily_completed_count", 3);
    store.config().set_value("divergent_universe_daily_completed_timestamp", now);
    store.config().set_value("divergent_universe_weekly_completed_count", 5);
    store.config().set_value("divergent_universe_weekly_completed_timestamp", now);
    build();
    auto* counter = card<PushSettingCardAction>("run_counter");
    EXPECT_EQ(counter->contentLabel()->text(), "今日已完成 3 次，本周已完成 5 次");
    counter->button->click();
    // The click updates the label at once, without a rebuild. The four stored keys, timestamps
    // included, must be back at 0 as well.
    EXPECT_EQ(counter->contentLabel()->text(), "今日已完成 0 次，本周已完成 0 次");
    for (const char* key :
         {"divergent_universe_daily_completed_count", "divergent_universe_daily_completed_timestamp",
          "divergent_universe_weekly_completed_count", "divergent_universe_weekly_completed_timestamp"})
        EXPECT_EQ(store.stored(key), 0) << key;
}

TEST_F(SettingPage, RunCountOfAnEarlierGameDayReadsZeroAndIsCleared) {
    const double now = static_cast<double>(std::time(nullptr));
    store.config().set_value("divergent_universe_daily_completed_count", 2);
    // Two days are 172800 seconds, so a day boundary lies in between whatever the hour at which
    // the test runs.
    store.config().set_value("divergent_universe_daily_completed_timestamp", now - 2 * 86400);
    SettingInterface& p = build();
    // Only the start of the text is compared, since this test sets up the daily half alone. By the
    // time the text is read, the outdated count and its timestamp must also be cleared in the
    // store.
    EXPECT_TRUE(p.getDivergentUniverseRunCountText().startsWith("今日已完成 0 次"));
    EXPECT_EQ(store.stored("divergent_universe_daily_completed_count"), 0);
    EXPECT_EQ(store.stored("divergent_universe_daily_completed_timestamp"), 0);
}

TEST_F(SettingPage, PathPickersWriteOnlyANewPath) {
    // Stored before the page is built, so the card starts with this path and the second pick
    // really chooses the same file again.
    store.config().set_value("script_path", "/opt/old.sh");
    SettingInterface& p = build();
    // The program tab's cards are built when they are first asked for.
    ASSERT_EQ(p.card("script_path"), p.scriptPathCard);
    struct Pick {
        const char* name;
        // What the replaced chooser returns. An empty text is the answer of a cancelled dialog.
        QString chosen;
        bool written;
    };
    // The new script comes last, so the stored path is still the old one during the two rounds
    // that must not write.
    const Pick picks[] = {{"cancelled", QString(), false},
                          {"the stored file again", QStringLiteral("/opt/old.sh"), false},
                          {"a new script", QStringLiteral("/opt/new script.sh"), true}};
    QStringList titles, filters;
    for (const Pick& pick : picks) {
        SCOPED_TRACE(pick.name);
        // No dialog opens: the click calls this function and gets the path back at once. It refers
        // to the current pick and to the two lists, so it is set anew each round and cleared in
        // TearDown.
        set_file_chooser([&](QWidget*, const QString& title, const QString&, const QString& filter) {
            titles << title;
            filters << filter;
            return pick.chosen;
        });
        const std::string before = store.bytes();
        p.scriptPathCard->button()->click();
        if (pick.written) {
            EXPECT_EQ(store.stored("script_path"), pick.chosen.toStdString());
            EXPECT_EQ(p.scriptPathCard->contentLabel()->text(), pick.chosen);
        } else {
            // The whole file is compared, so writing the same path again in another form would be
            // noticed too.
            EXPECT_EQ(store.bytes(), before);
            EXPECT_EQ(p.scriptPathCard->contentLabel()->text(), "/opt/old.sh");
        }
    }
    // One title per click: the chooser was asked once in each of the three rounds, the cancelled
    // one included.
    ASSERT_EQ(titles.size(), 3);
    EXPECT_EQ(titles[0], zh("脚本或程序路径"));
    // Linux scripts and programs can be chosen too.
    EXPECT_TRUE(filters[0].contains("*.sh")) << filters[0].toStdString();
    EXPECT_TRUE(filters[0].contains("(*)")) << filters[0].toStdString();
}

}  // namespace
}  // namespace kv
