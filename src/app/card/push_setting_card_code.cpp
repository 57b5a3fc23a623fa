/*
 * Edits a stored list of codes in a modal dialog, filters the text, stores the result and starts
 * the task that redeems it. The state of a fetch lives on the dialog as two dynamic properties, a
 * cancelled flag and a thread pointer, so it belongs to the dialog that asked and not to the card.
 * The worker runs on its own thread and its result returns to the card's thread through a signal.
 * Closing the dialog only flags a running fetch, and the dialog is then deleted when the thread
 * ends.
 */
#include "app/card/push_setting_card_code.h"

#include <QThread>
#include <QVariant>

#include <nlohmann/json.hpp>

#include <exception>

#include "app/card/card_config.h"
#include "app/common/launcher_exit.h"
#include "app/common/signal_bus.h"
#include "app/components/message_box_edit.h"
#include "fluent/info_bar.h"
#include "fluent/message_box.h"
#include "fluent/plain_text_edit.h"
#include "fluent/push_button.h"
#include "module/config/config.h"
#include "module/localization/localization.h"
#include "module/notification/notify_text.h"
#include "tasks/activity/game_server.h"
#include "utils/registry/game_registry.h"

namespace kv {

namespace {

constexpr const char* kCancelled = "_fetch_cancelled";
constexpr const char* kThread = "_fetch_thread";

bool line_break(QChar c) {
    switch (c.unicode()) {
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x1C:
        case 0x1D:
        case 0x1E:
        case 0x85:
        case 0x2028:
        case 0x2029:
            return true;
        default:
            return false;
    }
}

// Tests one UTF-16 unit at a time, so characters beyond U+FFFF are dropped: both their surrogates
// lie above 0x9FFF.
bool code_character(QChar c) {
    const char16_t u = c.unicode();
    return (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= 0x4E00 && u <= 0x9FFF);
}

// A stored list of codes; no value or another type counts as none.
QStringList stored_codes(const nlohmann::json& value) {
    QStringList codes;
    if (!value.is_array()) return codes;
    // An item that is no text is taken as its JSON text: a stored number 123 becomes the code
    // "123".
    for (const auto& item : value)
        codes << (item.is_string() ? QString::fromStdString(item.get<std::string>())
                                   : QString::fromStdString(item.dump()));
    return codes;
}

// Null before the first fetch, after _cleanup_fetch, and once the thread object has been deleted,
// because the property holds a QPointer.
QThread* fetch_thread(MessageBoxEditCode* box) {
    return box->property(kThread).value<QPointer<QThread>>().data();
}

}  // namespace

QStringList filter_redemption_codes(const QString& text) {
    QStringList codes;
    QString current;
    auto end_line = [&] {
        if (!current.isEmpty()) codes << current;
        current.clear();
    };
    // For "ab-1 2", CR, LF, "C3" the hyphen and the blank are skipped, CR closes "ab12", LF closes
    // an empty line that adds nothing, and the call after the loop closes "C3".
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (line_break(c)) {
            end_line();
        } else if (code_character(c)) {
            current += c;
        }
    }
    end_line();
    return codes;
}

PushSettingCardCode::PushSettingCardCode(const QString& text, const QIcon& icon, const QString& title_,
                                         const QString& configname_, QWidget* page)
    : CustomPushSettingCard(text, icon, title_, configname_,
                            qs(kv::tr("批量使用兑换码，每行一个，自动过滤空格等无效字符")), page),
      page_(page) {
    connect(button, &QPushButton::clicked, this, &PushSettingCardCode::openDialog);
}

void PushSettingCardCode::openDialog() {
    const QStringList codes = stored_codes(card_config().get_value(configname.toStdString()));
    auto* box = new MessageBoxEditCode(title, codes.join(QLatin1Char('\n')), window());
    message_box = box;
    // Both properties are set before exec, whose nested event loop lets the buttons start a fetch
    // that reads them.
    box->setProperty(kCancelled, false);
    box->setProperty(kThread, QVariant::fromValue(QPointer<QThread>()));
    _connect_buttons(box);
    _connect_lifecycle(box);
    const bool accepted = box->exec() == QDialog::Accepted;
    if (accepted) _save_codes(box);
    // A dialog with a fetch still running goes when that fetch has ended (its thread's end).
    if (!_is_fetching(box)) box->deleteLater();
}

void PushSettingCardCode::_connect_buttons(MessageBoxEditCode* box) {
    connect(box->fetchButton(), &QPushButton::clicked, this, [this, box] { _fetch_latest(box); });
    connect(box->viewUsedButton(), &QPushButton::clicked, this, [this, box] { _show_used(box); });
    connect(box->clearUsedButton(), &QPushButton::clicked, this, [this, box] { _clear_used(box); });
}

// Accepting sets the flag too: either way the dialog is closed, and a late result must not touch
// it. Both signals fire before exec returns, so the flag is set by the time openDialog decides on
// deletion.
void PushSettingCardCode::_connect_lifecycle(MessageBoxEditCode* box) {
    connect(box, &QDialog::accepted, box, [box] { _mark_cancelled(box); });
    connect(box, &QDialog::rejected, box, [box] { _mark_cancelled(box); });
}

void PushSettingCardCode::_fetch_latest(MessageBoxEditCode* box) {
    if (_is_fetching(box)) {
        _info_warning(qs(kv::tr("正在获取")), qs(kv::tr("请等待当前获取完成")), box);
        return;
    }
    const std::optional<QString> server = _get_server(box);
    if (!server) return;

    auto* worker =
        new FetchLatestCodesWorker(*server, stored_codes(card_config().get_value("already_used_codes")), fetch_codes);
    // No parent: a page rebuilt during the fetch never destroys a running thread; it deletes
    // itself once it has finished.
    auto* thread = new QThread();
    // Slots of the worker invoked by signals now run on the new thread, which is why run is
    // connected to started and not called directly.
    worker->moveToThread(thread);
    connect(thread, &QThread::started, worker, &FetchLatestCodesWorker::run);
    QPointer<MessageBoxEditCode> target = box;
    // With the card as context the result arrives on the card's thread, and not at all once the
    // card is gone; target covers a dialog destroyed in the meantime.
    connect(worker, &FetchLatestCodesWorker::finished, this,
            [this, target](const QStringList& codes, const QString& error) {
                if (target) _on_fetch_finished(target, codes, error);
            });
    // Connected after the result handler, so the result is handled and the thread property cleared
    // before quit is called.
    connect(worker, &FetchLatestCodesWorker::finished, thread, &QThread::quit);
    connect(thread, &QThread::finished, worker, &QObject::deleteLater);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    // Covers a dialog closed during the fetch. One that is still open has its flag at false and
    // stays; openDialog deletes it after exec.
    connect(thread, &QThread::finished, box, [target] {
        if (target && target->property(kCancelled).toBool()) target->deleteLater();
    });

    box->fetchButton()->setEnabled(false);
    box->setProperty(kThread, QVariant::fromValue(QPointer<QThread>(thread)));
    keep_until_exit(thread);
    thread->start();
    _info_success(qs(kv::tr("开始获取")), qs(kv::tr("正在获取最新兑换码...")), box);
}

// A closed dialog gets neither text nor bars. An error is reported before an empty list is
// considered, and both leave the text alone; a success replaces the whole text, which reaches the
// config only when the dialog is accepted.
void PushSettingCardCode::_on_fetch_finished(MessageBoxEditCode* box, const QStringList& codes, const QString& error) {
    if (box->property(kCancelled).toBool()) {
        _cleanup_fetch(box);
        return;
    }
    if (!error.isEmpty()) {
        _info_warning(qs(kv::tr("获取最新兑换码失败")), error, box);
    } else if (codes.isEmpty()) {
        _info_warning(qs(kv::tr("未获取到兑换码")), QString(), box);
    } else {
        box->textEdit()->setPlainText(codes.join(QLatin1Char('\n')));
        _info_success(qs(kv::tr("获取成功")), qs(trf("已获取 {} 个兑换码", codes.size())), box);
    }
    _cleanup_fetch(box);
}

void PushSettingCardCode::_show_used(MessageBoxEditCode* box) {
    const QStringList used = stored_codes(card_config().get_value("already_used_codes"));
    if (used.isEmpty()) {
        _info_warning(qs(kv::tr("暂无已使用兑换码")), QString(), box);
        return;
    }
    // The same dialog class serves as a read-only viewer. _connect_buttons is not called for it,
    // so its extra buttons are hidden, and it is destroyed when this method returns.
    MessageBoxEditCode view(qs(kv::tr("已使用兑换码")), used.join(QLatin1Char('\n')), window());
    view.yesButton()->setText(qs(kv::tr("关闭||button")));
    view.hideCancelButton();
    view.fetchButton()->hide();
    view.viewUsedButton()->hide();
    view.clearUsedButton()->hide();
    view.textEdit()->setReadOnly(true);
    view.exec();
}

void PushSettingCardCode::_clear_used(MessageBoxEditCode* box) {
    fluent::MessageBox ask(qs(kv::tr("确认清空已使用兑换码")), qs(kv::tr("此操作不可撤销，是否继续？")), window());
    ask.setYesText(qs(kv::tr("确认")));
    ask.setCancelText(qs(kv::tr("取消")));
    ask.setDestructive(true);
    if (ask.exec() != QDialog::Accepted) return;
    if (write_setting(this, "already_used_codes", nlohmann::json::array()))
        _info_success(QString(), qs(kv::tr("已清空已使用兑换码")), box);
}

// Stores before starting the task. An empty list is stored too, which removes the earlier codes,
// but it starts nothing: the text "- -" filters to no codes and ends in the warning.
void PushSettingCardCode::_save_codes(MessageBoxEditCode* box) {
    const QStringList codes = filter_redemption_codes(box->getText());
    nlohmann::json list = nlohmann::json::array();
    for (const QString& code : codes) list.push_back(code.toStdString());
    // A list that could not be stored is not redeemed (the error bar says why).
    if (!write_setting(this, configname.toStdString(), list)) return;
    if (!codes.isEmpty())
        start_task(QStringLiteral("redemption"));
    else
        _info_warning(qs(kv::tr("兑换码为空")), QString(), page_ ? page_.data() : window());
}

// A lookup that returns no value falls back to "cn" and the fetch goes on; one that throws shows a
// warning and returns nullopt, which makes _fetch_latest stop before it creates a thread.
std::optional<QString> PushSettingCardCode::_get_server(MessageBoxEditCode* box) {
    try {
        const std::optional<std::string> server =
            server_kind ? server_kind() : current_game_server(card_config(), game_registry());
        // Off Windows the code list of the mainland server is fetched when the game's registry
        // does not tell (an installation that has not run yet, the cloud edition's machine).
        return QString::fromStdString(server.value_or("cn"));
    } catch (const std::exception& e) {
        _info_warning(qs(kv::tr("获取服务器信息失败")), QString::fromUtf8(e.what()), box);
        return std::nullopt;
    }
}

// Turns false as soon as _cleanup_fetch has cleared the pointer, even if the thread is still
// winding down.
bool PushSettingCardCode::_is_fetching(MessageBoxEditCode* box) {
    QThread* thread = fetch_thread(box);
    return thread && thread->isRunning();
}

// requestInterruption only sets a flag that the running code can poll. It does not stop the
// thread, so the dialog may have to outlive its closing.
void PushSettingCardCode::_mark_cancelled(MessageBoxEditCode* box) {
    box->setProperty(kCancelled, true);
    if (QThread* thread = fetch_thread(box)) thread->requestInterruption();
}

void PushSettingCardCode::_cleanup_fetch(MessageBoxEditCode* box) {
    box->fetchButton()->setEnabled(true);
    box->setProperty(kThread, QVariant::fromValue(QPointer<QThread>()));
}

void PushSettingCardCode::_info_warning(const QString& title, const QString& content, QWidget* parent) {
    fluent::InfoBar::warning(title, content, parent, 1500, true);
}

void PushSettingCardCode::_info_success(const QString& title, const QString& content, QWidget* parent) {
    fluent::InfoBar::success(title, content, parent, 1500, true);
}

}  // namespace kv
