/*
 * Draws a rounded panel whose fill follows two flags, hover and pressed, which the mouse handlers
 * set before scheduling a repaint. A press followed by a left-button release inside the panel
 * emits clicked.
 */
#include "fluent/card_widget.h"

#include <QMouseEvent>
#include <QPainter>

#include "fluent/kit_colors.h"

namespace kv::fluent {

CardWidget::CardWidget(QWidget* parent) : QFrame(parent) {
    setAttribute(Qt::WA_Hover);
    colors::onThemeChanged(this, [this] { update(); });
}

void CardWidget::setBorderRadius(int radius) {
    radius_ = radius;
    update();
}

void CardWidget::enterEvent(QEnterEvent* event) {
    hover_ = true;
    update();
    QFrame::enterEvent(event);
}

void CardWidget::leaveEvent(QEvent* event) {
    hover_ = false;
    // A leave also drops the press, so a release after it emits no click.
    pressed_ = false;
    update();
    QFrame::leaveEvent(event);
}

void CardWidget::mousePressEvent(QMouseEvent* event) {
    pressed_ = true;
    update();
    event->accept();
}

void CardWidget::mouseReleaseEvent(QMouseEvent* event) {
    const bool wasPressed = pressed_;
    pressed_ = false;
    update();
    event->accept();
    // Emitted last, so a slot already sees isPressed() as false.
    if (wasPressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit clicked();
}

void CardWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(colors::cardBorder());
    p.setBrush(pressed_ ? colors::cardPressed() : hover_ ? colors::cardHover() : colors::cardBackground());
    // The half-pixel inset puts the one-pixel border on whole pixels inside the widget.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius_, radius_);
}

}  // namespace kv::fluent
