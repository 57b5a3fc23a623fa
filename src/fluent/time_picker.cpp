/*
 * Sets up two Qt date-time editors with one look and cuts the values given to their own setters to
 * whole minutes. Each constructor fixes format and width, leaves the common styling to stylePicker
 * and then stores the first value.
 */
#include "fluent/time_picker.h"

#include "fluent/fluent_style_sheet.h"

namespace kv::fluent {

namespace {

void stylePicker(QDateTimeEdit* edit) {
    FluentStyleSheet(QStringLiteral("pickers")).apply(edit);
    edit->setMinimumHeight(33);
    edit->setButtonSymbols(QAbstractSpinBox::UpDownArrows);
    edit->setAlignment(Qt::AlignCenter);
}

}  // namespace

TimePicker::TimePicker(QWidget* parent) : QTimeEdit(parent) {
    setDisplayFormat(QStringLiteral("HH:mm"));
    setMinimumWidth(110);
    stylePicker(this);
    QTimeEdit::setTime(QTime(0, 0));
}

void TimePicker::setTime(const QTime& time) {
    // 14:35:50 is stored as 14:35:00. An invalid time goes on unchanged, as it has no hour or
    // minute to rebuild from.
    QTimeEdit::setTime(time.isValid() ? QTime(time.hour(), time.minute()) : time);
}

DateTimePicker::DateTimePicker(QWidget* parent) : DateTimePicker(QDateTime::currentDateTime(), parent) {}

DateTimePicker::DateTimePicker(const QDateTime& dateTime, QWidget* parent) : QDateTimeEdit(parent) {
    setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm"));
    setCalendarPopup(true);
    setMinimumWidth(180);
    stylePicker(this);
    setDateTime(dateTime);
}

void DateTimePicker::setDateTime(const QDateTime& dateTime) {
    QDateTime d = dateTime;
    // Only the time part is replaced, so the date and the time zone stay.
    if (d.isValid()) d.setTime(QTime(d.time().hour(), d.time().minute()));
    QDateTimeEdit::setDateTime(d);
}

}  // namespace kv::fluent
