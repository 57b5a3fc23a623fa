#include "fluent/plain_text_edit.h"

#include "fluent/fluent_style_sheet.h"

namespace kv::fluent {

PlainTextEdit::PlainTextEdit(QWidget* parent) : QPlainTextEdit(parent) {
    FluentStyleSheet(FluentStyleSheet::TextView).apply(this);
    // Tab moves to the next control (a dialog's buttons), as in the one-line fields.
    setTabChangesFocus(true);
}

}  // namespace kv::fluent
