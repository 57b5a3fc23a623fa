#pragma once

#include <QLabel>

namespace kv::fluent {

// Body text: 14 px, theme text colour.
class BodyLabel : public QLabel {
    Q_OBJECT
public:
    explicit BodyLabel(QWidget* parent = nullptr);
    explicit BodyLabel(const QString& text, QWidget* parent = nullptr);
};

}  // namespace kv::fluent
