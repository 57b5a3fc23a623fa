#pragma once

#include <QDateTime>

#include "fluent/message_box_base.h"

namespace kv {

namespace fluent {
class DateTimePicker;
class PushButton;
}  // namespace fluent

// Edits a date and time: a picker and the shortcuts "重置时间" (the moment of timestamp 0 in local
// time) and "设置为当前时间".
class MessageBoxDate : public fluent::MessageBoxBase {
    Q_OBJECT
public:
    MessageBoxDate(const QString& title, const QDateTime& content, QWidget* parent = nullptr);

    fluent::DateTimePicker* datePicker() const { return datePicker_; }
    fluent::PushButton* resetButton() const { return resetButton_; }
    fluent::PushButton* nowButton() const { return nowButton_; }

    void reset_default_time();
    void set_current_time();
    // The picker's value as a local date and time.
    QDateTime getDateTime() const;

private:
    fluent::DateTimePicker* datePicker_;
    fluent::PushButton* resetButton_;
    fluent::PushButton* nowButton_;
};

}  // namespace kv
