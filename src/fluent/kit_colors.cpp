#include "fluent/kit_colors.h"

#include <QObject>

namespace kv::fluent::colors {

bool dark() {
    return false;
}

QColor accent() {
    return QColor(0x00, 0x9f, 0xaa);
}

QColor windowBackground() {
    return dark() ? QColor(32, 32, 32) : QColor(243, 243, 243);
}

QColor cardBackground() {
    return dark() ? QColor(255, 255, 255, 13) : QColor(255, 255, 255, 170);
}

QColor cardHover() {
    return dark() ? QColor(255, 255, 255, 21) : QColor(249, 249, 249, 255);
}

QColor cardPressed() {
    return dark() ? QColor(255, 255, 255, 8) : QColor(249, 249, 249, 170);
}

QColor cardBorder() {
    return dark() ? QColor(0, 0, 0, 48) : QColor(0, 0, 0, 19);
}

QColor text() {
    return dark() ? QColor(255, 255, 255) : QColor(0, 0, 0);
}

QColor secondaryText() {
    return dark() ? QColor(206, 206, 206) : QColor(96, 96, 96);
}

QColor subtleHover() {
    return dark() ? QColor(255, 255, 255, 15) : QColor(0, 0, 0, 10);
}

QColor subtlePressed() {
    return dark() ? QColor(255, 255, 255, 10) : QColor(0, 0, 0, 6);
}

void onThemeChanged(QObject* context, std::function<void()> onChange) {
    (void)context;
    (void)onChange;
}

}  // namespace kv::fluent::colors
