/*
 * A decimal spin box with up and down arrow buttons, styled by the kit's SpinBox sheet.
 */
#include "fluent/double_spin_box.h"

#include "fluent/fluent_style_sheet.h"

namespace kv::fluent {

DoubleSpinBox::DoubleSpinBox(QWidget* parent) : QDoubleSpinBox(parent) {
    setButtonSymbols(QAbstractSpinBox::UpDownArrows);
    FluentStyleSheet(FluentStyleSheet::SpinBox).apply(this);
}

}  // namespace kv::fluent
