/*
 * Gives the setting cards their access to the configuration store, together with helpers for
 * writing a key, showing a switch and comparing values. A single pointer decides which store
 * card_config returns, and write_setting goes through it, so a scope redirects reads and writes
 * alike.
 */
#include "app/card/card_config.h"

#include <QWidget>

#include <nlohmann/json.hpp>

#include <exception>

#include "fluent/info_bar.h"
#include "module/config/config.h"
#include "module/localization/localization.h"
#include "module/logger/logger.h"

namespace kv {

namespace {
// Null means the process's own store. The pointer does not own its target, which must outlive the
// scope that set it.
Config* g_override = nullptr;
}

Config& card_config() {
    return g_override ? *g_override : cfg();
}

// Remembers the store in force before, so scopes can nest; they must end in reverse order of their
// creation.
CardConfigScope::CardConfigScope(Config& config) : previous_(g_override) {
    g_override = &config;
}

CardConfigScope::~CardConfigScope() {
    g_override = previous_;
}

bool write_setting(QWidget* widget, const std::string& key, const nlohmann::json& value) {
    try {
        card_config().set_value(key, value);
        return true;
    } catch (const std::exception& e) {
        // The key's name only: the value may be a secret.
        log().error("设置 " + key + " 保存失败: " + e.what());
        // Without a widget the failure is only logged and returned.
        if (widget) {
            QWidget* window = widget->window();
            fluent::InfoBar::error(qs(kv::tr("保存失败")), qs(e.what()), window, 5000, true);
        }
        return false;
    }
}

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

}  // namespace kv

#include "fluent/switch_button.h"

namespace kv {

void show_switch_state(fluent::SwitchButton* button, bool checked) {
    // The earlier blocking state is put back afterwards, so a caller that had already blocked the
    // button's signals keeps them blocked.
    const bool blocked = button->blockSignals(true);
    button->setChecked(checked);
    button->blockSignals(blocked);
    button->setText(qs(checked ? kv::tr("开") : kv::tr("关")));
}

bool stored_value_matches(const nlohmann::json& stored, const nlohmann::json& entry, bool text_form) {
    if (stored.is_number() && entry.is_number() && !stored.is_boolean() && !entry.is_boolean())
        return stored.get<double>() == entry.get<double>();
    if (stored == entry) return true;
    // Compares the digits exactly: a stored 3 matches "3" but not "03" or "3.0".
    if (text_form && stored.is_number_integer() && entry.is_string())
        return std::to_string(stored.get<long long>()) == entry.get<std::string>();
    if (text_form && stored.is_string() && entry.is_number_integer())
        return std::to_string(entry.get<long long>()) == stored.get<std::string>();
    return false;
}

}  // namespace kv
