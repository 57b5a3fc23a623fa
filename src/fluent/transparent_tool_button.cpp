/*
 * Lays flat style rules over the kit's tool button, with a tint only while it is hovered or
 * pressed.
 */
#include "fluent/transparent_tool_button.h"

#include "fluent/style_sheet.h"

namespace kv::fluent {

TransparentToolButton::TransparentToolButton(FluentIcon icon, QWidget* parent) : ToolButton(icon, parent) {
    // Qt style sheets write the "::" of a class name as "--", so renaming the class or its
    // namespace breaks these selectors.
    const QString base = QStringLiteral(
        "kv--fluent--TransparentToolButton { background: transparent; border: none; border-radius: 4px; padding: 2px; }"
        "kv--fluent--TransparentToolButton:hover { background-color: %1; }"
        "kv--fluent--TransparentToolButton:pressed { background-color: %2; }");
    // %1 is the hover tint and %2 the stronger pressed one, first in black, then in white.
    setCustomStyleSheet(
        this, base.arg(QStringLiteral("rgba(0, 0, 0, 0.06)"), QStringLiteral("rgba(0, 0, 0, 0.1)")),
        base.arg(QStringLiteral("rgba(255, 255, 255, 0.08)"), QStringLiteral("rgba(255, 255, 255, 0.12)")));
}

}  // namespace kv::fluent
