/*
 * Builds sliders, dialogs, a completer and update cards directly and checks them through their
 * accessors, without running any dialog modally. Clicks, key events and completion prefixes are
 * applied to the live widgets, and the resulting values, texts and sizes are read straight back.
 * Two pieces of process-wide state are touched: the fluent theme, which its test leaves on Light,
 * and the TZ variable, which a scoped guard puts back.
 */
#include "app/components/completer_setup.h"
#include "app/components/message_box_date.h"
#include "app/components/message_box_edit.h"
#include "app/components/message_box_image.h"
#include "app/components/message_box_update.h"
#include "app/components/slider_with_spin_box.h"
#include "fluent/editable_combo_box.h"
#include "fluent/line_edit.h"
#include "fluent/plain_text_edit.h"
#include "fluent/push_button.h"
#include "fluent/push_setting_card.h"
#include "fluent/slider.h"
#include "fluent/theme.h"
#include "fluent/time_picker.h"
#include "fluent/tool_button.h"

#include <QCompleter>
#include <QFrame>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace kv {
namespace {

TEST(SliderWithSpinBox, ButtonsMoveByOneWithinTheBounds) {
    struct Case {
        int min, max, step, start;
        bool plus;
        int expected;
    };
    // With step 5 and start 10 the buttons must give 11 and 9, not 15 and 5: the step goes to the
    // slider's singleStep and not to the buttons.
    const Case cases[] = {
        {1, 24, 1, 24, true, 24},  // plus at the maximum
        {1, 24, 1, 1, false, 1},   // minus at the minimum
        {1, 24, 5, 10, true, 11},  // by 1 whatever the step
        {1, 24, 5, 10, false, 9}, {0, 3, 1, 2, true, 3},
    };
    for (const Case& c : cases) {
        QWidget host;
        auto* row = new SliderWithSpinBox(c.min, c.max, c.step, &host);
        EXPECT_EQ(row->slider()->singleStep(), c.step);
        row->setValue(c.start);
        (c.plus ? row->plusButton() : row->minusButton())->click();
        EXPECT_EQ(row->value(), c.expected) << c.start << (c.plus ? " +" : " -");
        // The label is compared at the bounds too, where the click changes no value.
        EXPECT_EQ(row->valueLabel()->text(), QString::number(c.expected));
    }
    QWidget host;
    auto* fresh = new SliderWithSpinBox(1, 8, 1, &host);
    // No value has been set on this row, so the label must already show the minimum after
    // construction.
    EXPECT_EQ(fresh->valueLabel()->text(), "1");
    EXPECT_EQ(fresh->minusButton()->size(), QSize(28, 28));
    EXPECT_GE(fresh->slider()->minimumWidth(), 268);
}

// The row is built once, before both theme switches, so its buttons have to be restyled while they
// exist. The last check shows that the dark colour is replaced and not left beside the light one.
TEST(SliderWithSpinBox, ButtonStyleFollowsTheTheme) {
    QWidget host;
    auto* row = new SliderWithSpinBox(1, 8, 1, &host);
    fluent::setTheme(fluent::Theme::Dark);
    EXPECT_TRUE(row->plusButton()->styleSheet().contains("#424242"));
    EXPECT_TRUE(row->plusButton()->styleSheet().contains("#333333"));
    fluent::setTheme(fluent::Theme::Light);
    EXPECT_TRUE(row->minusButton()->styleSheet().contains("#E5E5E5"));
    EXPECT_TRUE(row->minusButton()->styleSheet().contains("#DDDDDD"));
    EXPECT_FALSE(row->minusButton()->styleSheet().contains("#424242"));
}

// Puts the process into another time zone for one scope. The C library caches the zone, so tzset()
// has to follow each change of TZ for local time to use it.
class LocalZone {
public:
    explicit LocalZone(const char* zone) {
        // The value is copied because the pointer from getenv() may stop being valid once setenv()
        // changes the variable.
        if (const char* tz = std::getenv("TZ")) saved_ = tz;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~LocalZone() {
        if (saved_)
            ::setenv("TZ", saved_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    // Empty when TZ was not set at all; the destructor then removes the variable instead of
    // setting it to an empty text.
    std::optional<std::string> saved_;
};

TEST(MessageBoxDate, ShortcutsSetTheEpochAndNow) {
    // Must come before the first QDateTime, which is in local time. Shanghai is eight hours ahead
    // of UTC, so the epoch is expected below as 08:00 on 1 January 1970.
    LocalZone zone("Asia/Shanghai");
    const QDateTime opened(QDate(2025, 6, 1), QTime(12, 30));
    MessageBoxDate box("时间", opened);
    EXPECT_EQ(box.getDateTime(), opened);
    EXPECT_TRUE(box.contentLabel() == nullptr || box.contentLabel()->text().isEmpty());
    box.resetButton()->click();
    EXPECT_EQ(box.getDateTime(), QDateTime(QDate(1970, 1, 1), QTime(8, 0)));
    box.nowButton()->click();
    // The clock runs on between the click and this comparison, hence a tolerance in seconds
    // instead of equality.
    EXPECT_LE(std::abs(box.getDateTime().secsTo(QDateTime::currentDateTime())), 120);
    EXPECT_EQ(box.buttonGroup()->minimumWidth(), 480);
}

TEST(MessageBoxEdit, TextAsTyped) {
    MessageBoxEdit box("名称", "  旧值 ");
    EXPECT_EQ(box.getText(), "  旧值 ");
    // keyClicks() inserts into the existing text, so the old value has to go first.
    box.lineEdit()->clear();
    QTest::keyClicks(box.lineEdit(), "  new value  ");
    EXPECT_EQ(box.getText(), "  new value  ");
    EXPECT_EQ(box.yesButton()->text(), "确认");
    EXPECT_EQ(box.cancelButton()->text(), "取消");
    EXPECT_EQ(box.contentLabel(), nullptr);

    MessageBoxEditCode codes("兑换码", "AAA\n BBB ");
    // The line break and the outer spaces must survive: the text is handed back untrimmed.
    EXPECT_EQ(codes.getText(), "AAA\n BBB ");
    EXPECT_EQ(codes.textEdit()->height(), 250);
    EXPECT_EQ(codes.fetchButton()->text(), "获取最新兑换码");
    EXPECT_EQ(codes.viewUsedButton()->text(), "查看已使用兑换码");
    EXPECT_EQ(codes.clearUsedButton()->text(), "清空已使用兑换码");
}

TEST(SetupCompleter, MatchesAnywhereIgnoringCase) {
    fluent::EditableComboBox combo;
    const QStringList items{"拟造花萼（金）", "拟造花萼（赤）", "凝滞虚影", "Herta Space Station"};
    setup_completer(&combo, items);
    QCompleter* completer = combo.completer();
    ASSERT_NE(completer, nullptr);
    struct Case {
        const char* typed;
        int count;
        const char* first;
    };
    const Case cases[] = {
        {"花萼", 2, "拟造花萼（金）"},
        {"（赤", 1, "拟造花萼（赤）"},
        {"space", 1, "Herta Space Station"},
        {"HERTA", 1, "Herta Space Station"},
        {"侵蚀", 0, ""},
    };
    for (const Case& c : cases) {
        // Setting the prefix filters the model directly, so no typing or popup is needed. "花萼"
        // stands in the middle of two items, which a match on the beginning alone would miss.
        completer->setCompletionPrefix(QString::fromUtf8(c.typed));
        EXPECT_EQ(completer->completionCount(), c.count) << c.typed;
        // Without a match there is no current completion to compare, so "侵蚀" is checked by its
        // count alone.
        if (c.count > 0) {
            EXPECT_EQ(completer->currentCompletion(), QString::fromUtf8(c.first)) << c.typed;
        }
    }
}

TEST(MessageBoxFamily, AnnouncementAndUpdateButtonsAndCards) {
    MessageBoxAnnouncement announcement("公告", "内容", std::monostate{});
    EXPECT_EQ(announcement.yesButton()->text(), "收到");
    EXPECT_TRUE(announcement.cancelButton()->isHidden());
    EXPECT_TRUE(announcement.contentLabel()->textInteractionFlags() & Qt::TextSelectableByMouse);

    MessageBoxUpdate update("新版本", "<p>说明</p>");
    EXPECT_EQ(update.yesButton()->text(), "手动下载");
    EXPECT_EQ(update.cancelButton()->text(), "好的");
    EXPECT_GE(update.htmlLabel()->minimumWidth(), 500);
    EXPECT_EQ(update.githubUpdateCard()->titleLabel()->text(), "开源渠道");
    EXPECT_EQ(update.mirrorchyanUpdateCard()->titleLabel()->text(), "Mirror酱 服务 ⚡");
    // Both cards are watched, so that a click on one card's inner button is shown to signal from
    // that card and not from its neighbour.
    QSignalSpy github(update.githubUpdateCard(), &fluent::PushSettingCard::clicked);
    QSignalSpy mirror(update.mirrorchyanUpdateCard(), &fluent::PushSettingCard::clicked);
    EXPECT_EQ(update.githubUpdateCard()->button()->text(), "立即更新");
    update.githubUpdateCard()->button()->click();
    EXPECT_EQ(github.count(), 1);
    EXPECT_EQ(mirror.count(), 0);
}

}  // namespace
}  // namespace kv
