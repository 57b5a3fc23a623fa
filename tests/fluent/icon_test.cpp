/*
 * Checks that the kit's icons stand out in both themes and pick up a theme change. Drawings from
 * renderIcon() are composited onto a plain background and their contrasting pixels counted, while
 * QIcon objects are sampled through the pixmaps they produce. The theme is shared by the whole
 * process, so the fixture resets it before and after each test.
 */
#include <gtest/gtest.h>

#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QSet>

#include "fluent/icon.h"
#include "qt_test_app.h"

namespace kv::fluent {
namespace {

// The icon drawn at 16 px over a background of `bg`; counts pixels at least `margin` darker (or
// lighter) than the background.
struct Ink {
    int darker = 0;
    int lighter = 0;
};

Ink inkOver(const QImage& icon, const QColor& bg) {
    QImage canvas(icon.size(), QImage::Format_RGB32);
    canvas.fill(bg);
    {
        // The inner scope ends the painter before the canvas is read back.
        QPainter p(&canvas);
        p.drawImage(0, 0, icon);
    }
    Ink ink;
    const int base = qGray(bg.rgb());
    for (int y = 0; y < canvas.height(); ++y)
        for (int x = 0; x < canvas.width(); ++x) {
            const int g = qGray(canvas.pixel(x, y));
            // Both comparisons are strict: a pixel exactly 120 away from the background counts as
            // neither. Over 0xf3 (gray 243) a pixel is darker below 123; over 0x20 (gray 32) it is
            // lighter above 152.
            if (g < base - 120) ++ink.darker;
            if (g > base + 120) ++ink.lighter;
        }
    return ink;
}

class IconTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::qtTestApp();
        test::resetTheme();
    }
    void TearDown() override { test::resetTheme(); }
};

TEST_F(IconTest, EveryIconIsDarkOnLightAndLightOnDarkAt16Px) {
    const QList<FluentIcon> icons = allIcons();
    ASSERT_GE(icons.size(), 38);
    QSet<QString> names;
    for (FluentIcon i : icons) {
        const QString name = iconName(i);
        SCOPED_TRACE(name.toStdString());
        ASSERT_FALSE(name.isEmpty());
        EXPECT_FALSE(names.contains(name)) << "two icons share a name";
        names.insert(name);

        const QImage light = renderIcon(i, 16, Theme::Light);
        ASSERT_FALSE(light.isNull()) << "no drawing";
        const Ink onWhite = inkOver(light, QColor(0xf3, 0xf3, 0xf3));
        EXPECT_GE(onWhite.darker, 3);
        EXPECT_EQ(onWhite.lighter, 0);

        const QImage dark = renderIcon(i, 16, Theme::Dark);
        const Ink onBlack = inkOver(dark, QColor(0x20, 0x20, 0x20));
        EXPECT_GE(onBlack.lighter, 3);
        EXPECT_EQ(onBlack.darker, 0);
    }
}

TEST_F(IconTest, AnIconFollowsTheThemeInEffectWhenPainted) {
    const QIcon follows = icon(FluentIcon::Setting);
    const QIcon pinned = icon(FluentIcon::Setting, Theme::Light);
    // Averages only nearly opaque pixels, so soft edges and the empty background do not shift the
    // result; -1 means no pixel qualified and avoids a division by zero.
    auto meanGrayOfInk = [](const QIcon& i) {
        const QImage img = i.pixmap(32, 32).toImage().convertToFormat(QImage::Format_ARGB32);
        long sum = 0;
        int n = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                if (qAlpha(img.pixel(x, y)) > 200) {
                    sum += qGray(img.pixel(x, y));
                    ++n;
                }
        return n ? int(sum / n) : -1;
    };
    EXPECT_LT(meanGrayOfInk(follows), 80);
    setTheme(Theme::Dark);
    // The same QIcon object is asked again after the switch, so its colour has to be chosen when
    // the pixmap is requested, not when icon() was called. The pinned one must stay dark.
    EXPECT_GT(meanGrayOfInk(follows), 180);
    EXPECT_LT(meanGrayOfInk(pinned), 80);
}

TEST_F(IconTest, UnknownNameGivesANullIcon) {
    EXPECT_TRUE(iconByName("no_such_drawing").isNull());
    EXPECT_FALSE(iconByName("home").isNull());
}

}  // namespace
}  // namespace kv::fluent
