#pragma once

#include <QAbstractButton>
#include <QIcon>

namespace kv::fluent {

// One entry of the navigation bar: an icon and a text under a route key. A selectable item
// stands for a page and shows the selection; a button item only runs its action.
class NavigationItem : public QAbstractButton {
    Q_OBJECT
public:
    NavigationItem(const QString& routeKey, const QIcon& icon, const QString& text, bool selectable,
                   QWidget* parent = nullptr);

    const QString& routeKey() const { return routeKey_; }
    bool isSelectable() const { return selectable_; }
    bool isSelected() const { return selected_; }
    void setSelected(bool selected);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QString routeKey_;
    bool selectable_;
    bool selected_ = false;
    bool hovered_ = false;
};

}  // namespace kv::fluent
