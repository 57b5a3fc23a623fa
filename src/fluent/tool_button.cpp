/*
 * Gives a QToolButton the kit's icon size, cursor and style sheet in one constructor, to which the
 * icon overload delegates.
 */
#include "fluent/tool_button.h"

#include "fluent/fluent_style_sheet.h"

namespace kv::fluent {

ToolButton::ToolButton(QWidget* parent) : QToolButton(parent) {
    setIconSize(QSize(16, 16));
    setCursor(Qt::PointingHandCursor);
    FluentStyleSheet(FluentStyleSheet::Button).apply(this);
}

ToolButton::ToolButton(FluentIcon icon, QWidget* parent) : ToolButton(parent) {
    setIcon(icon);
}

void ToolButton::setIcon(FluentIcon icon) {
    // The namespace is needed: a plain `icon` would name the parameter.
    QToolButton::setIcon(fluent::icon(icon));
}

}  // namespace kv::fluent
