#pragma once

#include "fluent/state_tool_tip.h"

namespace kv {

// The kit's state tooltip that also reports a left-button click on it.
class ClickableStateToolTip : public fluent::StateToolTip {
    Q_OBJECT
public:
    using fluent::StateToolTip::StateToolTip;

signals:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};

}  // namespace kv
