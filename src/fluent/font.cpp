/*
 * Builds fonts from a fixed family list, in order of preference, and hands them to widgets.
 */
#include "fluent/font.h"

#include <QWidget>

namespace kv::fluent {

QFont getFont(int pixelSize, QFont::Weight weight) {
    QFont font;
    font.setFamilies({QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Segoe UI"), QStringLiteral("Microsoft YaHei"),
                      QStringLiteral("PingFang SC")});
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

void setFont(QWidget* widget, int pixelSize, QFont::Weight weight) {
    // Replaces the widget's families as well as size and weight; a null widget is ignored.
    if (widget) widget->setFont(getFont(pixelSize, weight));
}

}  // namespace kv::fluent
