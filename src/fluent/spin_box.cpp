/*
 * Gives a QSpinBox arrow buttons and the kit's sheet; number handling stays Qt's.
 */
#include "fluent/spin_box.h"

#include "fluent/fluent_style_sheet.h"

namespace kv::fluent {

SpinBox::SpinBox(QWidget* parent) : QSpinBox(parent) {
    setButtonSymbols(QAbstractSpinBox::UpDownArrows);
    FluentStyleSheet(FluentStyleSheet::SpinBox).apply(this);
}

}  // namespace kv::fluent
