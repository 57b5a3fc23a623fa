/*
 * Arranges items in rows from left to right at their size hints and reports how tall those rows
 * are for a given width. Measuring and placing share one pass, doLayout: heightForWidth runs it
 * without touching the items and setGeometry runs it to move them, so both follow the same
 * wrapping rule. The layout owns the items in its list; the destructor and takeAllWidgets drain it
 * through takeAt.
 */
#include "fluent/flow_layout.h"

#include <QWidget>

#include <algorithm>

namespace kv::fluent {

FlowLayout::FlowLayout(QWidget* parent) : QLayout(parent) {}

FlowLayout::~FlowLayout() {
    while (QLayoutItem* item = takeAt(0)) delete item;
}

void FlowLayout::setHorizontalSpacing(int spacing) {
    hSpacing_ = spacing;
    invalidate();
}

void FlowLayout::setVerticalSpacing(int spacing) {
    vSpacing_ = spacing;
    invalidate();
}

QList<QWidget*> FlowLayout::takeAllWidgets() {
    QList<QWidget*> widgets;
    while (QLayoutItem* item = takeAt(0)) {
        if (QWidget* w = item->widget()) widgets.append(w);
        // Deleting the item leaves its widget alive; an entry without a widget, such as a spacer,
        // is just dropped.
        delete item;
    }
    return widgets;
}

void FlowLayout::removeAllWidgets() {
    for (QWidget* w : takeAllWidgets()) {
        // Hidden at once, because deleteLater waits for the event loop.
        w->hide();
        w->deleteLater();
    }
}

void FlowLayout::addItem(QLayoutItem* item) {
    items_.append(item);
    invalidate();
}

int FlowLayout::count() const {
    return static_cast<int>(items_.size());
}

QLayoutItem* FlowLayout::itemAt(int index) const {
    return index >= 0 && index < items_.size() ? items_.at(index) : nullptr;
}

// Ownership of the item passes to the caller. The null result on an empty list is what ends the
// draining loops above.
QLayoutItem* FlowLayout::takeAt(int index) {
    if (index < 0 || index >= items_.size()) return nullptr;
    QLayoutItem* item = items_.takeAt(index);
    invalidate();
    return item;
}

Qt::Orientations FlowLayout::expandingDirections() const {
    return {};
}

bool FlowLayout::hasHeightForWidth() const {
    return true;
}

int FlowLayout::heightForWidth(int width) const {
    return doLayout(QRect(0, 0, width, 0), false);
}

QSize FlowLayout::minimumSize() const {
    QSize size;
    for (const QLayoutItem* item : items_)
        if (!item->isEmpty()) size = size.expandedTo(item->minimumSize());
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

QSize FlowLayout::sizeHint() const {
    // One row is the natural shape; the height for a given width comes from heightForWidth.
    int width = 0;
    int height = 0;
    bool first = true;
    for (const QLayoutItem* item : items_) {
        if (item->isEmpty()) continue;
        const QSize s = item->sizeHint();
        width += s.width() + (first ? 0 : hSpacing_);
        height = std::max(height, s.height());
        first = false;
    }
    const QMargins m = contentsMargins();
    return {width + m.left() + m.right(), height + m.top() + m.bottom()};
}

void FlowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    doLayout(rect, true);
}

// With width 100, no margins, spacing 10 and three 40 x 20 items, the first two sit at x 0 and 50;
// the third would start at 100 and end at 140, so it wraps to y 30 and the result is 50.
int FlowLayout::doLayout(const QRect& rect, bool apply) const {
    const QMargins m = contentsMargins();
    const QRect area = rect.adjusted(m.left(), m.top(), -m.right(), -m.bottom());
    int x = area.x();
    int y = area.y();
    int rowHeight = 0;
    bool any = false;
    for (QLayoutItem* item : items_) {
        if (item->isEmpty()) continue;
        const QSize s = item->sizeHint();
        // Wrap when the item would cross the right edge, unless it is the first of its row.
        if (x > area.x() && x + s.width() > area.x() + area.width()) {
            x = area.x();
            y += rowHeight + vSpacing_;
            rowHeight = 0;
        }
        if (apply) item->setGeometry(QRect(QPoint(x, y), s));
        x += s.width() + hSpacing_;
        rowHeight = std::max(rowHeight, s.height());
        any = true;
    }
    // The last row has not been added to y yet, and y already contains the top margin.
    const int used = any ? y + rowHeight - rect.y() : m.top();
    return used + m.bottom();
}

}  // namespace kv::fluent
