#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

namespace kv {

class WarpExport;

// The spreadsheet of the gacha records: one row per record in stored order (ascending id) with the
// time, name, item type, rarity (as text) and translated pool name, then the row's number over all
// records ("总次数") and its pity count within its pool ("保底内").
struct WarpSheet {
    using Cell = std::variant<std::string, long long>;
    std::vector<std::string> headers;
    std::vector<std::vector<Cell>> rows;
    // Font colour of each row (0xRRGGBB), or -1 for the default.
    std::vector<std::int32_t> row_colours;
    // Each column's width: its widest cell (the header too) plus 2, a character from U+4E00 to
    // U+9FFF counting 2.
    std::vector<double> widths;
};

// The table of a store's records; headers and pool names in the current UI language, the last two
// headers always in Chinese. Throws std::runtime_error for a store without records.
WarpSheet build_warp_sheet(const WarpExport& store);

// A cell's width as the sheet counts it.
int warp_sheet_text_width(const std::string& utf8);

// Writes the sheet as an XLSX workbook with one sheet (cells as text or numbers, never formulas),
// first to a temporary file beside `file`, then renamed over it. Throws std::runtime_error.
void write_warp_xlsx(const std::filesystem::path& file, const WarpSheet& sheet);

}  // namespace kv
