/*
 * Replaces the real task console in window tests, so a test can check what the window asked for
 * and choose the answers. Most commands append a line to one shared list, which keeps their
 * relative order, while log messages go to a list of their own. State queries answer from public
 * flags and leave no record. In the other direction, finish() passes an exit code to the handler
 * the window registered.
 */
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <stdexcept>

#include "app/task_console.h"
#include "fluent/scroll_area.h"

namespace kv::test {

// A task console that runs nothing: it records what the window asks of it, in order, and
// reports the running state and child end the test sets.
class RecordingTaskConsole : public fluent::ScrollArea, public TaskConsole {
public:
    explicit RecordingTaskConsole(QWidget* parent) : fluent::ScrollArea(parent) { setObjectName("logInterface"); }

    QWidget* page() override { return this; }
    bool isTaskRunning() const override { return running; }
    void startTask(const QString& taskId) override {
        // Without runOnStart the start is recorded but isTaskRunning() stays false.
        calls << "startTask " + taskId;
        if (runOnStart) running = true;
    }
    void startTask(const QVariantMap& request) override {
        calls << "startRequest " + request.value("name").toString();
        // The call list holds only the name, so the whole request is kept here.
        requests << request;
        if (runOnStart) running = true;
    }
    void postLogMessage(const QString& text) override { logLines << text; }
    void stopTask(bool userInitiated) override {
        // Only recorded: running stays as it was until finish() or the test changes it.
        calls << QStringLiteral("stopTask %1").arg(userInitiated ? "user" : "program");
    }
    bool hasChildProcess() const override { return child; }
    bool waitForChildEnd(int timeoutMs) override {
        // Answers at once without waiting, and leaves child unchanged.
        calls << QStringLiteral("waitForChildEnd %1").arg(timeoutMs);
        return childEndsInTime;
    }
    void killChild() override { calls << "killChild"; }
    void updateHotkey() override { calls << "updateHotkey"; }
    void setDetectedUpdateVersion(const QString& version) override {
        calls << "setDetectedUpdateVersion " + version;
        // Thrown after recording, so the call still shows in the list.
        if (versionFails) throw std::runtime_error("overlay gone");
    }
    void reloadConfigState() override { calls << "reloadConfigState"; }
    void retranslate() override { calls << "retranslate"; }
    void cleanup() override { calls << "cleanup"; }
    void onTaskFinished(std::function<void(int)> handler) override { finished = std::move(handler); }

    // Ends the "task" with `code` as the real console would.
    void finish(int code) {
        // Cleared first, so a handler that asks isTaskRunning() gets false.
        running = false;
        if (finished) finished(code);
    }

    QStringList calls;
    QList<QVariantMap> requests;
    QStringList logLines;
    bool running = false;
    bool runOnStart = false;
    bool child = false;
    bool childEndsInTime = true;
    bool versionFails = false;
    std::function<void(int)> finished;
};

}  // namespace kv::test
