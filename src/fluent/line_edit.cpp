/*
 * Adds a clear action to a line edit and recomputes its visibility when the text changes or the
 * button is enabled or disabled.
 */
#include "fluent/line_edit.h"

#include <QAction>

#include "fluent/fluent_style_sheet.h"
#include "fluent/icon.h"

namespace kv::fluent {

LineEdit::LineEdit(QWidget* parent) : QLineEdit(parent), clear_(new QAction(icon(FluentIcon::Close), QString(), this)) {
    addAction(clear_, QLineEdit::TrailingPosition);
    connect(clear_, &QAction::triggered, this, [this] {
        if (isReadOnly()) return;
        clear();
        setFocus();
    });
    connect(this, &QLineEdit::textChanged, this, &LineEdit::updateClearButton);
    // No textChanged has been emitted yet, so this call hides the button for the empty text at the
    // start.
    updateClearButton();
    FluentStyleSheet(FluentStyleSheet::LineEdit).apply(this);
}

void LineEdit::setClearButtonEnabled(bool enabled) {
    clearEnabled_ = enabled;
    updateClearButton();
}

void LineEdit::updateClearButton() {
    clear_->setVisible(clearEnabled_ && !text().isEmpty() && !isReadOnly());
}

}  // namespace kv::fluent
