// The auto-dialogue card: built off with every option checked, its label changed before the
// switch signal, and the full option map on every check-box change.
#include "app/card/auto_plot_setting_card.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fluent/check_box.h"
#include "fluent/icon.h"
#include "fluent/switch_button.h"

namespace kv {
namespace {

TEST(AutoPlotSettingCard, SwitchLabelsFirstAndOptionsGoOutWhole) {
    AutoPlotSettingCard card(fluent::icon(fluent::FluentIcon::Play), "自动对话", "说明");
    EXPECT_FALSE(card.getSwitchState());
    EXPECT_EQ(card.switchButton()->text().toStdString(), "关");
    EXPECT_EQ(
        card.getOptions().dump(),
        R"({"auto_skip":true,"auto_click":true,"auto_battle_detect_enable":true,"auto_phone_detect_enable":true})");

    std::vector<std::string> seen;  // the label at the moment each switch signal arrives
    QObject::connect(&card, &AutoPlotSettingCard::switchChanged, [&](bool on) {
        seen.push_back(std::string(on ? "on:" : "off:") + card.switchButton()->text().toStdString());
    });
    std::vector<std::string> options;
    QObject::connect(&card, &AutoPlotSettingCard::optionsChanged,
                     [&](const nlohmann::ordered_json& o) { options.push_back(o.dump()); });

    card.switchButton()->toggle();
    card.switchButton()->toggle();
    EXPECT_EQ(seen, (std::vector<std::string>{"on:开", "off:关"}));
    card.setValue(true);  // the page's own setting: label follows, one signal
    EXPECT_EQ(card.switchButton()->text().toStdString(), "开");
    EXPECT_TRUE(card.getSwitchState());

    card.autoClickCheckBox()->setChecked(false);
    card.autoPhoneDetectCheckBox()->setChecked(false);
    EXPECT_EQ(
        options,
        (std::vector<std::string>{
            R"({"auto_skip":true,"auto_click":false,"auto_battle_detect_enable":true,"auto_phone_detect_enable":true})",
            R"({"auto_skip":true,"auto_click":false,"auto_battle_detect_enable":true,"auto_phone_detect_enable":false})"}));
}

}  // namespace
}  // namespace kv
