// The second half of the kit follows the theme: painted parts read it at paint time, sheets are
// re-applied by the registry.
#include <gtest/gtest.h>

#include <QApplication>
#include <QStackedWidget>

#include "fluent/navigation_item.h"
#include "fluent/navigation_window.h"
#include "fluent/pivot.h"
#include "fluent/setting_card.h"
#include "fluent/theme.h"
#include "qt_test_app.h"

namespace kv::fluent {
namespace {

// Plain channel mean with integer division, alpha ignored: #2b2b2b gives 43.
int brightness(QRgb c) {
    return (qRed(c) + qGreen(c) + qBlue(c)) / 3;
}

class KitTheme : public ::testing::Test {
protected:
    void TearDown() override { test::resetTheme(); }
};

TEST_F(KitTheme, WindowCardsAndIndicatorsFollowTheTheme) {
    // Set before any widget exists and expected unchanged after both theme switches below.
    setThemeColor(QColor("#f18cb9"));
    NavigationWindow window;
    window.resize(960, 640);
    auto* page = new QWidget;
    page->setObjectName("homeInterface");
    window.addSubInterface(page, QIcon(), "主页");
    auto* card = new SettingCard(QIcon(), "title", "content", page);
    card->setGeometry(20, 20, 600, 70);
    auto* pivot = new Pivot(page);
    pivot->addItem("a", "体力");
    pivot->addItem("b", "日常");
    pivot->setCurrentItem("b");
    pivot->move(20, 200);
    pivot->resize(pivot->sizeHint());
    window.show();
    // Lets pending show and layout events run first, since the sample points below are computed
    // once from the resulting geometry.
    QApplication::processEvents();

    NavigationItem* item = window.navigationInterface()->item("homeInterface");
    const QPoint indicator = item->mapTo(&window, QPoint(5, item->height() / 2));
    // Clear of the other widgets: the card ends at y = 89 and x = 619 in page coordinates, and the
    // pivot starts at y = 200, far above 500.
    const QPoint background = page->mapTo(&window, QPoint(700, 500));
    const QRect tab = pivot->item("b")->geometry();
    // Two pixels below the last row of the tab, horizontally centred on it, where the selection
    // line is expected.
    const QPoint underline = pivot->mapTo(&window, QPoint(tab.center().x(), tab.bottom() + 2));

    struct Case {
        Theme theme;
        bool dark;
        QString cardBackground;
    };
    // Dark comes first, so the light pass also proves that the dark colours are replaced on the
    // same living widgets.
    for (const Case& c : {Case{Theme::Dark, true, "#2b2b2b"}, Case{Theme::Light, false, "#ffffff"}}) {
        setTheme(c.theme);
        // Events queued by the theme switch are handled before the window is grabbed.
        QApplication::processEvents();
        const QImage shot = window.grab().toImage();
        const int b = brightness(shot.pixel(background));
        if (c.dark)
            EXPECT_LT(b, 60) << "window background in the dark theme";
        else
            EXPECT_GT(b, 200) << "window background in the light theme";
        // An exact match, so the sampled pixel must be solid accent colour with no blending from a
        // soft edge.
        EXPECT_EQ(QColor(shot.pixel(indicator)).name(), "#f18cb9") << "selected item's indicator";
        EXPECT_EQ(QColor(shot.pixel(underline)).name(), "#f18cb9") << "pivot's selection line";
        // Looks at the sheet's text rather than at pixels, so the colour must appear there in
        // exactly this spelling.
        EXPECT_TRUE(card->styleSheet().contains(c.cardBackground)) << "setting card sheet not re-applied";
    }
}

}  // namespace
}  // namespace kv::fluent
