/*
 * Makes each tab a `kv::PivotItem` instead of the kit's own type, with an icon only when one is
 * given.
 */
#include "app/components/setting_pivot.h"

#include "app/components/pivot_item.h"

namespace kv {

SettingPivot::SettingPivot(QWidget* parent) : fluent::Pivot(parent) {}

fluent::PivotItem* SettingPivot::createItem(const QString& text, const QIcon& icon) {
    auto* item = new PivotItem(text);
    if (!icon.isNull()) item->setIcon(icon);
    return item;
}

}  // namespace kv
