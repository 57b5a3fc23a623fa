/*
 * Drives an in-app update from download to handover in one dialog. _start_update creates a worker
 * whose queued signals reach the on... slots on the GUI thread; these update the texts, bars and
 * log and move the window between running, ready to install and ended. The flags is_running,
 * _cancel_requested, _is_in_background and _awaiting_install hold that state, and
 * _set_running_state derives the buttons from it. In the background the dialog is only hidden and
 * a tooltip on the main window stands in for it. _start_install starts the updater and then
 * schedules the launcher's quit.
 */
#include "app/update/updater_window.h"

#include <unistd.h>

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTime>
#include <QTimer>
#include <QVBoxLayout>

#include <exception>

#include "app/common/qt_text.h"
#include "app/components/clickable_state_tool_tip.h"
#include "app/main_window.h"
#include "app/update/update_handover.h"
#include "app/update/update_prepare_worker.h"
#include "fluent/body_label.h"
#include "fluent/indeterminate_progress_bar.h"
#include "fluent/plain_text_edit.h"
#include "fluent/progress_bar.h"
#include "fluent/push_button.h"
#include "fluent/subtitle_label.h"
#include "fluent/tool_button.h"
#include "module/localization/localization.h"
#include "module/update/update_engine.h"

namespace kv {

// One instance for the whole process. Its fields are read when needed: the engine hook at each
// start of a preparation, the folder and delay at installation.
UpdateWindowSettings& update_window_settings() {
    static UpdateWindowSettings settings;
    return settings;
}

UpdaterWindow::UpdaterWindow(QWidget* mainWindow, const QString& downloadUrl, const QString& fileName,
                             const QString& sha256)
    : fluent::MessageBoxBase(mainWindow),
      main_window(mainWindow),
      download_url(downloadUrl),
      file_name(fileName),
      sha256(sha256) {
    // An accepted close deletes the window, so callers should look it up through gui_update_window
    // instead of keeping the pointer.
    setAttribute(Qt::WA_DeleteOnClose);
    setEscapeRejects(false);
    setEnterAccepts(false);
    hideButtonGroup();
    titleLabel()->hide();
    removeContentLabel();
    textLayout()->setContentsMargins(0, 0, 0, 0);

    auto* content = new QWidget(widget());
    content->setFixedSize(720, 500);
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(12);
    title_ = new fluent::SubtitleLabel(q(kv::tr("正在准备更新")), content);
    status_ = new fluent::BodyLabel(q(kv::tr("即将开始下载和安装新版本")), content);
    status_->setWordWrap(true);
    indeterminate_ = new fluent::IndeterminateProgressBar(content);
    progress_ = new fluent::ProgressBar(content);
    progress_->setTextVisible(true);
    progress_->hide();
    detail_ = new fluent::BodyLabel(content);
    detail_->setWordWrap(true);
    log_ = new fluent::PlainTextEdit(content);
    log_->setReadOnly(true);
    log_->setPlaceholderText(q(kv::tr("更新日志会显示在这里")));
    install_ = new fluent::PrimaryPushButton(q(kv::tr("开始安装")), content);
    retry_ = new fluent::PrimaryPushButton(q(kv::tr("重试")), content);
    background_ = new fluent::PushButton(q(kv::tr("后台更新")), content);
    close_ = new fluent::PushButton(q(kv::tr("关闭||button")), content);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    for (fluent::PushButton* b : {install_, retry_, background_, close_}) {
        b->setMinimumWidth(96);
        buttons->addWidget(b);
    }
    install_->hide();
    retry_->hide();
    layout->addWidget(title_);
    layout->addWidget(status_);
    layout->addWidget(indeterminate_);
    layout->addWidget(progress_);
    layout->addWidget(detail_);
    layout->addWidget(log_, 1);
    layout->addLayout(buttons);
    textLayout()->addWidget(content);

    connect(install_, &QPushButton::clicked, this, &UpdaterWindow::_start_install);
    connect(retry_, &QPushButton::clicked, this, &UpdaterWindow::_start_update);
    connect(background_, &QPushButton::clicked, this, &UpdaterWindow::_go_background);
    // One button with two meanings, following the text _set_running_state gives it: it cancels
    // while running and closes otherwise.
    connect(close_, &QPushButton::clicked, this, [this] {
        if (is_running)
            _request_cancel();
        else
            close();
    });
    // Must come last, since it uses the labels, bars, log and buttons created above.
    _start_update();
}

UpdaterWindow::~UpdaterWindow() {
    // The tooltip is parented to the main window's top-level widget, not to this dialog, so it
    // would otherwise outlive the dialog.
    _remove_background_tooltip();
}

// Reads _awaiting_install, so callers set that flag first. Running shows background and cancel,
// ready shows install and close, ended shows retry and close.
void UpdaterWindow::_set_running_state(bool running) {
    is_running = running;
    install_->setVisible(_awaiting_install);
    install_->setEnabled(_awaiting_install);
    const bool retry = !running && !_awaiting_install;
    retry_->setVisible(retry);
    retry_->setEnabled(retry);
    background_->setVisible(running);
    background_->setEnabled(running);
    close_->setEnabled(true);
    close_->setText(running ? q(kv::tr("取消")) : q(kv::tr("关闭||button")));
}

void UpdaterWindow::_start_update() {
    // One preparation at a time: the old worker is replaced below only when its thread is no
    // longer running.
    if (worker && worker->isRunning()) return;
    _cancel_requested = false;
    _is_in_background = false;
    _awaiting_install = false;
    _prepared_file_name.clear();
    _prepared_extract_folder_path.clear();
    _remove_background_tooltip();
    show();
    raise();
    activateWindow();

    _set_running_state(true);
    title_->setText(q(kv::tr("正在更新 Korvell Rurodavir")));
    status_->setText(q(kv::tr("请勿关闭此窗口，更新完成后会自动启动新版本")));
    detail_->clear();
    showIndeterminate();
    log_->clear();
    appendLog(QStringLiteral("info"), q(kv::tr("更新任务已启动")));

    if (worker) worker->deleteLater();
    // The window is the worker's parent, so destroying the window also destroys the worker, whose
    // destructor cancels and waits. Each attempt gets a new worker because a worker's cancel flag
    // is never reset.
    worker = new UpdatePrepareWorker(download_url, file_name, sha256, this, update_window_settings().configure_engine);
    connect(worker, &UpdatePrepareWorker::progressChanged, this, &UpdaterWindow::onProgress);
    connect(worker, &UpdatePrepareWorker::logWritten, this, &UpdaterWindow::appendLog);
    connect(worker, &UpdatePrepareWorker::prepared, this, &UpdaterWindow::onPrepared);
    connect(worker, &UpdatePrepareWorker::cancelled, this, &UpdaterWindow::onCancelled);
    connect(worker, &UpdatePrepareWorker::failed, this, &UpdaterWindow::onFailed);
    connect(worker, &UpdatePrepareWorker::noUpdate, this, &UpdaterWindow::onNoUpdate);
    worker->start();
}

void UpdaterWindow::onProgress(const UpdateProgress& progress) {
    const ProgressView view = progress_view(progress);
    if (background_tooltip) background_tooltip->setContent(q(view.tip));
    // Reports already queued when cancel was pressed still arrive; dropping them keeps the
    // waiting-for-cancel text on screen. The tooltip above is updated regardless.
    if (_cancel_requested) return;
    title_->setText(q(kv::tr("正在更新 Korvell Rurodavir")));
    status_->setText(q(view.status));
    if (view.indeterminate) {
        showIndeterminate();
        detail_->clear();
    } else {
        showDeterminate(view.value, 1000);
        detail_->setText(q(view.detail));
    }
}

void UpdaterWindow::appendLog(const QString& level, const QString& message) {
    const QTime now = QTime::currentTime();
    log_->appendPlainText(
        q(update_log_line(now.hour(), now.minute(), now.second(), level.toStdString(), message.toStdString())));
    // Scrolls to the end so the newest line stays in view.
    log_->verticalScrollBar()->setValue(log_->verticalScrollBar()->maximum());
}

// The two bars share one place, so each of these two methods hides the other's bar. Progress
// reports use a maximum of 1000; the end states pass 1 of 1 for a full bar and 0 of 1 for an empty
// one.
void UpdaterWindow::showDeterminate(int value, int maximum) {
    indeterminate_->stop();
    indeterminate_->hide();
    progress_->setRange(0, maximum);
    progress_->setValue(value);
    progress_->show();
}

void UpdaterWindow::showIndeterminate() {
    progress_->hide();
    indeterminate_->show();
    indeterminate_->start();
}

void UpdaterWindow::_go_background() {
    if (!is_running) return;
    _is_in_background = true;
    _show_background_tooltip(status_->text());
    // Hiding does not go through closeEvent, so the preparation continues and the window is not
    // deleted.
    hide();
}

void UpdaterWindow::_show_background_tooltip(const QString& text) {
    const QString content = text.isEmpty() ? q(kv::tr("点击此处可重新打开更新窗口")) : text;
    // An existing tooltip is reused, so there is at most one and its click is connected once.
    if (background_tooltip) {
        background_tooltip->setTitle(q(kv::tr("后台更新中")));
        background_tooltip->setContent(content);
        return;
    }
    // The parent is the main window because a child of this dialog would vanish when the dialog is
    // hidden.
    QWidget* host = main_window ? main_window->window() : nullptr;
    background_tooltip = new ClickableStateToolTip(q(kv::tr("后台更新中")), content, host);
    background_tooltip->closeButton()->hide();
    background_tooltip->setCursor(Qt::PointingHandCursor);
    connect(background_tooltip, &ClickableStateToolTip::clicked, this, &UpdaterWindow::restore_from_background);
    background_tooltip->move(background_tooltip->getSuitablePos());
    background_tooltip->show();
}

void UpdaterWindow::_remove_background_tooltip() {
    if (background_tooltip) {
        background_tooltip->hide();
        // Deletion is deferred because this can run inside the tooltip's own clicked signal, by
        // way of restore_from_background. The pointer is cleared at once, so a new tooltip can be
        // made before the old one is gone.
        background_tooltip->deleteLater();
    }
    background_tooltip = nullptr;
}

void UpdaterWindow::restore_from_background() {
    _is_in_background = false;
    _remove_background_tooltip();
    show();
    raise();
    activateWindow();
}

void UpdaterWindow::_request_cancel() {
    // Further presses while a cancel is pending do nothing, which keeps the log to one request
    // line.
    if (!is_running || _cancel_requested) return;
    _cancel_requested = true;
    title_->setText(q(kv::tr("正在更新 Korvell Rurodavir")));
    status_->setText(q(kv::tr("已请求取消更新，正在等待当前步骤结束")));
    detail_->clear();
    showIndeterminate();
    appendLog(QStringLiteral("warning"), q(kv::tr("已请求取消更新，正在等待当前步骤结束")));
    // This only asks. is_running stays true until the worker's closing signal arrives and the
    // matching slot ends the run.
    if (worker) worker->cancel();
}

void UpdaterWindow::onPrepared(const QString& fileName, const QString& extractFolderPath) {
    // The worker may have finished and queued this signal just before cancel was pressed; the
    // user's request takes precedence and nothing is installed.
    if (_cancel_requested) {
        onCancelled();
        return;
    }
    _prepared_file_name = fileName;
    _prepared_extract_folder_path = extractFolderPath;
    // Set before _set_running_state, which would otherwise offer retry instead of install.
    _awaiting_install = true;
    _set_running_state(false);
    // In the foreground installation follows at once. In the background it waits for the user's
    // click, because installing quits the launcher.
    if (!_is_in_background) {
        _start_install();
        return;
    }
    showDeterminate(1, 1);
    title_->setText(q(kv::tr("更新已准备完成")));
    status_->setText(q(kv::tr("更新包已下载并解压完成，点击“开始安装”后将关闭主程序并安装新版本")));
    detail_->clear();
    appendLog(QStringLiteral("info"), q(kv::tr("更新已准备完成，等待开始安装")));
    if (background_tooltip) {
        background_tooltip->setTitle(q(kv::tr("更新已准备完成")));
        background_tooltip->setContent(q(kv::tr("更新已准备完成，等待开始安装")));
    }
}

void UpdaterWindow::_start_install() {
    // Without a prepared package there is nothing to hand over, so the call has no effect.
    if (!_awaiting_install || _prepared_file_name.isEmpty()) return;
    try {
        const auto& settings = update_window_settings();
        const auto dir = settings.install_dir.empty() ? std::filesystem::current_path() : settings.install_dir;
        // This process's own id goes along as the one to wait for, since the launcher is still
        // running when the updater starts.
        start_updater(dir, _prepared_file_name.toStdString(), _prepared_extract_folder_path.toStdString(), ::getpid());
    } catch (const std::exception& e) {
        const QString text = q(e.what());
        // onFailed clears _awaiting_install, so after a failed start the user gets retry, which
        // runs the whole preparation again, not just the handover.
        onFailed(text.isEmpty() ? q(kv::tr("启动更新器失败")) : text);
        return;
    }
    // During the delay before the quit no button may start a second updater or another
    // preparation.
    for (fluent::PushButton* b : {install_, retry_, background_, close_}) b->setEnabled(false);
    appendLog(QStringLiteral("info"), q(kv::tr("开始安装")));
    title_->setText(q(kv::tr("开始安装")));
    status_->setText(q(kv::tr("请勿关闭此窗口，更新完成后会自动启动新版本")));
    detail_->clear();
    const int delay = update_window_settings().quit_delay_ms;
    // The main window is the timer's context, so the quit is dropped if that window goes first.
    // With any other kind of host only this dialog closes, which closeEvent accepts because
    // is_running is already false.
    if (auto* mainWindow = qobject_cast<MainWindow*>(main_window.data()))
        QTimer::singleShot(delay, mainWindow, &MainWindow::quitApp);
    else
        QTimer::singleShot(delay, this, &QWidget::close);
}

// Common to cancelled, failed and nothing to update: the dialog comes back from the background so
// the outcome is seen, and the cleared flag makes _set_running_state offer retry. Callers set
// their texts afterwards.
void UpdaterWindow::enterEndState() {
    restore_from_background();
    _awaiting_install = false;
    _set_running_state(false);
}

// Reached by the worker's signal and also from onPrepared when a cancel was pending.
void UpdaterWindow::onCancelled() {
    enterEndState();
    showDeterminate(0, 1);
    title_->setText(q(kv::tr("取消")));
    status_->setText(q(kv::tr("更新已取消")));
    detail_->clear();
    appendLog(QStringLiteral("info"), q(kv::tr("更新已取消")));
}

void UpdaterWindow::onFailed(const QString& message) {
    enterEndState();
    showDeterminate(0, 1);
    title_->setText(q(kv::tr("更新失败")));
    status_->setText(message);
    detail_->setText(q(kv::tr("请检查日志后重试")));
    appendLog(QStringLiteral("error"), message);
}

void UpdaterWindow::onNoUpdate(const QString& message) {
    enterEndState();
    showDeterminate(1, 1);
    title_->setText(q(kv::tr("无需更新")));
    status_->setText(message);
    detail_->clear();
    appendLog(QStringLiteral("info"), message);
}

void UpdaterWindow::closeEvent(QCloseEvent* event) {
    // While running, a close becomes a cancel request and the window stays open; it can be closed
    // once the worker has reported its end.
    if (is_running) {
        event->ignore();
        _request_cancel();
        return;
    }
    _remove_background_tooltip();
    // Deletion after close is deferred, so this mark keeps gui_update_window from returning a
    // window that is about to go.
    closed_ = true;
    hide();
    event->accept();
}

UpdaterWindow* gui_update_window(QWidget* mainWindow) {
    if (!mainWindow) return nullptr;
    // Looks only at direct children of the top-level window and skips closed ones still waiting
    // for deletion.
    for (auto* w : mainWindow->window()->findChildren<UpdaterWindow*>(QString(), Qt::FindDirectChildrenOnly))
        if (w->isOpen()) return w;
    return nullptr;
}

UpdaterWindow* show_update_window(QWidget* mainWindow, const QString& downloadUrl, const QString& fileName,
                                  const QString& sha256) {
    // A window counts as open until it is closed, so one that has failed or waits for installation
    // is brought back too, with its own package.
    if (UpdaterWindow* open = gui_update_window(mainWindow)) {
        open->restore_from_background();
        return open;
    }
    auto* window = new UpdaterWindow(mainWindow, downloadUrl, fileName, sha256);
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

}  // namespace kv
