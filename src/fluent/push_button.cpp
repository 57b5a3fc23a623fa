/*
 * Sets up the kit's push button and lets callers override its padding. The constructors delegate
 * to one another, so size, cursor and sheet are set in one place before text and icon.
 */
#include "fluent/push_button.h"

#include "fluent/fluent_style_sheet.h"
#include "fluent/style_sheet.h"

namespace kv::fluent {

PushButton::PushButton(QWidget* parent) : QPushButton(parent) {
    setIconSize(QSize(16, 16));
    setCursor(Qt::PointingHandCursor);
    FluentStyleSheet(FluentStyleSheet::Button).apply(this);
}

PushButton::PushButton(const QString& text, QWidget* parent) : PushButton(parent) {
    setText(text);
}

PushButton::PushButton(FluentIcon icon, const QString& text, QWidget* parent) : PushButton(text, parent) {
    setIcon(icon);
}

void PushButton::setIcon(FluentIcon icon) {
    // The `fluent::` prefix is needed: the parameter and the button's own `icon()` hide the kit's
    // function.
    QPushButton::setIcon(fluent::icon(icon));
}

void setButtonPadding(QAbstractButton* button, const QString& padding) {
    // The class's own selector: as specific as the sheet's rule, and later, so it wins.
    const QString selector = QString::fromLatin1(button->metaObject()->className()).replace(QStringLiteral("::"),
                                                                                             QStringLiteral("--"));
    const QString rule = selector + QStringLiteral(" { padding: ") + padding + QStringLiteral("; }");
    setCustomStyleSheet(button, rule, rule);
}

}  // namespace kv::fluent
