#pragma once

#include <nlohmann/json_fwd.hpp>

#include "fluent/scroll_area.h"

class QLabel;
class QVBoxLayout;

namespace kv {

namespace fluent {
class PushSettingCard;
class SettingCardGroup;
}  // namespace fluent
namespace platform {
class RegistryStore;
}

class AutoPlotSettingCard;
class GameRegistry;
class PushSettingCardCode;
class ToolManager;

// Which way the frame-rate toggle went.
enum class FpsToggle { Restored60, Unlocked120 };

// Toggles the game's own frame-rate setting: 120 becomes 60, anything else (60, another rate,
// no entry) becomes 120. Failures (no graphics value, a rate that is no whole number, no game
// key) raise and change nothing.
FpsToggle toggle_game_fps(GameRegistry& registry);

// The tools page "工具箱": one group of small tools, each a card with its handler.
class ToolsInterface : public fluent::ScrollArea {
    Q_OBJECT
public:
    explicit ToolsInterface(QWidget* parent = nullptr);

    AutoPlotSettingCard* automaticPlotCard = nullptr;
    fluent::PushSettingCard* gameScreenshotCard = nullptr;
    fluent::PushSettingCard* unlockfpsCard = nullptr;
    PushSettingCardCode* redemptionCodeCard = nullptr;
    fluent::PushSettingCard* cloudTouchCard = nullptr;

    // The registry store the frame-rate toggle works on; null: the installation's store.
    platform::RegistryStore* registryStore = nullptr;
    // The tools the auto-dialogue and screenshot cards drive; null: the process's tool manager.
    ToolManager* toolManager = nullptr;

    void onAutoPlotSwitchChanged(bool checked);
    void onAutoPlotOptionsChanged(const nlohmann::ordered_json& options);
    void onGameScreenshotCardClicked();
    void onUnlockfpsCardClicked();
    void onCloudTouchCardClicked();

private:
    ToolManager& tools();
    // The three confirmations of the first touch-mode start; false when one was cancelled.
    bool confirmTouchMode();

    QWidget* scrollWidget_;
    QVBoxLayout* vBoxLayout_;
    QLabel* toolsLabel_;
    fluent::SettingCardGroup* ToolsGroup_;
};

}  // namespace kv
