/*
 * Collects the instances shown in the guide's build target list, by one of two schemes. Both share
 * walk(), which captures the list, lets a page reader hand out rows through a callback, then
 * scrolls and finds the last row again by image so that rows are not read twice. DefaultHandler
 * opens each instance, reads its title and checks it against the known names. DropHandler opens
 * each row's drop pop-up and looks the drop up by similarity in an index loaded from a file.
 * Either reader must have the list back on screen before its next click, because the row positions
 * come from one capture per page.
 */
#include "tasks/power/build_target_handler.h"
#include "platform/outside_file.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <regex>

#include <fmt/format.h>

#include "module/localization/localization.h"
#include "module/logger/logger.h"
#include "module/notification/notify_text.h"
#include "module/ocr/ocr.h"
#include "platform/clock.h"
#include "tasks/base/base.h"
#include "tasks/base/finds.h"

namespace kv {

namespace {

const Crop kHandlerList = finds::region(688, 286, 969, 676);
// Upper bound on the screens of the list that are read, so the walk ends even if every scroll
// appears to bring new rows.
constexpr int kPages = 5;
constexpr int kAnchorTries = 3;
constexpr double kHandlerAnchorScore = 0.95;
// Added to the top of the anchor's match to get the boundary. A match at y = 100 gives 164, and
// rows whose top is at 164 or above it on the screen count as read.
constexpr int kAnchorOffset = 64;
// Two bytes in UTF-8. read_title() searches by bytes and skips this whole length, so the second
// half does not begin in the middle of a character.
const char* kMiddleDot = "\xC2\xB7";  // U+00B7

bool has_part(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::string strip_handler_text(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const auto last = s.find_last_not_of(" \t\r\n");
    return s.substr(first, last - first + 1);
}

std::string pair_text(const InstanceChoice& p) { return fmt::format("({}, {})", p.first, p.second); }

cv::Point centre(const Box& b) {
    return {(b.top_left.x + b.bottom_right.x) / 2, (b.top_left.y + b.bottom_right.y) / 2};
}

// Turns an exception into false, so the page readers can report a failed click as a failed item
// and end the walk in the ordinary way.
bool click_point(GameFacade& facade, cv::Point p) {
    try {
        return facade.click_element_with_pos(Box{p, p});
    } catch (const std::exception&) {
        return false;
    }
}

// Factor from capture pixels to the 1080-line layout in which the offsets here are written;
// dividing an offset by it gives capture pixels. Falls back to 1.0 when there is no capture or no
// positive factor, which also rules out a division by zero.
double capture_scale(GameFacade& facade) {
    const auto shot = facade.screenshot();
    return shot && shot->scale_factor > 0 ? shot->scale_factor : 1.0;
}

}  // namespace

// ---- the scroll walk ----

BuildTargetHandler::BuildTargetHandler(TaskContext& ctx, BuildTarget::AnchorMatcher matcher)
    : ctx_(ctx), matcher_(std::move(matcher)) {}

// Returns false only when the reader hands out an empty item, which makes collect() send an error
// notification. A stop asked for by on_item, a page without new rows, a lost anchor and the page
// limit all return true. In either case the items already passed to on_item stay with the caller.
bool BuildTargetHandler::walk(const PageReader& reader, const std::function<bool(const InstanceChoice&)>& on_item) {
    ctx_.facade.take_screenshot(kHandlerList);
    // Starts at 0 so that the first page is read from the top; later pages set it from the anchor
    // match.
    int boundary = 0;
    cv::Mat anchor;
    for (int page = 0; page < kPages; ++page) {
        if (page > 0) {
            bool tracked = false;
            for (int attempt = 0; attempt < kAnchorTries && !tracked; ++attempt) {
                const auto shot = ctx_.facade.take_screenshot(kHandlerList);
                const auto [score, at] = matcher_(shot->bgr_frame(), anchor);
                if (score > kHandlerAnchorScore) {
                    boundary = at.y + kAnchorOffset;
                    tracked = true;
                } else {
                    // On a miss the list is scrolled back a little, against the direction of the
                    // main scroll, in case the anchor row has moved out of view. The pause lets
                    // the list settle before the next capture.
                    ctx_.facade.mouse_scroll(2, 1);
                    ctx_.clock.sleep(1);
                }
            }
            // Without the anchor there is no telling which rows are new, and reading on could add
            // duplicates, so the walk ends with what it has.
            if (!tracked) {
                ctx_.logger.warning(tr("滚动锚点跟踪失败"));
                return true;
            }
        }
        const auto shot = ctx_.facade.take_screenshot(kHandlerList);
        std::optional<Box> last;
        bool failed = false, stopped = false;
        // The callback returns false to make the reader leave the page at once; the two flags then
        // tell an error from a deliberate stop.
        reader(boundary, *shot, [&](const Item& item, const Box& box) {
            if (!item) {
                failed = true;
                return false;
            }
            ctx_.logger.info(tr("识别到副本: ") + pair_text(*item));
            // Recorded before on_item decides, so a row whose name was rejected still moves the
            // anchor forward and is not read again.
            last = box;
            if (!on_item(*item)) {
                stopped = true;
                return false;
            }
            return true;
        });
        if (failed) return false;
        if (stopped) return true;
        if (!last) {
            ctx_.logger.info(tr("查找结束，未找到更多可进入副本"));
            return true;
        }
        // The last row handed out, across the list's width: found again after the scroll, it
        // marks the rows already read.
        const double top = last->top_left.y * shot->scale_factor / 1080.0;
        // Row boxes are in capture pixels relative to the list, while a Crop is in fractions of
        // the screen. At a scale factor of 1.5, a row 40 pixels high gives 40 * 1.5 / 1080 =
        // 0.056.
        const double height = (last->bottom_right.y - last->top_left.y) * shot->scale_factor / 1080.0;
        // Captured anew because the reader has visited other pages since the last capture of the
        // list, and before the scroll because the row must still be where its box says. Cloned so
        // that the strip outlives its capture.
        anchor = ctx_.facade.take_screenshot(Crop{kHandlerList.x, kHandlerList.y + top, kHandlerList.w, height})
                     ->bgr_frame()
                     .clone();
        ctx_.facade.mouse_scroll(12, -1);
        ctx_.clock.sleep(1);
    }
    return true;
}

// ---- scheme "instance" ----

DefaultHandler::DefaultHandler(TaskContext& ctx, BuildTarget::AnchorMatcher matcher)
    : BuildTargetHandler(ctx, std::move(matcher)),
      names_(ctx.raw_instance_names ? ctx.raw_instance_names() : nlohmann::ordered_json::object()) {}

// Prefers an exact match, then accepts a known name contained in the text that was read, which
// drops stray characters recognised around it: "xAby" with the known name "Ab" gives "Ab". If
// several known names fit, the first in the file's order wins. The containment test does not run
// the other way, so a truncated reading is rejected.
std::optional<InstanceChoice> DefaultHandler::validate(const nlohmann::ordered_json& names, const InstanceChoice& pair,
                                                       Logger& logger) {
    const auto type = names.find(pair.first);
    if (type == names.end() || !type->is_object() || type->empty()) return std::nullopt;
    if (type->contains(pair.second)) return pair;
    for (const auto& [known, entry] : type->items()) {
        (void)entry;
        if (has_part(pair.second, known)) {
            logger.debug(fmt::format("{} -> {}", pair.second, known));
            return InstanceChoice{pair.first, known};
        }
    }
    return std::nullopt;
}

std::vector<InstanceChoice> DefaultHandler::collect() {
    std::vector<InstanceChoice> pairs;
    const bool ok = walk([this](int boundary, const CaptureSnapshot& page, const Emit& emit) { read_page(boundary, page, emit); },
                         [&](const InstanceChoice& read) {
                             const auto valid = validate(names_, read, ctx_.logger);
                             if (!valid) {
                                 // An unknown name is skipped and the walk goes on, since the list
                                 // page was already restored before the item was handed out.
                                 ctx_.logger.warning(tr("目标副本识别错误，") + pair_text(read) + tr(" 不在任何已知副本列表中"));
                                 return true;
                             }
                             ctx_.logger.debug(pair_text(*valid));
                             pairs.push_back(*valid);
                             // The walk stops after this type because leave_instance_page() does
                             // not confirm the return to the list for it, so further clicks at
                             // list positions would have no sure footing.
                             return !has_part(valid->first, "饰品提取");
                         });
    if (!ok)
        Base::send_notification_with_screenshot(
            ctx_,
            tr("获取培养目标副本时出错，已提前返回当前已获取列表。\n详细情况请检查日志，如果持续出现错误可尝试切换识别方案"),
            "error");
    return pairs;
}

// Finds all entry buttons before clicking the first one, because reading an instance page runs
// recognition again and replaces the results looped over here. Any step that fails emits an empty
// item, which ends the whole walk.
void DefaultHandler::read_page(int boundary, const CaptureSnapshot& page, const Emit& emit) {
    ctx_.facade.perform_ocr();
    std::vector<Box> entries;
    for (const auto& line : ctx_.facade.ocr_result()) {
        if (!has_part(line.text, "进入") && !has_part(line.text, "传送")) continue;
        const Box box = ctx_.facade.calculate_text_position(line.box, true);
        // Leaves out the rows that were already read before the scroll.
        if (box.top_left.y > boundary) entries.push_back(box);
    }
    for (const Box& box : entries) {
        // The box is relative to the list capture, so the capture's own position is added to get
        // the point to click.
        const cv::Point c = centre(box) + cv::Point(page.position.left, page.position.top);
        if (!click_point(ctx_.facade, c)) {
            ctx_.logger.error(tr("尝试点击进入按钮时出错"));
            emit(std::nullopt, box);
            return;
        }
        const auto info = read_instance_info();
        if (!info) {
            ctx_.logger.error(tr("未能获得任何副本信息"));
            emit(std::nullopt, box);
            return;
        }
        // Must succeed before the next row is tried: the remaining boxes only make sense with the
        // list in front.
        if (!leave_instance_page(info->first)) {
            ctx_.logger.error(tr("未能返回培养目标列表页面"));
            emit(std::nullopt, box);
            return;
        }
        if (!emit(info, box)) return;
    }
}

// Splits the title at its first middle dot, so "A · B" gives ("A", "B"). A title without the dot
// gives nothing, because it cannot be told which half was lost.
std::optional<std::pair<std::string, std::string>> DefaultHandler::read_title() {
    const std::string title = ctx_.facade.get_single_line_text(finds::region(1173, 113, 735, 53), std::nullopt, 5, 1).value_or("");
    const auto dot = title.find(kMiddleDot);
    if (dot == std::string::npos) return std::nullopt;
    return std::make_pair(strip_handler_text(title.substr(0, dot)),
                          strip_handler_text(title.substr(dot + std::string(kMiddleDot).size())));
}

std::optional<InstanceChoice> DefaultHandler::read_instance_info() {
    // The challenge button shows that the instance page is open; without it the title areas might
    // be read from some other page.
    if (!ctx_.facade.find_element(nlohmann::json::array({"挑战", "开始挑战"}), "text",
                                  finds::text(finds::region(1520, 933, 390, 111), 60))) {
        ctx_.logger.error(tr("未能检测到挑战按钮"));
        return std::nullopt;
    }
    const std::string type_text =
        ctx_.facade.get_single_line_text(finds::region(93, 33, 150, 68), std::nullopt, 5, 1).value_or("");
    std::string type, name;
    if (has_part(type_text, "饰品提取")) {
        type = "饰品提取";
        const std::string line =
            ctx_.facade.get_single_line_text(finds::region(584, 112, 614, 52), std::nullopt, 5, 1).value_or("");
        // Cuts the line at the difficulty label, so "X 难度 3" gives "X". If the label is absent,
        // find returns npos and substr keeps the whole line; if the line starts with the label,
        // the whole line is used instead of an empty name.
        name = strip_handler_text(line.substr(0, line.find("难度")));
        if (name.empty()) name = strip_handler_text(line);
    } else if (has_part(type_text, "拟造花萼")) {
        // If the calyx cannot be read, both strings stay empty and the check below turns that into
        // a failure.
        if (const auto calyx = read_calyx()) std::tie(type, name) = *calyx;
    } else {
        type = type_text;
        if (const auto title = read_title()) name = title->first;
    }
    type = strip_handler_text(type);
    name = strip_handler_text(name);
    if (type.empty() || name.empty()) {
        ctx_.logger.warning(tr("未能识别到副本信息"));
        return std::nullopt;
    }
    return InstanceChoice{type, name};
}

// The golden kind takes its name straight from the title. The crimson kind is named by its place,
// which is looked up in the pop-up of one of its drops, with the title as a fallback. A title of
// neither kind gives nothing.
std::optional<InstanceChoice> DefaultHandler::read_calyx() {
    const auto title = read_title();
    if (!title || !has_part(title->second, "拟造花萼")) return std::nullopt;
    if (has_part(title->second, "金")) return InstanceChoice{"拟造花萼（金）", title->first};
    if (!has_part(title->second, "赤")) return std::nullopt;
    // Spelled as alternatives and not as a bracket set, because std::regex works on single chars
    // here and a set would match the separate bytes of the full-width brackets. The shortest
    // content is captured: "P【Q】" gives "Q".
    static const std::regex brackets("(?:【|（|\\()(.*?)(?:】|）|\\))");
    // Tries the first drop icon, then the one to its right if the first pop-up did not reveal the
    // place.
    for (int i = 0; i < 2; ++i) {
        const FindResult label =
            ctx_.facade.find_element("可能获取", "text", finds::text(finds::region(1196, 492, 705, 456), 5));
        if (!label.box) {
            ctx_.logger.error(tr("尝试提取拟造花萼副本信息时失败，无法识别特定副本页面"));
            break;
        }
        const double scale = capture_scale(ctx_.facade);
        // Offsets from the label to the icon, converted to capture pixels. For the second icon at
        // a scale of 1.5, 88 becomes 59 to the right and 64 becomes 43 down.
        const cv::Point item = centre(*label.box) + cv::Point(static_cast<int>(std::lround(i * 88 / scale)),
                                                                static_cast<int>(std::lround(64 / scale)));
        click_point(ctx_.facade, item);
        const auto drop = ctx_.facade.get_single_line_text(finds::region(783, 318, 204, 55), std::nullopt, 3, 0.5);
        // Credits do not point to a place, so reading them, or no text, ends the attempt and
        // leaves the fallback name.
        if (!drop || strip_handler_text(*drop).empty() || has_part(*drop, "信用点")) {
            ctx_.logger.error(tr("尝试提取拟造花萼副本信息时失败，无法获取光锥晋阶材料信息"));
            break;
        }
        ctx_.facade.mouse_scroll(6, -1);
        ctx_.clock.sleep(1);
        const FindResult line =
            ctx_.facade.find_element("拟造花萼", "text", finds::containing(finds::region(790, 377, 694, 354)));
        if (line.box) {
            const double s = capture_scale(ctx_.facade);
            // Widens the found line by a margin on all four sides before reading it again: 12
            // becomes 8 at a scale of 1.5, so the area grows by 16 in width and in height.
            const int pad = static_cast<int>(std::lround(12 / s));
            const cv::Point tl = line.box->top_left - cv::Point(pad, pad);
            const cv::Size size(line.box->bottom_right.x - line.box->top_left.x + 2 * pad,
                                line.box->bottom_right.y - line.box->top_left.y + 2 * pad);
            const std::string where =
                ctx_.facade.get_single_line_text(ctx_.facade.calculate_crop_with_pos(tl, size), std::nullopt, 1, 0)
                    .value_or("");
            std::smatch m;
            if (std::regex_search(where, m, brackets) && !m[1].str().empty())
                return InstanceChoice{"拟造花萼（赤）", m[1].str()};  // the item's pop-up stays open
            ctx_.logger.error(tr("尝试提取拟造花萼副本信息时失败，无法获取副本地点名称"));
        }
        // Closes this pop-up so that the label and the second icon can be reached again.
        ctx_.facade.press_key("esc");
        ctx_.clock.sleep(1);
    }
    // The first half of the title may not be a known name; validate() decides that later.
    return InstanceChoice{"拟造花萼（赤）", title->first};
}

// Returns true once the list is back, or unchecked for ornament extraction, after which collect()
// stops the walk for a known name.
bool DefaultHandler::leave_instance_page(const std::string& type) {
    ctx_.facade.press_key("esc");
    if (has_part(type, "饰品提取")) {
        ctx_.clock.sleep(0.5);
        ctx_.facade.press_key("esc");
        return true;
    }
    // A successful crimson reading leaves the drop's pop-up open, so one esc closes the pop-up and
    // a second one leaves the page.
    if (has_part(type, "拟造花萼（赤）")) {
        ctx_.clock.sleep(0.5);
        ctx_.facade.press_key("esc");
    }
    // Looks for the list's own button text before pressing esc again, so that a list already in
    // view is not closed by one press too many.
    for (int i = 0; i < 2; ++i) {
        if (ctx_.facade.find_element(nlohmann::json::array({"进入", "传送"}), "text",
                                     finds::containing(kHandlerList, 4, 0.5)))
            return true;
        ctx_.facade.press_key("esc");
    }
    ctx_.logger.warning(tr("由于未知原因，未能返回培养目标副本列表页面"));
    return false;
}

// ---- other schemes ----

DropHandler::DropHandler(TaskContext& ctx, BuildTarget::AnchorMatcher matcher, const std::string& drops_file)
    : BuildTargetHandler(ctx, std::move(matcher)) {
    // A failure here is logged and not passed on: the handler still exists, but with an empty
    // index no drop can match, and the walk ends at its first row with an error notification.
    try {
        const auto text = platform::try_read_regular_file(drops_file, platform::kMaxTextFileBytes);
        if (!text) throw std::runtime_error(trf("无法读取文件: {path}", fmt::arg("path", drops_file)));
        const auto doc = nlohmann::ordered_json::parse(*text);
        // Filled separately and moved into place at the end, so an entry of the wrong type midway
        // cannot leave half an index behind.
        std::vector<std::tuple<std::string, std::string, std::string>> index;
        for (const auto& [type, names] : doc.items())
            for (const auto& [name, drops] : names.items())
                for (const auto& drop : drops) index.emplace_back(type, name, drop.get<std::string>());
        index_ = std::move(index);
        ctx_.logger.debug(trf("成功加载副本信息，共 {count} 条", fmt::arg("count", index_.size())));
    } catch (const std::exception& e) {
        ctx_.logger.error(tr("加载 instance_drops 文件时出错: ") + e.what());
        index_.clear();
    }
}

std::vector<InstanceChoice> DropHandler::collect() {
    std::vector<InstanceChoice> pairs;
    const bool ok = walk([this](int boundary, const CaptureSnapshot& page, const Emit& emit) { read_page(boundary, page, emit); },
                         [&](const InstanceChoice& p) {
                             // Nothing is filtered or merged here: two rows whose drops lead to
                             // the same instance give two equal pairs.
                             pairs.push_back(p);
                             return true;
                         });
    if (!ok)
        Base::send_notification_with_screenshot(
            ctx_, tr("获取培养目标副本时出错，已提前返回当前已获取列表。\n详细情况请检查日志。"), "error");
    return pairs;
}

// Takes the stamina icon of a row as its landmark and clicks the drop to its left. An unreadable
// or unmatched drop is handed out as an empty item, which ends the walk, while pairs from earlier
// rows are kept.
void DropHandler::read_page(int boundary, const CaptureSnapshot& page, const Emit& emit) {
    const auto icons = ctx_.facade.find_image_with_multiple_targets(BuildTarget::POWER_ICON, 0.8, std::nullopt, true);
    std::vector<Box> rows;
    for (const Box& b : icons)
        if (b.top_left.y > boundary) rows.push_back(b);
    const double scale = page.scale_factor > 0 ? page.scale_factor : 1.0;
    for (const Box& icon : rows) {
        // The offset of 510 is in the 1080-line layout; at a scale of 1.5 the click lands 340
        // capture pixels left of the icon's centre.
        const cv::Point drop = centre(icon) + cv::Point(page.position.left, page.position.top) -
                               cv::Point(static_cast<int>(std::lround(510 / scale)), 0);
        if (!click_point(ctx_.facade, drop)) {
            ctx_.logger.error(tr("尝试点击进入按钮时出错"));
            emit(std::nullopt, icon);
            return;
        }
        const auto name = read_drop();
        const auto matched = name ? match(*name) : std::nullopt;
        if (!emit(matched, icon)) return;
    }
}

// Reads the name only once the pop-up's close button is visible, then closes the pop-up so that
// the next row can be clicked. The pauses leave time for it to open and to disappear.
std::optional<std::string> DropHandler::read_drop() {
    ctx_.clock.sleep(0.5);
    const FindOptions close = finds::image(0.8, 4, finds::region(1330, 222, 256, 236), 0.5);
    std::optional<std::string> name;
    if (ctx_.facade.find_element(BuildTarget::DROP_MODAL_CLOSE, "image", close)) {
        name = ctx_.facade.get_single_line_text(finds::region(783, 318, 300, 55), std::nullopt, 2, 0.5);
        if (ctx_.facade.click_element(BuildTarget::DROP_MODAL_CLOSE, "image",
                                      finds::image(0.8, 1, finds::region(1330, 222, 256, 236))))
            ctx_.clock.sleep(1);
    }
    if (name && !strip_handler_text(*name).empty()) {
        ctx_.logger.debug(tr("识别到掉落物: ") + *name);
        return strip_handler_text(*name);
    }
    ctx_.logger.warning(tr("未能识别到掉落物"));
    return std::nullopt;
}

// Compares the drop with the whole index and keeps the best entry that reaches the threshold. The
// instance returned is the one listed with that drop, so the text that was read never appears in
// the result.
std::optional<InstanceChoice> DropHandler::match(const std::string& drop) const {
    std::optional<InstanceChoice> best;
    double best_score = -1;
    for (const auto& [type, name, known] : index_) {
        // Rounded to four places before comparing, so scores such as 0.73333 and 0.73334 both
        // become 0.7333 and count as a tie.
        const double score = std::round(build_target_similarity(drop, known) * 10000.0) / 10000.0;
        // Ties keep the earlier entry of the file.
        if (score >= SIMILARITY_THRESHOLD && score > best_score) {
            best_score = score;
            best = InstanceChoice{type, name};
        }
    }
    if (!best) ctx_.logger.warning(trf("未找到与 '{name}' 匹配的副本信息", fmt::arg("name", drop)));
    return best;
}

}  // namespace kv
