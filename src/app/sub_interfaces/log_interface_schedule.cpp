// The console's schedules: the record starts, the 30 s trigger check, the status label, the
// legacy migration, and what happens when a record's child ends (chain, kill list,
// notification, post-run action, deferred start).
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <stdexcept>

#include "app/common/qt_text.h"
#include "app/components/schedule_manager_dialog.h"
#include "app/sub_interfaces/log_interface.h"
#include "app/sub_interfaces/log_relay.h"
#include "module/config/config.h"
#include "module/localization/localization.h"
#include "module/notification/notification.h"
#include "module/notification/notify_text.h"
#include "platform/clock.h"
#include "platform/power_actions.h"
#include "platform/process.h"
#include "utils/worker_threads.h"

namespace kv {

namespace {

// Looks up a record's stored post_action text. The comparison is exact and case-sensitive, so
// "Sleep" is found and "sleep" is not. A key outside the table gives an empty result, which
// runPendingPostAction takes as nothing to perform.
std::optional<platform::PowerAction> power_action_of(const QString& key) {
    using platform::PowerAction;
    static const std::pair<const char*, PowerAction> table[] = {
        {"Shutdown", PowerAction::Shutdown},   {"Sleep", PowerAction::Sleep},
        {"Hibernate", PowerAction::Hibernate}, {"Restart", PowerAction::Restart},
        {"Logoff", PowerAction::Logoff},       {"TurnOffDisplay", PowerAction::TurnOffDisplay},
    };
    for (const auto& [name, action] : table)
        if (key == QLatin1String(name)) return action;
    return std::nullopt;
}

}  // namespace

// The lock is held across the emit, not just the null check, so detach() cannot clear page_
// between the two: it waits until the emit has returned. The mutex is not recursive, so a slot
// that ran directly inside this emit must not call write() or detach() on the same relay.
void LogRelay::write(const QString& text) {
    std::lock_guard lock(mutex_);
    if (page_) emit page_->logMessage(text);
}

double LogInterface::nowSeconds() const {
    return options_.clock->now();
}

// A child that is still starting counts as active, since just NotRunning is excluded. startTask
// returns nothing, so the schedule code asks here straight afterwards whether the start took hold.
bool LogInterface::somethingActive() const {
    return (child_ && child_->state() != QProcess::NotRunning) || external_.active;
}

// ---- starting records ----

bool LogInterface::runScheduledTask(const ScheduledRecord& task, std::optional<QVariantList> tasks, bool manual) {
    const QVariantList list = tasks ? *tasks : read_scheduled_tasks(cfg());
    const TaskRequest request = request_of(task);
    Chain chain = chain_of(task, list);
    const QString id = task.value(QStringLiteral("id")).toString();
    // A manual start replaces the record's slot: the first two fields become empty and the third
    // holds the moment cut to whole seconds (1000.9 becomes 1000). A record without an id has no
    // slot to write to.
    if (manual && !id.isEmpty()) trigger_memory_[id] = TriggerSlot{{}, {}, static_cast<long long>(nowSeconds())};

    // A running child ends first, with the record and chain that belong to it.
    stopRunningChildForNewStart();
    // Record and chain are in place before startTask, because the end handling reads them from
    // these members and not from the request.
    pending_record_ = task;
    active_chain_ = chain;
    startTask(request);
    // Nothing was started, so record and chain are taken back. Left in place, they would be
    // applied to the end of some later, unrelated task.
    if (!somethingActive()) {
        pending_record_.reset();
        active_chain_.clear();
        return false;
    }
    if (!chain.empty()) appendLine(q(trf("已排队链式任务: {}", chain_names(chain).toStdString())));
    return true;
}

void LogInterface::checkSchedules() {
    const QVariantList records = read_scheduled_tasks(cfg());
    refreshScheduleStatus();
    // The index behind the last record looked at. It moves on before the record is handled, so a
    // skipped or failed record is not found again in the same check: a due record at index 2 makes
    // the next search begin at 3.
    int from = 0;
    while (const auto due = next_due_record(records, from, nowSeconds(), zone_, trigger_memory_)) {
        from = due->index + 1;
        const ScheduledRecord& record = due->record;
        const QString name = record.contains(QStringLiteral("name")) ? record.value(QStringLiteral("name")).toString()
                                                                     : QStringLiteral("未命名");
        appendLog(QStringLiteral("\n========== 定时任务触发 (") + name + QStringLiteral(" @ ") +
                  record_time_text(record) + QStringLiteral(") ==========\n"));
        const TaskRequest request = request_of(record);
        const std::string request_name = request.value(QStringLiteral("name")).toString().toStdString();
        if (isTaskRunning()) {
            // A missing or blank policy counts as "skip". A value that is neither "skip" nor
            // "stop" falls through to runScheduledTask below, which ends the running child itself
            // before it starts the record.
            QString policy = q(cfg().get_string("scheduled_on_conflict", "skip")).trimmed();
            if (policy.isEmpty()) policy = QStringLiteral("skip");
            if (policy == QLatin1String("skip")) {
                appendLine(q(trf("已有任务在运行，按配置跳过计划任务: {}", request_name)));
                continue;
            }
            if (policy == QLatin1String("stop")) {
                appendLine(q(trf("已有任务在运行，按配置停止当前任务并在其结束后启动: {}", request_name)));
                try {
                    // The flag and the deferred start are set before stopTask, because the end of
                    // the stopped child consumes them: decideChain takes the flag, startFollowUp
                    // the deferred start. Without the flag the old chain could go on under the
                    // continue-on-failure setting, since stopTask(false) is not a user stop.
                    suppress_chain_once_ = true;
                    deferred_start_ = DeferredStart{record, request, chain_of(record, records)};
                    stopTask(false);
                } catch (const std::exception& e) {
                    appendLine(QStringLiteral("停止当前任务失败: ") + q(e.what()));
                }
                // One deferred start is held at a time, so the check ends here and does not look
                // at further due records.
                return;
            }
        }
        // An exception moves on to the next due record. A call that returns, whatever its result,
        // ends the check, so one check starts at most one record.
        try {
            runScheduledTask(record, records, false);
        } catch (const std::exception& e) {
            appendLine(QStringLiteral("启动任务失败: ") + q(e.what()));
            continue;
        }
        return;
    }
    refreshScheduleStatus();
}

void LogInterface::refreshScheduleStatus() {
    schedule_status_label_->setText(schedule_status_text(read_scheduled_tasks(cfg()), nowSeconds(), zone_));
}

QString LogInterface::scheduleStatusText() const {
    return schedule_status_label_->text();
}

void LogInterface::saveSchedules(const QVariantList& records) {
    write_scheduled_tasks(cfg(), records);
    forget_removed_slots(trigger_memory_, records);
}

void LogInterface::openScheduleManager() {
    // The dialog gets the list as it is now and hands changes back through the callback. exec()
    // runs a nested event loop, so the schedule timer can still fire while the dialog is open, and
    // checkSchedules then reads what has been saved so far.
    ScheduleManagerDialog dialog(this, read_scheduled_tasks(cfg()),
                                 [this](const QVariantList& records) { saveSchedules(records); });
    dialog.exec();
    refreshScheduleStatus();
}

void LogInterface::migrateLegacySchedule() {
    if (const auto record = migrate_legacy_schedule(cfg())) {
        appendLog(QStringLiteral("\n已将旧单一定时迁移为新的定时任务: ") +
                  record->value(QStringLiteral("name")).toString() + QStringLiteral(" @ ") + record_time_text(*record) +
                  QStringLiteral("\n"));
    }
    refreshScheduleStatus();
}

// ---- the end of a record's child ----

std::optional<ChainPair> LogInterface::decideChain(bool normal_exit, int exit_code, bool user_stop) {
    // Taken and cleared before the test for an empty chain. A flag left standing after a record
    // without a chain would otherwise break the chain of a later one.
    const bool suppressed = std::exchange(suppress_chain_once_, false);
    if (active_chain_.empty()) return std::nullopt;
    // All three must hold: an exit code of 0 with abnormal_end_ set is still a failure. This reads
    // abnormal_end_, so it has to run before runRecordEndActions, which clears it.
    const bool succeeded = normal_exit && exit_code == 0 && !abnormal_end_;
    // A user stop or the suppress flag breaks the chain whatever the exit code. Otherwise exit
    // code 1 breaks it too, unless the configuration says to continue on failure.
    if (!user_stop && !suppressed && (succeeded || continue_on_failure(cfg()))) {
        if (!succeeded) appendLine(q(kv::tr("当前任务失败，按配置继续执行后续链式任务")));
        // The front pair leaves the chain here, so active_chain_ holds just what comes after it
        // when startFollowUp starts it: with A, B and C queued, A is returned and B, C remain.
        ChainPair next = active_chain_.front();
        active_chain_.erase(active_chain_.begin());
        return next;
    }
    const QString names = chain_names(active_chain_);
    active_chain_.clear();
    if (!names.isEmpty()) appendLine(q(trf("链式任务已中断，未继续执行: {}", names.toStdString())));
    return std::nullopt;
}

void LogInterface::runRecordEndActions(bool user_stop, bool normal_exit, int exit_code, bool took_next) {
    // pending_record_ must hold a record, as it is read without a check.
    const ScheduledRecord record = *pending_record_;
    killListedProcesses(record);

    if (record.value(QStringLiteral("notify"), false).toBool()) {
        // A task the user stopped is not abnormal, even with a non-zero exit code: it is announced
        // as finished, at the ordinary level.
        const bool abnormal = !user_stop && (abnormal_end_ || !normal_exit || exit_code != 0);
        const QString name = record.value(QStringLiteral("name")).toString();
        sendEndNotification((abnormal ? QStringLiteral("定时任务异常结束: ") : QStringLiteral("定时任务完成: ")) + name,
                            abnormal);
    }
    // Cleared whether or not the record asks for a notification, so the next task does not inherit
    // this one's failure.
    abnormal_end_ = false;

    const QString action = record.value(QStringLiteral("post_action"), QStringLiteral("None")).toString();
    if (!action.isEmpty() && action != QLatin1String("None")) {
        // With a follow-up about to start, an armed shutdown or sleep would hit it in the middle
        // of its run. The follow-up's own post_action is looked at when it ends.
        if (took_next) {
            appendLine(q(kv::tr("当前任务存在链式后续任务，已跳过完成后操作")));
        } else {
            try {
                armPostAction(action);
            } catch (const std::exception& e) {
                appendLine(QStringLiteral("触发完成后操作失败: ") + q(e.what()));
            }
        }
    }
}

void LogInterface::killListedProcesses(const ScheduledRecord& record) {
    // The try block sits inside the loop, so one process that cannot be ended does not keep the
    // rest of the list from being handled. Names match as a whole but in any letter case:
    // "game.exe" covers "Game.exe", not "mygame.exe". An empty result is reported as no process of
    // that name.
    for (const QString& name : kill_list_of(record)) {
        try {
            platform::KillByNameOptions options;
            options.match = platform::NameMatch::Exact;
            options.case_insensitive = true;
            options.grace_s = 1.0;
            if (platform::kill_by_name(name.toStdString(), options).empty())
                appendLine(QStringLiteral("终止进程 %1 失败: 没有名为 %1 的进程").arg(name));
            else
                appendLine(QStringLiteral("已终止进程: ") + name);
        } catch (const std::exception& e) {
            appendLine(QStringLiteral("终止进程 %1 失败: %2").arg(name, q(e.what())));
        }
    }
}

void LogInterface::sendEndNotification(const QString& content, bool abnormal) {
    // A failed run goes out at the error level, so a user who asked for errors only hears of it.
    side_work_->start([relay = relay_, content, level = std::string(abnormal ? "error" : "all")] {
        try {
            Notification& hub = notif();
            // A message the level filter holds back, or one with no channel to go to, was not sent.
            const bool goes_out = !hub.notifier_names().empty() && (hub.level_filter() != "error" || level == "error");
            // The notification is handed over in every case; goes_out decides just the log line.
            // With the filter at "error", a normal end at level "all" leaves no line, while an
            // abnormal one does.
            hub.notify(content.toStdString(), std::nullopt, level);
            if (goes_out) relay->write(QStringLiteral("已发送通知: ") + content + QLatin1Char('\n'));
        } catch (const std::exception& e) {
            relay->write(QStringLiteral("发送通知失败: %1, 错误: %2\n").arg(content, q(e.what())));
        }
    });
}

void LogInterface::armPostAction(const QString& key) {
    appendLine(QStringLiteral("任务完成后操作: ") + post_action_label(key) +
               QStringLiteral("（将在60秒后执行，可通过停止按钮取消）"));
    // Drops the timer of an earlier record first, so two countdowns never run side by side and the
    // newest action wins.
    cancelPostActionTimer();
    post_action_timer_ = new QTimer(this);
    post_action_timer_->setSingleShot(true);
    connect(post_action_timer_, &QTimer::timeout, this, &LogInterface::runPendingPostAction);
    post_action_timer_->start(60000);
    pending_post_action_ = key;
    // No task need be running now, yet the button must work: stopTask is what cancels the pending
    // action.
    stop_button_->setEnabled(true);
}

// Removes just the timer; pending_post_action_ is left to the caller. deleteLater is needed
// because runPendingPostAction calls this from the timer's own timeout signal, where deleting the
// sender at once would pull it from under Qt.
void LogInterface::cancelPostActionTimer() {
    if (!post_action_timer_) return;
    post_action_timer_->stop();
    post_action_timer_->deleteLater();
    post_action_timer_ = nullptr;
}

void LogInterface::runPendingPostAction() {
    // Empty when the action was cancelled or has already been taken. The key is copied out next,
    // as the member is reset before the worker uses it.
    if (!pending_post_action_) return;
    const QString key = *pending_post_action_;
    const QString label = post_action_label(key);
    emit logMessage(QStringLiteral("开始执行完成后操作: ") + label + QLatin1Char('\n'));
    cancelPostActionTimer();
    pending_post_action_.reset();
    // A task may have been started during the countdown; its stop button has to stay usable.
    if (!isTaskRunning()) stop_button_->setEnabled(false);
    // Performed off the GUI thread, so a slow system call does not freeze the console. The worker
    // holds a plain pointer to the power actions, which therefore have to outlive it.
    side_work_->start([relay = relay_, key, label, actions = options_.power_actions] {
        relay->write(QStringLiteral("执行完成后操作: ") + label + QLatin1Char('\n'));
        const auto action = power_action_of(key);
        if (!action) return;  // an unknown key does nothing
        try {
            actions->perform(*action);
        } catch (const std::exception& e) {
            const QString fmt = *action == platform::PowerAction::Sleep ? QStringLiteral("进入睡眠失败: %1\n")
                                : *action == platform::PowerAction::TurnOffDisplay
                                    ? QStringLiteral("关闭显示器失败: %1\n")
                                    : QStringLiteral("执行完成后操作时出错: %1\n");
            relay->write(fmt.arg(q(e.what())));
        }
    });
}

void LogInterface::startFollowUp(std::optional<ChainPair> next) {
    // A chained follow-up goes before a deferred start. In the "stop" conflict case decideChain
    // returns nothing because of the suppress flag, so control reaches the deferred part below.
    if (next) {
        const QString name = record_name_or_unnamed(next->first);
        try {
            // active_chain_ is not touched: decideChain has already removed this pair from it.
            pending_record_ = next->first;
            startTask(next->second);
            if (somethingActive()) {
                appendLine(q(trf("链式启动下一任务: {}", name.toStdString())));
                if (!active_chain_.empty())
                    appendLine(q(trf("剩余链式任务: {}", chain_names(active_chain_).toStdString())));
                return;
            }
            // A follow-up that does not start ends the whole chain; the records behind it are not
            // tried.
            pending_record_.reset();
            active_chain_.clear();
            appendLine(q(trf("链式启动下一任务失败: {}", name.toStdString())));
        } catch (const std::exception& e) {
            pending_record_.reset();
            active_chain_.clear();
            appendLine(QStringLiteral("链式启动任务失败: ") + q(e.what()));
        }
        return;
    }
    if (!deferred_start_) return;
    // Moved out and reset before the start, so the end of the task started here cannot start the
    // same record a second time.
    DeferredStart d = std::move(*deferred_start_);
    deferred_start_.reset();
    const QString name = record_name_or_unnamed(d.record);
    try {
        pending_record_ = d.record;
        active_chain_ = d.chain;
        startTask(d.request);
        if (somethingActive()) {
            appendLine(q(trf("延迟启动任务: {}", name.toStdString())));
            if (!d.chain.empty()) appendLine(q(trf("已排队链式任务: {}", chain_names(d.chain).toStdString())));
            return;
        }
        pending_record_.reset();
        active_chain_.clear();
        appendLine(q(trf("延迟启动任务失败: {}", name.toStdString())));
    } catch (const std::exception& e) {
        pending_record_.reset();
        active_chain_.clear();
        appendLine(QStringLiteral("延迟启动任务失败: ") + q(e.what()));
    }
}

}  // namespace kv
