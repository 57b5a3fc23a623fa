#pragma once

#include <QHash>
#include <QIcon>
#include <QStringList>
#include <QWidget>

#include <functional>

class QVBoxLayout;

namespace kv::fluent {

class NavigationItem;

enum class NavigationPosition { Top, Bottom };

// The navigation bar of a navigation window: icon-and-text items in a top and a bottom group,
// each under a unique route key; at most one selectable item is selected.
class NavigationBar : public QWidget {
    Q_OBJECT
public:
    explicit NavigationBar(QWidget* parent = nullptr);

    // Adds an item at the end of its group. Refuses (returns nullptr) an empty or taken key.
    NavigationItem* addItem(const QString& routeKey, const QIcon& icon, const QString& text, bool selectable,
                            std::function<void()> onClick, NavigationPosition position);
    // Removes and deletes the item; false when there is none under the key.
    bool removeItem(const QString& routeKey);

    NavigationItem* item(const QString& routeKey) const;
    bool contains(const QString& routeKey) const { return items_.contains(routeKey); }
    // The route keys of a group in the order shown, hidden items included.
    QStringList routeKeys(NavigationPosition position) const;

    bool setItemText(const QString& routeKey, const QString& text);
    bool setItemVisible(const QString& routeKey, bool visible);
    // Selects the item of `routeKey` and unselects the others; false for an unknown or
    // unselectable key (the selection then stays).
    bool setCurrentItem(const QString& routeKey);
    QString currentRouteKey() const { return current_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVBoxLayout* layout_;
    QVBoxLayout* topLayout_;
    QVBoxLayout* bottomLayout_;
    QHash<QString, NavigationItem*> items_;
    QString current_;
};

}  // namespace kv::fluent
