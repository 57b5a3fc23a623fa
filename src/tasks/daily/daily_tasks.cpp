/*
 * Reads the daily-training page by OCR and records each recognised goal in daily_tasks, with true
 * for open and false for done. The constructor loads the map from keywords to goal texts. start
 * then captures the list, scrolls and captures it again, both readings adding to the same
 * daily_tasks. The page must already be on screen, which Daily::lookup takes care of.
 */
#include "tasks/daily/daily_tasks.h"
#include "platform/outside_file.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <stdexcept>

#include "module/automation/game_facade.h"
#include "module/localization/localization.h"
#include "module/logger/logger.h"
#include "module/ocr/ocr.h"
#include "platform/clock.h"
#include "tasks/base/finds.h"
#include "tasks/base/task_context.h"
#include "tasks/game/game_text.h"

namespace kv {

namespace {

const Crop kList = finds::region(243, 377, 1428, 528);
constexpr int kDailyScrollNotches = 40;

}  // namespace

const char* const Tasks::ACTIVITY_MARKER = "./assets/images/zh_CN/reward/quest/activity.png";

Tasks::Tasks(TaskContext& ctx, const std::string& mapping_path) : ctx_(ctx) {
    const auto text = platform::try_read_regular_file(mapping_path, platform::kMaxTextFileBytes);
    if (!text) throw std::runtime_error(fill(tr("配置文件不存在：{path}"), {{"path", mapping_path}}));
    try {
        mapping_ = nlohmann::ordered_json::parse(*text);
    } catch (const std::exception& e) {
        throw std::runtime_error(
            fill(tr("配置文件格式错误：{path}: {error}"), {{"path", mapping_path}, {"error", e.what()}}));
    }
    // Checked up front so that detect can take each value as a string without a type error in the
    // middle of a reading.
    bool texts = mapping_.is_object();
    for (auto it = mapping_.begin(); texts && it != mapping_.end(); ++it) texts = it.value().is_string();
    if (!texts)
        throw std::runtime_error(fill(tr("配置文件格式错误：{path}: {error}"),
                                      {{"path", mapping_path}, {"error", tr("应为关键词到任务名称的映射")}}));
}

void Tasks::start() {
    // The second look is skipped when the first finds the activity full. A goal seen in both
    // readings keeps the state of the later one.
    if (detect()) {
        scroll();
        detect();
    }
}

bool Tasks::detect() {
    ctx_.facade.take_screenshot(kList);
    ctx_.facade.perform_ocr();
    const std::vector<OcrLine> lines = ctx_.facade.ocr_result();
    for (const auto& line : lines) {
        if (line.text.find("本日活跃度已满") != std::string::npos) {
            ctx_.logger.info(tr("检测到本日活跃度已满提示，跳过后续任务检测"));
            return false;
        }
    }
    const std::vector<std::string> columns = _merge_ocr_blocks(lines);
    nlohmann::json shown = columns;
    ctx_.logger.debug(fill(tr("每日实训分栏拼接的文本: {texts}"), {{"texts", shown.dump(-1, ' ', false)}}));
    for (const auto& text : columns) {
        // Keywords are tried in the order of the mapping file and the first one found wins. A
        // keyword contained in a longer one must therefore stand after it.
        for (auto it = mapping_.begin(); it != mapping_.end(); ++it) {
            if (text.find(it.key()) == std::string::npos) continue;
            const std::string goal = it.value().get<std::string>();
            if (is_done(text)) {
                daily_tasks[goal] = false;
                ctx_.logger.debug(fill(tr("{goal}:已完成"), {{"goal", goal}}));
            } else {
                daily_tasks[goal] = true;
                ctx_.logger.debug(fill(tr("{goal}:待完成"), {{"goal", goal}}));
            }
            break;
        }
    }
    return true;
}

void Tasks::scroll() {
    ctx_.facade.click_element(ACTIVITY_MARKER, "image", finds::image(0.95, 1, kList));
    ctx_.facade.mouse_scroll(kDailyScrollNotches, -1);
    // Gives the list time to settle before start captures it again.
    ctx_.clock.sleep(1);
}

// Rebuilds the page's columns from loose text boxes sorted by left edge. With x_gap 20 and boxes
// spanning 0-100, 10-90 and 130-200, the second stays in the column since 10 <= 120, and the third
// opens a new one since 130 > 110. The comparison uses the box just before, not the widest of the
// column.
std::vector<std::string> Tasks::_merge_ocr_blocks(const std::vector<OcrLine>& lines, int x_gap) {
    struct Item {
        float left, right, top;
        std::string text;
    };
    std::vector<Item> items;
    for (const auto& line : lines) {
        Item item{line.box[0].x, line.box[0].x, line.box[0].y, line.text};
        for (const auto& p : line.box) {
            item.left = std::min(item.left, p.x);
            item.right = std::max(item.right, p.x);
            item.top = std::min(item.top, p.y);
        }
        items.push_back(std::move(item));
    }
    // Must return before items.front() is read below, which needs at least one item.
    if (items.empty()) {
        ctx_.logger.debug(tr("每日实训未识别到任何文本"));
        return {};
    }
    std::stable_sort(items.begin(), items.end(),
                     [](const Item& a, const Item& b) { return a.left != b.left ? a.left < b.left : a.top < b.top; });
    std::vector<std::string> columns;
    std::vector<Item> column;
    auto close_column = [&] {
        // The outer sort ran by left edge, so the column is sorted again by top to make its text
        // read downwards.
        std::stable_sort(column.begin(), column.end(), [](const Item& a, const Item& b) { return a.top < b.top; });
        std::vector<std::string> texts;
        for (const auto& item : column) texts.push_back(item.text);
        columns.push_back(_merge_block_data(texts));
        column.clear();
    };
    float previous_right = items.front().right;
    for (const auto& item : items) {
        if (!column.empty() && item.left > previous_right + static_cast<float>(x_gap)) close_column();
        column.push_back(item);
        previous_right = item.right;
    }
    // The last column has no box after it to close it.
    close_column();
    return columns;
}

std::string Tasks::_merge_block_data(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& item : items) out += item;
    return out;
}

// A column is done when it says the reward was claimed or shows a progress pair with equal
// numbers: 120/120 is done, 60/120 is open. Text with neither counts as open.
bool Tasks::is_done(const std::string& column_text) {
    if (column_text.find("已领取") != std::string::npos) return true;
    // Accepts an ASCII or a full-width slash, with optional spaces around it.
    static const std::regex progress(R"(([0-9]+)\s*(?:/|\xEF\xBC\x8F)\s*([0-9]+))");
    for (auto it = std::sregex_iterator(column_text.begin(), column_text.end(), progress); it != std::sregex_iterator();
         ++it)
        if ((*it)[1].str() == (*it)[2].str()) return true;
    return false;
}

}  // namespace kv
