/*
 * Shows a stored number on a slider, or a stored time on a picker, and writes each change back
 * under the card's config key. Both constructors load the stored value first and connect the
 * change signal last, so building a card writes nothing. For the slider all writing goes through
 * setValue; the time card writes directly from its signal handler.
 */
#include "app/card/range_setting_card.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QRegularExpression>

#include <nlohmann/json.hpp>

#include <cmath>

#include "app/card/card_config.h"
#include "app/components/slider_with_spin_box.h"
#include "fluent/icon.h"
#include "fluent/slider.h"
#include "fluent/time_picker.h"
#include "fluent/tool_button.h"
#include "module/config/config.h"

namespace kv {

RangeSettingCard1::RangeSettingCard1(const QString& configname_, std::pair<int, int> range, const QIcon& icon,
                                     const QString& title, const QString& content, QWidget* parent)
    : fluent::SettingCard(icon, title, content, parent), configname(configname_) {
    row_ = new SliderWithSpinBox(range.first, range.second, 1);
    row_->valueLabel()->setObjectName(QStringLiteral("valueLabel"));
    row_->minusButton()->setIcon(fluent::icon(fluent::FluentIcon::Minus));
    row_->plusButton()->setIcon(fluent::icon(fluent::FluentIcon::Plus));
    hBoxLayout()->addLayout(row_);

    const nlohmann::json stored = card_config().get_value(configname.toStdString());
    if (stored.is_number() && !stored.is_boolean()) {
        // The fraction is cut off and a non-finite number counts as 0. With the range 1 to 6, a
        // stored 9.7 gives the label 9 and the slider 6. Clamping happens in long long, before the
        // narrowing to int.
        const double number = stored.get<double>();
        const long long whole = std::isfinite(number) ? static_cast<long long>(number) : 0;
        row_->slider()->setValue(static_cast<int>(std::clamp<long long>(whole, range.first, range.second)));
        row_->valueLabel()->setText(QString::number(whole));
    } else {
        row_->slider()->setValue(range.first);
        row_->valueLabel()->setText(stored.is_string() ? qs(stored.get<std::string>()) : qs(stored.dump()));
    }
    row_->valueLabel()->adjustSize();
    // Connected only now: the slider's setValue above would otherwise write the clamped number
    // over the stored one and replace the label.
    connect(row_->slider(), &QSlider::valueChanged, this, &RangeSettingCard1::setValue);
}

// Reached from the slider's signal or called directly. The number is not clamped here, so a direct
// caller has to keep within the range. The slider's signals are blocked while it is moved, because
// valueChanged would enter this method again and write twice.
void RangeSettingCard1::setValue(int value) {
    write_setting(this, configname.toStdString(), value);
    row_->valueLabel()->setNum(value);
    row_->valueLabel()->adjustSize();
    const bool blocked = row_->slider()->blockSignals(true);
    row_->slider()->setValue(value);
    row_->slider()->blockSignals(blocked);
    emit valueChanged(value);
}

void RangeSettingCard1::decreaseValue() {
    row_->decreaseValue();
}

void RangeSettingCard1::increaseValue() {
    row_->increaseValue();
}

fluent::Slider* RangeSettingCard1::slider() const {
    return row_->slider();
}
QLabel* RangeSettingCard1::valueLabel() const {
    return row_->valueLabel();
}
fluent::ToolButton* RangeSettingCard1::minusButton() const {
    return row_->minusButton();
}
fluent::ToolButton* RangeSettingCard1::plusButton() const {
    return row_->plusButton();
}

TimePickerSettingCard1::TimePickerSettingCard1(const QString& configname_, const QIcon& icon, const QString& title,
                                               const QString& content, QWidget* parent)
    : fluent::SettingCard(icon, title, content, parent), configname(configname_) {
    timePicker = new fluent::TimePicker(this);
    const nlohmann::json stored = card_config().get_value(configname.toStdString());
    QTime time(0, 0);
    if (stored.is_string()) {
        // Accepts one or two digits per part, surrounding blanks and optional seconds, which are
        // dropped: "7:05:30" shows 07:05. "25:00" fits the pattern but is no valid QTime, so 00:00
        // stays.
        static const QRegularExpression form(QStringLiteral(R"(^\s*(\d{1,2}):(\d{1,2})(?::(\d{1,2}))?\s*$)"));
        const auto match = form.match(qs(stored.get<std::string>()));
        if (match.hasMatch()) {
            const QTime parsed(match.captured(1).toInt(), match.captured(2).toInt());
            if (parsed.isValid()) time = parsed;
        }
    }
    timePicker->setTime(time);
    hBoxLayout()->addWidget(timePicker, 0, Qt::AlignRight);
    connect(timePicker, &QTimeEdit::timeChanged, this, [this](const QTime& t) {
        write_setting(this, configname.toStdString(), t.toString(QStringLiteral("HH:mm")).toStdString());
    });
}

}  // namespace kv
