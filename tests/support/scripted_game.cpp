#include "support/scripted_game.h"

#include <cmath>
#include <fstream>
#include <limits>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "module/screen/automation_screen_driver.h"
#include "platform/cancellation.h"
#include "platform/fake_clock.h"

namespace kv::test {

using nlohmann::json;

namespace {

bool matches_text(const std::string& line, const std::string& target, bool include) {
    return include ? line.find(target) != std::string::npos : line == target;
}

std::vector<std::string> text_targets(const json& target) {
    if (target.is_string()) return {target.get<std::string>()};
    std::vector<std::string> out;
    if (target.is_array())
        for (const auto& t : target)
            if (t.is_string()) out.push_back(t.get<std::string>());
    return out;
}

cv::Point centre(const cv::Rect& r) {
    return {r.x + r.width / 2, r.y + r.height / 2};
}

Box box_of(const cv::Rect& r, cv::Point origin = {0, 0}) {
    return {r.tl() - origin, r.br() - origin};
}

std::string point_text(cv::Point p) {
    return std::to_string(p.x) + "," + std::to_string(p.y);
}

std::string number_text(double v) {
    std::string s = std::to_string(v);
    s.erase(s.find_last_not_of('0') + 1);
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s;
}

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

// The screen graph's needs, met by the scripted game through its facade; the actions of
// screens.json go through the runner's own argument binding.
class ScriptedGame::Driver final : public ScreenDriver {
public:
    explicit Driver(ScriptedGame& game) : game_(game), binder_(game) {}
    void take_screenshot() override { game_.take_screenshot({}, std::nullopt, true); }
    std::optional<double> find_image(const std::string& path, double threshold, bool take) override {
        FindOptions o;
        o.threshold = threshold;
        o.take_screenshot = take;
        return game_.find_element(path, "image_threshold", o).score;
    }
    bool click_image(const std::string& path, double threshold, bool take) override {
        FindOptions o;
        o.threshold = threshold;
        o.take_screenshot = take;
        return game_.click_element(path, "image", o, {});
    }
    void press_key(const std::string& key) override { game_.press_key(key, 0.2); }
    std::vector<std::string> read_texts() override {
        take_screenshot();
        game_.perform_ocr();
        std::vector<std::string> out;
        for (const auto& line : game_.ocr_result()) out.push_back(line.text);
        return out;
    }
    void perform(const std::string& op, const json& args, const json& named) override {
        binder_.perform(op, args, named);
    }

private:
    ScriptedGame& game_;
    AutomationScreenDriver binder_;
};

// ---- building ----

ScriptedGame::ScreenBuilder& ScriptedGame::ScreenBuilder::image(const std::string& path, cv::Rect box, double score) {
    std::lock_guard lock(game_.mutex_);
    Element e;
    e.kind = Element::Kind::Image;
    e.name = path;
    e.box = box;
    e.score = score;
    game_.screens_[id_].push_back(std::move(e));
    return *this;
}

ScriptedGame::ScreenBuilder& ScriptedGame::ScreenBuilder::text(const std::string& text, cv::Rect box) {
    std::lock_guard lock(game_.mutex_);
    Element e;
    e.kind = Element::Kind::Text;
    e.name = text;
    e.box = box;
    game_.screens_[id_].push_back(std::move(e));
    return *this;
}

ScriptedGame::ScreenBuilder& ScriptedGame::ScreenBuilder::count(const std::string& path, int n) {
    std::lock_guard lock(game_.mutex_);
    Element e;
    e.kind = Element::Kind::Count;
    e.name = path;
    e.count = n;
    game_.screens_[id_].push_back(std::move(e));
    return *this;
}

ScriptedGame::ScreenBuilder& ScriptedGame::ScreenBuilder::count(const std::string& path, int n, cv::Rect box) {
    count(path, n);
    std::lock_guard lock(game_.mutex_);
    game_.screens_[id_].back().box = box;
    return *this;
}

ScriptedGame::ScreenBuilder& ScriptedGame::ScreenBuilder::colour(cv::Rect region, bool above) {
    std::lock_guard lock(game_.mutex_);
    Element e;
    e.kind = Element::Kind::Colour;
    e.box = region;
    e.colour = above;
    game_.screens_[id_].push_back(std::move(e));
    return *this;
}

ScriptedGame::ScreenBuilder& ScriptedGame::ScreenBuilder::only_if(GameCondition condition) {
    std::lock_guard lock(game_.mutex_);
    auto& elements = game_.screens_[id_];
    if (elements.empty()) throw std::logic_error("only_if needs an element before it");
    elements.back().condition = std::move(condition);
    return *this;
}

ScriptedGame::TransitionBuilder& ScriptedGame::TransitionBuilder::to(const std::string& screen) {
    std::lock_guard lock(game_.mutex_);
    game_.transitions_[index_].to = screen;
    return *this;
}

ScriptedGame::TransitionBuilder& ScriptedGame::TransitionBuilder::when(GameCondition condition) {
    std::lock_guard lock(game_.mutex_);
    game_.transitions_[index_].condition = std::move(condition);
    return *this;
}

ScriptedGame::TransitionBuilder& ScriptedGame::TransitionBuilder::then(GameEffect effect) {
    std::lock_guard lock(game_.mutex_);
    game_.transitions_[index_].effect = std::move(effect);
    return *this;
}

ScriptedGame::ScriptedGame(platform::FakeClock& clock)
    : clock_(clock), image_(HEIGHT, WIDTH, CV_8UC3, cv::Scalar(24, 28, 40)), driver_(std::make_unique<Driver>(*this)) {
    entered_at_ = clock_.monotonic();
}

ScriptedGame::~ScriptedGame() = default;

ScriptedGame::ScreenBuilder ScriptedGame::screen(const std::string& id) {
    std::lock_guard lock(mutex_);
    screens_[id];
    return ScreenBuilder(*this, id);
}

void ScriptedGame::clear_screen(const std::string& id) {
    std::lock_guard lock(mutex_);
    screens_[id].clear();
}

std::size_t ScriptedGame::add_transition(Transition t) {
    std::lock_guard lock(mutex_);
    transitions_.push_back(std::move(t));
    return transitions_.size() - 1;
}

ScriptedGame::TransitionBuilder ScriptedGame::on_click(const std::string& from, const std::string& element) {
    Transition t;
    t.trigger = Transition::Trigger::Click;
    t.from = from;
    t.target = element;
    return TransitionBuilder(*this, add_transition(std::move(t)));
}

ScriptedGame::TransitionBuilder ScriptedGame::on_click_at(const std::string& from, cv::Rect area) {
    Transition t;
    t.trigger = Transition::Trigger::Click;
    t.from = from;
    t.area = area;
    return TransitionBuilder(*this, add_transition(std::move(t)));
}

ScriptedGame::TransitionBuilder ScriptedGame::on_key(const std::string& from, const std::string& key,
                                                     double least_hold) {
    Transition t;
    t.trigger = Transition::Trigger::Key;
    t.from = from;
    t.target = key;
    t.amount = least_hold;
    return TransitionBuilder(*this, add_transition(std::move(t)));
}

ScriptedGame::TransitionBuilder ScriptedGame::on_wheel(const std::string& from, int direction, int least_notches) {
    Transition t;
    t.trigger = Transition::Trigger::Wheel;
    t.from = from;
    t.direction = direction;
    t.amount = least_notches;
    return TransitionBuilder(*this, add_transition(std::move(t)));
}

ScriptedGame::TransitionBuilder ScriptedGame::on_drag(const std::string& from, cv::Rect down_area, cv::Rect up_area) {
    Transition t;
    t.trigger = Transition::Trigger::Drag;
    t.from = from;
    t.area = down_area;
    t.area_to = up_area;
    return TransitionBuilder(*this, add_transition(std::move(t)));
}

ScriptedGame::TransitionBuilder ScriptedGame::after(const std::string& from, double seconds) {
    Transition t;
    t.trigger = Transition::Trigger::Timer;
    t.from = from;
    t.amount = seconds;
    return TransitionBuilder(*this, add_transition(std::move(t)));
}

void ScriptedGame::load_screen_graph(const std::string& screens_json_path) {
    std::ifstream in(screens_json_path);
    if (!in) throw std::runtime_error("cannot read " + screens_json_path);
    const json doc = json::parse(in);
    std::lock_guard lock(mutex_);
    // The graph's moves come after the ones a test declares, whenever they are declared.
    std::vector<Transition> graph;
    for (const auto& s : doc) {
        const std::string id = s.at("id").get<std::string>();
        const json& paths = s.at("image_path");
        for (const auto& p : paths.is_array() ? paths : json::array({paths}))
            screen(id).image(p.get<std::string>(), {0, 0, 1, 1}, 0.97);
        for (const auto& edge : s.value("actions", json::array())) {
            const auto& actions = edge.value("actions_list", json::array());
            if (actions.empty()) continue;
            const json& first = actions.front();
            const std::string op = first.value("op", "");
            const json args = first.value("args", json::array());
            Transition t;
            t.from = id;
            t.to = edge.at("target_screen").get<std::string>();
            if ((op == "press_key" || op == "secretly_press_key") && !args.empty()) {
                t.trigger = Transition::Trigger::Key;
                t.target = args[0].get<std::string>();
            } else if (op == "click_element" && args.size() >= 2 && args[1] == "crop") {
                const auto c = args[0].get<std::vector<double>>();
                t.area = cv::Rect(static_cast<int>(c[0] * WIDTH), static_cast<int>(c[1] * HEIGHT),
                                  static_cast<int>(c[2] * WIDTH), static_cast<int>(c[3] * HEIGHT));
            } else if (op == "click_element" && !args.empty() && args[0].is_string()) {
                t.target = args[0].get<std::string>();
            } else if (op == "mouse_click" && args.size() >= 2) {
                t.area = cv::Rect(args[0].get<int>() - 2, args[1].get<int>() - 2, 5, 5);
            } else {
                continue;
            }
            graph.push_back(std::move(t));
        }
    }
    for (auto& t : graph) graph_transitions_.push_back(std::move(t));
}

void ScriptedGame::show(const std::string& id) {
    std::lock_guard lock(mutex_);
    enter(id);
}

int ScriptedGame::value(const std::string& key) const {
    std::lock_guard lock(mutex_);
    const auto it = state.find(key);
    return it == state.end() ? 0 : it->second;
}

std::vector<std::string> ScriptedGame::inputs() const {
    std::lock_guard lock(mutex_);
    return inputs_;
}

int ScriptedGame::count_inputs(const std::string& entry) const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(std::count(inputs_.begin(), inputs_.end(), entry));
}

void ScriptedGame::clear_inputs() {
    std::lock_guard lock(mutex_);
    inputs_.clear();
}

int ScriptedGame::captures() const {
    std::lock_guard lock(mutex_);
    return captures_;
}

std::vector<std::string> ScriptedGame::visits() const {
    std::lock_guard lock(mutex_);
    return visits_;
}

ScreenDriver& ScriptedGame::screen_driver() {
    return *driver_;
}

// ---- internals ----

std::vector<const ScriptedGame::Element*> ScriptedGame::visible(const std::string& id) const {
    std::vector<const Element*> out;
    const auto it = screens_.find(id);
    if (it == screens_.end()) return out;
    for (const auto& e : it->second)
        if (!e.condition || e.condition(*this)) out.push_back(&e);
    return out;
}

std::string ScriptedGame::fill(const std::string& text) const {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t close = text[i] == '{' ? text.find('}', i) : std::string::npos;
        if (close == std::string::npos) {
            out += text[i++];
            continue;
        }
        out += std::to_string(value(text.substr(i + 1, close - i - 1)));
        i = close + 1;
    }
    return out;
}

cv::Rect ScriptedGame::crop_rect(const Crop& crop) const {
    return cv::Rect(static_cast<int>(std::lround(crop.x * WIDTH)), static_cast<int>(std::lround(crop.y * HEIGHT)),
                    static_cast<int>(std::lround(crop.w * WIDTH)), static_cast<int>(std::lround(crop.h * HEIGHT)));
}

void ScriptedGame::enter(const std::string& id) {
    if (id != shown_) visits_.push_back(id);
    shown_ = id;
    entered_at_ = clock_.monotonic();
}

bool ScriptedGame::fire(const Transition::Trigger trigger, const std::function<bool(const Transition&)>& matches) {
    const std::size_t declared = transitions_.size();
    for (std::size_t i = 0; i < declared + graph_transitions_.size(); ++i) {
        // A copy: an effect may add transitions.
        const Transition t = i < declared ? transitions_[i] : graph_transitions_[i - declared];
        if (t.trigger != trigger || (t.from != "*" && t.from != shown_)) continue;
        if (!matches(t) || (t.condition && !t.condition(*this))) continue;
        if (t.effect) t.effect(*this);
        if (!t.to.empty()) enter(t.to);
        return true;
    }
    return false;
}

void ScriptedGame::tick() {
    for (int chained = 0; chained < 16; ++chained) {
        const double on_screen = clock_.monotonic() - entered_at_;
        const bool moved = fire(Transition::Trigger::Timer, [&](const Transition& t) { return on_screen >= t.amount; });
        if (!moved) return;
    }
}

void ScriptedGame::log_input(std::string entry) {
    inputs_.push_back(std::move(entry));
}

void ScriptedGame::click_at(cv::Point p) {
    tick();
    const Element* hit = nullptr;
    for (const Element* e : visible(shown_)) {
        if (e->kind != Element::Kind::Image && e->kind != Element::Kind::Text) continue;
        if (!e->box.contains(p)) continue;
        if (!hit || e->box.area() < hit->box.area()) hit = e;
    }
    log_input("click " + (hit ? fill(hit->name) : point_text(p)));
    fire(Transition::Trigger::Click, [&](const Transition& t) {
        if (t.target.empty()) return t.area.contains(p);
        for (const Element* e : visible(shown_))
            if ((e->name == t.target || fill(e->name) == t.target) && e->box.contains(p)) return true;
        return false;
    });
}

// ---- GameFacade ----

std::shared_ptr<const CaptureSnapshot> ScriptedGame::take_screenshot(const Crop& crop, std::optional<bool>, bool) {
    std::lock_guard lock(mutex_);
    if (capture_cost > 0) clock_.sleep(capture_cost);
    tick();
    ++captures_;
    stored_ = shown_;
    const cv::Rect r = crop_rect(crop) & cv::Rect(0, 0, WIDTH, HEIGHT);
    auto shot = std::make_shared<CaptureSnapshot>();
    shot->image = r.area() > 0 ? image_(r) : image_;
    shot->position = platform::Rect{r.x, r.y, r.width, r.height};
    shot_ = shot;
    return shot_;
}

std::shared_ptr<const CaptureSnapshot> ScriptedGame::screenshot() const {
    std::lock_guard lock(mutex_);
    return shot_;
}

std::optional<Box> ScriptedGame::find_once(const json& target, const std::string& type, const FindOptions& o,
                                           double* score, std::optional<int>* count, std::vector<Box>* boxes) {
    // Finds look at the stored capture: the crop of this find's capture, or the last one's.
    const cv::Rect area =
        shot_ ? cv::Rect(shot_->position.left, shot_->position.top, shot_->position.width, shot_->position.height)
              : cv::Rect(0, 0, WIDTH, HEIGHT);
    const cv::Point origin = o.relative ? area.tl() : cv::Point(0, 0);
    const auto shown = visible(stored_);
    auto inside = [&](const Element* e) { return area.contains(centre(e->box)); };
    auto lines = [&] {
        std::vector<std::pair<std::string, const Element*>> out;
        for (const Element* e : shown)
            if (e->kind == Element::Kind::Text && inside(e)) out.emplace_back(fill(e->name), e);
        return out;
    };

    if (type == "image" || type == "image_threshold" || type == "image_with_multiple_targets") {
        const std::string path = target.is_string() ? target.get<std::string>() : target.dump();
        for (const Element* e : shown) {
            if (e->kind != Element::Kind::Image || e->name != path || !inside(e)) continue;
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
        for (const Element* e : shown)
            if (e->kind == Element::Kind::Count && e->name == path && (e->box.empty() || inside(e)))
                *count = e->count;
        return std::nullopt;
    }
    if (type == "text") {
        const bool include = o.include.value_or(false);
        const auto found = lines();
        for (const auto& t : text_targets(target))
            for (const auto& [text, e] : found)
                if (matches_text(text, t, include)) {
                    matched_text_ = t;
                    return box_of(e->box, origin);
                }
        return std::nullopt;
    }
    if (type == "min_distance_text") {
        const bool include = o.include.value_or(false);
        const std::string source = o.source.value_or("");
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
        if (!from) return std::nullopt;
        const Element* best = nullptr;
        std::string best_target;
        double best_distance = std::numeric_limits<double>::infinity();
        for (const auto& [text, e] : found)
            for (const auto& t : text_targets(target)) {
                if (!matches_text(text, t, include)) continue;
                const double dx = e->box.x - from->x, dy = e->box.y - from->y;
                if (!position_passes(o.position, dx, dy)) continue;
                if (const double d = std::hypot(dx, dy); d < best_distance) {
                    best_distance = d;
                    best = e;
                    best_target = include ? t : text;
                }
                break;
            }
        if (!best) return std::nullopt;
        matched_text_ = best_target;
        return box_of(best->box);
    }
    if (type == "crop") {
        if (!target.is_array() || target.size() != 4) throw std::invalid_argument("错误的类型");
        Crop c{target[0].get<double>(), target[1].get<double>(), target[2].get<double>(), target[3].get<double>()};
        const cv::Rect r = crop_rect(c);
        return box_of(r, origin);
    }
    if (type == "hsv" || type == "yolo" || type == "yolo_with_multiple_targets") return std::nullopt;
    throw std::invalid_argument("错误的类型");
}

FindResult ScriptedGame::find_element(const json& target, const std::string& type, const FindOptions& o) {
    std::lock_guard lock(mutex_);
    const bool capture = o.take_screenshot && o.need_ocr;
    const int attempts = capture ? std::max(1, o.max_retries) : 1;
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        if (capture) take_screenshot(o.crop, o.use_background_screenshot, o.prefer_frame_screenshot);
        if (type == "text" || type == "min_distance_text") perform_ocr();
        FindResult result;
        double score = 0;
        std::optional<int> count;
        std::vector<Box> boxes;
        auto box = find_once(target, type, o, &score, &count, &boxes);
        if (type == "image_count") {
            result.count = count.value_or(0);
            return result;
        }
        if (type == "image_with_multiple_targets") {
            result.boxes = std::move(boxes);
            return result;
        }
        if (box) {
            if (type == "image_threshold")
                result.score = score;
            else
                result.box = box;
            return result;
        }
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
    if (o.relative && shot_) {
        const cv::Point origin(shot_->position.left, shot_->position.top);
        box.top_left += origin;
        box.bottom_right += origin;
    }
    return click_element_with_pos(box, click, 1);
}

bool ScriptedGame::click_element_with_pos(const Box& box, const ClickOptions& click, int cnt) {
    std::lock_guard lock(mutex_);
    const auto half = [](int v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); };
    const int x = half(box.top_left.x + box.bottom_right.x) + click.offset.x;
    const int y = half(box.top_left.y + box.bottom_right.y) + click.offset.y;
    const std::string& action = click.action;
    if (action != "click" && action != "down" && action != "up" && action != "move")
        throw std::invalid_argument("未知的动作类型: " + action);
    for (int i = 0; i < cnt; ++i) {
        if (action == "click") {
            if (click.press_duration > 0) {
                mouse_down(x, y);
                clock_.sleep(click.press_duration);
                mouse_up();
            } else {
                mouse_click(x, y);
            }
        } else if (action == "down") {
            mouse_down(x, y);
            if (click.press_duration > 0) clock_.sleep(click.press_duration);
        } else if (action == "up") {
            mouse_move(x, y);
            mouse_up();
        } else {
            mouse_move(x, y);
        }
    }
    return true;
}

std::vector<Box> ScriptedGame::find_image_with_multiple_targets(const std::string& target, double threshold,
                                                                std::optional<double>, bool relative) {
    FindOptions o;
    o.threshold = threshold;
    o.relative = relative;
    o.take_screenshot = false;
    return find_element(target, "image_with_multiple_targets", o).boxes;
}

std::optional<std::string> ScriptedGame::get_single_line_text(const Crop& crop,
                                                              const std::optional<std::vector<std::string>>& blacklist,
                                                              int max_retries, double retry_delay) {
    std::lock_guard lock(mutex_);
    const cv::Rect area = crop_rect(crop);
    for (int attempt = 1; attempt <= std::max(1, max_retries); ++attempt) {
        take_screenshot(crop, std::nullopt, true);
        if (ocr_cost > 0) clock_.sleep(ocr_cost);
        for (const Element* e : visible(stored_)) {
            if (e->kind != Element::Kind::Text || !area.contains(centre(e->box))) continue;
            const std::string text = fill(e->name);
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
    ocr_result_.clear();
    if (!shot_) return;
    const cv::Rect area(shot_->position.left, shot_->position.top, shot_->position.width, shot_->position.height);
    for (const Element* e : visible(stored_)) {
        if (e->kind != Element::Kind::Text || !area.contains(centre(e->box))) continue;
        OcrLine line;
        const cv::Rect r = e->box - area.tl();
        line.box = {cv::Point2f(r.x, r.y), cv::Point2f(r.x + r.width, r.y), cv::Point2f(r.x + r.width, r.y + r.height),
                    cv::Point2f(r.x, r.y + r.height)};
        line.text = fill(e->name);
        line.score = 0.99;
        ocr_result_.push_back(std::move(line));
    }
}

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

Crop ScriptedGame::calculate_crop_with_pos(cv::Point left_top, cv::Size size) {
    return Crop{static_cast<double>(left_top.x) / WIDTH, static_cast<double>(left_top.y) / HEIGHT,
                static_cast<double>(size.width) / WIDTH, static_cast<double>(size.height) / HEIGHT};
}

bool ScriptedGame::is_rgb_ratio_above_threshold(const Crop& crop, const json& rgb, const json& threshold, const json&,
                                                bool take) {
    std::lock_guard lock(mutex_);
    if (!rgb.is_array() || rgb.size() != 3 || !threshold.is_number())
        throw std::invalid_argument("rgb 参数必须是包含三个数值的列表");
    if (take) take_screenshot(crop, std::nullopt, true);
    const cv::Point c = centre(crop_rect(crop));
    for (const Element* e : visible(stored_))
        if (e->kind == Element::Kind::Colour && e->box.contains(c)) return e->colour;
    return false;
}

bool ScriptedGame::mouse_click(int x, int y) {
    platform::throw_if_cancelled();
    std::lock_guard lock(mutex_);
    pointer_ = {x, y};
    click_at(pointer_);
    return true;
}

std::vector<std::string> ScriptedGame::held() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& [key, since] : keys_down_) out.push_back(key);
    if (button_down_) out.push_back("mouse");
    return out;
}

bool ScriptedGame::mouse_down(int x, int y) {
    platform::throw_if_cancelled();
    std::lock_guard lock(mutex_);
    pointer_ = {x, y};
    button_down_ = pointer_;
    log_input("down " + point_text(pointer_));
    return true;
}

bool ScriptedGame::mouse_up() {
    platform::throw_if_cancelled();
    std::lock_guard lock(mutex_);
    log_input("up " + point_text(pointer_));
    if (!button_down_) return true;
    const cv::Point down = *button_down_;
    button_down_.reset();
    const cv::Point up = pointer_;
    if (std::abs(up.x - down.x) <= 5 && std::abs(up.y - down.y) <= 5) {
        click_at(up);
        return true;
    }
    tick();
    log_input("drag " + point_text(down) + " -> " + point_text(up));
    fire(Transition::Trigger::Drag,
         [&](const Transition& t) { return t.area.contains(down) && t.area_to.contains(up); });
    return true;
}

bool ScriptedGame::mouse_move(int x, int y) {
    platform::throw_if_cancelled();
    std::lock_guard lock(mutex_);
    pointer_ = {x, y};
    log_input("move " + point_text(pointer_));
    return true;
}

bool ScriptedGame::mouse_scroll(int count, int direction, bool) {
    platform::throw_if_cancelled();
    std::lock_guard lock(mutex_);
    tick();
    log_input("scroll " + std::to_string(direction) + " x" + std::to_string(count));
    fire(Transition::Trigger::Wheel,
         [&](const Transition& t) { return (t.direction == 0 || t.direction == direction) && count >= t.amount; });
    return true;
}

bool ScriptedGame::press_key(const std::string& key, double wait_time) {
    platform::throw_if_cancelled();
    std::lock_guard lock(mutex_);
    tick();
    // A hold longer than a tap passes on the clock, as the input back ends hold it.
    if (wait_time > 0.2) clock_.sleep(wait_time);
    log_input(wait_time > 0.2 ? "key " + key + " " + number_text(wait_time) : "key " + key);
    fire(Transition::Trigger::Key, [&](const Transition& t) { return t.target == key && wait_time >= t.amount; });
    return true;
}

bool ScriptedGame::press_key_down(const std::string& key) {
    platform::throw_if_cancelled();
    std::lock_guard lock(mutex_);
    keys_down_[key] = clock_.monotonic();
    return true;
}

bool ScriptedGame::press_key_up(const std::string& key) {
    platform::throw_if_cancelled();
    std::lock_guard lock(mutex_);
    const auto it = keys_down_.find(key);
    if (it == keys_down_.end()) return true;
    const double held = clock_.monotonic() - it->second;
    keys_down_.erase(it);
    tick();
    log_input(held > 0.2 ? "key " + key + " " + number_text(held) : "key " + key);
    fire(Transition::Trigger::Key, [&](const Transition& t) { return t.target == key && held >= t.amount; });
    return true;
}

bool ScriptedGame::secretly_press_key(const std::string& key, double wait_time) {
    return press_key(key, wait_time);
}

bool ScriptedGame::press_mouse(double) {
    platform::throw_if_cancelled();
    std::lock_guard lock(mutex_);
    click_at(pointer_);
    return true;
}

bool ScriptedGame::secretly_write(const std::string& text, double) {
    platform::throw_if_cancelled();
    std::lock_guard lock(mutex_);
    log_input("write " + text);
    return true;
}

void ScriptedGame::_debug_clear() {
    std::lock_guard lock(mutex_);
    log_input("debug clear");
}

}  // namespace kv::test
