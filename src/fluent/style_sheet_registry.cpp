#include "fluent/style_sheet_registry.h"

#include <QEvent>
#include <QWidget>

#include "fluent/style_sheet.h"

namespace kv::fluent {

StyleSheetRegistry& StyleSheetRegistry::instance() {
    static StyleSheetRegistry* registry = new StyleSheetRegistry;  // lives for the whole process
    return *registry;
}

StyleSheetRegistry::Entry& StyleSheetRegistry::entry(QWidget* widget) {
    auto it = entries_.find(widget);
    if (it != entries_.end()) return *it;
    Entry e;
    e.widget = widget;
    widget->installEventFilter(this);
    // The key is the address; the entry leaves before the address can be reused.
    connect(widget, &QObject::destroyed, this, [this](QObject* gone) { entries_.remove(gone); });
    return *entries_.insert(widget, e);
}

void StyleSheetRegistry::set(QWidget* widget, std::shared_ptr<const StyleSheetBase> sheet, bool append, Theme theme) {
    Entry& e = entry(widget);
    if (!append) e.sheets.clear();
    e.sheets.push_back(std::move(sheet));
    applyEntry(e, theme, nullptr);
}

void StyleSheetRegistry::setCustom(QWidget* widget, const QString& light, const QString& dark) {
    Entry& e = entry(widget);
    e.light = light;
    e.dark = dark;
    applyEntry(e, Theme::Auto, nullptr);
}

bool StyleSheetRegistry::contains(const QWidget* widget) const {
    return entries_.contains(widget);
}

bool StyleSheetRegistry::isStale(const QWidget* widget) const {
    auto it = entries_.constFind(widget);
    return it != entries_.constEnd() && it->stale;
}

void StyleSheetRegistry::applyEntry(Entry& e, Theme theme, QHash<QString, QString>* cache) {
    QWidget* widget = e.widget.data();
    if (!widget) return;
    if (theme == Theme::Auto) theme = effectiveTheme();
    QString qss;
    for (const auto& sheet : e.sheets) {
        sheet->prepare(widget);
        QString text;
        if (cache) {
            // Within one restyle pass each sheet file is read once, not once per widget.
            const QString key = sheet->name() + QLatin1Char('\n') + sheet->path(theme);
            auto hit = cache->constFind(key);
            if (hit == cache->constEnd()) hit = cache->insert(key, sheet->content(theme));
            text = *hit;
        } else {
            text = sheet->content(theme);
        }
        if (!qss.isEmpty()) qss += QLatin1Char('\n');
        qss += text;
    }
    const QString& custom = theme == Theme::Dark ? e.dark : e.light;
    if (!custom.isEmpty()) qss += QLatin1Char('\n') + custom;
    qss = applyThemeColor(qss);
    e.stale = false;
    if (widget->styleSheet() != qss) widget->setStyleSheet(qss);
}

void StyleSheetRegistry::updateAll(bool lazy) {
    QHash<QString, QString> cache;
    const Theme theme = effectiveTheme();
    // Copy the keys: restyling can create or destroy widgets.
    const auto keys = entries_.keys();
    for (const QObject* key : keys) {
        auto it = entries_.find(key);
        if (it == entries_.end() || !it->widget) continue;
        // A hidden popup window (a drop-down list, a menu) cannot be seen before its next show, so it
        // waits for it even without the lazy update.
        const bool popup = it->widget->windowType() == Qt::Popup;
        if ((lazy || popup) && !it->widget->isVisible()) {
            it->stale = true;
            continue;
        }
        applyEntry(*it, theme, &cache);
    }
}

bool StyleSheetRegistry::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Show) {
        auto it = entries_.find(watched);
        if (it != entries_.end() && it->stale) applyEntry(*it, Theme::Auto, nullptr);
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace kv::fluent
