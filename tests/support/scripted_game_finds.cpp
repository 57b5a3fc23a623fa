/*
 * Answers finds and OCR reads from the elements scripted for the screen of the stored capture,
 * with no image matching or model behind them. `find_element` takes the capture, runs the OCR pass
 * for text finds and then lets `find_once` pick among the elements whose centre lies in the
 * captured area. A sequence text advances in the OCR pass, so `find_once` reads its lines without
 * advancing them again. Waits and OCR costs are spent on the fake clock, and the entry points
 * share the stored capture and the last OCR result and matched text. Their locks nest, which the
 * recursive mutex allows.
 */
#include "support/scripted_game.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "platform/fake_clock.h"

// The finders and OCR reads of the scripted game (the rest is in scripted_game.cpp).

namespace kv::test {

using nlohmann::json;

namespace {

// With `include` the target may sit anywhere in the line: "300" matches "95/300". Without it the
// whole line has to be equal, so the same target misses.
bool matches_text(const std::string& line, const std::string& target, bool include) {
    return include ? line.find(target) != std::string::npos : line == target;
}

// Turns a single string or an array of strings into one list, in order. Entries that aren't
// strings are dropped, and any other JSON gives an empty list, which matches no line.
std::vector<std::string> text_targets(const json& target) {
    if (target.is_string()) return {target.get<std::string>()};
    std::vector<std::string> out;
    if (target.is_array())
        for (const auto& t : target)
            if (t.is_string()) out.push_back(t.get<std::string>());
    return out;
}

// The point that decides whether an element is in a region, so one cut by the edge still counts
// while its centre is inside. Halves round down: {1600, 40, 40, 40} gives (1620, 60).
cv::Point rect_centre(const cv::Rect& r) {
    return {r.x + r.width / 2, r.y + r.height / 2};
}

// Corners measured from `origin`, the bottom-right one being exclusive as in cv::Rect. {1600, 40,
// 40, 40} from origin (1500, 0) becomes (100, 40) to (140, 80).
Box box_of(const cv::Rect& r, cv::Point origin = {0, 0}) {
    return {r.tl() - origin, r.br() - origin};
}

// `dx` and `dy` run from the source to the candidate, with y growing downwards, so "bottom" means
// a positive `dy`. The four straight directions also want the other axis within 10 pixels: for
// "right", (40, 9) passes and (40, 10) doesn't. An unknown or empty position passes nothing.
bool position_passes(const std::string& position, double dx, double dy) {
    if (position == "bottom_right") return dx > 0 && dy > 0;
    if (position == "top_left") return dx < 0 && dy < 0;
    if (position == "bottom_left") return dx < 0 && dy > 0;
    if (position == "top_right") return dx > 0 && dy < 0;
    if (position == "right") return dx > 0 && std::abs(dy) < 10;
    if (position == "left") return dx < 0 && std::abs(dy) < 10;
    if (position == "top") return dy < 0 && std::abs(dx) < 10;
    if (position == "bottom") return dy > 0 && std::abs(dx) < 10;
    return false;
}

}  // namespace

// One look at the stored capture, without waiting or capturing. A single match comes back as the
// return value, while `score`, `count` and `boxes` carry what the other find types report. For
// those, an empty return doesn't mean that nothing was found.
std::optional<Box> ScriptedGame::find_once(const json& target, const std::string& type, const FindOptions& o,
                                           double* score, std::optional<int>* count, std::vector<Box>* boxes) {
    // Finds look at the stored capture: the crop of this find's capture, or the last one's.
    const cv::Rect area =
        shot_ ? cv::Rect(shot_->position.left, shot_->position.top, shot_->position.width, shot_->position.height)
              : cv::Rect(0, 0, WIDTH, HEIGHT);
    // Subtracted from the boxes of relative finds; otherwise (0, 0) leaves them in window pixels.
    const cv::Point origin = o.relative ? area.tl() : cv::Point(0, 0);
    // Taken from the captured screen rather than the one shown now, so an answer belongs to the
    // picture the caller holds.
    const auto shown = visible(stored_);
    auto inside = [&](const Element* e) { return area.contains(rect_centre(e->box)); };
    auto lines = [&] {
        std::vector<std::pair<std::string, const Element*>> out;
        for (const Element* e : shown)
            if (e->kind == Element::Kind::Text && inside(e)) out.emplace_back(read_text(*e, false), e);
        return out;
    };

    if (type == "image" || type == "image_threshold" || type == "image_with_multiple_targets") {
        // A target that isn't a string is compared by its JSON text, so it only matches an element
        // named exactly like that.
        const std::string path = target.is_string() ? target.get<std::string>() : target.dump();
        for (const Element* e : shown) {
            if (e->kind != Element::Kind::Image || e->name != path || !inside(e)) continue;
            // A score equal to the threshold passes: 0.95 is found at 0.95 and missed at 0.96.
            // Without a threshold the score isn't checked.
            if (o.threshold && e->score < *o.threshold) continue;
            if (type == "image_with_multiple_targets") {
                boxes->push_back(box_of(e->box, origin));
                continue;
            }
            *score = e->score;
            return box_of(e->box, origin);
        }
        return std::nullopt;
    }
    if (type == "image_count") {
        const std::string path = target.is_string() ? target.get<std::string>() : target.dump();
        *count = 0;
        // An element with an empty box answers for any capture, one with a box only when its
        // centre was captured. If several apply, the last one wins; if none does, the count stays
        // 0.
        for (const Element* e : shown)
            if (e->kind == Element::Kind::Count && e->name == path && (e->box.empty() || inside(e)))
                *count = e->count;
        return std::nullopt;
    }
    if (type == "text") {
        const bool include = o.include.value_or(false);
        const auto found = lines();
        // Targets are the outer loop, so their order decides before that of the lines: with
        // targets "B", "A" and lines "A", "B", the line "B" is returned.
        for (const auto& t : text_targets(target))
            for (const auto& [text, e] : found)
                if (matches_text(text, t, include)) {
                    // Holds the wanted text, not the full line, which differ when `include` is
                    // set. A miss leaves the earlier value in place.
                    matched_text_ = t;
                    return box_of(e->box, origin);
                }
        return std::nullopt;
    }
    if (type == "min_distance_text") {
        const bool include = o.include.value_or(false);
        const std::string source = o.source.value_or("");
        // Top-left corner of the source element. Distances are measured from it to the top-left
        // corners of the candidates, not between centres.
        std::optional<cv::Point> from;
        const auto found = lines();
        if (o.source_type == "text") {
            for (const auto& [text, e] : found)
                if (matches_text(text, source, include)) {
                    from = e->box.tl();
                    break;
                }
        } else if (o.source_type == "image") {
            for (const Element* e : shown)
                if (e->kind == Element::Kind::Image && e->name == source) {
                    from = e->box.tl();
                    break;
                }
        }
        // Without a source on the screen there is nothing to measure from, so the find misses even
        // if a target line is visible.
        if (!from) return std::nullopt;
        const Element* best = nullptr;
        std::string best_target;
        double best_distance = std::numeric_limits<double>::infinity();
        for (const auto& [text, e] : found)
            for (const auto& t : text_targets(target)) {
                if (!matches_text(text, t, include)) continue;
                const double dx = e->box.x - from->x, dy = e->box.y - from->y;
                if (!position_passes(o.position, dx, dy)) continue;
                // Strictly smaller, so of two lines equally far away the earlier one is kept.
                // Offsets (30, 40) give 50 and beat (60, 0).
                if (const double d = std::hypot(dx, dy); d < best_distance) {
                    best_distance = d;
                    best = e;
                    best_target = include ? t : text;
                }
                // The distance belongs to the line, so another target matching the same line
                // couldn't improve it.
                break;
            }
        if (!best) return std::nullopt;
        matched_text_ = best_target;
        return box_of(best->box);
    }
    if (type == "crop") {
        if (!target.is_array() || target.size() != 4) throw std::invalid_argument("错误的类型");
        Crop c{target[0].get<double>(), target[1].get<double>(), target[2].get<double>(), target[3].get<double>()};
        // No element is looked up: the region itself is the answer, so a well-formed crop is found
        // on the first attempt.
        const cv::Rect r = crop_rect(c);
        return box_of(r, origin);
    }
    if (type == "yolo" || type == "yolo_with_multiple_targets") {
        // The model's answer: the wanted classes at or above the threshold, most confident first.
        std::vector<std::string> classes;
        if (target.is_object() && target.contains("target_class")) classes = text_targets(target["target_class"]);
        // A threshold of 0 counts as not given. Detections of 0.9, 0.3 and 0.2 then leave the
        // first two.
        const double threshold = o.threshold && *o.threshold != 0 ? *o.threshold : 0.25;
        std::vector<const Element*> found;
        for (const Element* e : shown) {
            if (e->kind != Element::Kind::Detection || !inside(e) || e->score < threshold) continue;
            // An empty class list means no filter, so detections of every class are kept.
            if (!classes.empty() && std::find(classes.begin(), classes.end(), e->name) == classes.end()) continue;
            found.push_back(e);
        }
        // Stable, so detections of equal confidence keep the order in which the screen lists them.
        std::stable_sort(found.begin(), found.end(),
                         [](const Element* a, const Element* b) { return a->score > b->score; });
        if (found.empty()) return std::nullopt;
        if (type == "yolo") return box_of(found.front()->box, origin);
        for (const Element* e : found) boxes->push_back(box_of(e->box, origin));
        return std::nullopt;
    }
    // Always a miss, so `find_element` uses up its attempts and returns an empty result.
    if (type == "hsv") return std::nullopt;
    throw std::invalid_argument("错误的类型");
}

// Repeats capture, OCR and lookup until a box is found or the attempts run out, then returns an
// empty result instead of throwing. An unknown type does throw, from `find_once`.
FindResult ScriptedGame::find_element(const json& target, const std::string& type, const FindOptions& o) {
    std::lock_guard lock(mutex_);
    const bool capture = o.take_screenshot && o.need_ocr;
    // Looking again at an unchanged capture is pointless, so without a new one there is a single
    // attempt. A `max_retries` of 0 or less still gives one.
    const int attempts = capture ? std::max(1, o.max_retries) : 1;
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        if (capture) take_screenshot(o.crop, o.use_background_screenshot, o.prefer_frame_screenshot);
        // Has to come after the capture and before `find_once`: it refreshes `ocr_result_` for the
        // caller and moves sequence texts on by one entry per attempt.
        if (type == "text" || type == "min_distance_text") perform_ocr();
        FindResult result;
        double score = 0;
        std::optional<int> count;
        std::vector<Box> boxes;
        auto box = find_once(target, type, o, &score, &count, &boxes);
        // Counts and box lists are final on the first attempt, even when 0 or empty; only single
        // finds are retried.
        if (type == "image_count") {
            result.count = count.value_or(0);
            return result;
        }
        if (type == "image_with_multiple_targets" || type == "yolo_with_multiple_targets") {
            result.boxes = std::move(boxes);
            return result;
        }
        if (box) {
            // Gives the score without the box, so `click_element` with this type doesn't click.
            if (type == "image_threshold")
                result.score = score;
            else
                result.box = box;
            return result;
        }
        // No wait after the last attempt: three attempts with a delay of 1 cost 2 fake seconds
        // when all miss.
        if (attempt < attempts) clock_.sleep(o.retry_delay);
    }
    return {};
}

bool ScriptedGame::click_element(const json& target, const std::string& type, const FindOptions& o,
                                 const ClickOptions& click) {
    std::lock_guard lock(mutex_);
    FindResult found = find_element(target, type, o);
    if (!found.box) return false;
    Box box = *found.box;
    // The capture's corner is added back before the click: an image at (100, 40) in a capture
    // starting at (1500, 0) is clicked from (1600, 40).
    if (o.relative && shot_) {
        const cv::Point origin(shot_->position.left, shot_->position.top);
        box.top_left += origin;
        box.bottom_right += origin;
    }
    return click_element_with_pos(box, click, 1);
}

std::vector<Box> ScriptedGame::find_image_with_multiple_targets(const std::string& target, double threshold,
                                                                std::optional<double>, bool relative) {
    FindOptions o;
    o.threshold = threshold;
    o.relative = relative;
    // Searches the capture already stored, so the caller has to take one first.
    o.take_screenshot = false;
    return find_element(target, "image_with_multiple_targets", o).boxes;
}

// Captures the region anew for each attempt and returns the first line not on the blacklist.
// Blacklist entries must equal the whole line. Neither `ocr_result_` nor `matched_text_` is
// written here.
std::optional<std::string> ScriptedGame::get_single_line_text(const Crop& crop,
                                                              const std::optional<std::vector<std::string>>& blacklist,
                                                              int max_retries, double retry_delay) {
    std::lock_guard lock(mutex_);
    const cv::Rect area = crop_rect(crop);
    for (int attempt = 1; attempt <= std::max(1, max_retries); ++attempt) {
        take_screenshot(crop, std::nullopt, true);
        if (ocr_cost > 0) clock_.sleep(ocr_cost);
        // One read sees every line of the region (each sequence moves on), then the first line
        // the blacklist does not hold is the answer.
        std::vector<std::string> texts;
        for (const Element* e : visible(stored_))
            if (e->kind == Element::Kind::Text && area.contains(rect_centre(e->box))) texts.push_back(read_text(*e, true));
        for (const auto& text : texts) {
            bool skipped = false;
            if (blacklist)
                for (const auto& b : *blacklist) skipped = skipped || text == b;
            if (!skipped) return text;
        }
        if (retry_delay > 0 && attempt < max_retries) clock_.sleep(retry_delay);
    }
    return std::nullopt;
}

void ScriptedGame::perform_ocr() {
    std::lock_guard lock(mutex_);
    if (ocr_cost > 0) clock_.sleep(ocr_cost);
    // Cleared before the check for a capture, so lines of an earlier read never linger when there
    // is none.
    ocr_result_.clear();
    if (!shot_) return;
    const cv::Rect area(shot_->position.left, shot_->position.top, shot_->position.width, shot_->position.height);
    for (const Element* e : visible(stored_)) {
        if (e->kind != Element::Kind::Text || !area.contains(rect_centre(e->box))) continue;
        OcrLine line;
        // Line boxes are measured from the capture's corner; `calculate_text_position` turns them
        // back into window pixels.
        const cv::Rect r = e->box - area.tl();
        line.box = {cv::Point2f(r.x, r.y), cv::Point2f(r.x + r.width, r.y), cv::Point2f(r.x + r.width, r.y + r.height),
                    cv::Point2f(r.x, r.y + r.height)};
        line.text = read_text(*e, true);
        line.score = 0.99;
        ocr_result_.push_back(std::move(line));
    }
}

// Uses corners 0 and 2, the top-left and bottom-right in the order `perform_ocr` writes them. A
// line at (50, 45) in a capture starting at (1600, 0) gives (1650, 45), or stays (50, 45) when
// `relative` is set. The corner comes from the current capture, so call this before taking another
// one.
Box ScriptedGame::calculate_text_position(const std::array<cv::Point2f, 4>& box, bool relative) const {
    std::lock_guard lock(mutex_);
    Box out{{static_cast<int>(box[0].x), static_cast<int>(box[0].y)},
            {static_cast<int>(box[2].x), static_cast<int>(box[2].y)}};
    if (!relative && shot_) {
        const cv::Point origin(shot_->position.left, shot_->position.top);
        out.top_left += origin;
        out.bottom_right += origin;
    }
    return out;
}


}  // namespace kv::test
