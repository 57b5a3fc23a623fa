/*
 * Builds a date and time editor around one picker, which is the sole holder of the value. The
 * constructor fills it, the two shortcut buttons overwrite it, and getDateTime() reads it back, so
 * whichever change came last counts.
 */
#include "app/components/message_box_date.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "app/common/qt_text.h"
#include "fluent/push_button.h"
#include "fluent/time_picker.h"
#include "module/localization/localization.h"

namespace kv {

MessageBoxDate::MessageBoxDate(const QString& title, const QDateTime& content, QWidget* parent)
    : fluent::MessageBoxBase(title, QString(), parent) {
    yesButton()->setText(q(kv::tr("确认")));
    cancelButton()->setText(q(kv::tr("取消")));
    buttonGroup()->setMinimumWidth(480);
    datePicker_ = new fluent::DateTimePicker(content.toLocalTime(), widget());
    textLayout()->addWidget(datePicker_);
    auto* row = new QHBoxLayout();
    resetButton_ = new fluent::PushButton(q(kv::tr("重置时间")), widget());
    nowButton_ = new fluent::PushButton(q(kv::tr("设置为当前时间")), widget());
    row->addWidget(resetButton_, 0, Qt::AlignLeft);
    row->addWidget(nowButton_, 0, Qt::AlignLeft);
    row->addStretch(1);
    textLayout()->addLayout(row);
    connect(resetButton_, &QPushButton::clicked, this, &MessageBoxDate::reset_default_time);
    connect(nowButton_, &QPushButton::clicked, this, &MessageBoxDate::set_current_time);
}

void MessageBoxDate::reset_default_time() {
    // Local time shifts the shown clock: at UTC+8 the picker is set to 1970-01-01 08:00.
    datePicker_->setDateTime(QDateTime::fromSecsSinceEpoch(0).toLocalTime());
}

void MessageBoxDate::set_current_time() {
    datePicker_->setDateTime(QDateTime::currentDateTime());
}

QDateTime MessageBoxDate::getDateTime() const {
    const QDateTime value = datePicker_->dateTime();
    // Rebuilding from date and time alone gives a value in local time, whatever time zone setting
    // the picker's own value carries.
    return QDateTime(value.date(), value.time());
}

}  // namespace kv
