/*
 * Keeps navigation items in two vertical groups, pushed apart by a stretch, and finds them through
 * a hash from route key to item. An item is in its group's layout and in the hash at the same
 * time, and the order shown is known only to the layout. A click just runs the callback given to
 * addItem; the selection moves only when setCurrentItem is called.
 */
#include "fluent/navigation_bar.h"

#include <QPainter>
#include <QVBoxLayout>

#include "fluent/kit_colors.h"
#include "fluent/navigation_item.h"

namespace kv::fluent {

NavigationBar::NavigationBar(QWidget* parent)
    : QWidget(parent), layout_(new QVBoxLayout(this)), topLayout_(new QVBoxLayout), bottomLayout_(new QVBoxLayout) {
    setObjectName(QStringLiteral("navigationInterface"));
    setFixedWidth(200);
    layout_->setContentsMargins(4, 4, 4, 8);
    layout_->setSpacing(0);
    topLayout_->setSpacing(4);
    bottomLayout_->setSpacing(4);
    layout_->addLayout(topLayout_);
    layout_->addStretch(1);
    layout_->addLayout(bottomLayout_);
    colors::onThemeChanged(this, [this] {
        update();
        for (NavigationItem* i : std::as_const(items_)) i->update();
    });
}

NavigationItem* NavigationBar::addItem(const QString& routeKey, const QIcon& icon, const QString& text, bool selectable,
                                       std::function<void()> onClick, NavigationPosition position) {
    if (routeKey.isEmpty() || items_.contains(routeKey)) return nullptr;
    auto* item = new NavigationItem(routeKey, icon, text, selectable, this);
    (position == NavigationPosition::Top ? topLayout_ : bottomLayout_)->addWidget(item);
    items_.insert(routeKey, item);
    // The wrapper lets a caller pass no action: calling an empty std::function would throw
    // std::bad_function_call.
    connect(item, &QAbstractButton::clicked, this, [onClick = std::move(onClick)] {
        if (onClick) onClick();
    });
    return item;
}

bool NavigationBar::removeItem(const QString& routeKey) {
    // Taking the entry out of the hash frees the key for a new addItem at once, before the widget
    // itself is destroyed.
    NavigationItem* item = items_.take(routeKey);
    if (!item) return false;
    if (current_ == routeKey) current_.clear();
    item->hide();
    item->setParent(nullptr);
    // Deletion waits for the event loop, so an item can be removed from within its own click
    // callback without being destroyed while it is still emitting the signal.
    item->deleteLater();
    return true;
}

NavigationItem* NavigationBar::item(const QString& routeKey) const {
    return items_.value(routeKey, nullptr);
}

QStringList NavigationBar::routeKeys(NavigationPosition position) const {
    QVBoxLayout* group = position == NavigationPosition::Top ? topLayout_ : bottomLayout_;
    QStringList keys;
    for (int i = 0; i < group->count(); ++i)
        if (auto* item = qobject_cast<NavigationItem*>(group->itemAt(i)->widget())) keys << item->routeKey();
    return keys;
}

bool NavigationBar::setItemText(const QString& routeKey, const QString& text) {
    NavigationItem* it = item(routeKey);
    if (!it) return false;
    it->setText(text);
    it->update();
    return true;
}

bool NavigationBar::setItemVisible(const QString& routeKey, bool visible) {
    NavigationItem* it = item(routeKey);
    if (!it) return false;
    it->setVisible(visible);
    return true;
}

bool NavigationBar::setCurrentItem(const QString& routeKey) {
    NavigationItem* target = item(routeKey);
    if (!target || !target->isSelectable()) return false;
    // Items whose state already matches return early from setSelected, so only the old and the new
    // selection repaint.
    for (NavigationItem* i : std::as_const(items_)) i->setSelected(i == target);
    current_ = routeKey;
    return true;
}

void NavigationBar::paintEvent(QPaintEvent*) {
    // Transparent on the window's background; a hairline separates it from the pages.
    QPainter p(this);
    p.setPen(colors::cardBorder());
    p.drawLine(width() - 1, 0, width() - 1, height());
}

}  // namespace kv::fluent
