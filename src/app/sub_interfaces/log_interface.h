#pragma once

#include <QProcess>
#include <QString>
#include <QVariantMap>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "app/common/scheduled_task.h"
#include "app/task_console.h"
#include "platform/window_system.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTimer;

namespace kv {

namespace platform {
class Clock;
class KeyboardHook;
class PowerActions;
}  // namespace platform
namespace fluent {
class SwitchButton;
}

class GameLogOverlay;
class StopHotkey;
class StreamDecoder;
class LogRelay;
class WorkerThreads;

// TaskRequest (scheduled_task.h): `program` ("self" = the runner), `args`, `timeout` (whole
// seconds), `name`, and the schedule's `id`, `notify`, `post_action`, `trigger_mode`.

// What the console uses of the desktop; tests put fakes here.
struct LogInterfaceOptions {
    // Whether the overlay and the global hotkey exist: by default when the launcher runs on an X
    // display.
    std::optional<bool> desktop;
    // The global keyboard hook (default on the desktop: one on the launcher's display).
    platform::KeyboardHook* keyboard_hook = nullptr;
    // The window system (default: the process-wide one).
    platform::WindowSystem* window_system = nullptr;
    // The game window (default: the game front end's handle).
    std::function<platform::WindowId()> game_window;
    // The clock of the hotkey's repeat limit and of the schedules (default: the process-wide one).
    const platform::Clock* clock = nullptr;
    // The schedules' time zone (default: the system's).
    std::optional<QTimeZone> time_zone;
    // What carries out a schedule's post-run action (default: the machine's; tests pass a
    // recording one).
    platform::PowerActions* power_actions = nullptr;
};

// The task console: runs one child at a time (the runner with a task id, or any program of a
// TaskRequest), shows its output, stops it with its whole process tree, enforces a time-out
// and reports how it ended; with the in-game overlay and the global stop hotkey.
class LogInterface : public QWidget, public TaskConsole {
    Q_OBJECT
public:
    explicit LogInterface(QWidget* parent = nullptr, LogInterfaceOptions options = {});
    ~LogInterface() override;

    QWidget* page() override { return this; }
    // A runner task id.
    void startTask(const QString& task_id) override;
    void startTask(const TaskRequest& request) override;
    void postLogMessage(const QString& text) override { emit logMessage(text); }
    // Stops the child, else the in-process task, else cancels a pending post-run action.
    void stopTask(bool user_initiated = true) override;
    bool isTaskRunning() const override;

    // The quit sequence's hold on the child.
    bool hasChildProcess() const override;
    bool waitForChildEnd(int timeout_ms) override;
    void killChild() override;
    void onTaskFinished(std::function<void(int exit_code)> handler) override;

    // Work that runs inside the launcher and borrows the console's display. Throws
    // std::runtime_error ("任务正在运行") while a task runs.
    void startExternalTask(const QString& task_name, std::function<void()> stop_callback = {});
    void finishExternalTask(int exit_code = 0, std::optional<bool> user_stopped = std::nullopt);

    void appendLog(const QString& text);
    void clearLog();

    void updateHotkey() override;
    // Shows the page's texts in the current UI language (the page outlives a language change).
    void retranslate() override;
    // An empty text: no newer release.
    void setDetectedUpdateVersion(const QString& version) override;
    void reloadConfigState() override;
    void cleanup() override;

    // What the view shows, and what waits to be shown while the page is hidden.
    QString logText() const;
    QString bufferedText() const { return buffer_; }
    QString statusText() const;
    QPushButton* stopButton() const { return stop_button_; }
    fluent::SwitchButton* overlaySwitch() const { return overlay_switch_; }
    GameLogOverlay* overlay() const { return overlay_; }
    QProcess* child() const { return child_; }
    bool hotkeyRegistered() const;
    // Runs one tick of the overlay monitor now.
    void monitorOverlay();

    // Starts a scheduled record with the enabled chained records behind it in `tasks` (default:
    // the configured list); a manual start remembers the moment. True when a task is active
    // afterwards.
    bool runScheduledTask(const ScheduledRecord& task, std::optional<QVariantList> tasks = std::nullopt,
                          bool manual = false);
    // The 30 s check: starts the first due record (or applies the conflict policy).
    void checkSchedules();
    void refreshScheduleStatus();
    // Writes the whole list and forgets the slots of removed records.
    void saveSchedules(const QVariantList& records);
    // The schedule manager, modal; the status is refreshed when it closes.
    void openScheduleManager();
    // The post-run action's timer has fired: the action runs on a worker thread.
    void runPendingPostAction();

    QString scheduleStatusText() const;
    QPushButton* scheduleButton() const { return schedule_button_; }
    QTimer* scheduleTimer() const { return schedule_timer_; }
    std::optional<QString> pendingPostAction() const { return pending_post_action_; }
    const TriggerMemory& triggerMemory() const { return trigger_memory_; }

signals:
    void taskFinished(int exit_code);
    void stopTaskRequested();
    void logMessage(const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool event(QEvent* event) override;

private:
    struct ExternalTask {
        bool active = false;
        QString name;
        std::function<void()> stop_callback;
        bool user_stop = false;
    };
    struct DeferredStart {
        ScheduledRecord record;
        TaskRequest request;
        Chain chain;
    };

    void buildPage();
    void startRunnerTask(const QString& task_id, int timeout_s);
    QProcess* createChild(bool discard_output);
    void launch(QProcess* proc, const QString& program, const QStringList& args, const QString& folder);
    void armTimeout(int timeout_s);
    void stopRunningChildForNewStart();
    void killTree(QProcess* proc);
    void onOutput(QProcess* proc);
    void onFinished(QProcess* proc, int exit_code, QProcess::ExitStatus status);
    void onError(QProcess* proc, QProcess::ProcessError error);
    void showFinishedStatus(int exit_code);
    void setRunningStatus(const QString& name);
    void appendLine(const QString& line);
    void flushBuffer();
    bool pageShown() const;
    void installWindowFilter();
    void setOverlaySwitch(bool on);
    void onOverlayToggled(bool on);
    void registerHotkey();
    QString hotkeyText() const;
    void showStopButtonText();

    // The end-handling points that the schedules fill.
    std::optional<ChainPair> decideChain(bool normal_exit, int exit_code, bool user_stop);
    void runRecordEndActions(bool user_stop, bool normal_exit, int exit_code, bool took_next);
    void startFollowUp(std::optional<ChainPair> next);
    void killListedProcesses(const ScheduledRecord& record);
    void sendEndNotification(const QString& content, bool abnormal);
    void armPostAction(const QString& key);
    void cancelPostActionTimer();
    bool somethingActive() const;
    void migrateLegacySchedule();
    double nowSeconds() const;

    LogInterfaceOptions options_;
    bool desktop_ = false;
    std::unique_ptr<platform::KeyboardHook> own_hook_;
    std::unique_ptr<StopHotkey> hotkey_;

    QProcess* child_ = nullptr;
    std::map<QProcess*, std::unique_ptr<StreamDecoder>> decoders_;
    QTimer* timeout_timer_ = nullptr;
    std::optional<ScheduledRecord> pending_record_;
    Chain active_chain_;
    bool suppress_chain_once_ = false;
    std::optional<DeferredStart> deferred_start_;
    bool user_stop_ = false;
    bool abnormal_end_ = false;
    bool suppress_process_error_ = false;
    std::optional<QString> pending_post_action_;
    QTimer* post_action_timer_ = nullptr;
    QString buffer_;
    ExternalTask external_;

    QTimer* schedule_timer_ = nullptr;
    TriggerMemory trigger_memory_;
    QTimeZone zone_;
    // Worker threads write into the console through it; it forgets the page when the page goes.
    std::shared_ptr<LogRelay> relay_;
    // The end notifications and post-run actions run on these; the page joins them when it goes.
    std::unique_ptr<WorkerThreads> side_work_;
    QTimer* overlay_timer_ = nullptr;
    GameLogOverlay* overlay_ = nullptr;
    QObject* filtered_window_ = nullptr;

    QLabel* title_label_ = nullptr;
    QLabel* status_label_ = nullptr;
    // The status line's text, made again in the current language on a language change.
    std::function<QString()> status_text_;
    QPushButton* stop_button_ = nullptr;
    QPushButton* clear_button_ = nullptr;
    QLabel* overlay_label_ = nullptr;
    fluent::SwitchButton* overlay_switch_ = nullptr;
    QPushButton* schedule_button_ = nullptr;
    QLabel* schedule_status_label_ = nullptr;
    QPlainTextEdit* view_ = nullptr;
};

}  // namespace kv
