/*
 * Picks each colour for the theme in effect at the moment of the call and stores nothing, so a
 * widget that asks while painting needs only a repaint to follow a theme change.
 */
#include "fluent/kit_colors.h"

#include <QObject>

#include "fluent/theme.h"

namespace kv::fluent::colors {

bool dark() {
    return isDarkTheme();
}

QColor accent() {
    return themeColor();
}

QColor windowBackground() {
    return dark() ? QColor(32, 32, 32) : QColor(243, 243, 243);
}

QColor cardBackground() {
    return dark() ? QColor(43, 43, 43) : QColor(255, 255, 255);
}

QColor cardHover() {
    return dark() ? QColor(50, 50, 50) : QColor(249, 249, 249);
}

QColor cardPressed() {
    return dark() ? QColor(39, 39, 39) : QColor(243, 243, 243);
}

QColor cardBorder() {
    return dark() ? QColor(58, 58, 58) : QColor(229, 229, 229);
}

QColor text() {
    return dark() ? QColor(255, 255, 255) : QColor(27, 27, 27);
}

QColor secondaryText() {
    return dark() ? QColor(197, 197, 197) : QColor(92, 92, 92);
}

QColor subtleHover() {
    // Mostly transparent, unlike the card colours: it tints whatever is already painted beneath
    // it.
    return dark() ? QColor(255, 255, 255, 15) : QColor(0, 0, 0, 10);
}

QColor subtlePressed() {
    return dark() ? QColor(255, 255, 255, 10) : QColor(0, 0, 0, 6);
}

// Listens to both theme signals, each connection holding its own copy of onChange. Nothing is
// called at once, so the caller sets up its first state itself.
void onThemeChanged(QObject* context, std::function<void()> onChange) {
    ThemeManager& manager = ThemeManager::instance();
    QObject::connect(&manager, &ThemeManager::themeChanged, context, [onChange] { onChange(); });
    QObject::connect(&manager, &ThemeManager::themeColorChanged, context, [onChange] { onChange(); });
}

}  // namespace kv::fluent::colors
