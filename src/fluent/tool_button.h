#pragma once

#include <QToolButton>

#include "fluent/icon.h"

namespace kv::fluent {

// A tool button in the kit's look with an optional kit icon (and text beside it when set).
class ToolButton : public QToolButton {
    Q_OBJECT
public:
    explicit ToolButton(QWidget* parent = nullptr);
    explicit ToolButton(FluentIcon icon, QWidget* parent = nullptr);

    using QToolButton::setIcon;
    void setIcon(FluentIcon icon);
};

}  // namespace kv::fluent
