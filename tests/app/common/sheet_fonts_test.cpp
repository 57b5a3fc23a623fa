/*
 * Checks that one style sheet written with Windows font families is rewritten to the expected text
 * for each combination of platform and Korean or non-Korean use. The whole output is compared, so
 * quotes, separators and untouched text count as much as the family names.
 */
#include "app/common/sheet_fonts.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

// One sheet naming every family in both kinds of quotes, rewritten for each row of the table.
TEST(SheetFonts, EveryRowOfTheTable) {
    // Several names here begin with another one, as "Microsoft YaHei" begins "Microsoft YaHei
    // Light". A rewrite that replaced the short name inside the long one would leave a stray
    // "Light" and fail rule A.
    const std::string sheet =
        "A { font-family: \"Microsoft YaHei Light\"; }\n"
        "B { font-family: 'Microsoft YaHei SemiBold'; }\n"
        "C { font-family: \"Microsoft YaHei\", 'Segoe UI'; }\n"
        "D { font-family: \"Segoe UI SemiBold\"; }\n";
    struct Case {
        SheetPlatform platform;
        bool korean;
        // Each family is replaced on its own and the results are not merged, so rule C on Linux
        // holds sans-serif twice. Replacements keep the quote kind of the name they stand for. The
        // Korean flag changes the YaHei names and leaves the Segoe ones alone.
        std::string expected;
    } cases[] = {
        {SheetPlatform::Linux, false,
         "A { font-family: \"Noto Sans CJK SC\", \"WenQuanYi Micro Hei\", sans-serif; }\n"
         "B { font-family: 'Noto Sans CJK SC Bold', 'WenQuanYi Micro Hei', sans-serif; }\n"
         "C { font-family: \"Noto Sans CJK SC\", \"WenQuanYi Micro Hei\", sans-serif, 'Ubuntu', 'Noto Sans', sans-serif; }\n"
         "D { font-family: \"Ubuntu\", \"Noto Sans\", sans-serif; }\n"},
        {SheetPlatform::Linux, true,
         "A { font-family: \"Noto Sans CJK KR\", \"Noto Sans CJK SC\", sans-serif; }\n"
         "B { font-family: 'Noto Sans CJK KR', 'Noto Sans CJK SC', sans-serif; }\n"
         "C { font-family: \"Noto Sans CJK KR\", \"Noto Sans CJK SC\", sans-serif, 'Ubuntu', 'Noto Sans', sans-serif; }\n"
         "D { font-family: \"Ubuntu\", \"Noto Sans\", sans-serif; }\n"},
        {SheetPlatform::MacOS, false,
         "A { font-family: \"PingFang SC\", \".AppleSystemUIFont\"; }\n"
         "B { font-family: 'PingFang SC', '.AppleSystemUIFont'; }\n"
         "C { font-family: \"PingFang SC\", \".AppleSystemUIFont\", 'PingFang SC', 'BlinkMacSystemFont'; }\n"
         "D { font-family: \"PingFang SC\", \"BlinkMacSystemFont\"; }\n"},
        {SheetPlatform::MacOS, true,
         "A { font-family: \"Apple SD Gothic Neo\", \"PingFang SC\"; }\n"
         "B { font-family: 'Apple SD Gothic Neo', 'PingFang SC'; }\n"
         "C { font-family: \"Apple SD Gothic Neo\", \"PingFang SC\", 'PingFang SC', 'BlinkMacSystemFont'; }\n"
         "D { font-family: \"PingFang SC\", \"BlinkMacSystemFont\"; }\n"},
        {SheetPlatform::Windows, true,
         "A { font-family: \"Malgun Gothic\"; }\n"
         "B { font-family: 'Malgun Gothic'; }\n"
         "C { font-family: \"Malgun Gothic\", 'Segoe UI'; }\n"
         "D { font-family: \"Segoe UI SemiBold\"; }\n"},
        {SheetPlatform::Windows, false, sheet},
    };
    for (const auto& c : cases) {
        // Doubling the platform leaves the lowest bit for the Korean flag, so no two rows share a
        // trace number.
        SCOPED_TRACE(static_cast<int>(c.platform) * 2 + c.korean);
        EXPECT_EQ(rewrite_sheet_fonts(sheet, c.platform, c.korean), c.expected);
    }
    // Unquoted names are not families of the table's kind and stay as written.
    EXPECT_EQ(rewrite_sheet_fonts("font: Microsoft YaHei;", SheetPlatform::Linux, false), "font: Microsoft YaHei;");
}

}  // namespace
}  // namespace kv
