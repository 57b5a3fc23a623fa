// The team and support-list cards over the shipped defaults and character table: the cards show
// names where the settings hold keys, and the dialogs offer the whole roster, each with its portrait.
#include <QLabel>
#include <QWidget>

#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "app/card/team_setting_card.h"
#include "app/components/message_box_team.h"
#include "card_test_support.h"
#include "fluent/editable_combo_box.h"
#include "module/config/config.h"
#include "module/localization/localization.h"

namespace kv {
namespace {

using nlohmann::json;

TEST(RosterCards, DefaultTeamsAndSupportListShowNamesNotKeys) {
    test::CardStore store;
    const CharacterTable characters = localization().get_character_names(false);
    // An empty table would make the loops below pass without checking a thing.
    ASSERT_GT(characters.size(), 3u);
    QWidget parent;
    // The cards are plain pointers because `parent` owns them and deletes them with itself.
    auto* team = new PushSettingCardTeam("修改", {}, "队伍", "daily_memory_one_team", &parent);
    auto* both = new PushSettingCardTeamWithSwap({}, "队伍", "forgottenhall_team1", "forgottenhall_team2", &parent);
    auto* friends = new PushSettingCardFriends("修改", {}, "支援", "borrow_friends", &parent);
    // The three cards are of different classes, and a braced list needs one element type, hence
    // the casts to the common base.
    for (fluent::SettingCard* card : {static_cast<fluent::SettingCard*>(team), static_cast<fluent::SettingCard*>(both),
                                      static_cast<fluent::SettingCard*>(friends)}) {
        const std::string shown = card->contentLabel()->text().toStdString();
        SCOPED_TRACE(shown);
        bool named = false;
        for (const auto& [key, name] : characters) {
            // The key is searched together with its single quotes, as a printed list would show
            // it. Searching the bare key could fail on a name that merely contains the same
            // letters.
            EXPECT_EQ(shown.find("'" + key + "'"), std::string::npos) << "raw key " << key;
            // One name from the table is enough to show that the keys were translated.
            named = named || shown.find(name) != std::string::npos;
        }
        EXPECT_TRUE(named) << "no character name shown";
    }
}

TEST(RosterCards, TeamAndSupportDialogsOfferTheWholeRosterWithPortraits) {
    test::CardStore store;
    const CharacterTable characters = localization().get_character_names(false);
    const json team = store.config().get_value("daily_memory_one_team");
    QWidget parent;
    MessageBoxTeam teamBox("队伍", team, characters, &parent);
    ASSERT_EQ(teamBox.comboBox_list.size(), 4u);
    for (std::size_t slot = 0; slot < 4; ++slot) {
        QComboBox* combo = teamBox.comboBox_list[slot].first;
        // Asserted because the loop uses the combo's index for the table too, and a longer combo
        // would read past the table's end. Equal texts at equal indices also prove that the order
        // is kept.
        ASSERT_EQ(combo->count(), static_cast<int>(characters.size()));
        for (int i = 0; i < combo->count(); ++i) {
            EXPECT_EQ(combo->itemText(i).toStdString(), characters[static_cast<std::size_t>(i)].second);
            EXPECT_FALSE(combo->itemIcon(i).isNull()) << "no portrait for " << characters[static_cast<std::size_t>(i)].first;
        }
        // The stored key opens on its name.
        const std::string key = team[slot][0].get<std::string>();
        const auto it = std::find_if(characters.begin(), characters.end(), [&](const auto& e) { return e.first == key; });
        // The iterator is dereferenced next, so a key missing from the table has to stop the test
        // here.
        ASSERT_NE(it, characters.end()) << key << " is not in the character table";
        EXPECT_EQ(combo->currentText().toStdString(), it->second);
    }

    const CharacterTable withNone = localization().get_character_names(true);
    MessageBoxFriends friendsBox("支援", store.config().get_value("borrow_friends"), withNone, &parent);
    QComboBox* combo = friendsBox.comboBox_list[0].first;
    ASSERT_EQ(combo->count(), static_cast<int>(withNone.size()));
    // Starts at 1, so no portrait is asked of the first entry of this list, which was requested
    // with true.
    for (int i = 1; i < combo->count(); ++i) EXPECT_FALSE(combo->itemIcon(i).isNull()) << combo->itemText(i).toStdString();
    EXPECT_FALSE(combo->currentText().isEmpty()) << "the default support list starts on a character";
}

}  // namespace
}  // namespace kv
