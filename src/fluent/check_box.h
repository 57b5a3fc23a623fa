#pragma once

#include <QCheckBox>

namespace kv::fluent {

// A check box in the kit's look (theme-colour box when checked).
class CheckBox : public QCheckBox {
    Q_OBJECT
public:
    explicit CheckBox(QWidget* parent = nullptr);
    explicit CheckBox(const QString& text, QWidget* parent = nullptr);
};

}  // namespace kv::fluent
