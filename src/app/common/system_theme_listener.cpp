/*
 * Reads the desktop's colour mode on a worker thread and applies it to the kit on the GUI thread.
 * The worker reports whether the portal works, sends the first mode and then sits in an event loop
 * for later changes. Connections with the window as context carry its signals over to the GUI
 * thread, where the theme is compared and changed. The stop flag is set before the loop is asked
 * to quit, so a mode that arrives in between is not passed on.
 */
#include "app/common/system_theme_listener.h"

#include <QPointer>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>

#include "app/common/portal_color_scheme.h"
#include "app/main_window.h"
#include "fluent/window_effect.h"

namespace kv {

SystemThemeListener::SystemThemeListener(QObject* parent, QString busAddress)
    : QThread(parent), busAddress_(std::move(busAddress)) {}

SystemThemeListener::~SystemThemeListener() {
    stopped_ = true;
    quit();
    // Waits without a limit, because destroying a QThread that still runs ends the program.
    wait();
}

void SystemThemeListener::run() {
    // Built inside run() so that it belongs to this thread and is gone before the thread ends.
    PortalColorScheme portal(busAddress_);
    const auto mode = portal.read();
    if (!mode || !portal.follow()) {
        supported_ = false;
        emit initCompleted(false);
        return;
    }
    supported_ = true;
    emit initCompleted(true);
    // Sends the mode found at start, as the change signal speaks only of later ones.
    onMode(*mode);
    // The direct connection runs onMode on the emitting thread; `this` itself belongs to the
    // thread that created it.
    connect(
        &portal, &PortalColorScheme::modeChanged, &portal, [this](const QString& m) { onMode(m); },
        Qt::DirectConnection);
    // A quit() asked for before this point makes exec() return at once.
    exec();
}

void SystemThemeListener::onMode(const QString& mode) {
    if (stopped_) return;
    // Any text other than "dark", in any letter case, counts as light.
    emit systemThemeChanged(mode.compare(QStringLiteral("dark"), Qt::CaseInsensitive) == 0 ? fluent::Theme::Dark
                                                                                           : fluent::Theme::Light);
}

void SystemThemeListener::stop() {
    stopped_ = true;
    if (!isRunning()) return;
    quit();
    // The listener may still be running when this returns; the destructor does the full wait.
    wait(QDeadlineTimer(500));
}

bool window_in_tray(const QWidget& window, const QSystemTrayIcon* tray) {
    return tray && window.isHidden() && tray->isVisible();
}

bool apply_system_theme(QWidget& window, const QSystemTrayIcon* tray, fluent::Theme theme) {
    auto& kit = fluent::ThemeManager::instance();
    if (kit.effectiveTheme() == theme) return false;
    const bool lazy = !window_in_tray(window, tray);
    // An automatic theme keeps following the desktop: the system answer changes, not the choice.
    if (kit.theme() == fluent::Theme::Auto)
        kit.setSystemTheme(theme, lazy);
    else
        kit.setTheme(theme, lazy);
    // The guard turns null if the window is destroyed before the timer fires.
    QPointer<QWidget> target(&window);
    QTimer::singleShot(500, &window, [target] {
        if (target) fluent::setMicaEffectEnabled(target, true);
    });
    return true;
}

SystemThemeListener* themeListener(QWidget& window) {
    return window.findChild<SystemThemeListener*>(QStringLiteral("themeListener"), Qt::FindDirectChildrenOnly);
}

SystemThemeListener* checkThemeChange(MainWindow& window, const QString& busAddress) {
    auto* listener = new SystemThemeListener(&window, busAddress);
    listener->setObjectName(QStringLiteral("themeListener"));
    QPointer<MainWindow> target(&window);
    QObject::connect(listener, &SystemThemeListener::systemThemeChanged, &window, [target](fluent::Theme theme) {
        if (target) apply_system_theme(*target, target->tray_icon, theme);
    });
    QObject::connect(listener, &SystemThemeListener::initCompleted, &window, [listener](bool supported) {
        // Runs on the GUI thread, possibly after the worker has already returned from run().
        if (supported) return;
        // Forgotten: no longer the window's listener, deleted once its thread has ended.
        listener->setObjectName(QString());
        listener->quit();
        QObject::connect(listener, &QThread::finished, listener, &QObject::deleteLater);
        // Covers a thread that finished before the connection above was made, whose finished
        // signal would be missed. A second deleteLater does no harm.
        if (listener->isFinished()) listener->deleteLater();
    });
    listener->start();
    return listener;
}

}  // namespace kv
