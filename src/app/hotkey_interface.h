#pragma once

#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "fluent/message_box_base.h"

namespace kv {

class PushSettingCardKey;

// The five key bindings: four keys of the game and the launcher's global stop-task hotkey. Each
// row writes its key the moment a key is captured; cancelling (the button, Escape or closing)
// writes all five values back as they were when the dialog opened.
class HotkeyInterface : public fluent::MessageBoxBase {
    Q_OBJECT
public:
    explicit HotkeyInterface(QWidget* parent = nullptr);

    // Card title (source text) to configuration key, in display order.
    static const std::vector<std::pair<const char*, std::string>>& configlist();

    std::map<std::string, nlohmann::json> backup_config;
    std::map<std::string, PushSettingCardKey*> pushButton_dict;

    void _onConfirmClicked();
    void _onCancelClicked();
    void reject() override;

private:
    void restoreBackup();
    bool restored_ = false;
};

}  // namespace kv
