#pragma once

#include <QObject>
#include <QString>

namespace kv {

// Carries requests from widgets deep inside a page to the main window, which connects to it once
// at start-up. All senders and receivers are on the GUI thread; delivery is synchronous.
class SignalBus : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

signals:
    // A runner task asked for by its id.
    void startTaskSignal(const QString& task);
    // The receiver of startTaskSignal refused to start `task` (another task runs).
    void taskStartRefused(const QString& task);
    // The stop hotkey was changed and must be registered again.
    void hotkeyChangedSignal();
    // The stored `ui_language` changed (a language code or "auto").
    void uiLanguageChanged(const QString& language);
};

// The one bus of the process, made on first use.
SignalBus& signalBus();

// Asks the main window for a runner task; it has been started (or refused with a warning) when
// this returns. False when it was refused. The id is not checked here.
bool start_task(const QString& command);

}  // namespace kv
