/*
 * Builds two editors: a one-line field that can hide its text, and a multi-line code list with
 * action buttons. Both share one button set-up and hand out the text untrimmed. Masking is not
 * stored in a member of its own; it is read from the reveal button, whose hidden and checked
 * states say whether the field shows dots.
 */
#include "app/components/message_box_edit.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app/common/qt_text.h"
#include "app/components/infobar_cleanup.h"
#include "fluent/line_edit.h"
#include "fluent/plain_text_edit.h"
#include "fluent/push_button.h"
#include "module/localization/localization.h"

namespace kv {

namespace {

void setEditButtons(fluent::MessageBoxBase& box) {
    box.yesButton()->setText(q(kv::tr("确认")));
    box.cancelButton()->setText(q(kv::tr("取消")));
    box.buttonGroup()->setMinimumWidth(480);
}
}  // namespace

MessageBoxEdit::MessageBoxEdit(const QString& title, const QString& content, QWidget* parent)
    : fluent::MessageBoxBase(title, QString(), parent) {
    setEditButtons(*this);
    removeContentLabel();
    lineEdit_ = new fluent::LineEdit(widget());
    lineEdit_->setText(content);
    revealButton_ = new fluent::PushButton(q(kv::tr("显示")), widget());
    revealButton_->setCheckable(true);
    // Hidden until setMasked(true), so an ordinary value shows no reveal button.
    revealButton_->hide();
    auto* row = new QHBoxLayout();
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(lineEdit_, 1);
    row->addWidget(revealButton_);
    textLayout()->addLayout(row);
    connect(revealButton_, &QPushButton::toggled, this, [this](bool shown) {
        lineEdit_->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
        revealButton_->setText(q(shown ? kv::tr("隐藏") : kv::tr("显示")));
    });
}

void MessageBoxEdit::setMasked(bool masked) {
    // Unchecking a checked button fires the toggled handler, which switches the field to Password.
    // The echo mode is therefore set last, or setMasked(false) after a reveal would leave the text
    // hidden.
    revealButton_->setChecked(false);
    revealButton_->setVisible(masked);
    lineEdit_->setEchoMode(masked ? QLineEdit::Password : QLineEdit::Normal);
}

bool MessageBoxEdit::isMasked() const {
    // isHidden() reports only an explicit hide, so the answer holds even before the dialog is
    // shown, when isVisible() would be false. A revealed secret counts as not masked.
    return !revealButton_->isHidden() && !revealButton_->isChecked();
}

QString MessageBoxEdit::getText() const {
    return lineEdit_->text();
}

MessageBoxEditCode::MessageBoxEditCode(const QString& title, const QString& content, QWidget* parent)
    : InfoBarClearingMessageBox(title, QString(), parent) {
    setEditButtons(*this);
    removeContentLabel();
    auto* row = new QHBoxLayout();
    fetchButton_ = new fluent::PushButton(q(kv::tr("获取最新兑换码")), widget());
    viewUsedButton_ = new fluent::PushButton(q(kv::tr("查看已使用兑换码")), widget());
    clearUsedButton_ = new fluent::PushButton(q(kv::tr("清空已使用兑换码")), widget());
    row->addWidget(fetchButton_, 0, Qt::AlignLeft);
    row->addWidget(viewUsedButton_, 0, Qt::AlignLeft);
    row->addWidget(clearUsedButton_, 0, Qt::AlignLeft);
    row->addStretch(1);
    textLayout()->addLayout(row);
    textEdit_ = new fluent::PlainTextEdit(widget());
    textEdit_->setFixedHeight(250);
    textEdit_->setPlainText(content);
    textLayout()->addWidget(textEdit_);
}

QString MessageBoxEditCode::getText() const {
    return textEdit_->toPlainText();
}

}  // namespace kv
