#include "fluent/plain_text_edit.h"

#include "fluent/fluent_style_sheet.h"

namespace kv::fluent {

PlainTextEdit::PlainTextEdit(QWidget* parent) : QPlainTextEdit(parent) {
    FluentStyleSheet(FluentStyleSheet::TextView).apply(this);
}

}  // namespace kv::fluent
