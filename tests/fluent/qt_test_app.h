#pragma once

#include <QApplication>
#include <QtGlobal>

#include "fluent/theme.h"

namespace kv::test {

// The one QApplication of a kit test process, on the offscreen platform (no display needed).
inline QApplication& qtTestApp() {
    static int argc = 1;
    static char name[] = "kv_fluent_tests";
    static char* argv[] = {name, nullptr};
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

// Puts the process-wide theme back to light with the given colour (tests share one process only
// within a suite run by ctest one case at a time, but a binary run by hand runs them all).
inline void resetTheme(const QColor& color = QColor("#009faa")) {
    fluent::ThemeManager& manager = fluent::ThemeManager::instance();
    manager.setTheme(fluent::Theme::Light);
    manager.setSystemTheme(fluent::Theme::Light);
    manager.setThemeColor(color);
}

}  // namespace kv::test
