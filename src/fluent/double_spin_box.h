#pragma once

#include <QDoubleSpinBox>

namespace kv::fluent {

// A decimal spin box: range, step, decimals, suffix and special-value text are QDoubleSpinBox's own.
class DoubleSpinBox : public QDoubleSpinBox {
    Q_OBJECT
public:
    explicit DoubleSpinBox(QWidget* parent = nullptr);
};

}  // namespace kv::fluent
