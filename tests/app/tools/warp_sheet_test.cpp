/*
 * Checks the column width measure, the refusal to build a table from an empty export, and the
 * writing of workbooks. A width is 1 per character and 2 from U+4E00 to U+9FFF, so "希儿 (C1)" gives
 * 4 + 1 + 4 = 9.
 */
#include "app/tools/warp_sheet.h"

#include "app/tools/warp_export.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

TEST(WarpSheet, CellWidthCountsUnifiedIdeographsTwice) {
    const std::pair<const char*, int> cases[] = {
        {"", 0},
        {"abc 12", 6},
        {"总次数", 6},
        {"一", 2},            // U+4E00, the first counted twice
        {"\xe9\xbf\xbf", 2},  // U+9FFF, the last
        {"ワープ", 3},        // kana count once
        {"＾∀＾●", 4},        // full-width forms count once
        {"希儿 (C1)", 9},
    };
    for (const auto& [text, width] : cases) EXPECT_EQ(warp_sheet_text_width(text), width) << text;
}

TEST(WarpSheet, AStoreWithoutRecordsHasNoTable) {
    EXPECT_THROW(build_warp_sheet(WarpExport()), std::runtime_error);
}

TEST(WarpSheet, AWorkbookThatCannotBeWrittenFails) {
    test::TempDir dir;
    WarpSheet sheet;
    sheet.headers = {"a"};
    sheet.rows = {{std::string("x")}};
    sheet.row_colours = {-1};
    sheet.widths = {3};
    EXPECT_THROW(write_warp_xlsx(dir / "absent/out.xlsx", sheet), std::runtime_error);
    // A sheet without headers fails as well. Both failures come before the good write in the same
    // folder, so the final count of one entry also shows that they left nothing behind, not even
    // the folder "absent".
    EXPECT_THROW(write_warp_xlsx(dir / "out.xlsx", WarpSheet{}), std::runtime_error);
    write_warp_xlsx(dir / "out.xlsx", sheet);
    EXPECT_TRUE(std::filesystem::file_size(dir / "out.xlsx") > 0);
    // Nothing of the temporary file is left beside it.
    int files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) ++files;
    EXPECT_EQ(files, 1);
}

}  // namespace
}  // namespace kv
