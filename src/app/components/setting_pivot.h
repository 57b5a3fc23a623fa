#pragma once

#include "fluent/pivot.h"

namespace kv {

// The settings page's tab row: the kit's pivot with the launcher's `PivotItem` tabs. A second tab
// under a route key already taken is refused (nothing changes, nullptr is returned).
class SettingPivot : public fluent::Pivot {
    Q_OBJECT
public:
    explicit SettingPivot(QWidget* parent = nullptr);

protected:
    fluent::PivotItem* createItem(const QString& text, const QIcon& icon) override;
};

}  // namespace kv
