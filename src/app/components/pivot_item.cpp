#include "app/components/pivot_item.h"

#include <algorithm>

#include "app/common/style_sheet.h"
#include "fluent/font.h"

namespace kv {

PivotItem::PivotItem(const QString& text, QWidget* parent) : fluent::PivotItem(text, parent) {
    StyleSheet(StyleSheet::PIVOT).apply(this);
    fluent::setFont(this, 18);
}

QSize PivotItem::sizeHint() const {
    // The text and the sheet's 6 px padding at each side; no button minimum width.
    return {fontMetrics().horizontalAdvance(text()) + 12, std::max(36, fontMetrics().height() + 16)};
}

}  // namespace kv
