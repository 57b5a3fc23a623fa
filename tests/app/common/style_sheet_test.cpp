/*
 * Checks that each sheet kind maps to a light and a dark file, that the text read from them
 * carries this platform's font families, and that a widget styled once follows later theme
 * switches. Theme and interface language are process-wide, so the fixture puts both back after
 * each test. Paths are relative, so the tests must run from the folder that holds assets.
 */
#include "app/common/style_sheet.h"
#include "app/ui_language.h"
#include "fluent/theme.h"

#include <QFile>
#include <QWidget>

#include <gtest/gtest.h>

namespace kv {
namespace {

class StyleSheetTest : public ::testing::Test {
protected:
    // Runs after a failed assertion as well, so a test that stops in dark mode or Korean does not
    // affect the next one.
    void TearDown() override {
        fluent::setTheme(fluent::Theme::Light);
        ui_language_now() = "zh_CN";
    }
};

TEST_F(StyleSheetTest, EveryMemberHasALightAndADarkFile) {
    const std::pair<StyleSheet::Kind, const char*> members[] = {
        {StyleSheet::SAMPLE_CARD, "sample_card"},
        {StyleSheet::HOME_INTERFACE, "home_interface"},
        {StyleSheet::SETTING_INTERFACE, "setting_interface"},
        {StyleSheet::HELP_INTERFACE, "help_interface"},
        {StyleSheet::WARP_INTERFACE, "warp_interface"},
        {StyleSheet::TOOLS_INTERFACE, "tools_interface"},
        {StyleSheet::WORKFLOW_INTERFACE, "workflow_interface"},
        {StyleSheet::LOG_INTERFACE, "log_interface"},
        {StyleSheet::PIVOT, "pivot"},
    };
    for (const auto& [kind, name] : members) {
        StyleSheet sheet(kind);
        EXPECT_EQ(sheet.name(), name);
        const QString light = QStringLiteral("./assets/app/qss/light/%1.qss").arg(name);
        const QString dark = QStringLiteral("./assets/app/qss/dark/%1.qss").arg(name);
        EXPECT_EQ(sheet.path(fluent::Theme::Light), light);
        EXPECT_EQ(sheet.path(fluent::Theme::Dark), dark);
        EXPECT_TRUE(QFile::exists(light)) << light.toStdString();
        EXPECT_TRUE(QFile::exists(dark)) << dark.toStdString();
        EXPECT_FALSE(sheet.content(fluent::Theme::Light).isEmpty()) << name;
        // Differing texts show that the two themes do not end up reading the same file.
        EXPECT_NE(sheet.content(fluent::Theme::Light), sheet.content(fluent::Theme::Dark)) << name;
    }
    // Auto is the theme in effect.
    fluent::setTheme(fluent::Theme::Dark);
    // The theme was set to dark just before, so Auto has to give the dark path.
    EXPECT_EQ(StyleSheet(StyleSheet::PIVOT).path(fluent::Theme::Auto), "./assets/app/qss/dark/pivot.qss");
}

TEST_F(StyleSheetTest, ContentHasTheFamiliesOfThisPlatformAndLanguage) {
    // The sheets are written with the Windows families; what is read carries this platform's.
    ui_language_now() = "zh_CN";
    const QString chinese = StyleSheet(StyleSheet::PIVOT).content(fluent::Theme::Light);
    EXPECT_FALSE(chinese.contains("Microsoft YaHei"));
    EXPECT_FALSE(chinese.contains("Segoe UI"));
    EXPECT_TRUE(chinese.contains("'Noto Sans CJK SC', 'WenQuanYi Micro Hei', sans-serif")) << chinese.toStdString();
    // The semi-bold YaHei name has its own bold replacement in Chinese.
    EXPECT_TRUE(chinese.contains("'Noto Sans CJK SC Bold'"));
    EXPECT_TRUE(chinese.contains("'Ubuntu', 'Noto Sans', sans-serif"));
    ui_language_now() = "ko_KR";
    const QString korean = StyleSheet(StyleSheet::PIVOT).content(fluent::Theme::Light);
    EXPECT_TRUE(korean.contains("'Noto Sans CJK KR', 'Noto Sans CJK SC', sans-serif")) << korean.toStdString();
    // Korean uses the same family for normal and semi-bold text, so no name ending in Bold may
    // remain.
    EXPECT_FALSE(korean.contains("Bold'"));
}

TEST_F(StyleSheetTest, ThemeSwitchReadsTheOtherFolder) {
    fluent::setTheme(fluent::Theme::Light);
    QWidget page;
    StyleSheet(StyleSheet::HOME_INTERFACE).apply(&page);
    const QString light = page.styleSheet();
    EXPECT_EQ(light, StyleSheet(StyleSheet::HOME_INTERFACE).content(fluent::Theme::Light));
    fluent::setTheme(fluent::Theme::Dark);
    // apply() is not called again and no events are processed in between: setTheme itself restyles
    // the registered page before it returns.
    EXPECT_EQ(page.styleSheet(), StyleSheet(StyleSheet::HOME_INTERFACE).content(fluent::Theme::Dark));
    EXPECT_NE(page.styleSheet(), light);
    fluent::setTheme(fluent::Theme::Light);
    EXPECT_EQ(page.styleSheet(), light);
}

}  // namespace
}  // namespace kv
