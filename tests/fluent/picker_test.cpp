/*
 * Checks that the pickers work in whole minutes: seconds passed in are dropped from the value, the
 * text and the change signal alike. Both tests set values in turn and compare the signal count
 * with the number of real changes.
 */
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QSignalSpy>

#include "fluent/time_picker.h"

namespace kv::fluent {
namespace {

TEST(TimePicker, ValueShownAsHoursAndMinutes) {
    struct Case {
        QTime set;
        QTime read;
        QString shown;
    };
    TimePicker picker;
    QSignalSpy changed(&picker, &QTimeEdit::timeChanged);
    int expected = 0;
    // Taken from the picker itself, so the first case counts as a change only if it differs from
    // the default.
    QTime last = picker.time();
    for (const Case& c : {Case{QTime(4, 0), QTime(4, 0), "04:00"}, Case{QTime(4, 5), QTime(4, 5), "04:05"},
                          Case{QTime(4, 5, 59), QTime(4, 5), "04:05"},  // seconds dropped: no change
                          Case{QTime(23, 59), QTime(23, 59), "23:59"}, Case{QTime(0, 0), QTime(0, 0), "00:00"}}) {
        picker.setTime(c.set);
        // The value read back decides, not the one set: 04:05:59 after 04:05 reads as 04:05 again
        // and must not signal.
        if (c.read != last) ++expected;
        last = c.read;
        EXPECT_EQ(picker.time(), c.read);
        EXPECT_EQ(picker.text(), c.shown);
        EXPECT_EQ(changed.count(), expected) << c.shown.toStdString();
    }
    picker.setTime(QTime(0, 0));  // same value again
    EXPECT_EQ(changed.count(), expected);
}

TEST(DateTimePicker, DateAndTimeWithACalendar) {
    DateTimePicker picker(QDateTime(QDate(2026, 12, 13), QTime(4, 5)));
    EXPECT_TRUE(picker.calendarPopup());
    EXPECT_EQ(picker.text(), "2026-12-13 04:05");
    QSignalSpy changed(&picker, &QDateTimeEdit::dateTimeChanged);
    picker.setDateTime(QDateTime(QDate(1970, 1, 1), QTime(8, 0)));
    EXPECT_EQ(picker.dateTime(), QDateTime(QDate(1970, 1, 1), QTime(8, 0)));
    EXPECT_EQ(changed.count(), 1);
    picker.setDateTime(QDateTime(QDate(1970, 1, 1), QTime(8, 0)));
    EXPECT_EQ(changed.count(), 1) << "setting the same value signalled";
    picker.setDateTime(QDateTime(QDate(2030, 2, 28), QTime(23, 59, 30)));
    // The 30 seconds are gone, yet date and minutes differ from before, so this is the second
    // change.
    EXPECT_EQ(picker.dateTime(), QDateTime(QDate(2030, 2, 28), QTime(23, 59)));
    EXPECT_EQ(picker.text(), "2030-02-28 23:59");
    EXPECT_EQ(changed.count(), 2);
}

}  // namespace
}  // namespace kv::fluent
