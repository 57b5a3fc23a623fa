#include "fluent/push_button.h"

#include "fluent/fluent_style_sheet.h"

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
    QPushButton::setIcon(fluent::icon(icon));
}

}  // namespace kv::fluent
