#include "app/task_console.h"

#include "fluent/scroll_area.h"

#include <QString>

#include <iostream>

namespace kv {

namespace {

// The console page of a build without the task console: an empty page under the console's
// route key that runs nothing and says so on standard error when asked for a task.
class MissingTaskConsole final : public fluent::ScrollArea, public TaskConsole {
public:
    explicit MissingTaskConsole(QWidget* parent) : fluent::ScrollArea(parent) { setObjectName("logInterface"); }

    QWidget* page() override { return this; }
    bool isTaskRunning() const override { return false; }
    void startTask(const QString& taskId) override {
        std::cerr << "Korvell Launcher: the task console is not part of this build; task \"" << taskId.toStdString()
                  << "\" was not started" << std::endl;
    }
    void stopTask(bool) override {}
    bool hasChildProcess() const override { return false; }
    bool waitForChildEnd(int) override { return true; }
    void killChild() override {}
    void updateHotkey() override {}
    void setDetectedUpdateVersion(const QString&) override {}
    void reloadConfigState() override {}
    void cleanup() override {}
    void onTaskFinished(std::function<void(int)>) override {}
};

}  // namespace

TaskConsole* createTaskConsole(QWidget* parent) {
    return new MissingTaskConsole(parent);
}

}  // namespace kv
