#include "fluent/plain_text_edit.h"

#include "fluent/fluent_style_sheet.h"

namespace kv::fluent {

PlainTextEdit::PlainTextEdit(QWidget* parent) : QPlainTextEdit(parent) {
    FluentStyleSheet(FluentStyleSheet::Controls).apply(this);
}

}  // namespace kv::fluent
