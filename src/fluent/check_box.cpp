/*
 * A check box that applies the kit's CheckBox sheet; the text constructor delegates to the styling
 * one.
 */
#include "fluent/check_box.h"

#include "fluent/fluent_style_sheet.h"

namespace kv::fluent {

CheckBox::CheckBox(QWidget* parent) : QCheckBox(parent) {
    FluentStyleSheet(FluentStyleSheet::CheckBox).apply(this);
}

CheckBox::CheckBox(const QString& text, QWidget* parent) : CheckBox(parent) {
    setText(text);
}

}  // namespace kv::fluent
