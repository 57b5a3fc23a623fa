#pragma once

#include <QSpinBox>

namespace kv::fluent {

// A whole-number spin box: range, step, suffix and special-value text are QSpinBox's own.
class SpinBox : public QSpinBox {
    Q_OBJECT
public:
    explicit SpinBox(QWidget* parent = nullptr);
};

}  // namespace kv::fluent
