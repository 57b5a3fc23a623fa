#pragma once

#include <QString>

#include <utility>

#include "fluent/setting_card.h"

class QLabel;

namespace kv {

class SliderWithSpinBox;
namespace fluent {
class Slider;
class TimePicker;
class ToolButton;
}  // namespace fluent

// A whole number in [minimum, maximum] on a slider with minus and plus buttons. The label shows
// the stored number as it is (also out of range); the slider holds it within the range. Every
// slider change writes the number and emits valueChanged. A stored value that is no number is
// shown as stored, the slider at its minimum.
class RangeSettingCard1 : public fluent::SettingCard {
    Q_OBJECT
public:
    RangeSettingCard1(const QString& configname, std::pair<int, int> range, const QIcon& icon, const QString& title,
                      const QString& content, QWidget* parent = nullptr);

    void setValue(int value);
    void decreaseValue();
    void increaseValue();

    QString configname;
    fluent::Slider* slider() const;
    QLabel* valueLabel() const;
    fluent::ToolButton* minusButton() const;
    fluent::ToolButton* plusButton() const;

signals:
    void valueChanged(int value);

private:
    SliderWithSpinBox* row_;
};

// A time of day "HH:mm" on a picker. A stored text without "H:M" shows 00:00 and writes nothing.
class TimePickerSettingCard1 : public fluent::SettingCard {
    Q_OBJECT
public:
    TimePickerSettingCard1(const QString& configname, const QIcon& icon, const QString& title, const QString& content,
                           QWidget* parent = nullptr);

    QString configname;
    fluent::TimePicker* timePicker;
};

}  // namespace kv
