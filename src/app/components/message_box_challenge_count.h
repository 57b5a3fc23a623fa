#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "fluent/message_box_base.h"

class QLineEdit;

namespace kv {

class SliderWithSpinBox;

namespace fluent {
class PushButton;
}

// Attempts per run for each instance type: one slider row per type of the runner's table, from 1
// to the type's maximum, starting at the stored count (1 when none is stored).
class MessageBoxInstanceChallengeCount : public fluent::MessageBoxBase {
    Q_OBJECT
public:
    MessageBoxInstanceChallengeCount(const QString& title, const nlohmann::json& content, QWidget* parent = nullptr);

    // Raw type to its slider row, in the table's order.
    std::map<std::string, SliderWithSpinBox*> slider_dict;
};

// One line edit per notification template, line breaks shown as "\n".
class MessageBoxNotifyTemplate : public fluent::MessageBoxBase {
    Q_OBJECT
public:
    MessageBoxNotifyTemplate(const QString& title, const nlohmann::ordered_json& content, QWidget* parent = nullptr);

    // Template id to its field, in the stored map's order.
    std::vector<std::pair<std::string, QLineEdit*>> lineEdit_dict;
    // The field's text with each backslash-n pair turned back into a line break.
    static QString fieldToTemplate(const QString& text);
};

// One captioned line edit per parameter of a notification channel; secret parameters are masked
// with a reveal button.
class MessageBoxNotify : public fluent::MessageBoxBase {
    Q_OBJECT
public:
    // `configlist`: parameter name to configuration key, in order; the fields hold the keys'
    // current values as text.
    MessageBoxNotify(const QString& title, const std::vector<std::pair<std::string, std::string>>& configlist,
                     QWidget* parent = nullptr);

    // Configuration key to its field.
    std::vector<std::pair<std::string, QLineEdit*>> lineEdit_dict;
};

// Sets "确认"/"取消" and the button bar's minimum width of a value dialog.
void setup_value_dialog(fluent::MessageBoxBase& box, int bar_width);

// "Mail" from "mail" or "MAIL": first letter upper case, the rest lower case.
QString capitalized(const QString& text);

}  // namespace kv
