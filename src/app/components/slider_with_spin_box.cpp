/*
 * Lays out a label, two step buttons and a slider in one row, with the slider as the sole holder
 * of the value. The buttons and `setValue` change the slider, whose `valueChanged` signal
 * refreshes the label. Button styles and icons are set at construction and again on each theme
 * change.
 */
#include "app/components/slider_with_spin_box.h"

#include <QLabel>

#include "fluent/icon.h"
#include "fluent/slider.h"
#include "fluent/theme.h"
#include "fluent/tool_button.h"

namespace kv {

namespace {
// Border and hover fill share one colour per theme, so a hovered button looks filled to its edge.
QString buttonSheet(bool dark) {
    const char* border = dark ? "#424242" : "#E5E5E5";
    const char* hover = dark ? "#424242" : "#E5E5E5";
    const char* pressed = dark ? "#333333" : "#DDDDDD";
    return QStringLiteral(
               "QToolButton { background-color: transparent; border: 1px solid %1; border-radius: 5px; }"
               " QToolButton:hover { background-color: %2; }"
               " QToolButton:pressed { background-color: %3; }")
        .arg(QLatin1String(border), QLatin1String(hover), QLatin1String(pressed));
}
}  // namespace

SliderWithSpinBox::SliderWithSpinBox(int min_value, int max_value, int step, QWidget* parent) : QHBoxLayout(parent) {
    // The widgets are created without a parent; Qt gives them one once the layout belongs to a
    // widget.
    valueLabel_ = new QLabel(QString::number(min_value));
    QFont font = valueLabel_->font();
    font.setPointSize(11);
    valueLabel_->setFont(font);
    minusButton_ = new fluent::ToolButton();
    slider_ = new fluent::Slider(Qt::Horizontal);
    plusButton_ = new fluent::ToolButton();
    for (auto* button : {minusButton_, plusButton_}) {
        button->setFixedSize(28, 28);
        button->setIconSize(QSize(12, 12));
    }
    slider_->setRange(min_value, max_value);
    // `step` governs the slider's own single steps, such as arrow keys; the two buttons ignore it.
    slider_->setSingleStep(step);
    slider_->setMinimumWidth(268);
    slider_->setValue(min_value);

    addStretch(1);
    addWidget(valueLabel_);
    addSpacing(10);
    addWidget(minusButton_);
    addSpacing(4);
    addWidget(slider_);
    addSpacing(4);
    addWidget(plusButton_);
    addSpacing(16);

    connect(slider_, &QSlider::valueChanged, this, &SliderWithSpinBox::showValue);
    connect(minusButton_, &QToolButton::clicked, this, &SliderWithSpinBox::decreaseValue);
    connect(plusButton_, &QToolButton::clicked, this, &SliderWithSpinBox::increaseValue);
    connect(&fluent::ThemeManager::instance(), &fluent::ThemeManager::themeChanged, this,
            &SliderWithSpinBox::updateButtonStyle);
    updateButtonStyle();
}

void SliderWithSpinBox::showValue(int value) {
    valueLabel_->setNum(value);
    valueLabel_->adjustSize();
}

// The slider clamps the value, so the label reads it back: with a range of 0 to 100,
// `setValue(150)` shows 100. The direct call also covers an unchanged value, for which the slider
// sends no signal.
void SliderWithSpinBox::setValue(int value) {
    slider_->setValue(value);
    showValue(slider_->value());
}

int SliderWithSpinBox::value() const {
    return slider_->value();
}

void SliderWithSpinBox::decreaseValue() {
    if (slider_->value() > slider_->minimum()) slider_->setValue(slider_->value() - 1);
}

void SliderWithSpinBox::increaseValue() {
    if (slider_->value() < slider_->maximum()) slider_->setValue(slider_->value() + 1);
}

void SliderWithSpinBox::updateButtonStyle() {
    const QString sheet = buttonSheet(fluent::isDarkTheme());
    minusButton_->setStyleSheet(sheet);
    plusButton_->setStyleSheet(sheet);
    minusButton_->setIcon(fluent::icon(fluent::FluentIcon::Minus));
    plusButton_->setIcon(fluent::icon(fluent::FluentIcon::Plus));
}

}  // namespace kv
