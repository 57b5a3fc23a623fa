#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/components/infobar_cleanup.h"

class QLineEdit;

namespace kv {

namespace fluent {
class ComboBox;
class EditableComboBox;
}  // namespace fluent

// Character key to display name, in table order.
using CharacterTable = std::vector<std::pair<std::string, std::string>>;

// The first key, in table order, whose value equals `value`.
std::optional<std::string> get_key_from_value(const std::string& value, const CharacterTable& table);

// The technique actions in display order: -1 "秘技 / 开怪", 0 "无操作", 1 "秘技 1 次", 2 "秘技 2 次"
// (translated).
std::vector<std::pair<int, QString>> technique_actions();

// A team of four: per slot an editable combo of the characters and a combo of the technique
// actions. Confirming checks every slot and keeps the dialog open with an "输入错误" bar on the
// first invalid one.
class MessageBoxTeam : public InfoBarClearingMessageBox {
    Q_OBJECT
public:
    MessageBoxTeam(const QString& title, const nlohmann::json& content, CharacterTable characters,
                   QWidget* parent = nullptr);

    bool validate() override;
    // The four [character key, action] pairs; valid after a successful validation.
    nlohmann::json team() const;

    std::vector<std::pair<fluent::EditableComboBox*, fluent::ComboBox*>> comboBox_list;
    CharacterTable template_;
    std::vector<std::pair<int, QString>> tech_map;
};

// A support list of six: per row an editable combo of the characters ("无" first) and the friend's
// name.
class MessageBoxFriends : public InfoBarClearingMessageBox {
    Q_OBJECT
public:
    MessageBoxFriends(const QString& title, const nlohmann::json& content, CharacterTable characters,
                      QWidget* parent = nullptr);

    bool validate() override;
    // The six [character key or "None", friend name] pairs.
    nlohmann::json friends() const;

    std::vector<std::pair<fluent::EditableComboBox*, QLineEdit*>> comboBox_list;
    CharacterTable template_;
};

// A stored team or support list as a person reads it: the characters' names in slot order, each
// with its technique action (none for "无操作") or its friend's name, e.g. "琪亚娜（秘技 1 次）、布洛妮娅".
QString lineup_text(const nlohmann::json& list, const CharacterTable& characters);

}  // namespace kv
