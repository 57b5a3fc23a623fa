/*
 * Checks for a new release in the background and shows the outcome on the widget that asked.
 * checkUpdate starts an UpdateThread as a named child of the widget; run() stores the result and
 * signals its status, and handle_result then runs on the GUI thread to set the version badge and,
 * unless quiet, open the dialog or a message bar. The child's object name is how a later call
 * finds the current check, so it must belong to one thread at a time. From the release dialog the
 * path leads on to the update window.
 */
#include "app/update/update_thread.h"

#include <QPointer>
#include <QUrl>
#include <QWidget>

#include "app/common/desktop_opener.h"
#include "app/common/qt_text.h"
#include "app/components/message_box_update.h"
#include "app/main_window.h"
#include "app/update/updater_window.h"
#include "fluent/info_bar.h"
#include "fluent/push_setting_card.h"
#include "module/config/config.h"
#include "module/localization/localization.h"

namespace kv {

namespace {

// Holds the replacement check; while it is empty, new threads use shared_check. It is read when a
// thread is constructed, so a change does not affect a check already created.
ReleaseCheckFn& check_function() {
    static ReleaseCheckFn fn;
    return fn;
}

std::optional<UpdateInfo> shared_check(const std::string& source, const std::string& cdk, bool prerelease, bool full,
                                       bool fallback) {
    return check_for_update(source, cdk, prerelease, full, fallback);
}

QWidget* main_window_of(QWidget* widget) {
    QWidget* top = widget->window();
    return top ? top : widget;
}

void show_release_dialog(QWidget* widget, const ReleaseCheckResult& r) {
    QWidget* mainWindow = main_window_of(widget);
    MessageBoxUpdate box(q(r.title), q(r.content), widget->window());
    // The result is captured by value, the box by reference: the box is also the connection's
    // context, so the handler cannot run after it is gone. reject() makes exec() below return
    // something other than Accepted, so the release page is not opened as well.
    QObject::connect(box.githubUpdateCard(), &fluent::PushSettingCard::clicked, &box, [&box, mainWindow, r] {
        box.reject();
        show_update_window(mainWindow, q(r.github_assert_url), q(r.github_assert_name), q(r.github_assert_sha256));
    });
    QObject::connect(
        box.mirrorchyanUpdateCard(), &fluent::PushSettingCard::clicked, &box, [&box, widget, mainWindow, r] {
            // Without a URL for this channel the dialog stays open, and the user can still choose
            // the other one.
            if (r.mirrorchyan_assert_url.empty()) {
                fluent::InfoBar::error(q(kv::tr("尚未配置 Mirror酱 更新源 (╥╯﹏╰╥)")),
                                       q(kv::tr("请在 ")) + QStringLiteral("\"") + q(kv::tr("设置 → 关于 → 更新源")) +
                                           QStringLiteral("\"") + q(kv::tr(" 中选择 Mirror酱 并填写有效 CDK")),
                                       widget, 5000);
                return;
            }
            box.reject();
            show_update_window(mainWindow, q(r.mirrorchyan_assert_url), q(r.mirrorchyan_assert_name),
                               q(r.mirrorchyan_assert_sha256));
        });
    if (box.exec() == QDialog::Accepted) open_url(QUrl(q(r.html_url)).toString(QUrl::FullyEncoded));
}

void handle_result(QPointer<QWidget> widget, QPointer<UpdateThread> thread, UpdateStatus status, bool quiet) {
    // The signal is queued across threads, so the widget or the thread may have been deleted by
    // the time it is delivered.
    if (!widget || !thread) return;
    // Copied, not referenced: the dialog runs its own event loop, during which another check may
    // replace and delete this thread.
    const ReleaseCheckResult r = thread->result();
    auto* mainWindow = qobject_cast<MainWindow*>(main_window_of(widget));
    switch (status) {
        case UpdateStatus::UPDATE_AVAILABLE:
            // The badge is updated before quiet is looked at, so a silent check still marks a new
            // version; a failed check leaves the badge as it was.
            if (mainWindow) mainWindow->setDetectedUpdateVersion(q(r.version));
            if (!quiet) show_release_dialog(widget, r);
            break;
        case UpdateStatus::SUCCESS:
            if (mainWindow) mainWindow->setDetectedUpdateVersion(QString());
            if (!quiet) fluent::InfoBar::success(q(kv::tr("当前是最新版本(＾∀＾●)")), QString(), widget, 1000);
            break;
        case UpdateStatus::FAILURE:
            if (!quiet) fluent::InfoBar::warning(q(kv::tr("检测更新失败(╥╯﹏╰╥)")), q(r.error_msg), widget, 5000);
            break;
    }
}

}  // namespace

UpdateThread::UpdateThread(QObject* parent, ReleaseCheckFn check, std::function<ReleaseCheckSettings()> settings)
    : QThread(parent), check_(std::move(check)), settings_(std::move(settings)) {
    // Order of choice: the function passed in, then the replacement, then the shared check.
    if (!check_) check_ = check_function() ? check_function() : ReleaseCheckFn(&shared_check);
    if (!settings_) settings_ = [] { return read_release_check_settings(cfg()); };
}

UpdateThread::~UpdateThread() {
    // A check cannot be interrupted; its requests have their own time-outs.
    wait();
}

void UpdateThread::run() {
    // The GUI side reads result_ only after the signal below has been delivered, which is why no
    // lock guards it.
    result_ = run_release_check(settings_, check_);
    emit updateSignal(result_.status);
}

UpdateThread* update_thread(QWidget* widget) {
    return widget ? widget->findChild<UpdateThread*>(QStringLiteral("update_thread"), Qt::FindDirectChildrenOnly)
                  : nullptr;
}

void checkUpdate(QWidget* widget, bool flag) {
    if (!widget) return;
    bool quiet = false;
    try {
        // Quiet needs both the start-up flag and check_update off: flag true with the setting true
        // is not quiet, and flag false never is. The check itself runs either way.
        quiet = flag && !cfg().get_bool("check_update", true);
    } catch (const std::exception&) {
        // With an unreadable setting, a start-up check stays silent and a requested one still
        // reports.
        quiet = flag;
    }
    if (UpdateThread* old = update_thread(widget)) {
        if (old->isRunning()) {
            fluent::InfoBar::warning(q(kv::tr("正在检测更新")), q(kv::tr("请稍候，更新检查仍在进行中")), widget, 1000);
            return;
        }
        // deleteLater acts only when control is back in the event loop, so the name is taken away
        // now; otherwise update_thread could still find the old check beside the new one.
        old->setObjectName(QString());
        old->deleteLater();
    }
    auto* thread = new UpdateThread(widget);
    thread->setObjectName(QStringLiteral("update_thread"));
    QPointer<QWidget> guard(widget);
    QPointer<UpdateThread> self(thread);
    QObject::connect(thread, &UpdateThread::updateSignal, widget,
                     [guard, self, quiet](UpdateStatus status) { handle_result(guard, self, status, quiet); });
    thread->start();
}

void set_release_check_function(ReleaseCheckFn check) {
    check_function() = std::move(check);
}

}  // namespace kv
