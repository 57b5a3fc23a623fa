/*
 * Builds a row of tabs and paints a short line under the current one. A new tab comes from
 * `createItem`, takes its place in `layout_` and is stored in `items_` under its route key; its
 * click then runs `setCurrentItem`, followed by the caller's callback. `layout_` holds the order,
 * `items_` serves the lookup by key, and `current_` names the selected tab. The row paints the
 * line itself, so a change of selection or of the current tab's geometry has to repaint the row.
 */
#include "fluent/pivot.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QStyle>

#include "fluent/font.h"
#include "fluent/kit_colors.h"

namespace kv::fluent {

PivotItem::PivotItem(const QString& text, QWidget* parent) : QPushButton(text, parent) {
    setProperty("isSelected", false);
    setCursor(Qt::PointingHandCursor);
    setFlat(true);
    connect(this, &QPushButton::clicked, this, [this] { emit itemClicked(true); });
}

void PivotItem::setSelected(bool selected) {
    if (isSelected_ == selected) return;
    isSelected_ = selected;
    setProperty("isSelected", selected);
    // A style sheet rule that tests `isSelected` is matched again only when the widget is
    // polished, so the property must be set before these two calls.
    style()->unpolish(this);
    style()->polish(this);
    update();
}

void PivotItem::paintEvent(QPaintEvent* event) {
    // With a style sheet the sheet draws the tab; without one the tab is drawn here, plain.
    if (!styleSheet().isEmpty()) return QPushButton::paintEvent(event);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (underMouse() || isDown()) {
        p.setPen(Qt::NoPen);
        p.setBrush(isDown() ? colors::subtlePressed() : colors::subtleHover());
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 4, 4);
    }
    p.setPen(isSelected_ ? colors::text() : colors::secondaryText());
    p.setFont(font());
    p.drawText(rect(), Qt::AlignCenter, text());
}

Pivot::Pivot(QWidget* parent) : QWidget(parent), layout_(new QHBoxLayout(this)) {
    setObjectName(QStringLiteral("pivot"));
    layout_->setContentsMargins(0, 0, 0, 4);
    layout_->setSpacing(0);
    layout_->setSizeConstraint(QLayout::SetMinimumSize);
    layout_->setAlignment(Qt::AlignLeft);
    colors::onThemeChanged(this, [this] { update(); });
}

PivotItem* Pivot::createItem(const QString& text, const QIcon& icon) {
    auto* item = new PivotItem(text);
    if (!icon.isNull()) item->setIcon(icon);
    // The font comes before the width, which is measured with it: a text 40 pixels wide gives a
    // minimum of 64. The `fluent::` prefix is needed because `QWidget::setFont` hides the kit's
    // function.
    fluent::setFont(item, 16);
    item->setMinimumHeight(36);
    item->setMinimumWidth(item->fontMetrics().horizontalAdvance(text) + 24);
    return item;
}

PivotItem* Pivot::insertItem(int index, const QString& routeKey, const QString& text, std::function<void()> onClick,
                             const QIcon& icon) {
    if (routeKey.isEmpty() || items_.contains(routeKey)) return nullptr;
    PivotItem* item = createItem(text, icon);
    if (!item) return nullptr;
    item->setParent(this);
    item->setProperty("routeKey", routeKey);
    item->installEventFilter(this);
    if (index < 0 || index > layout_->count()) index = layout_->count();
    layout_->insertWidget(index, item, 0, Qt::AlignLeft);
    items_.insert(routeKey, item);
    // The selection changes first, so `onClick` already sees the new current tab.
    connect(item, &PivotItem::itemClicked, this, [this, routeKey, onClick = std::move(onClick)] {
        setCurrentItem(routeKey);
        if (onClick) onClick();
    });
    item->show();
    updateGeometry();
    return item;
}

PivotItem* Pivot::addItem(const QString& routeKey, const QString& text, std::function<void()> onClick,
                          const QIcon& icon) {
    return insertItem(-1, routeKey, text, std::move(onClick), icon);
}

bool Pivot::removeItem(const QString& routeKey) {
    PivotItem* item = items_.take(routeKey);
    if (!item) return false;
    // Removing the current tab leaves none selected, without a `currentItemChanged`.
    if (current_ == routeKey) current_.clear();
    layout_->removeWidget(item);
    item->hide();
    // Deletion waits for the event loop, so a tab can be removed from within its own click
    // handler.
    item->deleteLater();
    updateGeometry();
    update();
    return true;
}

bool Pivot::setCurrentItem(const QString& routeKey) {
    PivotItem* target = item(routeKey);
    if (!target) return false;
    const bool changed = current_ != routeKey;
    current_ = routeKey;
    for (PivotItem* i : std::as_const(items_)) i->setSelected(i == target);
    update();
    // Emitted last, when all tabs are up to date; selecting the current key again returns true but
    // emits nothing.
    if (changed) emit currentItemChanged(routeKey);
    return true;
}

PivotItem* Pivot::currentItem() const {
    return item(current_);
}

PivotItem* Pivot::item(const QString& routeKey) const {
    return items_.value(routeKey, nullptr);
}

QStringList Pivot::routeKeys() const {
    QStringList keys;
    // The order is read from the layout because a QHash keeps none.
    for (int i = 0; i < layout_->count(); ++i)
        if (QWidget* w = layout_->itemAt(i)->widget()) keys << w->property("routeKey").toString();
    return keys;
}

QSize Pivot::sizeHint() const {
    return layout_->sizeHint();
}

bool Pivot::eventFilter(QObject* watched, QEvent* event) {
    // The indicator follows its tab when the row is laid out again.
    if ((event->type() == QEvent::Move || event->type() == QEvent::Resize) && watched == currentItem()) update();
    return QWidget::eventFilter(watched, event);
}

void Pivot::paintEvent(QPaintEvent*) {
    const PivotItem* cur = currentItem();
    if (!cur || !cur->isVisible()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(colors::accent());
    const QRect g = cur->geometry();
    // A tab at x 0, 60 wide and 36 high has its centre at 29 and its bottom at 35, so the line
    // starts at (21, 36). It is 3 high and fits in the layout's bottom margin of 4.
    p.drawRoundedRect(QRectF(g.center().x() - 8, g.bottom() + 1, 16, 3), 1.5, 1.5);
}

}  // namespace kv::fluent
