/*
 * Draws a navigation entry by hand in paintEvent, at fixed offsets inside a box inset from the
 * widget's edges. Hover and selection are flags whose changes request a repaint, while the pressed
 * state comes from QAbstractButton.
 */
#include "fluent/navigation_item.h"

#include <QPainter>

#include "fluent/font.h"
#include "fluent/kit_colors.h"

namespace kv::fluent {

NavigationItem::NavigationItem(const QString& routeKey, const QIcon& icon, const QString& text, bool selectable,
                               QWidget* parent)
    : QAbstractButton(parent), routeKey_(routeKey), selectable_(selectable) {
    setIcon(icon);
    setText(text);
    setObjectName(routeKey);
    setFixedHeight(36);
    setCursor(Qt::PointingHandCursor);
    fluent::setFont(this, 14);
}

void NavigationItem::setSelected(bool selected) {
    if (!selectable_ || selected_ == selected) return;
    selected_ = selected;
    update();
}

QSize NavigationItem::sizeHint() const {
    // The 64 pixels cover what paintEvent keeps around the text. The text rectangle is 49 pixels
    // narrower than the widget, so at this width the text has 15 pixels to spare.
    return {fontMetrics().horizontalAdvance(text()) + 64, 36};
}

void NavigationItem::enterEvent(QEnterEvent* event) {
    hovered_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void NavigationItem::leaveEvent(QEvent* event) {
    hovered_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void NavigationItem::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    if (!isEnabled()) p.setOpacity(0.4);
    const QRectF box = QRectF(rect()).adjusted(4, 2, -4, -2);
    p.setPen(Qt::NoPen);
    if (selected_ || isDown() || hovered_) {
        p.setBrush(isDown() ? colors::subtlePressed() : colors::subtleHover());
        p.drawRoundedRect(box, 5, 5);
    }
    if (selected_) {
        p.setBrush(colors::accent());
        p.drawRoundedRect(QRectF(box.left(), box.center().y() - 8, 3, 16), 1.5, 1.5);
    }
    // The box starts at x = 4, so the icon covers x 16 to 31; the text then starts at 45 and ends
    // at the box's right edge, 4 pixels inside the widget.
    const QRect iconRect(int(box.left()) + 12, height() / 2 - 8, 16, 16);
    icon().paint(&p, iconRect);
    p.setPen(colors::text());
    p.setFont(font());
    const QRect textRect(iconRect.right() + 14, 0, width() - iconRect.right() - 18, height());
    p.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft, text());
}

}  // namespace kv::fluent
