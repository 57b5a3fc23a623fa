#pragma once

#include "fluent/pivot.h"

namespace kv {

// A tab of the launcher's pivots: the kit's tab styled by the launcher's "pivot" sheet (which
// marks the selected tab through the "isSelected" property) in an 18 px font, as wide as its text
// and the sheet's padding, so a row of them fits the smallest window. Selecting it again does
// nothing; a change re-polishes and repaints it.
class PivotItem : public fluent::PivotItem {
    Q_OBJECT
public:
    explicit PivotItem(const QString& text = {}, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
};

}  // namespace kv
