/*
 * Maps each feedback kind to its colours, with separate values for the dark and the light theme.
 */
#include "fluent/status_colors.h"

#include "fluent/theme.h"

namespace kv::fluent {

QColor statusIconColor(InfoBarKind kind, bool dark) {
    switch (kind) {
        case InfoBarKind::Success:
            return dark ? QColor("#6ccb5f") : QColor("#0f7b0f");
        case InfoBarKind::Warning:
            return dark ? QColor("#fce100") : QColor("#9d5d00");
        case InfoBarKind::Error:
            return dark ? QColor("#ff99a4") : QColor("#c42b1c");
        case InfoBarKind::Information:
            // The icon follows the current theme colour, so `dark` makes no difference here.
            return themeColor();
    }
    // Only a value outside the enum gets here; the result is then an invalid QColor.
    return {};
}

QColor statusBackground(InfoBarKind kind, bool dark) {
    switch (kind) {
        case InfoBarKind::Success:
            return dark ? QColor("#393d1b") : QColor("#dff6dd");
        case InfoBarKind::Warning:
            return dark ? QColor("#433519") : QColor("#fff4ce");
        case InfoBarKind::Error:
            return dark ? QColor("#442726") : QColor("#fde7e9");
        case InfoBarKind::Information:
            return dark ? QColor("#2b2b2b") : QColor("#f4f4f4");
    }
    return {};
}

// The kind is ignored: translucent black, alpha 80 or 22 of 255, darkens whatever lies beneath.
QColor statusBorder(InfoBarKind, bool dark) {
    return dark ? QColor(0, 0, 0, 80) : QColor(0, 0, 0, 22);
}

}  // namespace kv::fluent
