#pragma once

#include "fluent/tool_button.h"

namespace kv::fluent {

// A tool button without border or background until hovered (close buttons of bars and tips).
class TransparentToolButton : public ToolButton {
    Q_OBJECT
public:
    explicit TransparentToolButton(FluentIcon icon, QWidget* parent = nullptr);
};

}  // namespace kv::fluent
