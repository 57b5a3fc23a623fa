/*
 * Applies the TextView style sheet to a list widget on construction.
 */
#include "fluent/list_widget.h"

#include "fluent/fluent_style_sheet.h"

namespace kv::fluent {

ListWidget::ListWidget(QWidget* parent) : QListWidget(parent) {
    FluentStyleSheet(FluentStyleSheet::TextView).apply(this);
}

}  // namespace kv::fluent
