/*
 * Reports a left click on release, after the base class has handled the event.
 */
#include "app/components/clickable_state_tool_tip.h"

#include <QMouseEvent>

namespace kv {

void ClickableStateToolTip::mouseReleaseEvent(QMouseEvent* event) {
    fluent::StateToolTip::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton) emit clicked();
}

}  // namespace kv
