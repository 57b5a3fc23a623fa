#pragma once

#include <QApplication>
#include <QPointer>

namespace kv::fluent {

// Installs one `Filter` (a QObject that filters events) on the whole application. The application
// owns it, so it goes, and stops filtering, with the application; while it lives, later calls do
// nothing. Returns the filter just installed, or null when there was one already or no application.
template <typename Filter>
Filter* installApplicationFilter() {
    static QPointer<Filter> installed;
    if (installed || !qApp) return nullptr;
    installed = new Filter;
    installed->setParent(qApp);
    qApp->installEventFilter(installed);
    return installed;
}

}  // namespace kv::fluent
