#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

class QString;
class QWidget;

namespace kv {

class Config;

// The configuration store the setting cards read and write: the process's `cfg()`, unless a
// `CardConfigScope` points them at another store (a preview, a test on a scratch folder).
Config& card_config();

class CardConfigScope {
public:
    explicit CardConfigScope(Config& config);
    ~CardConfigScope();
    CardConfigScope(const CardConfigScope&) = delete;
    CardConfigScope& operator=(const CardConfigScope&) = delete;

private:
    Config* previous_;
};

// Writes one key at once. A failing write (an unwritable config.yaml) is shown as an error bar
// with the store's text on `widget`'s window and gives false; nothing is retried.
bool write_setting(QWidget* widget, const std::string& key, const nlohmann::json& value);

// A UTF-8 text as a QString (the cards write qs(tr("…")), so the texts stay visible to the
// locale tables' check).
QString qs(const std::string& text);

}  // namespace kv

namespace kv {

namespace fluent {
class SwitchButton;
}

// Shows a switch's state and its label "开"/"关" without emitting its change.
void show_switch_state(fluent::SwitchButton* button, bool checked);

// A combo entry matches a stored value when they are equal; numbers compare by value (1 equals
// 1.0). With `text_form`, a whole number and the text of its digits match too ("3" and 3).
bool stored_value_matches(const nlohmann::json& stored, const nlohmann::json& entry, bool text_form = false);

}  // namespace kv
