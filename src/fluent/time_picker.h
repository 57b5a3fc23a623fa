#pragma once

#include <QDateTimeEdit>

namespace kv::fluent {

// A time-of-day picker of hours and minutes, shown as "HH:mm"; `timeChanged` comes once per
// change of the value.
class TimePicker : public QTimeEdit {
    Q_OBJECT
public:
    explicit TimePicker(QWidget* parent = nullptr);
    // Seconds are not part of the value: they are dropped.
    void setTime(const QTime& time);
};

// A date and time picker ("yyyy-MM-dd HH:mm") with a calendar popup for the date.
class DateTimePicker : public QDateTimeEdit {
    Q_OBJECT
public:
    explicit DateTimePicker(QWidget* parent = nullptr);
    explicit DateTimePicker(const QDateTime& dateTime, QWidget* parent = nullptr);
    // Seconds are not part of the value: they are dropped.
    void setDateTime(const QDateTime& dateTime);
};

}  // namespace kv::fluent
