/*
 * A label that applies the kit's Label sheet; the text constructor delegates, so both ways are
 * styled.
 */
#include "fluent/body_label.h"

#include "fluent/fluent_style_sheet.h"

namespace kv::fluent {

BodyLabel::BodyLabel(QWidget* parent) : QLabel(parent) {
    FluentStyleSheet(FluentStyleSheet::Label).apply(this);
}

BodyLabel::BodyLabel(const QString& text, QWidget* parent) : BodyLabel(parent) {
    setText(text);
}

}  // namespace kv::fluent
