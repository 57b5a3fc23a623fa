/*
 * Turns the stored gacha records into a plain table and writes that table as a workbook.
 * build_warp_sheet makes one pass over the records for cells, counters and colours, then a second
 * over the finished cells for column widths. write_warp_xlsx reads only the table, never the
 * store. The two share the colour values: a row colour other than the gold and purple set here is
 * written in the default font.
 */
#include "app/tools/warp_sheet.h"

#include "app/tools/warp_export.h"
#include "module/localization/localization.h"

#include <xlsxwriter.h>

#include <unistd.h>
#include <algorithm>
#include <map>
#include <stdexcept>
#include <system_error>

namespace kv {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

std::string cell_text_of(const ordered_json& record, const char* key) {
    const auto it = record.find(key);
    // A missing or null field becomes an empty cell. Strings come without quotes and other values
    // as JSON text, so a rank stored as 5 or as "5" compares equal later.
    if (it == record.end() || it->is_null()) return {};
    return it->is_string() ? it->get<std::string>() : it->dump();
}

std::string cell_text(const WarpSheet::Cell& cell) {
    if (const auto* text = std::get_if<std::string>(&cell)) return *text;
    return std::to_string(std::get<long long>(cell));
}

}  // namespace

int warp_sheet_text_width(const std::string& utf8) {
    int width = 0;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
        // A sequence cut off by the end of the text is counted byte by byte, one column each.
        if (i + len > utf8.size()) len = 1;
        // The mask keeps the payload bits of the lead byte, 0x0F for three bytes. E6 97 B6 gives
        // 0x6, then 0x197, then 0x65F6, which lies in the wide range and counts 2.
        char32_t cp = len == 1 ? b : (b & (0xFF >> (len + 1)));
        for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        width += (cp >= 0x4E00 && cp <= 0x9FFF) ? 2 : 1;
        i += len;
    }
    return width;
}

WarpSheet build_warp_sheet(const WarpExport& store) {
    if (!store.has_records()) throw std::runtime_error("there are no records to export");
    WarpSheet sheet;
    sheet.headers = {tr("时间"), tr("名称"), tr("类别"), tr("星级"), tr("卡池"), "总次数", "保底内"};
    const ordered_json data = store.export_data();
    // Keyed by the translated pool name, not by gacha_type: types that share a name share one
    // count, and so do all unknown types.
    std::map<std::string, long long> pity;
    long long total = 0;
    // `data` is const, so [] cannot add a missing key; `list` has to be there.
    for (const auto& record : data["list"]) {
        const std::string type = cell_text_of(record, "gacha_type");
        const GachaPool* pool = find_gacha_pool(type);
        const std::string pool_name = pool ? tr(pool->name) : tr("未知");
        const std::string rank = cell_text_of(record, "rank_type");
        long long& counter = pity[pool_name];
        ++counter;
        sheet.rows.push_back({cell_text_of(record, "time"), cell_text_of(record, "name"),
                              cell_text_of(record, "item_type"), rank, pool_name, ++total, counter});
        // Reset only after the row is stored, so a five-star row shows the count that reached it:
        // ranks 3, 4, 5, 3 in one pool give 1, 2, 3, 1.
        if (rank == "5") counter = 0;
        sheet.row_colours.push_back(rank == "5" ? 0xFFA500 : rank == "4" ? 0x800080 : -1);
    }
    for (std::size_t c = 0; c < sheet.headers.size(); ++c) {
        int widest = warp_sheet_text_width(sheet.headers[c]);
        for (const auto& row : sheet.rows) {
            // Each row needs a cell for every header. A time such as "2024-01-01 12:00:00" has
            // width 19, so its column gets at least 21.
            const std::string text = cell_text(row[c]);
            if (!text.empty()) widest = std::max(widest, warp_sheet_text_width(text));
        }
        sheet.widths.push_back(widest + 2);
    }
    return sheet;
}

void write_warp_xlsx(const fs::path& file, const WarpSheet& sheet) {
    if (sheet.headers.empty()) throw std::runtime_error("the table has no columns");
    // Staying in the same folder keeps the later rename within one file system, and the process id
    // keeps two running processes from sharing a temporary file.
    const fs::path temp = file.parent_path() / (file.filename().string() + ".tmp-" + std::to_string(::getpid()));
    lxw_workbook* workbook = workbook_new(temp.c_str());
    if (!workbook) throw std::runtime_error("cannot create the workbook");
    lxw_worksheet* worksheet = workbook_add_worksheet(workbook, nullptr);
    lxw_format* gold = workbook_add_format(workbook);
    lxw_format* purple = workbook_add_format(workbook);
    format_set_font_color(gold, 0xFFA500);
    format_set_font_color(purple, 0x800080);

    lxw_error failure = LXW_NO_ERROR;
    // Remembers the first error and lets the writing go on, because workbook_close must still run
    // to free the workbook.
    const auto check = [&](lxw_error e) {
        if (e != LXW_NO_ERROR && failure == LXW_NO_ERROR) failure = e;
    };
    for (std::size_t c = 0; c < sheet.headers.size(); ++c)
        check(worksheet_write_string(worksheet, 0, static_cast<lxw_col_t>(c), sheet.headers[c].c_str(), nullptr));
    for (std::size_t r = 0; r < sheet.rows.size(); ++r) {
        const std::int32_t colour = r < sheet.row_colours.size() ? sheet.row_colours[r] : -1;
        lxw_format* format = colour == 0xFFA500 ? gold : colour == 0x800080 ? purple : nullptr;
        // Row 0 holds the headers, so record r goes to row r + 1.
        const auto row = static_cast<lxw_row_t>(r + 1);
        for (std::size_t c = 0; c < sheet.rows[r].size(); ++c) {
            const auto col = static_cast<lxw_col_t>(c);
            const auto& cell = sheet.rows[r][c];
            if (const auto* text = std::get_if<std::string>(&cell))
                check(worksheet_write_string(worksheet, row, col, text->c_str(), format));
            else
                check(worksheet_write_number(worksheet, row, col, static_cast<double>(std::get<long long>(cell)),
                                             format));
        }
    }
    for (std::size_t c = 0; c < sheet.widths.size(); ++c)
        check(worksheet_set_column(worksheet, static_cast<lxw_col_t>(c), static_cast<lxw_col_t>(c), sheet.widths[c],
                                   nullptr));
    // Closing writes out the file and frees the workbook with its sheet and formats; none of these
    // pointers may be used afterwards.
    const lxw_error closed = workbook_close(workbook);
    std::error_code ec;
    if (failure != LXW_NO_ERROR || closed != LXW_NO_ERROR) {
        fs::remove(temp, ec);
        throw std::runtime_error(std::string("cannot write the workbook: ") +
                                 lxw_strerror(failure != LXW_NO_ERROR ? failure : closed));
    }
    fs::rename(temp, file, ec);
    if (ec) {
        fs::remove(temp, ec);
        throw std::runtime_error("cannot write " + file.string());
    }
}

}  // namespace kv
