/*
 * Ties a switch and a dialog button to three configuration keys. Turning the switch writes the
 * enable flag and puts the switch back when the write fails; confirming the dialog writes the
 * order and then the disabled stations. Both paths end in `refreshStatus`, which derives the
 * content line from the switch and the stored disabled list.
 */
#include "app/components/station_priority_setting_card.h"

#include <QHBoxLayout>

#include <nlohmann/json.hpp>

#include "app/card/card_config.h"
#include "app/components/message_box_station_priority.h"
#include "fluent/push_button.h"
#include "fluent/switch_button.h"
#include "module/config/config.h"
#include "module/localization/localization.h"
#include "module/notification/notify_text.h"

namespace kv {

namespace {

constexpr const char* kEnableKey = "divergent_station_priority_enable";
constexpr const char* kPriorityKey = "divergent_station_priority";
constexpr const char* kDisabledKey = "divergent_station_disabled";

}  // namespace

StationPrioritySettingCard::StationPrioritySettingCard(const QIcon& icon, const QString& title, const QString& content,
                                                       QWidget* parent)
    : fluent::SettingCard(icon, title, content, parent) {
    configButton = new fluent::PushButton(qs(kv::tr("配置")), this);
    switchButton = new fluent::SwitchButton(this);
    switchButton->setLayoutDirection(Qt::LeftToRight);
    hBoxLayout()->addWidget(configButton, 0, Qt::AlignRight);
    hBoxLayout()->addSpacing(10);
    hBoxLayout()->addWidget(switchButton, 0, Qt::AlignRight);
    hBoxLayout()->addSpacing(16);
    const nlohmann::json stored = card_config().get_value(kEnableKey);
    // A missing or non-boolean value counts as off; the type is tested first because `get<bool>`
    // throws on other types. The handlers are connected only after this.
    setValue(stored.is_boolean() && stored.get<bool>());
    refreshStatus();
    connect(switchButton, &fluent::SwitchButton::checkedChanged, this, &StationPrioritySettingCard::onCheckedChanged);
    connect(configButton, &QPushButton::clicked, this, &StationPrioritySettingCard::openDialog);
}

void StationPrioritySettingCard::setValue(bool checked) {
    show_switch_state(switchButton, checked);
}

void StationPrioritySettingCard::refreshStatus() {
    // The switch shows what was really written (a failed write puts it back).
    if (!switchButton->isChecked()) {
        setContent(qs(kv::tr("使用默认优先级")));
        return;
    }
    const nlohmann::json disabled = card_config().get_value(kDisabledKey);
    // Anything but an array counts as no disabled stations. An array of two puts the number 2 in
    // the text; an empty one gives the plain text.
    const std::size_t count = disabled.is_array() ? disabled.size() : 0;
    setContent(count > 0 ? qs(kv::trf("已启用自定义优先级，{} 个站点已禁用", count))
                         : qs(kv::tr("已启用自定义优先级")));
}

void StationPrioritySettingCard::onCheckedChanged(bool checked) {
    setValue(checked);
    if (!write_setting(this, kEnableKey, checked)) setValue(!checked);
    // Comes last because it reads the switch, which a failed write has just turned back.
    refreshStatus();
}

void StationPrioritySettingCard::openDialog() {
    // The order is read from the ordered configuration because a plain `nlohmann::json` object
    // sorts its keys. A missing key hands the dialog a null value.
    const nlohmann::ordered_json all = card_config().config_ordered();
    const auto found = all.find(kPriorityKey);
    const nlohmann::ordered_json priority = found == all.end() ? nlohmann::ordered_json() : *found;
    MessageBoxStationPriority box(priority, card_config().get_value(kDisabledKey), window());
    if (box.exec() != QDialog::Accepted) return;
    // The disabled list is written only after the order was stored, so a failure of the first
    // write leaves both keys as they were.
    if (write_setting(this, kPriorityKey, nlohmann::json(box.get_station_priority())))
        write_setting(this, kDisabledKey, box.get_disabled_stations());
    refreshStatus();
}

}  // namespace kv
