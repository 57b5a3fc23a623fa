#pragma once

#include <QHBoxLayout>

class QLabel;

namespace kv {

namespace fluent {
class Slider;
class ToolButton;
}  // namespace fluent

// A row: stretch, the value label, a minus button, the slider and a plus button. The buttons move
// the value by exactly 1 within the bounds; their look follows the kit's theme.
class SliderWithSpinBox : public QHBoxLayout {
    Q_OBJECT
public:
    SliderWithSpinBox(int min_value, int max_value, int step = 1, QWidget* parent = nullptr);

    void setValue(int value);
    int value() const;
    void decreaseValue();
    void increaseValue();
    void updateButtonStyle();

    fluent::Slider* slider() const { return slider_; }
    QLabel* valueLabel() const { return valueLabel_; }
    fluent::ToolButton* minusButton() const { return minusButton_; }
    fluent::ToolButton* plusButton() const { return plusButton_; }

private:
    void showValue(int value);

    QLabel* valueLabel_;
    fluent::ToolButton* minusButton_;
    fluent::Slider* slider_;
    fluent::ToolButton* plusButton_;
};

}  // namespace kv
