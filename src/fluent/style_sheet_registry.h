#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVector>
#include <memory>

#include "fluent/theme.h"

class QWidget;

namespace kv::fluent {

class StyleSheetBase;

// Which widgets carry which sheets. Filled by StyleSheetBase::apply and setCustomStyleSheet;
// a destroyed widget leaves it. On a theme change visible widgets are restyled at once; with the
// lazy update a hidden widget is marked and restyled when it is next shown. Hidden popup windows
// (drop-down lists, menus) always wait for their next show.
class StyleSheetRegistry : public QObject {
    Q_OBJECT
public:
    static StyleSheetRegistry& instance();

    void set(QWidget* widget, std::shared_ptr<const StyleSheetBase> sheet, bool append, Theme theme);
    void setCustom(QWidget* widget, const QString& light, const QString& dark);

    bool contains(const QWidget* widget) const;
    int size() const { return static_cast<int>(entries_.size()); }
    // Whether the widget waits for its next show to be restyled.
    bool isStale(const QWidget* widget) const;

    // Applies every registered widget's sheets again for the theme in effect.
    void updateAll(bool lazy);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Entry {
        QPointer<QWidget> widget;
        QVector<std::shared_ptr<const StyleSheetBase>> sheets;
        QString light;
        QString dark;
        bool stale = false;
    };
    StyleSheetRegistry() = default;
    Entry& entry(QWidget* widget);
    void applyEntry(Entry& entry, Theme theme, QHash<QString, QString>* cache);

    QHash<const QObject*, Entry> entries_;
};

}  // namespace kv::fluent
