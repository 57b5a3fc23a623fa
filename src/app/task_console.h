#pragma once

#include <QVariantMap>

#include <functional>

class QString;
class QWidget;

namespace kv {

// What the main window needs of the task console, the one page that runs the runner as a child
// process. The console page implements it; the window keeps one for its whole life (it is never
// rebuilt) and tests drive the window on a recording fake.
class TaskConsole {
public:
    virtual ~TaskConsole() = default;

    // The console page, a child of the main window, registered in its navigation under its
    // object name "logInterface".
    virtual QWidget* page() = 0;

    // True while a child (or an in-process task) runs; a child that is still starting does not
    // count.
    virtual bool isTaskRunning() const = 0;
    // Starts the runner with the task id (a running child is stopped first).
    virtual void startTask(const QString& taskId) = 0;
    // Starts a task request (a map of `program`, `args`, `timeout`, `name`; a running child is
    // stopped first).
    virtual void startTask(const QVariantMap& request) = 0;
    // Writes a line of another page into the console's view (as its logMessage signal does).
    virtual void postLogMessage(const QString& text) = 0;
    // Stops the running child or in-process task.
    virtual void stopTask(bool userInitiated = true) = 0;

    // The child process during the quit sequence: whether one exists, waiting for its end (true
    // once it ended, also when there is none) and killing it.
    virtual bool hasChildProcess() const = 0;
    virtual bool waitForChildEnd(int timeoutMs) = 0;
    virtual void killChild() = 0;

    // Re-registers the stop hotkey (after the hotkey setting changed).
    virtual void updateHotkey() = 0;
    // A newer release's version text, or an empty text for none.
    virtual void setDetectedUpdateVersion(const QString& version) = 0;
    // Shows the console's own texts in the UI language just loaded (the console is never rebuilt).
    virtual void retranslate() {}
    // Re-reads the hotkey and overlay settings after the configuration file was reloaded.
    virtual void reloadConfigState() = 0;
    // Called once at quit: hooks, timers and pending actions go.
    virtual void cleanup() = 0;

    // Calls `handler` with the exit code each time a task ended (not when a start failed). The
    // window connects once, at construction.
    virtual void onTaskFinished(std::function<void(int exitCode)> handler) = 0;
};

// Builds the launcher's task console as a child of `parent`. The console lives as long as its page
// (the page is the console object itself or owns it); the caller never deletes it.
TaskConsole* createTaskConsole(QWidget* parent);

}  // namespace kv
