/*
 * Builds a fold-out card with a switch in its head and four check boxes below it. User input
 * leaves through two signals: a toggled box sends all four options, a changed switch sends its new
 * state. The card stores nothing besides its widgets, so getSwitchState and getOptions read them
 * directly.
 */
#include "app/card/auto_plot_setting_card.h"

#include <QVBoxLayout>

#include "fluent/check_box.h"
#include "fluent/switch_button.h"
#include "module/localization/localization.h"

namespace kv {

namespace {

// Looks the text up at the moment of the call: the box labels keep the language in force when the
// card was built, while the switch's label is looked up again at each setValue.
QString text(const char* source) {
    return QString::fromStdString(tr(source));
}

}  // namespace

AutoPlotSettingCard::AutoPlotSettingCard(const QIcon& icon, const QString& title, const QString& content,
                                         QWidget* parent)
    : fluent::ExpandSettingCard(icon, title, content, parent),
      switchButton_(new fluent::SwitchButton(text(tr_noop("关")), this)),
      autoSkipCheckBox_(new fluent::CheckBox(text(tr_noop("自动跳过 (当出现跳过按钮时自动点击)")), view())),
      autoClickCheckBox_(new fluent::CheckBox(text(tr_noop("自动选择 (自动选择任意对话选项)")), view())),
      autoBattleDetectCheckBox_(
          new fluent::CheckBox(text(tr_noop("自动战斗检测 (检测到未自动战斗时按V开启)")), view())),
      autoPhoneDetectCheckBox_(new fluent::CheckBox(text(tr_noop("自动短信 (自动点击关闭手机短信页面)")), view())) {
    addWidget(switchButton_);

    viewLayout()->setSpacing(19);
    viewLayout()->setContentsMargins(48, 18, 48, 18);
    for (fluent::CheckBox* box :
         {autoSkipCheckBox_, autoClickCheckBox_, autoBattleDetectCheckBox_, autoPhoneDetectCheckBox_}) {
        // Checked before the connection below, so building the card emits no optionsChanged.
        box->setChecked(true);
        viewLayout()->addWidget(box);
        connect(box, &QCheckBox::toggled, this, [this] { emit optionsChanged(getOptions()); });
    }
    // Runs after the loop, when all four boxes are in the layout.
    adjustViewSize();

    // The label is brought in line before the signal goes out, so a listener finds state and text
    // already agreeing.
    connect(switchButton_, &fluent::SwitchButton::checkedChanged, this, [this](bool checked) {
        setValue(checked);
        emit switchChanged(checked);
    });
}

void AutoPlotSettingCard::setValue(bool checked) {
    switchButton_->setChecked(checked);
    switchButton_->setText(checked ? text(tr_noop("开")) : text(tr_noop("关")));
}

bool AutoPlotSettingCard::getSwitchState() const {
    return switchButton_->isChecked();
}

// The ordered object keeps the keys in the order they are assigned here; a plain nlohmann::json
// would sort them by name.
nlohmann::ordered_json AutoPlotSettingCard::getOptions() const {
    nlohmann::ordered_json options = nlohmann::ordered_json::object();
    options["auto_skip"] = autoSkipCheckBox_->isChecked();
    options["auto_click"] = autoClickCheckBox_->isChecked();
    options["auto_battle_detect_enable"] = autoBattleDetectCheckBox_->isChecked();
    options["auto_phone_detect_enable"] = autoPhoneDetectCheckBox_->isChecked();
    return options;
}

}  // namespace kv
