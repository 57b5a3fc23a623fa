/*
 * Paints an icon inside a fixed 16 by 16 pixel widget; replacing the icon schedules a repaint that
 * draws the new one.
 */
#include "fluent/card_icon.h"

#include <QPainter>

namespace kv::fluent {

CardIcon::CardIcon(const QIcon& icon, QWidget* parent) : QWidget(parent), icon_(icon) {
    setFixedSize(16, 16);
}

void CardIcon::setIcon(const QIcon& icon) {
    icon_ = icon;
    update();
}

void CardIcon::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    icon_.paint(&p, rect());
}

}  // namespace kv::fluent
