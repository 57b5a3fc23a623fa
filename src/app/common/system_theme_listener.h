#pragma once

#include <QString>
#include <QThread>

#include <atomic>

#include "fluent/theme.h"

class QSystemTrayIcon;
class QWidget;

namespace kv {

class MainWindow;

// Follows the desktop's light or dark mode (the desktop portal over D-Bus) on a thread of its own
// and passes every mode on to the GUI thread, which compares it with the kit's theme.
class SystemThemeListener : public QThread {
    Q_OBJECT
public:
    // `busAddress` empty: the session bus of the environment.
    explicit SystemThemeListener(QObject* parent = nullptr, QString busAddress = {});
    ~SystemThemeListener() override;

    bool supported() const { return supported_; }
    // Ends the listener without waiting for another mode change; waits at most 500 ms.
    void stop();

signals:
    void systemThemeChanged(kv::fluent::Theme theme);
    void initCompleted(bool supported);

protected:
    void run() override;

private:
    void onMode(const QString& mode);

    QString busAddress_;
    std::atomic<bool> supported_{false};
    std::atomic<bool> stopped_{false};
};

// Whether `window` sits in the tray: it has a tray icon, is hidden and the icon is visible.
bool window_in_tray(const QWidget& window, const QSystemTrayIcon* tray);

// The GUI thread's answer to a mode: nothing when the kit already shows it; otherwise the kit's
// theme follows, at once while the window sits in the tray and lazily when it does not, and the
// window's backdrop effect is enabled again 500 ms later. True when the theme changed.
bool apply_system_theme(QWidget& window, const QSystemTrayIcon* tray, fluent::Theme theme);

// Starts the listener for the main window, kept on it as the child "themeListener". A listener
// that finds no portal is asked to end and forgotten.
SystemThemeListener* checkThemeChange(MainWindow& window, const QString& busAddress = {});
// The listener kept on `window`, if any.
SystemThemeListener* themeListener(QWidget& window);

}  // namespace kv
