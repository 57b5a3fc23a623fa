/*
 * Turns wheel and left-button events of a tab row into moves of its scroll area's hidden
 * horizontal bar. A press stores the pointer position and the bar's value, moves past the
 * threshold start a drag measured from those two, and the release clears them. Presses are passed
 * on, so a tab still gets its click when no drag follows. Positions are global because the events
 * come from different widgets: from the tab first, then from the row once it has grabbed the
 * mouse.
 */
#include "app/sub_interfaces/pivot_scroll_filter.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>

#include <cstdlib>

#include "fluent/pivot.h"

namespace kv {

namespace {
// Division rounded toward negative infinity (a notch of -120 moves 40 pixels back, -1 moves 1).
int floor_div(int a, int b) {
    int q = a / b;
    // C++ division cuts toward zero, so an inexact quotient with a negative sign is one too high:
    // -1 / 3 gives 0 and is lowered to -1.
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}
}  // namespace

PivotScrollFilter::PivotScrollFilter(QScrollArea* scroll_area, fluent::Pivot* pivot)
    : QObject(scroll_area), _sa(scroll_area), _pivot(pivot) {}

QScrollBar* PivotScrollFilter::bar() const { return _sa ? _sa->horizontalScrollBar() : nullptr; }

bool PivotScrollFilter::eventFilter(QObject* obj, QEvent* event) {
    // The type first: the tab row and the scroll area send other events while they are being
    // destroyed, when the scroll area may no longer be one.
    switch (event->type()) {
        case QEvent::Wheel:
        case QEvent::MouseButtonPress:
        case QEvent::MouseMove:
        case QEvent::MouseButtonRelease:
            break;
        default:
            return QObject::eventFilter(obj, event);
    }
    QScrollBar* bar = this->bar();
    if (!bar || !_pivot) return false;
    switch (event->type()) {
        case QEvent::Wheel: {
            auto* wheel = static_cast<QWheelEvent*>(event);
            const QPoint angle = wheel->angleDelta();
            // A sideways wheel goes first; an ordinary one moves the row by its vertical delta. A
            // delta of -120 gives -40, so the bar goes up by 40, and setValue keeps it in range.
            const int delta = angle.x() != 0 ? angle.x() : angle.y();
            bar->setValue(bar->value() - floor_div(delta, 3));
            return true;
        }
        case QEvent::MouseButtonPress: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() == Qt::LeftButton) {
                _press_global = mouse->globalPosition().toPoint();
                _drag_origin = bar->value();
                _is_dragging = false;
                _pressed_tab = qobject_cast<QAbstractButton*>(obj);
            }
            return false;
        }
        case QEvent::MouseMove: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (!_press_global || !(mouse->buttons() & Qt::LeftButton)) return false;
            const int dx = mouse->globalPosition().toPoint().x() - _press_global->x();
            // Exactly 5 pixels is still a click; 6 start the drag. Once started, moving back under
            // the threshold does not end it.
            if (!_is_dragging && std::abs(dx) > _DRAG_THRESHOLD) {
                _is_dragging = true;
                // The tab under the press never sees its release now: it must not stay pressed.
                if (_pressed_tab) _pressed_tab->setDown(false);
                _pivot->grabMouse(QCursor(Qt::ClosedHandCursor));
            }
            if (!_is_dragging) return false;
            // Counted from the press, not from the last move, so no error adds up: origin 100 and
            // dx -30 give 130.
            bar->setValue(_drag_origin - dx);
            return true;
        }
        case QEvent::MouseButtonRelease: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() != Qt::LeftButton || !_press_global) return false;
            const bool was_dragging = _is_dragging;
            _press_global.reset();
            _is_dragging = false;
            if (!was_dragging) return false;
            _pivot->releaseMouse();
            // The release may fall outside the row, so the row is told that the pointer has left.
            QEvent leave(QEvent::Leave);
            QApplication::sendEvent(_pivot, &leave);
            return true;
        }
        default:
            break;
    }
    return QObject::eventFilter(obj, event);
}

}  // namespace kv
