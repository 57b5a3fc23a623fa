#include "app/components/pivot_item.h"

#include "app/common/style_sheet.h"
#include "fluent/font.h"

namespace kv {

PivotItem::PivotItem(const QString& text, QWidget* parent) : fluent::PivotItem(text, parent) {
    StyleSheet(StyleSheet::PIVOT).apply(this);
    fluent::setFont(this, 18);
}

}  // namespace kv
