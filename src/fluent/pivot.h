#pragma once

#include <QHash>
#include <QIcon>
#include <QList>
#include <QPushButton>
#include <QStringList>
#include <QWidget>

#include <functional>

class QHBoxLayout;

namespace kv::fluent {

// One tab of a pivot: a push button that knows whether it is the selected tab. `itemClicked`
// carries true on every click.
class PivotItem : public QPushButton {
    Q_OBJECT
public:
    explicit PivotItem(const QString& text, QWidget* parent = nullptr);

    bool isSelected() const { return isSelected_; }
    virtual void setSelected(bool selected);

signals:
    void itemClicked(bool checked);

protected:
    void paintEvent(QPaintEvent* event) override;

    bool isSelected_ = false;
};

// A row of tabs, each under a route key, with the selected tab marked by a line in the theme
// colour. Its size hint is as wide as all its tabs. The item class comes from `createItem`,
// which a subclass overrides to bring its own tabs.
class Pivot : public QWidget {
    Q_OBJECT
public:
    explicit Pivot(QWidget* parent = nullptr);

    // Inserts a tab at `index` (a negative or too large index appends). Nothing happens and
    // nullptr is returned when `routeKey` is empty or already taken.
    PivotItem* insertItem(int index, const QString& routeKey, const QString& text, std::function<void()> onClick = {},
                          const QIcon& icon = {});
    PivotItem* addItem(const QString& routeKey, const QString& text, std::function<void()> onClick = {},
                       const QIcon& icon = {});
    // Removes and deletes the tab; false for an unknown key.
    bool removeItem(const QString& routeKey);

    // Selects the tab of `routeKey` (false and no change for an unknown key).
    bool setCurrentItem(const QString& routeKey);
    PivotItem* currentItem() const;
    QString currentRouteKey() const { return current_; }
    PivotItem* item(const QString& routeKey) const;
    const QHash<QString, PivotItem*>& items() const { return items_; }
    // The route keys in the order of the row.
    QStringList routeKeys() const;

    QSize sizeHint() const override;

signals:
    void currentItemChanged(const QString& routeKey);

protected:
    virtual PivotItem* createItem(const QString& text, const QIcon& icon);
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QHBoxLayout* layout_;
    QHash<QString, PivotItem*> items_;
    QString current_;
};

}  // namespace kv::fluent
