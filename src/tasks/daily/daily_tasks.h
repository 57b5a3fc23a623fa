#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kv {

struct OcrLine;
struct TaskContext;

// The daily-training page reader: OCR of the goal list on "guide2", one text per goal column,
// each mapped through the keyword table to a goal and its state (true while open).
class Tasks {
public:
    // Where the goal list lies and the marker that puts the pointer over it.
    static const char* const ACTIVITY_MARKER;

    // Reads the keyword table (keyword -> goal text, first keyword in file order wins). Throws
    // "配置文件不存在：{path}" for a missing file and an error naming the file for one that does
    // not hold a JSON object of texts.
    Tasks(TaskContext& ctx, const std::string& mapping_path);

    // Reads the page, and the page after a scroll unless the first reading saw the day full.
    void start();
    // One reading into `daily_tasks`; false when the page reports the day's activity full.
    bool detect();
    // Pointer over the list, 40 wheel notches down.
    void scroll();
    // Lines grouped into columns (a gap of more than `x_gap` pixels after the previous line's
    // right edge starts a new one), each column's lines by their top, texts joined.
    std::vector<std::string> _merge_ocr_blocks(const std::vector<OcrLine>& lines, int x_gap = 100);
    static std::string _merge_block_data(const std::vector<std::string>& items);
    // The column text shows its goal done: a progress "a/b" (or "a／b") with the same digits on
    // both sides, or "已领取".
    static bool is_done(const std::string& column_text);

    // Goal text -> true while open, in reading order.
    nlohmann::ordered_json daily_tasks = nlohmann::ordered_json::object();

private:
    TaskContext& ctx_;
    nlohmann::ordered_json mapping_;
};

}  // namespace kv
