/*
 * Drives the process-wide ThemeManager through changes of mode, system theme and colour, and reads
 * the outcome from the style sheet text of real widgets. A sheet's apply() puts its text on a
 * widget and enters the widget in StyleSheetRegistry, and later theme or colour changes restyle
 * what is registered there. Two small sheets made for these tests show which theme was applied and
 * what a missing file does. Manager and registry outlive each test, so the fixture resets the
 * theme around every one and registry sizes are compared with a starting value.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QWidget>
#include <memory>

#include "fluent/fluent_style_sheet.h"
#include "fluent/style_sheet.h"
#include "fluent/style_sheet_registry.h"
#include "fluent/theme.h"
#include "qt_test_app.h"
#include "support/temp_dir.h"

namespace kv::fluent {
namespace {

// A sheet whose text names the theme it was made for, so a test sees which theme was applied.
class MarkerSheet : public StyleSheetBase {
public:
    explicit MarkerSheet(QString name) : name_(std::move(name)) {}
    QString name() const override { return name_; }
    QString path(Theme theme) const override { return "marker/" + themeName(theme) + "/" + name_; }
    QString content(Theme theme) const override {
        // The sheet "a" in the light theme yields the object name "a-light", which is the
        // substring the tests look for in styleSheet().
        return QStringLiteral("QWidget { qproperty-objectName: \"%1-%2\"; }").arg(name_, themeName(theme));
    }
    // The tests apply temporaries that die at the end of their statement, while a later theme
    // switch still needs the sheet. A shared copy can outlive them.
    std::shared_ptr<const StyleSheetBase> clone() const override { return std::make_shared<MarkerSheet>(*this); }

private:
    QString name_;
};

class ThemeTest : public ::testing::Test {
protected:
    // The application comes first because a QWidget cannot be built without one. The reset then
    // gives each test the same start: light mode, light system theme and the default colour.
    void SetUp() override {
        test::qtTestApp();
        test::resetTheme();
    }
    void TearDown() override { test::resetTheme(); }
};

// theme() gives the mode that was chosen and effectiveTheme() what it resolves to. With Auto
// chosen and a dark system, theme() stays Auto while effectiveTheme() is Dark and isDarkTheme() is
// true; an explicit mode ignores the system value.
TEST_F(ThemeTest, EffectiveThemeResolvesAutoThroughTheSystemAnswer) {
    struct Case {
        Theme mode;
        Theme system;
        Theme effective;
    };
    const Case cases[] = {
        {Theme::Light, Theme::Dark, Theme::Light},
        {Theme::Dark, Theme::Light, Theme::Dark},
        {Theme::Auto, Theme::Light, Theme::Light},
        {Theme::Auto, Theme::Dark, Theme::Dark},
    };
    ThemeManager& m = ThemeManager::instance();
    for (const Case& c : cases) {
        m.setSystemTheme(c.system);
        m.setTheme(c.mode);
        EXPECT_EQ(m.effectiveTheme(), c.effective) << int(c.mode) << "/" << int(c.system);
        EXPECT_EQ(isDarkTheme(), c.effective == Theme::Dark);
        EXPECT_EQ(theme(), c.mode);
    }
}

TEST_F(ThemeTest, AutoWithoutASystemAnswerIsLight) {
    // SetUp has left the system theme at light, so that is what Auto resolves to here.
    setTheme(Theme::Auto);
    EXPECT_EQ(effectiveTheme(), Theme::Light);
}

TEST_F(ThemeTest, ChangedSignalFiresOncePerChangeAndNotForANoChange) {
    // The spy is created after SetUp, so signals from the reset are not counted. The effective
    // theme goes light, dark, dark, dark, dark, light, light, which makes two changes in six
    // calls.
    QSignalSpy spy(&ThemeManager::instance(), &ThemeManager::themeChanged);
    setTheme(Theme::Dark);
    setTheme(Theme::Dark);                                  // no change
    ThemeManager::instance().setSystemTheme(Theme::Dark);   // Auto not chosen: no change
    setTheme(Theme::Auto);                                  // resolves to dark: no change
    ThemeManager::instance().setSystemTheme(Theme::Light);  // auto now light: change
    setTheme(Theme::Light);                                 // still light: no change
    // Fatal on a wrong count, because the at() calls below need both entries to exist.
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(spy.at(0).at(0).value<Theme>(), Theme::Dark);
    // The signal carries the effective theme and not the mode, which was Auto when this one fired.
    EXPECT_EQ(spy.at(1).at(0).value<Theme>(), Theme::Light);

    // The first call differs from the fixture's colour and signals; the second sets the same value
    // again and stays silent.
    QSignalSpy colour(&ThemeManager::instance(), &ThemeManager::themeColorChanged);
    setThemeColor(QColor("#f18cb9"));
    setThemeColor(QColor("#f18cb9"));
    EXPECT_EQ(colour.count(), 1);
}

TEST_F(ThemeTest, SwitchingReappliesEveryRegisteredSheetFromTheOtherTheme) {
    // The window is never shown, so this test also relies on setTheme() without a second argument
    // restyling hidden widgets at once.
    QWidget window;
    auto* a = new QWidget(&window);
    auto* b = new QWidget(&window);
    MarkerSheet("a").apply(a);
    MarkerSheet("b").apply(b);
    EXPECT_TRUE(a->styleSheet().contains("a-light"));
    setTheme(Theme::Dark);
    EXPECT_TRUE(a->styleSheet().contains("a-dark")) << a->styleSheet().toStdString();
    EXPECT_TRUE(b->styleSheet().contains("b-dark"));
    setTheme(Theme::Light);
    EXPECT_TRUE(b->styleSheet().contains("b-light"));
}

TEST_F(ThemeTest, LazyUpdateRestylesAHiddenWidgetOnlyWhenShown) {
    QWidget shown;
    QWidget hidden;
    MarkerSheet("s").apply(&shown);
    MarkerSheet("h").apply(&hidden);
    shown.show();
    setTheme(Theme::Dark, /*lazy=*/true);
    EXPECT_TRUE(shown.styleSheet().contains("s-dark"));
    EXPECT_TRUE(hidden.styleSheet().contains("h-light")) << "a hidden widget keeps its sheet until shown";
    EXPECT_TRUE(StyleSheetRegistry::instance().isStale(&hidden));
    // No event loop runs between show() and the checks, so the new sheet has to be in place, and
    // the stale mark gone, by the time show() returns.
    hidden.show();
    EXPECT_TRUE(hidden.styleSheet().contains("h-dark"));
    EXPECT_FALSE(StyleSheetRegistry::instance().isStale(&hidden));
}

TEST_F(ThemeTest, ImmediateUpdateRestylesHiddenWidgetsToo) {
    QWidget hidden;
    MarkerSheet("h").apply(&hidden);
    // The widget is never shown, so the dark sheet can only come from the switch itself, unlike in
    // the lazy test above.
    setTheme(Theme::Dark, /*lazy=*/false);
    EXPECT_TRUE(hidden.styleSheet().contains("h-dark"));
}

TEST_F(ThemeTest, DestroyedWidgetLeavesTheRegistry) {
    StyleSheetRegistry& registry = StyleSheetRegistry::instance();
    // Earlier tests in the same process may have left entries, so only the difference from this
    // count means anything.
    const int before = registry.size();
    auto* w = new QWidget;
    MarkerSheet("d").apply(w);
    // A sheet and a custom style on one widget share one registry entry, hence before + 1 below
    // and not before + 2.
    setCustomStyleSheet(w, "QWidget{}", "QWidget{}");
    EXPECT_TRUE(registry.contains(w));
    EXPECT_EQ(registry.size(), before + 1);
    delete w;
    EXPECT_EQ(registry.size(), before);
    setTheme(Theme::Dark);  // a pass over the registry after the deletion must not touch it
    EXPECT_EQ(registry.size(), before);
}

TEST_F(ThemeTest, CustomStyleIsAppendedPerTheme) {
    QWidget w;
    MarkerSheet("c").apply(&w);
    // The first text is for the light theme and the second for the dark one. The endsWith checks
    // also fix the order: the custom text follows the sheet, so it wins over rules of equal
    // specificity.
    setCustomStyleSheet(&w, "QWidget { margin: 1px; }", "QWidget { margin: 2px; }");
    EXPECT_TRUE(w.styleSheet().contains("c-light"));
    EXPECT_TRUE(w.styleSheet().endsWith("margin: 1px; }"));
    setTheme(Theme::Dark);
    EXPECT_TRUE(w.styleSheet().contains("c-dark"));
    EXPECT_TRUE(w.styleSheet().endsWith("margin: 2px; }"));
    MarkerSheet("again").apply(&w);  // applying a sheet again keeps the custom style
    EXPECT_TRUE(w.styleSheet().endsWith("margin: 2px; }"));
}

TEST_F(ThemeTest, ThemeColourIsFilledIntoTheKitSheets) {
    setThemeColor(QColor("#f18cb9"));
    for (const auto kind : {FluentStyleSheet::Controls, FluentStyleSheet::Dialog}) {
        QWidget w;
        FluentStyleSheet(kind).apply(&w);
        // An empty sheet would pass the placeholder check below without proving anything, so it
        // stops the test here.
        ASSERT_FALSE(w.styleSheet().isEmpty()) << FluentStyleSheet::nameOf(kind).toStdString();
        EXPECT_FALSE(w.styleSheet().contains("@themeColor"));
    }
    QWidget controls;
    FluentStyleSheet(FluentStyleSheet::Controls).apply(&controls);
    EXPECT_TRUE(controls.styleSheet().contains("#f18cb9"));
    // No second apply() is made: the colour change alone must rebuild the text of a registered
    // widget, with the old colour gone from it.
    setThemeColor(QColor("#123456"));
    EXPECT_TRUE(controls.styleSheet().contains("#123456"));
    EXPECT_FALSE(controls.styleSheet().contains("#f18cb9"));
}

TEST_F(ThemeTest, EveryKitSheetExistsInBothThemesAndDiffers) {
    // The loop relies on Controls being the first kind, SettingCard the last, and the values
    // between them having no gaps. A kind added after SettingCard is not covered until the bound
    // is moved.
    for (int k = FluentStyleSheet::Controls; k <= FluentStyleSheet::SettingCard; ++k) {
        const FluentStyleSheet sheet(static_cast<FluentStyleSheet::Kind>(k));
        const QString light = sheet.content(Theme::Light);
        const QString dark = sheet.content(Theme::Dark);
        EXPECT_FALSE(light.isEmpty()) << sheet.name().toStdString();
        EXPECT_FALSE(dark.isEmpty()) << sheet.name().toStdString();
        EXPECT_NE(light.toStdString(), dark.toStdString()) << sheet.name().toStdString();
    }
}

TEST_F(ThemeTest, SettingCardSheetStylesAPlainFrame) {
    QWidget frame;
    FluentStyleSheet(FluentStyleSheet::SettingCard).apply(&frame);
    // A plain QWidget has no such property, and an unset one reads as false, so apply() itself
    // must have set it for the sheet's selector to match.
    EXPECT_TRUE(frame.property("fluentCard").toBool());
    EXPECT_TRUE(frame.styleSheet().contains("fluentCard"));
}

// Counts the kit's warnings while alive.
class WarningCounter {
public:
    // qInstallMessageHandler takes a plain function pointer without user data, so the count and
    // texts live in statics and not in the object. The previous handler is kept for the destructor
    // to put back.
    WarningCounter() {
        previous_ = qInstallMessageHandler(&WarningCounter::handler);
        count() = 0;
    }
    ~WarningCounter() { qInstallMessageHandler(previous_); }
    static int& count() {
        static int n = 0;
        return n;
    }
    static QStringList& texts() {
        static QStringList t;
        return t;
    }

private:
    // Messages are not forwarded to the previous handler, so Qt's log output is silent while a
    // counter lives. The category is tested for null first and then compared by text, not by
    // pointer.
    static void handler(QtMsgType type, const QMessageLogContext& ctx, const QString& msg) {
        if (type == QtWarningMsg && ctx.category && QByteArray(ctx.category) == "kv.fluent") {
            ++count();
            texts().push_back(msg);
        }
    }
    QtMessageHandler previous_;
};

// Leaves content() to the base class, unlike MarkerSheet, so the real reading of a file is what
// gets tested. The path is the same for both themes.
class FileSheet : public StyleSheetBase {
public:
    explicit FileSheet(QString file) : file_(std::move(file)) {}
    QString name() const override { return "file"; }
    QString path(Theme) const override { return file_; }
    std::shared_ptr<const StyleSheetBase> clone() const override { return std::make_shared<FileSheet>(*this); }

private:
    QString file_;
};

TEST_F(ThemeTest, MissingSheetFileGivesAnEmptySheetAndOneWarning) {
    test::TempDir dir;
    const QString missing = QString::fromStdString((dir.path() / "nope.qss").string());
    WarningCounter warnings;
    QWidget a;
    QWidget b;
    // Two separate sheet objects share one path, and the theme switch restyles both widgets, so
    // the single warning cannot depend on a flag held in one sheet object.
    FileSheet(missing).apply(&a);
    FileSheet(missing).apply(&b);
    setTheme(Theme::Dark);
    EXPECT_TRUE(a.styleSheet().isEmpty());
    EXPECT_TRUE(b.styleSheet().isEmpty());
    EXPECT_EQ(WarningCounter::count(), 1) << WarningCounter::texts().join("\n").toStdString();
}

}  // namespace
}  // namespace kv::fluent
