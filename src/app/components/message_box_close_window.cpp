/*
 * Turns a close request into one of three results: minimize, close or cancelled. Each way out
 * first settles action_, then clears the info bars and only then ends the dialog through the base
 * class; the two real choices may also be stored on the way.
 */
#include "app/components/message_box_close_window.h"
#include "app/card/card_config.h"

#include <QPushButton>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

#include "app/common/qt_text.h"
#include "app/components/infobar_cleanup.h"
#include "fluent/check_box.h"
#include "fluent/push_button.h"
#include "module/config/config.h"
#include "module/localization/localization.h"

namespace kv {

MessageBoxCloseWindow::MessageBoxCloseWindow(QWidget* parent)
    : fluent::MessageBoxBase(q(kv::tr("关闭确认")), q(kv::tr("您希望如何处理程序?")), parent) {
    yesButton()->setText(q(kv::tr("最小化到托盘")));
    cancelButton()->setText(q(kv::tr("关闭程序")));
    rememberCheckBox_ = new fluent::CheckBox(q(kv::tr("记住我的选择,下次不再询问")), widget());
    rememberCheckBox_->setObjectName(QStringLiteral("rememberCheckBox"));
    rememberCheckBox_->setChecked(false);
    textLayout()->addWidget(rememberCheckBox_);
    // Only the button closes the program; Esc and the other ways of dismissing cancel.
    disconnect(cancelButton(), &QPushButton::clicked, this, nullptr);
    // A click that also reached reject() would clear the action that chooseClose() had just set.
    connect(cancelButton(), &QPushButton::clicked, this, &MessageBoxCloseWindow::chooseClose);
}

void MessageBoxCloseWindow::remember(const char* value) {
    if (rememberCheckBox_->isChecked()) write_setting(this, "close_window_action", value);
}

void MessageBoxCloseWindow::accept() {
    action_ = QStringLiteral("minimize");
    remember("minimize");
    _cleanup_infobars(this);
    fluent::MessageBoxBase::accept();
}

void MessageBoxCloseWindow::chooseClose() {
    action_ = QStringLiteral("close");
    remember("close");
    _cleanup_infobars(this);
    // The base version is called directly, because this class's reject() would empty action_ and
    // make the choice look like a cancel.
    fluent::MessageBoxBase::reject();
}

void MessageBoxCloseWindow::reject() {
    action_.clear();
    _cleanup_infobars(this);
    fluent::MessageBoxBase::reject();
}

}  // namespace kv
