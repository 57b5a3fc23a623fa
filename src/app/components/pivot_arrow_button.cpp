/*
 * Paints a flat arrow button by hand. Enter and leave events record the hover state and request a
 * repaint, and paintEvent() derives background and ink from the hover, pressed and enabled states.
 */
#include "app/components/pivot_arrow_button.h"

#include <QPainter>
#include <QPainterPath>

#include "fluent/kit_colors.h"

namespace kv {

PivotArrowButton::PivotArrowButton(Qt::ArrowType direction, QWidget* parent)
    : QAbstractButton(parent), direction_(direction) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);  // the tabs themselves take the focus
    setFixedSize(sizeHint());
    // The colours are fetched during painting and not stored, so a repaint is enough to follow a
    // theme change.
    fluent::colors::onThemeChanged(this, [this] { update(); });
}

QSize PivotArrowButton::sizeHint() const {
    return {24, 36};
}

void PivotArrowButton::enterEvent(QEnterEvent* event) {
    hover_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void PivotArrowButton::leaveEvent(QEvent* event) {
    hover_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void PivotArrowButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (isDown() || hover_) {
        p.setPen(Qt::NoPen);
        // Pressed wins over hover, as both usually hold during a click.
        p.setBrush(isDown() ? fluent::colors::subtlePressed() : fluent::colors::subtleHover());
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 5, 5);
    }
    QColor ink = fluent::colors::text();
    if (!isEnabled()) ink.setAlphaF(0.36);
    QPen pen(ink, 1.6);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const QPointF c = QRectF(rect()).center();
    // The tip lies on the side the row moves to: left of the centre for the left arrow.
    const qreal dx = direction_ == Qt::LeftArrow ? -3.0 : 3.0;
    QPainterPath chevron;
    // For the left arrow dx is -3, so the stroke starts 3 px right of the centre, reaches its tip
    // 3 px left of it and returns; the right arrow mirrors this.
    chevron.moveTo(c.x() - dx, c.y() - 6);
    chevron.lineTo(c.x() + dx, c.y());
    chevron.lineTo(c.x() - dx, c.y() + 6);
    p.drawPath(chevron);
}

}  // namespace kv
