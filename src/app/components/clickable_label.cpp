/*
 * Emits clicked() on the press itself, so directly connected slots run before it is accepted.
 */
#include "app/components/clickable_label.h"

#include <QMouseEvent>

namespace kv {

void ClickableLabel::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        emit clicked();
        event->accept();
        return;
    }
    QLabel::mousePressEvent(event);
}

}  // namespace kv
