/*
 * Opens editing dialogs for settings that are too large for one card line and stores what the user
 * confirms. A click runs a modal dialog on the card's copy of the value, or for a notification
 * channel on the store's current keys. A rejected dialog writes nothing. The three push cards
 * replace their copy only after write_setting succeeds, so the next dialog starts from the last
 * value written. The notification card ends a confirmed edit by setting the channels up again from
 * the store.
 */
#include "app/card/dialog_setting_card.h"

#include <QHBoxLayout>
#include <QLineEdit>

#include <string>
#include <utility>
#include <vector>

#include "app/card/card_config.h"
#include "app/components/message_box_challenge_count.h"
#include "app/components/message_box_power_plan.h"
#include "app/components/slider_with_spin_box.h"
#include "fluent/push_button.h"
#include "fluent/switch_button.h"
#include "module/config/config.h"
#include "module/localization/localization.h"
#include "module/notification/notification.h"
#include "module/notification/notify_text.h"
#include "utils/literal.h"

namespace kv {

// The keys travel beside the config because their order matters here: a plain nlohmann::json lists
// its keys sorted by name, the ordered document does not.
void rebuild_notifiers() {
    std::vector<std::string> order;
    // Kept in a named variable because items() refers to the object it walks; a temporary could be
    // gone before the loop runs.
    const nlohmann::ordered_json document = card_config().config_ordered();
    for (const auto& item : document.items()) order.push_back(item.key());
    notif().init_notifiers(card_config().config(), order);
}

PushSettingCardInstanceChallengeCount::PushSettingCardInstanceChallengeCount(const QString& text, const QIcon& icon,
                                                                             const QString& title,
                                                                             const QString& configname, QWidget* parent)
    : CustomPushSettingCard(text, icon, title, configname, QString(), parent),
      value_(card_config().get_value(configname.toStdString())) {
    // edit() assigns by key, which nlohmann::json rejects with an exception on an array, string or
    // number. The replacement lives in the card until a dialog is confirmed.
    if (!value_.is_object()) value_ = nlohmann::json::object();
    connect(button, &QPushButton::clicked, this, &PushSettingCardInstanceChallengeCount::edit);
}

// Works on a copy: with {"A":1,"B":2} and one slider for A set to 5, the value written is
// {"A":5,"B":2}. If the write fails, value_ still holds the old counts.
void PushSettingCardInstanceChallengeCount::edit() {
    MessageBoxInstanceChallengeCount box(title, value_, window());
    if (box.exec() != QDialog::Accepted) return;
    nlohmann::json next = value_;
    for (const auto& [type, slider] : box.slider_dict) next[type] = slider->value();
    if (write_setting(this, configname.toStdString(), next)) value_ = std::move(next);
}

PushSettingCardNotifyTemplate::PushSettingCardNotifyTemplate(const QString& text, const QIcon& icon,
                                                             const QString& title, const QString& configname,
                                                             QWidget* parent)
    : CustomPushSettingCard(text, icon, title, configname, QString(), parent),
      value_(card_config().config_ordered().value(configname.toStdString(), nlohmann::ordered_json::object())) {
    if (!value_.is_object()) value_ = nlohmann::ordered_json::object();
    connect(button, &QPushButton::clicked, this, &PushSettingCardNotifyTemplate::edit);
}

// Each field's single line goes through fieldToTemplate before it replaces the template under its
// id; ids without a field keep their text.
void PushSettingCardNotifyTemplate::edit() {
    MessageBoxNotifyTemplate box(title, value_, window());
    if (box.exec() != QDialog::Accepted) return;
    nlohmann::ordered_json next = value_;
    for (const auto& [id, field] : box.lineEdit_dict)
        next[id] = MessageBoxNotifyTemplate::fieldToTemplate(field->text()).toStdString();
    // Dumping and parsing turns the ordered document into a plain nlohmann::json for the write,
    // which loses the key order. The card keeps the ordered version, so its next dialog still
    // lists the templates in their order.
    if (write_setting(this, configname.toStdString(), nlohmann::json::parse(next.dump()))) value_ = std::move(next);
}

PushSettingCardPowerPlan::PushSettingCardPowerPlan(const QString& text, const QIcon& icon, const QString& title,
                                                   const QString& configname, QWidget* parent)
    : CustomPushSettingCard(text, icon, title, configname, QString(), parent),
      value_(card_config().get_value(configname.toStdString())) {
    showCount();
    connect(button, &QPushButton::clicked, this, &PushSettingCardPowerPlan::edit);
}

// A value that is not an array counts as no plans; an array of three entries shows the number 3.
void PushSettingCardPowerPlan::showCount() {
    const std::size_t plans = value_.is_array() ? value_.size() : 0;
    setContent(plans == 0 ? qs(kv::tr("暂无计划")) : qs(kv::trf("已配置 {} 项计划", plans)));
}

void PushSettingCardPowerPlan::edit() {
    MessageBoxPowerPlan box(title, value_, window());
    if (box.exec() != QDialog::Accepted) return;
    // The dialog returns the whole list, which replaces the old one instead of being merged into
    // it, so plans removed in the dialog disappear from the store too.
    nlohmann::json next = box.get_plans();
    if (!write_setting(this, configname.toStdString(), next)) return;
    value_ = std::move(next);
    showCount();
}

SwitchSettingCardNotify::SwitchSettingCardNotify(const QIcon& icon, const QString& title, const QString& notifier_name_,
                                                 const QString& configname, QWidget* parent)
    : SwitchSettingCard1(icon, title, QString(), configname, parent), notifier_name(notifier_name_) {
    // A key belongs to the channel if it starts with this prefix. For a notifier named abc,
    // notify_abc_token counts as a parameter, while notify_abc_enable is left out; edit() applies
    // the same test.
    const std::string prefix = "notify_" + notifier_name.toStdString() + "_";
    bool any = false;
    const nlohmann::ordered_json document = card_config().config_ordered();
    for (const auto& item : document.items()) {
        const std::string& key = item.key();
        if (key.rfind(prefix, 0) == 0 && !key.ends_with("_enable")) any = true;
    }
    if (any) {
        configButton = new fluent::PushButton(qs(kv::tr("配置")), this);
        // With the switch at position 4, the button takes 4 and pushes the switch to 5; the
        // spacing then goes in at 5, which gives button, gap, switch.
        const int at = hBoxLayout()->indexOf(switchButton);
        hBoxLayout()->insertWidget(at, configButton, 0, Qt::AlignRight);
        hBoxLayout()->insertSpacing(at + 1, 10);
        connect(configButton, &QPushButton::clicked, this, &SwitchSettingCardNotify::edit);
    }
    connect(switchButton, &fluent::SwitchButton::checkedChanged, this, [] { rebuild_notifiers(); });
}

// Reads the keys afresh at each click. The dialog gets pairs of short name and full key, such as
// token and notify_abc_token, and its fields come back under the full key, ready for the write.
void SwitchSettingCardNotify::edit() {
    const std::string prefix = "notify_" + notifier_name.toStdString() + "_";
    std::vector<std::pair<std::string, std::string>> configlist;
    const nlohmann::ordered_json document = card_config().config_ordered();
    for (const auto& item : document.items()) {
        const std::string& key = item.key();
        if (key.rfind(prefix, 0) == 0 && !key.ends_with("_enable"))
            configlist.emplace_back(key.substr(prefix.size()), key);
    }
    MessageBoxNotify box(notifier_name, configlist, window());
    if (box.exec() != QDialog::Accepted) return;
    for (const auto& [key, field] : box.lineEdit_dict) {
        const std::string typed = field->text().toStdString();
        // An untouched field keeps its value and type (the text "1" would read back as a number).
        if (typed == literal_edit_text(card_config().get_value(key))) continue;
        const auto literal = parse_literal(typed);
        // The first failed write ends the loop. Fields written before it stay written, which is
        // why the channels are still set up again below.
        if (!write_setting(this, key, literal ? *literal : nlohmann::json(typed))) break;
    }
    rebuild_notifiers();
}

}  // namespace kv
