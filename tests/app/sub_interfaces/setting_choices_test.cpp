// Every choice a settings card offers, once written, is read back by a fresh store (the runner's
// start) without a type warning: what the cards store is what the defaults and the readers expect.
#include <QSlider>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../card/card_test_support.h"
#include "app/card/combo_box_setting_card.h"
#include "app/card/expandable_setting_card.h"
#include "app/card/range_setting_card.h"
#include "app/card/switch_combo_setting_card.h"
#include "app/setting_notification.h"
#include "app/sub_interfaces/setting_interface.h"
#include "fluent/combo_box.h"
#include "fluent/slider.h"
#include "module/config/config.h"

namespace kv {
namespace {

// The warning lines a fresh store prints while it reads the file the cards wrote.
std::string start_warnings(const std::filesystem::path& folder) {
    testing::internal::CaptureStdout();
    {
        Config fresh((folder / "version.txt").string(), (folder / "example.yaml").string(),
                     (folder / "config.yaml").string());
    }
    return testing::internal::GetCapturedStdout();
}

TEST(SettingChoices, EveryChoiceOfEveryCardIsReadWithoutATypeWarning) {
    test::CardStore store;
    const std::filesystem::path folder = store.file().parent_path();
    SettingInterface page;
    page.ensureAllCards();
    int written = 0;
    const auto check = [&](const std::string& what) {
        ++written;
        const std::string out = start_warnings(folder);
        EXPECT_EQ(out.find("读取时按默认值处理"), std::string::npos) << what << "\n" << out;
    };

    const auto each_entry = [&](fluent::ComboBox* combo, const QString& key) {
        for (int i = 0; i < combo->count(); ++i) {
            combo->setCurrentIndex(i);
            check(key.toStdString() + " = " + store.stored(key.toStdString()).dump());
        }
    };
    for (auto* card : page.findChildren<ComboBoxSettingCard2*>()) {
        // The update source runs the release check after each write: its entries are plain texts.
        if (qobject_cast<ComboBoxSettingCardUpdateSource*>(card)) continue;
        each_entry(card->comboBox, card->configname);
    }
    for (auto* card : page.findChildren<ExpandableComboBoxSettingCard*>()) each_entry(card->comboBox, card->configname);
    for (auto* card : page.findChildren<ExpandableComboBoxSettingCardInstanceType*>())
        each_entry(card->comboBox, card->configname);
    for (auto* card : page.findChildren<ExpandableSwitchSettingCardEchoofwar*>())
        each_entry(card->comboBox, QStringLiteral("echo_of_war_start_day_of_week"));
    for (auto* card : page.findChildren<SwitchComboSettingCard*>()) each_entry(card->comboBox, card->combo_configname);
    for (auto* card : page.findChildren<RangeSettingCard1*>()) {
        for (int v : {card->slider()->minimum(), card->slider()->maximum()}) {
            card->setValue(v);
            const std::string key = card->configname.toStdString();
            check(key + " = " + store.stored(key).dump());
        }
    }
    // The instance-team dialog stores the default team as text; a parameter typed as a number
    // (a chat id, a priority) is stored as one.
    store.config().set_value("instance_team_number", "7");
    check("instance_team_number = \"7\"");
    for (const char* key : {"notify_telegram_userid", "notify_gotify_priority", "notify_kook_chat_type"}) {
        store.config().set_value(key, parseNotifyValue("123456789"));
        check(std::string(key) + " = " + store.stored(key).dump());
    }
    EXPECT_GT(written, 60) << "the page offered too few choices to be the whole catalogue";
}

}  // namespace
}  // namespace kv
