// The kit's own tool tip and combo list in both themes: the tip replaces Qt's (no pale box in
// dark theme, rounded corners) and leaves on a click; the list marks the entry under the pointer
// more faintly than the chosen one, never with a full accent fill, its text readable.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QHelpEvent>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QTest>
#include <QToolTip>

#include "fluent/combo_box.h"
#include "fluent/font.h"
#include "fluent/kit_colors.h"
#include "fluent/push_button.h"
#include "fluent/theme.h"
#include "fluent/tool_tip.h"
#include "qt_test_app.h"

namespace kv::fluent {
namespace {

class KitLookTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::qtTestApp();
        test::resetTheme();
        installToolTips();
    }
    void TearDown() override { test::resetTheme(); }
};

double mean_lightness(const QImage& image, const QRect& area) {
    double sum = 0;
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x, ++n) sum += QColor(image.pixel(x, y)).lightness();
    return n ? sum / n : -1;
}

TEST_F(KitLookTest, TheToolTipIsTheKitsRoundedPanelInTheThemesColours) {
    for (const Theme theme : {Theme::Light, Theme::Dark}) {
        SCOPED_TRACE(theme == Theme::Dark ? "dark" : "light");
        setTheme(theme);
        QWidget window;
        auto* button = new PushButton(QStringLiteral("按钮"), &window);
        button->setToolTip(QStringLiteral("提示文字"));
        window.resize(300, 200);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

        const QPoint at = button->rect().center();
        QHelpEvent help(QEvent::ToolTip, at, button->mapToGlobal(at));
        QApplication::sendEvent(button, &help);
        QWidget* tip = shownToolTip();
        ASSERT_NE(tip, nullptr) << "no kit tool tip shown";
        EXPECT_FALSE(QToolTip::isVisible()) << "Qt's own tip shown as well";
        // Its text in the kit's UI font, not the application's default.
        auto* text = tip->findChild<QLabel*>();
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text->font().families(), getFont(12).families());
        EXPECT_EQ(text->font().pixelSize(), 12);
        const QImage shot = tip->grab().toImage();
        const double l = mean_lightness(shot, shot.rect().adjusted(4, 4, -4, -4));
        if (theme == Theme::Dark)
            EXPECT_LT(l, 90) << "light tip in dark theme";
        else
            EXPECT_GT(l, 200);
        EXPECT_FALSE(tip->mask().isEmpty());
        EXPECT_FALSE(tip->mask().contains(QPoint(0, 0))) << "square corners";

        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_EQ(shownToolTip(), nullptr) << "the tip stays after a click";
    }
}

TEST_F(KitLookTest, TheListMarksHoverFainterThanTheChosenEntryAndKeepsItsTextReadable) {
    for (const Theme theme : {Theme::Light, Theme::Dark}) {
        SCOPED_TRACE(theme == Theme::Dark ? "dark" : "light");
        setTheme(theme);
        ComboBox combo;
        combo.addItems({QStringLiteral("拟造花萼（金）"), QStringLiteral("拟造花萼（赤）"), QStringLiteral("凝滞虚影")});
        combo.setCurrentIndex(0);
        QAbstractItemView* view = combo.view();
        const QColor background = colors::dark() ? QColor(0x2c, 0x2c, 0x2c) : QColor(0xf9, 0xf9, 0xf9);

        // Row 0 chosen, row 1 under the pointer, row 2 plain.
        auto paint = [&](int row, QStyle::State extra) {
            QImage image(240, 32, QImage::Format_RGB32);
            image.fill(background);
            QPainter p(&image);
            QStyleOptionViewItem option;
            option.initFrom(view);
            option.rect = image.rect();
            option.state = QStyle::State_Enabled | extra;
            option.font = view->font();
            option.fontMetrics = QFontMetrics(option.font);
            view->itemDelegate()->paint(&p, option, combo.model()->index(row, 0));
            return image;
        };
        const QImage chosen = paint(0, {});
        const QImage hovered = paint(1, QStyle::State_MouseOver | QStyle::State_Selected);
        const QImage plain = paint(2, {});
        // The fill, away from the text: the right end of the row.
        const QRect fill(200, 8, 30, 16);
        const double base = QColor(background).lightness();
        const double dChosen = std::abs(mean_lightness(chosen, fill) - base);
        const double dHover = std::abs(mean_lightness(hovered, fill) - base);
        const double dPlain = std::abs(mean_lightness(plain, fill) - base);
        EXPECT_LT(dPlain, 1);
        EXPECT_GT(dHover, 1) << "no hover mark";
        EXPECT_GT(dChosen, dHover) << "hover as strong as the chosen entry";
        // No accent fill behind the text: the row's fill stays grey.
        const QColor c(chosen.pixel(fill.center()));
        EXPECT_LT(c.hsvSaturation(), 40) << "accent-coloured fill";
        // The text stands out from the fill (a dark theme's white text on a dark row).
        double textContrast = 0;
        for (int x = 12; x < 120; ++x)
            for (int y = 6; y < 26; ++y)
                textContrast = std::max(textContrast, std::abs(QColor(chosen.pixel(x, y)).lightness() -
                                                               QColor(chosen.pixel(fill.center())).lightness()) * 1.0);
        EXPECT_GT(textContrast, 120) << "text hard to read on the chosen entry";
    }
}

}  // namespace
}  // namespace kv::fluent
