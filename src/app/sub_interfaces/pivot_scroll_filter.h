#pragma once

#include <QObject>
#include <QPoint>
#include <QPointer>

#include <optional>

class QAbstractButton;
class QScrollArea;
class QScrollBar;

namespace kv {

namespace fluent {
class Pivot;
}

// Scrolls a tab row that is wider than its scroll area: the wheel moves it sideways (delta / 3
// pixels, never the page behind), and a left-button drag of more than 5 pixels drags it, holding
// the mouse until the release, which then selects nothing. A shorter drag is a click on the tab
// under it. Installed on the tab row and on each of its tabs; its parent is the scroll area.
class PivotScrollFilter : public QObject {
    Q_OBJECT
public:
    static constexpr int _DRAG_THRESHOLD = 5;

    PivotScrollFilter(QScrollArea* scroll_area, fluent::Pivot* pivot);

    bool eventFilter(QObject* obj, QEvent* event) override;

    bool isDragging() const { return _is_dragging; }

private:
    // The horizontal bar of a scroll area still alive, else null.
    QScrollBar* bar() const;

    // Guarded: the tab row's own destruction (and the scroll area's) sends its last events here.
    QPointer<QScrollArea> _sa;
    QPointer<fluent::Pivot> _pivot;
    std::optional<QPoint> _press_global;
    QPointer<QAbstractButton> _pressed_tab;
    int _drag_origin = 0;
    bool _is_dragging = false;
};

}  // namespace kv
