/*
 * Checks the kit's built-in button texts for several locales through an installed translator, and
 * asks another one directly for texts it does not hold.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLocale>

#include "fluent/fluent_translator.h"
#include "qt_test_app.h"

namespace kv::fluent {
namespace {

TEST(FluentTranslatorTest, YesAndCancelDefaultsPerLocale) {
    test::qtTestApp();
    struct Case {
        const char* locale;
        const char* yes;
        const char* cancel;
    };
    const Case cases[] = {
        {"zh_CN", "确定", "取消"}, {"zh_TW", "確定", "取消"}, {"ja_JP", "OK", "キャンセル"},
        {"ko_KR", "확인", "취소"}, {"en_US", "OK", "Cancel"}, {"de_DE", "确定", "取消"},  // unknown: zh_CN
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale);
        FluentTranslator translator{QLocale(QString::fromLatin1(c.locale))};
        ASSERT_TRUE(QCoreApplication::installTranslator(&translator));
        EXPECT_EQ(fluentTr("OK"), QString::fromUtf8(c.yes));
        EXPECT_EQ(fluentTr("Cancel"), QString::fromUtf8(c.cancel));
        // Taken out before the next locale is tried, so an earlier translator cannot answer in its
        // place.
        QCoreApplication::removeTranslator(&translator);
    }
}

TEST(FluentTranslatorTest, OtherContextsAndTextsAreLeftToOtherTranslators) {
    // Asked directly and not installed: through the application, a text that is not found comes
    // back as its source text, which would hide the empty answer.
    FluentTranslator translator{QLocale(QStringLiteral("zh_CN"))};
    EXPECT_TRUE(translator.translate("SomeOtherContext", "OK").isEmpty());
    EXPECT_TRUE(translator.translate(FluentTranslator::kContext, "Not a kit text").isEmpty());
}

}  // namespace
}  // namespace kv::fluent
