/*
 * Runs one task at a time for the log page, as a child process or as an in-process task, and shows
 * its output. A start builds a QProcess, makes it child_ and launches it; its output then flows
 * through a per-process decoder into appendLog, which writes to the view or, while the page is
 * hidden, into buffer_. The end arrives in onFinished, which closes the log, reports taskFinished,
 * runs the actions of a pending record and starts a follow-up. Handlers compare their process with
 * child_, so a replaced child cannot disturb its successor. Timers check the schedules, limit a
 * run's time and keep the in-game overlay in step.
 */
#include "app/sub_interfaces/log_interface.h"

#include <unistd.h>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcessEnvironment>
#include <QScrollBar>
#include <QTextCursor>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>
#include <stdexcept>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/common/qt_text.h"
#include "app/common/stop_hotkey.h"
#include "app/common/style_sheet.h"
#include "app/components/game_log_overlay.h"
#include "app/sub_interfaces/log_relay.h"
#include "fluent/fluent_style_sheet.h"
#include "fluent/card_widget.h"
#include "fluent/flow_layout.h"
#include "fluent/push_button.h"
#include "fluent/scroll_area.h"
#include "fluent/switch_button.h"
#include "module/config/config.h"
#include "module/game/game_controller.h"
#include "module/game/game_controller_base.h"
#include "module/localization/localization.h"
#include "module/localization/task_catalogue.h"
#include "module/notification/notify_text.h"
#include "platform/clock.h"
#include "platform/power_actions.h"
#include "platform/process.h"
#include "platform/process_tree.h"
#include "platform/x11_keyboard_hook.h"
#include "utils/console_text.h"
#include "utils/shell_words.h"
#include "utils/worker_threads.h"

namespace kv {

namespace {

// Seconds a child asked to stop has to clean up before its tree is ended.
constexpr double kStopGrace = 4.0;

// 117 signs between two newlines, so the rule stands on a line of its own even after output that
// did not end with one.
QString separator() {
    return QStringLiteral("\n") + QString(117, QLatin1Char('=')) + QStringLiteral("\n");
}

// Both pointers refer to string literals, so the struct can be copied and kept freely.
struct ErrorText {
    const char* message;
    const char* advice;  // nullptr: none
};

// The switch has no default: UnknownError breaks out to the last return, which also serves a value
// outside the enum.
ErrorText error_text(QProcess::ProcessError error) {
    switch (error) {
        case QProcess::FailedToStart:
            return {"进程启动失败",
                    "请查看 “帮助-常见问题” 中关于杀毒软件的处理方式，必要时将vud文件夹加入排除项/白名单"};
        case QProcess::Crashed:
            return {"进程崩溃", "可尝试将 “设置-杂项-OCR加速模式” 修改为 CPU 后重新运行"};
        case QProcess::Timedout:
            return {"进程超时", nullptr};
        case QProcess::WriteError:
            return {"写入错误", nullptr};
        case QProcess::ReadError:
            return {"读取错误", nullptr};
        case QProcess::UnknownError:
            break;
    }
    return {"未知错误", nullptr};
}

// The hook that a display refused: every registration fails with the display's reason.
class UnavailableHook final : public platform::KeyboardHook {
public:
    explicit UnavailableHook(std::string reason) : reason_(std::move(reason)) {}
    Handle add_press_callback(const std::string&, std::function<void()>) override { throw std::runtime_error(reason_); }
    bool is_pressed(const std::string&) override { throw std::runtime_error(reason_); }
    void remove(Handle) override { throw std::runtime_error(reason_); }

private:
    // Kept as text because the exception it came from is gone by the time a registration is tried.
    std::string reason_;
};

// An id missing from the catalogue is shown as it is, so the result is empty only for an empty id
// or an empty name.
QString display_name_of(const QString& task_id) {
    const std::string id = task_id.toStdString();
    for (const auto& [tid, name] : AVAILABLE_TASKS())
        if (tid == id) return q(name);
    return task_id;
}

}  // namespace

// The order matters: desktop_ and the overlay must be settled before buildPage, which reads
// desktop_, and the widgets must exist before updateHotkey writes the stop button's text. Options
// left open are filled with the process-wide objects, so the later code can use the pointers
// without checks.
LogInterface::LogInterface(QWidget* parent, LogInterfaceOptions options)
    : QWidget(parent), options_(std::move(options)) {
    // All state starts empty; the window's events are watched from the first turn of the loop,
    // when the main window has adopted the page.
    QTimer::singleShot(0, this, [this] { installWindowFilter(); });
    schedule_timer_ = new QTimer(this);
    // In milliseconds: the schedules are looked at every 30 seconds.
    schedule_timer_->setInterval(30000);
    relay_ = std::make_shared<LogRelay>(this);
    side_work_ = std::make_unique<WorkerThreads>();
    zone_ = options_.time_zone.value_or(QTimeZone::systemTimeZone());
    if (!options_.power_actions) options_.power_actions = &platform::power_actions();

    // Unless the caller decides otherwise, only Qt's X11 platform counts as a desktop. Without it
    // there is no overlay, no hotkey and no overlay timer, which is why other methods test
    // overlay_ and hotkey_ for null.
    desktop_ = options_.desktop.value_or(QGuiApplication::platformName() == QLatin1String("xcb"));
    if (desktop_) {
        overlay_ = new GameLogOverlay(q(cfg().version()));
        if (!options_.window_system) options_.window_system = &platform::window_system();
        if (!options_.game_window) options_.game_window = [] { return get_game_controller().get_window_handle(); };
    }
    if (!options_.clock) options_.clock = &platform::clock();

    buildPage();

    connect(this, &LogInterface::stopTaskRequested, this, [this] { stopTask(true); });
    // Being a signal, logMessage can also be emitted from another thread: Qt then queues the call,
    // and appendLog touches the widgets on the GUI thread.
    connect(this, &LogInterface::logMessage, this, &LogInterface::appendLog);

    // A hook from the options stays the caller's; one made here is owned by own_hook_.
    platform::KeyboardHook* hook = options_.keyboard_hook;
    if (desktop_ && !hook) {
        try {
            own_hook_ = std::make_unique<platform::X11KeyboardHook>();
        } catch (const std::exception& e) {
            // With a stand-by object in place, StopHotkey gets a hook even when the display
            // refused one, and the reason comes out when a key is registered.
            own_hook_ = std::make_unique<UnavailableHook>(e.what());
        }
        hook = own_hook_.get();
    }
    if (desktop_) {
        hotkey_ = std::make_unique<StopHotkey>(
            hook, *options_.clock,
            [this] {
                // On the hook's thread: the stop itself runs on the GUI thread.
                if (!QMetaObject::invokeMethod(
                        this, [this] { emit stopTaskRequested(); }, Qt::QueuedConnection))
                    emit stopTaskRequested();
            },
            [](const std::string& line) {
                std::fputs((line + "\n").c_str(), stdout);
                // Flushed at once, so the line appears immediately even when stdout is a pipe or a
                // file.
                std::fflush(stdout);
            });
        updateHotkey();
    }

    migrateLegacySchedule();
    connect(schedule_timer_, &QTimer::timeout, this, &LogInterface::checkSchedules);
    schedule_timer_->start();

    if (desktop_) {
        overlay_timer_ = new QTimer(this);
        // About seven checks a second, so the overlay follows a moved game window closely.
        overlay_timer_->setInterval(150);
        connect(overlay_timer_, &QTimer::timeout, this, &LogInterface::monitorOverlay);
        overlay_timer_->start();
    }
}

LogInterface::~LogInterface() {
    // The relay is held by a shared pointer and may outlast the page, so its link to the page is
    // cut before anything else is taken down.
    relay_->detach();
    side_work_->join_all();  // they read the notification hub and the power actions
    cleanup();
    // The processes are children of the page: they must not call back into it while it goes,
    // and none may outlive it.
    for (QProcess* proc : findChildren<QProcess*>()) {
        // This also drops the destroyed handler. The base class deletes the children after
        // decoders_ is gone, and that handler would erase from it.
        proc->disconnect(this);
        if (proc->state() == QProcess::NotRunning) continue;
        try {
            // A child gets the grace of 4 seconds to clean up; if ending the tree throws, at least
            // the process itself is killed.
            if (proc->processId() > 0) platform::stop_process_tree(static_cast<pid_t>(proc->processId()), kStopGrace);
        } catch (const std::exception&) {
            proc->kill();
        }
        // Collects the ended process, but holds up the closing of the page for 3 seconds at most.
        proc->waitForFinished(3000);
    }
    // Created without a parent, so Qt does not delete it with the page.
    delete overlay_;
}

void LogInterface::buildPage() {
    setObjectName("logInterface");
    StyleSheet(StyleSheet::LOG_INTERFACE).apply(this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new fluent::ScrollArea(this);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    auto* content = new QWidget(scroll);
    content->setObjectName("logInterfaceContent");
    auto* layout = new QVBoxLayout(content);
    layout->setAlignment(Qt::AlignTop);
    layout->setContentsMargins(20, 20, 20, 10);
    layout->setSpacing(15);

    auto* header = new QHBoxLayout;
    auto* title = new QLabel(q(kv::tr("任务日志")), content);
    title_label_ = title;
    title->setObjectName("logTitleLabel");
    QFont title_font(QStringLiteral("PingFang SC"));
    title_font.setPointSize(16);
    title_font.setBold(true);
    title->setFont(title_font);
    // The status is stored as a function, not as text, so retranslate can produce the same status
    // in a new language.
    status_text_ = [] { return q(kv::tr("等待任务...")); };
    status_label_ = new QLabel(status_text_(), content);
    status_label_->setObjectName("logStatusLabel");
    header->addWidget(title);
    header->addWidget(status_label_);
    header->addStretch(1);
    layout->addLayout(header);

    auto* buttons = new fluent::FlowLayout;
    buttons->setHorizontalSpacing(10);
    buttons->setVerticalSpacing(8);
    stop_button_ = new fluent::PrimaryPushButton(fluent::FluentIcon::Close, q(kv::tr("停止任务")), content);
    stop_button_->setObjectName("stopTaskButton");
    // Nothing runs yet; setRunningStatus enables the button and showFinishedStatus settles it
    // again.
    stop_button_->setEnabled(false);
    connect(stop_button_, &QPushButton::clicked, this, [this] { stopTask(true); });
    clear_button_ = new fluent::PushButton(fluent::FluentIcon::Delete, q(kv::tr("清空日志")), content);
    clear_button_->setObjectName("clearLogButton");
    connect(clear_button_, &QPushButton::clicked, this, &LogInterface::clearLog);
    overlay_label_ = new QLabel(q(kv::tr("在游戏内显示日志")), content);
    overlay_switch_ = new fluent::SwitchButton(content);
    overlay_switch_->setObjectName("overlaySwitch");
    overlay_switch_->setEnabled(desktop_);
    // Restored before the signal is connected, and with signals blocked, so building the page does
    // not write the setting back to the config.
    setOverlaySwitch(desktop_ && cfg().get_bool("log_overlay_enable", false));
    connect(overlay_switch_, &fluent::SwitchButton::checkedChanged, this, &LogInterface::onOverlayToggled);
    schedule_button_ = new fluent::PushButton(q(kv::tr("配置定时任务")), content);
    schedule_button_->setObjectName("scheduleButton");
    connect(schedule_button_, &QPushButton::clicked, this, &LogInterface::openScheduleManager);
    schedule_status_label_ = new QLabel(content);
    schedule_status_label_->setObjectName("scheduleStatusLabel");
    // The row wraps where the page is too narrow for it (long texts of other languages); a switch
    // stays beside its label and the schedule status beside its button.
    auto pair = [content](QWidget* first, QWidget* second) {
        auto* box = new QWidget(content);
        auto* row = new QHBoxLayout(box);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(10);
        // The widgets were created under content; they move into the box so that the flow layout
        // wraps the two as one item.
        first->setParent(box);
        second->setParent(box);
        row->addWidget(first);
        row->addWidget(second);
        return box;
    };
    buttons->addWidget(stop_button_);
    buttons->addWidget(clear_button_);
    buttons->addWidget(pair(overlay_label_, overlay_switch_));
    buttons->addWidget(pair(schedule_button_, schedule_status_label_));
    layout->addLayout(buttons);

    auto* card = new fluent::CardWidget(content);
    auto* card_layout = new QVBoxLayout(card);
    view_ = new QPlainTextEdit(card);
    view_->setObjectName("logView");
    view_->setReadOnly(true);
    view_->setMinimumHeight(425);
    view_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    QFont mono(QStringLiteral("DejaVu Sans Mono"));
    mono.setPointSize(10);
    view_->setFont(mono);
    // Lines are not wrapped (the separator rules stay single lines); long ones scroll sideways.
    view_->setLineWrapMode(QPlainTextEdit::NoWrap);
    fluent::setKitScrollBars(view_);
    card_layout->addWidget(view_);
    // The stretch of 1 gives the card the height left over by the header and the buttons.
    layout->addWidget(card, 1);

    scroll->setWidget(content);
    outer->addWidget(scroll);
}

// ---- starting ----

void LogInterface::startTask(const QString& task_id) {
    // The old child goes first: its end handler may still need pending_record_, which is dropped
    // only afterwards. A task started by id alone belongs to no record and no chain, so both are
    // emptied before the launch.
    stopRunningChildForNewStart();
    pending_record_.reset();
    active_chain_.clear();
    startRunnerTask(task_id, 0);
}

void LogInterface::stopRunningChildForNewStart() {
    if (!child_ || child_->state() != QProcess::Running) return;
    // Set before the stop, because the old child's onFinished can run inside the wait below and
    // asks decideChain for a follow-up there.
    suppress_chain_once_ = true;
    // A local copy, since child_ may point to another process once the end has been handled. The
    // old object stays valid here because it is released with deleteLater.
    QProcess* old = child_;
    stopTask(false);
    // Its end is handled as usual (inside the wait); an end after the wait is told apart by
    // the child no longer being the current one.
    if (old->state() != QProcess::NotRunning) old->waitForFinished(3000);
}

// The process is a child of the page, which is how the destructor finds it. With discard_output
// its streams go to the null device, and neither a decoder nor an output handler is set up;
// otherwise stdout and stderr arrive as one stream in the order written.
QProcess* LogInterface::createChild(bool discard_output) {
    auto* proc = new QProcess(this);
    if (discard_output) {
        proc->setStandardInputFile(QProcess::nullDevice());
        proc->setStandardOutputFile(QProcess::nullDevice());
        proc->setStandardErrorFile(QProcess::nullDevice());
    } else {
        proc->setProcessChannelMode(QProcess::MergedChannels);
        // One decoder per process carries its state from read to read; onFinished asks it for what
        // is left.
        decoders_[proc] = std::make_unique<StreamDecoder>();
        connect(proc, &QProcess::readyReadStandardOutput, this, [this, proc] { onOutput(proc); });
    }
    connect(proc, &QProcess::finished, this,
            [this, proc](int code, QProcess::ExitStatus status) { onFinished(proc, code, status); });
    connect(proc, &QProcess::errorOccurred, this, [this, proc](QProcess::ProcessError e) { onError(proc, e); });
    // The map is keyed by address, so the entry must go with its process; a later process at the
    // same address would otherwise meet old state.
    connect(proc, &QObject::destroyed, this, [this, proc] { decoders_.erase(proc); });

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KORVELL_GUI_STARTED"), QStringLiteral("true"));
    // Makes a Python child write its output at once instead of in blocks, so the log keeps pace
    // with the task.
    env.insert(QStringLiteral("PYTHONUNBUFFERED"), QStringLiteral("1"));
    // These paths belong to the Qt of this process; a child with its own Qt would otherwise
    // inherit them and could load unsuitable plugins.
    env.remove(QStringLiteral("QML2_IMPORT_PATH"));
    env.remove(QStringLiteral("QT_PLUGIN_PATH"));
    proc->setProcessEnvironment(env);
    // A group of its own, so the whole tree can be found and ended.
    proc->setChildProcessModifier([] { ::setpgid(0, 0); });
    return proc;
}

// child_ is set before start(), because an error can be signalled from within it and onError
// ignores a process that is not current.
void LogInterface::launch(QProcess* proc, const QString& program, const QStringList& args, const QString& folder) {
    proc->setWorkingDirectory(QDir(folder).exists() ? folder : QDir::currentPath());
    QProcess* previous = child_;
    child_ = proc;
    // Only an ended predecessor is released here. One still alive is released by onFinished, which
    // sees that it is no longer current.
    if (previous && previous->state() == QProcess::NotRunning) previous->deleteLater();
    abnormal_end_ = false;
    proc->start(program, args);
}

// The running status is set before the launch, so a failed start can replace it with the finished
// one. The task id is passed as a single argument and is not split.
void LogInterface::startRunnerTask(const QString& task_id, int timeout_s) {
    const QString name = display_name_of(task_id);
    clearLog();
    appendLine(q(trf("========== 开始任务: {} ==========", name.toStdString())));
    setRunningStatus(name);

    // The runner is looked for in the current directory, not beside this program's own executable.
    const QString exe = QDir::current().absoluteFilePath(q(platform::exe_name("Korvell Rurodavir")));
    if (!QFileInfo::exists(exe)) {
        appendLine(q(kv::tr("错误: 未找到可执行文件 Korvell Rurodavir.exe")));
        appendLine(q(kv::tr("请将`vud文件夹`加入杀毒软件排除项/白名单/信任区，然后重新解压覆盖一次")));
        appendLine(q(kv::tr("具体操作方法可以参考“常见问题”（FAQ）")));
        // -1 stands for a task that never started; it gives the stopped status and turns the stop
        // button off unless a post action is pending.
        showFinishedStatus(-1);
        return;
    }
    QProcess* proc = createChild(false);
    appendLine(QStringLiteral("命令: ") + exe + QLatin1Char(' ') + task_id);
    launch(proc, exe, {task_id}, QFileInfo(exe).absolutePath());
    armTimeout(timeout_s);
}

void LogInterface::startTask(const TaskRequest& request) {
    stopRunningChildForNewStart();
    // A request that carries an id, or comes with a pending record, may be a link of the running
    // chain. Any other one starts afresh and must not inherit the chain.
    if (!request.contains(QStringLiteral("id")) && !pending_record_) active_chain_.clear();

    const QString program = request.value(QStringLiteral("program")).toString().trimmed();
    const QString args_text = request.value(QStringLiteral("args")).toString();
    const QVariant timeout_value = request.value(QStringLiteral("timeout"));
    // The value is in seconds. An empty or missing timeout, or text that is not a number, gives 0,
    // which armTimeout takes as no limit.
    const int timeout_s = timeout_value.toString().trimmed().isEmpty() ? 0 : timeout_value.toInt();

    // Trimmed and compared without case, so " Self " also means the runner; args is then the task
    // id as a whole.
    if (program.compare(QStringLiteral("self"), Qt::CaseInsensitive) == 0) {
        startRunnerTask(args_text, timeout_s);
        return;
    }

    const QString last_component = QFileInfo(program).fileName();
    QString name = request.value(QStringLiteral("name")).toString();
    // The name falls back to the last path part: "tools/a.exe" gives "a.exe". "tools/" has no last
    // part, so the whole text is used.
    if (name.isEmpty()) name = last_component.isEmpty() ? program : last_component;
    clearLog();
    appendLine(QStringLiteral("========== 开始任务: %1 ==========").arg(name));

    // This one program runs with its output discarded, so its log holds only the page's own lines.
    const bool silent = last_component.compare(QStringLiteral("bettergi.exe"), Qt::CaseInsensitive) == 0;
    QProcess* proc = createChild(silent);
    QStringList args;
    for (const auto& a : split_program_args(args_text.toStdString())) args << q(a);
    // A relative program is resolved against the current directory; an absolute path stays
    // unchanged.
    const QString path = QDir::current().absoluteFilePath(program);
    // The empty program needs its own test: its path would be the current directory, which exists.
    if (program.isEmpty() || !QFileInfo::exists(path)) {
        appendLine(q(trf("错误: 未找到可执行文件 {}", path.toStdString())));
        // This process never became child_, so no end handler will release it.
        proc->deleteLater();
        showFinishedStatus(-1);
        return;
    }
    appendLine(QStringLiteral("命令: ") + path + QLatin1Char(' ') + args.join(QLatin1Char(' ')));
    launch(proc, path, args, QFileInfo(path).absolutePath());
    // A start that has already failed was shown by onError; the running status must not cover
    // that. A child still in the Starting state counts as running here.
    if (child_ == proc && proc->state() != QProcess::NotRunning) setRunningStatus(name);
    armTimeout(timeout_s);
}

void LogInterface::setRunningStatus(const QString& name) {
    // The name is captured by value, since the function is called again long after this method
    // returns.
    status_text_ = [name] { return q(trf("正在运行: {}", name.toStdString())); };
    status_label_->setText(status_text_());
    stop_button_->setEnabled(true);
}

void LogInterface::armTimeout(int timeout_s) {
    // Nothing to limit when the launch failed, so no timer is left behind for a dead child.
    if (timeout_s <= 0 || !child_ || child_->state() == QProcess::NotRunning) return;
    if (timeout_timer_) {
        timeout_timer_->stop();
        timeout_timer_->deleteLater();
    }
    timeout_timer_ = new QTimer(this);
    timeout_timer_->setSingleShot(true);
    // Ties the timer to this one process. If it has been deleted, replaced or has ended by the
    // time the timer fires, nothing happens, so a late timeout cannot stop the next task.
    QPointer<QProcess> bound = child_;
    connect(timeout_timer_, &QTimer::timeout, this, [this, bound] {
        if (!bound || bound != child_ || bound->state() == QProcess::NotRunning) return;
        // Set before the stop, which leaves the flag alone when the user did not ask for it.
        abnormal_end_ = true;
        appendLine(QStringLiteral("任务超时，正在停止..."));
        stopTask(false);
    });
    // Seconds to milliseconds: a timeout of 90 fires after 90000.
    timeout_timer_->start(timeout_s * 1000);
}

// ---- stopping ----

void LogInterface::stopTask(bool user_initiated) {
    // The stop means one of three things: end the running child, ask the in-process task to stop,
    // or cancel a waiting post action. The time limit goes first in each case. deleteLater is
    // needed because this may run inside the timer's own timeout.
    if (timeout_timer_) {
        timeout_timer_->stop();
        timeout_timer_->deleteLater();
        timeout_timer_ = nullptr;
    }
    if (!child_ || child_->state() != QProcess::Running) {
        if (external_.active) {
            appendLog(separator());
            appendLine(user_initiated ? QStringLiteral("用户请求停止任务...") : QStringLiteral("停止当前任务..."));
            // Stored before the callback runs, because finishExternalTask falls back on it when
            // its caller does not say who stopped the task. The task stays active until that
            // method is called.
            external_.user_stop = user_initiated;
            if (external_.stop_callback) {
                try {
                    external_.stop_callback();
                } catch (const std::exception& e) {
                    appendLine(QStringLiteral("停止当前任务失败: ") + q(e.what()));
                }
            }
        } else if (pending_post_action_) {
            // No task is left here, only the action to follow it, so the same button cancels that
            // action.
            cancelPostActionTimer();
            pending_post_action_.reset();
            emit logMessage(QStringLiteral("已取消完成后操作\n"));
            stop_button_->setEnabled(false);
        }
        return;
    }
    // Kept until the end arrives: onFinished takes it to tell a user's stop from a crash.
    user_stop_ = user_initiated;
    if (user_initiated) abnormal_end_ = false;
    appendLog(separator());
    appendLine(user_initiated ? QStringLiteral("用户请求停止任务...") : QStringLiteral("停止当前任务..."));
    // Ending a process by signal makes Qt report a crash; without this flag onError would show
    // crash advice for a wanted stop.
    suppress_process_error_ = true;
    QProcess* proc = child_;
    if (proc->processId() > 0) {
        killTree(proc);
        return;
    }
    // Without a process id there is no tree to find, so the process is asked politely and forced
    // after 3 seconds. The guarded pointer covers a process deleted in the meantime.
    proc->terminate();
    QPointer<QProcess> guard = proc;
    QTimer::singleShot(3000, this, [this, guard] {
        if (!guard || guard->state() == QProcess::NotRunning) return;
        appendLine(QStringLiteral("强制终止进程..."));
        if (guard->processId() > 0)
            killTree(guard);
        else
            guard->kill();
    });
}

void LogInterface::killTree(QProcess* proc) {
    // Read first, since processId() is 0 once the process has ended and the message below still
    // needs the number.
    const auto pid = static_cast<pid_t>(proc->processId());
    try {
        // The runner closes its browsers and drivers when asked to stop; what is left after the
        // grace is ended with the rest of its tree.
        platform::stop_process_tree(pid, kStopGrace);
        appendLine(QStringLiteral("已终止进程树 (PID: %1)").arg(pid));
    } catch (const std::exception& e) {
        appendLine(QStringLiteral("终止进程树失败: ") + q(e.what()));
        // The fallback reaches only the process itself, not its descendants.
        proc->kill();
    }
}

// ---- the child's output and end ----

void LogInterface::onOutput(QProcess* proc) {
    if (proc != child_) {
        proc->readAllStandardOutput();  // a replaced child's late output is not shown
        return;
    }
    const QByteArray bytes = proc->readAllStandardOutput();
    auto it = decoders_.find(proc);
    // An empty read is dropped here.
    if (it == decoders_.end() || bytes.isEmpty()) return;
    const std::string text =
        it->second->decode(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    if (!text.empty()) appendLog(q(text));
}

void LogInterface::onFinished(QProcess* proc, int exit_code, QProcess::ExitStatus status) {
    if (proc != child_) {
        // A child replaced after the wait: its end changes nothing of the new child.
        proc->deleteLater();
        return;
    }
    // Output can still wait unread when the end arrives. It must pass through the decoder before
    // finish() is called, or the last lines would be lost or out of order.
    if (proc->processChannelMode() == QProcess::MergedChannels && proc->bytesAvailable() > 0) onOutput(proc);
    if (auto it = decoders_.find(proc); it != decoders_.end()) {
        const std::string rest = it->second->finish();
        if (!rest.empty()) appendLog(q(rest));
    }
    if (timeout_timer_) {
        timeout_timer_->stop();
        timeout_timer_->deleteLater();
        timeout_timer_ = nullptr;
    }
    appendLog(separator());
    // Taken and cleared in one step, so the next child's end does not inherit it.
    const bool user_stop = std::exchange(user_stop_, false);
    // Only the way of ending counts, not the code. A child that reacts to the stop and exits by
    // itself with code 1 is logged as completed with code 1, while user_stop still reaches
    // decideChain.
    const bool normal = status == QProcess::NormalExit;
    if (normal) {
        appendLine(QStringLiteral("任务完成，退出码: %1").arg(exit_code));
    } else if (user_stop) {
        abnormal_end_ = false;
        appendLine(QStringLiteral("任务已停止（用户停止）"));
    } else {
        abnormal_end_ = true;
        appendLine(QStringLiteral("任务异常结束，退出码: %1").arg(exit_code));
    }
    // Decided before the record's end actions, which are told whether a follow-up comes. If the
    // decision throws, next stays empty and the chain ends here.
    std::optional<ChainPair> next;
    try {
        next = decideChain(normal, exit_code, user_stop);
    } catch (const std::exception& e) {
        appendLine(q(e.what()));
    }
    showFinishedStatus(exit_code);
    if (overlay_) overlay_->hide_overlay();
    // The child is already in the NotRunning state, so a handler that asks isTaskRunning() does
    // not get the old child counted.
    emit taskFinished(exit_code);
    if (pending_record_) {
        try {
            // A failure here is logged and does not keep the follow-up from starting.
            runRecordEndActions(user_stop, normal, exit_code, next.has_value());
        } catch (const std::exception& e) {
            appendLine(q(e.what()));
        }
        pending_record_.reset();
    }
    // Both flags must be cleared before the follow-up: a suppression left from a stop would hide
    // the next child's errors.
    abnormal_end_ = false;
    suppress_process_error_ = false;
    try {
        startFollowUp(std::move(next));
    } catch (const std::exception& e) {
        // A follow-up that could not start takes the record and the chain with it, so the next
        // task does not continue a broken chain.
        pending_record_.reset();
        active_chain_.clear();
        appendLine(q(e.what()));
    }
}

void LogInterface::onError(QProcess* proc, QProcess::ProcessError error) {
    // Errors of a replaced child, and those caused by a wanted stop, are not shown.
    if (proc != child_ || suppress_process_error_) return;
    abnormal_end_ = true;
    const ErrorText t = error_text(error);
    appendLog(QStringLiteral("\n"));
    appendLine(QStringLiteral("错误: ") + QString::fromUtf8(t.message));
    if (t.advice) appendLog(QStringLiteral("\n") + QString::fromUtf8(t.advice) + QStringLiteral("\n"));
    // Qt sends no finished() after FailedToStart, so the status and the overlay are settled here.
    // After a crash onFinished follows and sets them again.
    showFinishedStatus(-1);
    if (overlay_) overlay_->hide_overlay();
}

void LogInterface::showFinishedStatus(int exit_code) {
    // With a post action waiting, the button stays enabled, because stopTask then cancels that
    // action.
    stop_button_->setEnabled(pending_post_action_.has_value());
    status_text_ = [exit_code] { return exit_code == 0 ? q(kv::tr("任务完成")) : q(kv::tr("任务已停止")); };
    status_label_->setText(status_text_());
}

bool LogInterface::hasChildProcess() const {
    // Counts a child that is still starting, unlike isTaskRunning, which asks for the Running
    // state.
    return child_ && child_->state() != QProcess::NotRunning;
}

bool LogInterface::waitForChildEnd(int timeout_ms) {
    if (!hasChildProcess()) return true;
    // waitForFinished also returns false when the process has already ended, hence the second
    // check. A true result speaks of the child that was current at the call; its end may have
    // started a follow-up.
    return child_->waitForFinished(timeout_ms) || !hasChildProcess();
}

// Ends only the process itself, at once and without a grace; stopTask is the way that takes the
// whole tree. The end is still handled in onFinished.
void LogInterface::killChild() {
    if (!hasChildProcess()) return;
    suppress_process_error_ = true;
    child_->kill();
}

void LogInterface::onTaskFinished(std::function<void(int exit_code)> handler) {
    // Each call adds another handler; the connection lasts as long as the page.
    connect(this, &LogInterface::taskFinished, this, [handler = std::move(handler)](int code) { handler(code); });
}

bool LogInterface::isTaskRunning() const {
    return (child_ && child_->state() == QProcess::Running) || external_.active;
}

// ---- in-process tasks ----

void LogInterface::startExternalTask(const QString& task_name, std::function<void()> stop_callback) {
    // Unlike a start of a child process, this does not stop what is running: the caller gets an
    // exception and must wait or stop it first.
    if (isTaskRunning()) throw std::runtime_error(kv::tr("任务正在运行"));
    pending_record_.reset();
    // Marks the task active, which is what isTaskRunning and stopTask look at, since there is no
    // process to ask.
    external_ = ExternalTask{true, task_name, std::move(stop_callback), false};
    clearLog();
    appendLine(q(trf("========== 开始任务: {} ==========", task_name.toStdString())));
    setRunningStatus(task_name);
}

void LogInterface::finishExternalTask(int exit_code, std::optional<bool> user_stopped) {
    // A second finish, or one that comes after cleanup, changes nothing.
    if (!external_.active) return;
    // The caller's word wins; without it, the flag left by stopTask decides.
    const bool stopped = user_stopped.value_or(external_.user_stop);
    appendLog(separator());
    int reported = exit_code;
    if (stopped) {
        appendLine(QStringLiteral("任务已停止（用户停止）"));
        // A stopped task must not pass for a success: code 0 is reported as 1, while a code such
        // as 3 stays 3.
        if (reported == 0) reported = 1;
    } else if (exit_code == 0) {
        appendLine(QStringLiteral("任务完成，退出码: %1").arg(exit_code));
    } else {
        appendLine(QStringLiteral("任务异常结束，退出码: %1").arg(exit_code));
    }
    // Cleared before the signal, so a handler sees no running task and can start another one.
    external_ = ExternalTask{};
    if (overlay_) overlay_->hide_overlay();
    showFinishedStatus(reported);
    emit taskFinished(reported);
}

// ---- the view ----

void LogInterface::appendLine(const QString& line) {
    appendLog(line + QLatin1Char('\n'));
}

bool LogInterface::pageShown() const {
    return isVisible() && window() && window()->isVisible();
}

void LogInterface::appendLog(const QString& text) {
    if (text.isEmpty()) return;
    // Text made only of terminal codes becomes empty and is dropped.
    const QString clean = q(strip_terminal_codes(text.toStdString()));
    if (clean.isEmpty()) return;
    // The overlay gets the text even while the page is hidden, which is the usual case during a
    // game.
    if (overlay_) overlay_->append_log(clean);
    if (!pageShown()) {
        buffer_ += clean;
        return;
    }
    // The buffered text goes first, so the lines keep their order even if nothing has flushed the
    // buffer yet.
    QString whole = std::exchange(buffer_, QString()) + clean;
    // insertPlainText writes at the cursor and replaces a selection. Moving to the end first drops
    // a selection made by the user and keeps the text in place.
    view_->moveCursor(QTextCursor::End);
    view_->insertPlainText(whole);
    view_->moveCursor(QTextCursor::End);
    view_->verticalScrollBar()->setValue(view_->verticalScrollBar()->maximum());
}

void LogInterface::flushBuffer() {
    // Returning early also leaves the scroll position alone when there is nothing new.
    if (buffer_.isEmpty()) return;
    const QString text = std::exchange(buffer_, QString());
    view_->moveCursor(QTextCursor::End);
    view_->insertPlainText(text);
    view_->moveCursor(QTextCursor::End);
    view_->verticalScrollBar()->setValue(view_->verticalScrollBar()->maximum());
}

void LogInterface::clearLog() {
    view_->clear();
    // The buffer must go too, or lines of the previous task would appear when the page is next
    // shown.
    buffer_.clear();
    if (overlay_) overlay_->clear_logs();
}

QString LogInterface::logText() const {
    return view_->toPlainText();
}
QString LogInterface::statusText() const {
    return status_label_->text();
}

void LogInterface::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    flushBuffer();
}

bool LogInterface::event(QEvent* event) {
    // A new parent can mean a new top-level window, so the filter has to move along.
    if (event->type() == QEvent::ParentChange) installWindowFilter();
    return QWidget::event(event);
}

void LogInterface::installWindowFilter() {
    QWidget* w = window();
    // Called for each parent change and once from the constructor's timer; the same window is not
    // handled twice.
    if (w == filtered_window_) return;
    if (filtered_window_) filtered_window_->removeEventFilter(this);
    filtered_window_ = w;
    // As long as the page has no parent it is its own window; showEvent then does the flushing,
    // and no filter is needed.
    if (w && w != this) w->installEventFilter(this);
}

bool LogInterface::eventFilter(QObject* watched, QEvent* event) {
    if (watched == filtered_window_) {
        const auto type = event->type();
        // The window can come back without a showEvent of the page, for instance from the
        // minimized state; the text held back is written then. The event itself is only watched
        // and goes on as usual.
        if ((type == QEvent::Show || type == QEvent::WindowStateChange || type == QEvent::ActivationChange) &&
            pageShown())
            flushBuffer();
    }
    return QWidget::eventFilter(watched, event);
}

// ---- overlay and hotkey ----

void LogInterface::setOverlaySwitch(bool on) {
    // Without the blocker, setChecked would call onOverlayToggled, which calls this method and
    // writes the config.
    const QSignalBlocker block(overlay_switch_);
    overlay_switch_->setChecked(on);
    overlay_switch_->setText(on ? q(kv::tr("开")) : q(kv::tr("关")));
}

void LogInterface::onOverlayToggled(bool on) {
    // Without a desktop the switch falls back to off, and off is what gets stored.
    const bool state = desktop_ && on;
    setOverlaySwitch(state);
    try {
        cfg().set_value("log_overlay_enable", state);
    } catch (const std::exception& e) {
        // A setting that cannot be saved still holds for this session.
        qWarning("log_overlay_enable: %s", e.what());
    }
    // Hides at once instead of at the next monitor tick; showing is left to monitorOverlay, which
    // knows where the game is.
    if (!state && overlay_) overlay_->hide_overlay();
}

void LogInterface::monitorOverlay() {
    if (!overlay_) return;
    if (!overlay_switch_->isChecked() || !isTaskRunning()) {
        overlay_->hide_overlay();
        return;
    }
    try {
        const platform::WindowId game = options_.game_window ? options_.game_window() : 0;
        platform::WindowSystem& ws = *options_.window_system;
        // The overlay is shown only while the game is the active window, so it does not lie over
        // other programs.
        if (game == 0 || ws.active_window() != game) {
            overlay_->hide_overlay();
            return;
        }
        const auto info = ws.window_info(game);
        // A window that is hidden, minimized or without an area offers no place for the overlay.
        if (!info || !info->visible || info->minimized || info->client.width <= 0 || info->client.height <= 0) {
            overlay_->hide_overlay();
            return;
        }
        const auto& c = info->client;
        // The rectangle is given by its edges: a client area at 100, 50 of 1280 by 720 becomes
        // 100, 50, 1380, 770.
        overlay_->update_geometry(c.left, c.top, c.left + c.width, c.top + c.height);
        overlay_->show_overlay();
    } catch (const std::exception&) {
        // The window can vanish between two queries; the next tick simply tries again.
        overlay_->hide_overlay();
    }
}

QString LogInterface::hotkeyText() const {
    return q(cfg().get_string("hotkey_stop_task", "f10"));
}

bool LogInterface::hotkeyRegistered() const {
    return hotkey_ && hotkey_->registered();
}

void LogInterface::registerHotkey() {
    // The key is read from the config at each call, so calling this again applies a changed
    // setting.
    if (hotkey_) hotkey_->register_hotkey(hotkeyText().toStdString());
}

void LogInterface::updateHotkey() {
    // The button's text is renewed even if the key could not be registered.
    if (desktop_) registerHotkey();
    showStopButtonText();
}

void LogInterface::showStopButtonText() {
    if (!desktop_) {
        stop_button_->setText(q(kv::tr("停止任务")));
        return;
    }
    const QString text = hotkeyText();
    // A key of "f10" reads "(F10)" on the button, while the overlay gets the text as configured.
    stop_button_->setText(q(kv::tr("停止任务")) + QStringLiteral(" (") + text.toUpper() + QStringLiteral(")"));
    if (overlay_) overlay_->setHotkeyText(text);
}

void LogInterface::retranslate() {
    title_label_->setText(q(kv::tr("任务日志")));
    // Runs the stored function again, so a running task keeps its name in the new language. Lines
    // already in the log stay as they were written.
    status_label_->setText(status_text_());
    showStopButtonText();
    clear_button_->setText(q(kv::tr("清空日志")));
    overlay_label_->setText(q(kv::tr("在游戏内显示日志")));
    // Sets the switch to the state it already has, only to renew its on or off text.
    setOverlaySwitch(overlay_switch_->isChecked());
    schedule_button_->setText(q(kv::tr("配置定时任务")));
    refreshScheduleStatus();
}

void LogInterface::setDetectedUpdateVersion(const QString& version) {
    // An empty version means none was found and is passed on as no value.
    if (overlay_)
        overlay_->setDetectedUpdateVersion(version.isEmpty() ? std::nullopt : std::optional<QString>(version));
}

void LogInterface::reloadConfigState() {
    updateHotkey();
    setOverlaySwitch(desktop_ && cfg().get_bool("log_overlay_enable", false));
    // The switch was set with signals blocked, so onOverlayToggled did not run and the overlay has
    // to be hidden here.
    if (!overlay_switch_->isChecked() && overlay_) overlay_->hide_overlay();
}

// Quiets the hotkey, the timers and the pending post action, and forgets an in-process task
// without calling its stop callback. A running child is not touched; the destructor ends it
// afterwards.
void LogInterface::cleanup() {
    if (hotkey_) hotkey_->unregister();
    external_ = ExternalTask{};
    if (schedule_timer_) schedule_timer_->stop();
    if (overlay_timer_) overlay_timer_->stop();
    cancelPostActionTimer();
    pending_post_action_.reset();
}

}  // namespace kv
