/*
 * Plays a game from a script: screens are lists of elements, and transitions lead between them on
 * clicks, keys, wheel turns, drags or elapsed clock time. Tests fill these through the builders or
 * load_screen_graph. Captures and the inputs that can trigger a transition first run due timers
 * with tick; the inputs then add a log entry and let fire apply the first transition that fits.
 * shown_ is the current screen and stored_ the one last captured, which can differ. Public methods
 * lock mutex_ and call one another, so it must allow nested locking by one thread.
 */
#include "support/scripted_game.h"

#include <cmath>
#include <fstream>
#include <limits>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "module/screen/automation_screen_driver.h"
#include "platform/files.h"
#include "utils/yaml_document.h"
#include "platform/cancellation.h"
#include "platform/fake_clock.h"

namespace kv::test {

using nlohmann::json;

namespace {

cv::Point centre(const cv::Rect& r) {
    return {r.x + r.width / 2, r.y + r.height / 2};
}

std::string point_text(cv::Point p) {
    return std::to_string(p.x) + "," + std::to_string(p.y);
}

// to_string writes six decimals, which are trimmed for the log: 0.500000 becomes "0.5", and
// 2.000000 becomes "2." and then "2".
std::string number_text(double v) {
    std::string s = std::to_string(v);
    s.erase(s.find_last_not_of('0') + 1);
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s;
}

}  // namespace

// The screen graph's needs, met by the scripted game through its facade; the actions of
// screens.json go through the runner's own argument binding.
class ScriptedGame::Driver final : public ScreenDriver {
public:
    explicit Driver(ScriptedGame& game) : game_(game), binder_(game) {}
    // The empty crop argument takes Crop's default values.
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
    // 0.2 is the longest press that still counts as a tap, so it costs no clock time and is logged
    // without a duration.
    void press_key(const std::string& key) override { game_.press_key(key, 0.2); }
    std::vector<std::string> read_texts() override {
        // Captures first, so the texts belong to the screen shown now and not to an earlier
        // capture.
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
    // The score that a lookup of this image reports, for the caller's threshold to judge.
    e.score = score;
    game_.screens_[id_].push_back(std::move(e));
    return *this;
}

ScriptedGame::ScreenBuilder& ScriptedGame::ScreenBuilder::text(const std::string& text, cv::Rect box) {
    std::lock_guard lock(game_.mutex_);
    Element e;
    e.kind = Element::Kind::Text;
    // May hold placeholders such as "{coins}", which fill replaces with the current state value at
    // every reading.
    e.name = text;
    e.box = box;
    game_.screens_[id_].push_back(std::move(e));
    return *this;
}

ScriptedGame::ScreenBuilder& ScriptedGame::ScreenBuilder::readings(std::vector<std::string> readings, cv::Rect box) {
    // read_text uses the index of the last entry, which an empty list doesn't have.
    if (readings.empty()) throw std::logic_error("readings needs at least one entry");
    std::lock_guard lock(game_.mutex_);
    Element e;
    e.kind = Element::Kind::Text;
    e.box = box;
    // Successive reads step through these and the last one repeats. The name stays unset, because
    // read_text prefers the readings.
    e.readings = std::move(readings);
    game_.screens_[id_].push_back(std::move(e));
    return *this;
}

ScriptedGame::ScreenBuilder& ScriptedGame::ScreenBuilder::detection(const std::string& class_name, cv::Rect box,
                                                                    double confidence) {
    std::lock_guard lock(game_.mutex_);
    Element e;
    e.kind = Element::Kind::Detection;
    e.name = class_name;
    e.box = box;
    e.score = confidence;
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

// Appends through the form without a box, then sets the box on the element just added.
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
    // The answer is_rgb_ratio_above_threshold gives when the centre of its crop lies in this
    // region.
    e.colour = above;
    game_.screens_[id_].push_back(std::move(e));
    return *this;
}

// Applies to the element added last and to no other: in image(a).text(b).only_if(c), only b
// depends on c. The condition is asked anew each time the screen's elements are listed, so it
// follows the state.
ScriptedGame::ScreenBuilder& ScriptedGame::ScreenBuilder::only_if(GameCondition condition) {
    std::lock_guard lock(game_.mutex_);
    auto& elements = game_.screens_[id_];
    if (elements.empty()) throw std::logic_error("only_if needs an element before it");
    elements.back().condition = std::move(condition);
    return *this;
}

ScriptedGame::TransitionBuilder& ScriptedGame::TransitionBuilder::to(const std::string& screen) {
    std::lock_guard lock(game_.mutex_);
    // The transition is found by index rather than by pointer, since adding more transitions can
    // move the vector's contents. Without a target screen a transition runs its effect and stays
    // where it is.
    game_.transitions_[index_].to = screen;
    return *this;
}

ScriptedGame::TransitionBuilder& ScriptedGame::TransitionBuilder::when(GameCondition condition) {
    std::lock_guard lock(game_.mutex_);
    // A transition whose condition is false is passed over, and later ones for the same input
    // still get their turn.
    game_.transitions_[index_].condition = std::move(condition);
    return *this;
}

ScriptedGame::TransitionBuilder& ScriptedGame::TransitionBuilder::then(GameEffect effect) {
    std::lock_guard lock(game_.mutex_);
    // The effect runs before the move to the target screen.
    game_.transitions_[index_].effect = std::move(effect);
    return *this;
}

ScriptedGame::ScriptedGame(platform::FakeClock& clock)
    : clock_(clock), image_(HEIGHT, WIDTH, CV_8UC3, cv::Scalar(24, 28, 40)), driver_(std::make_unique<Driver>(*this)) {
    // Timers of the first screen count from here until a screen is entered.
    entered_at_ = clock_.monotonic();
}

// Defined where Driver is a complete type, which its unique_ptr needs for deletion.
ScriptedGame::~ScriptedGame() = default;

ScriptedGame::ScreenBuilder ScriptedGame::screen(const std::string& id) {
    std::lock_guard lock(mutex_);
    // Creates the screen if it is new, so even one without elements exists. Calling again with the
    // same id adds to what is there.
    screens_[id];
    return ScreenBuilder(*this, id);
}

void ScriptedGame::clear_screen(const std::string& id) {
    std::lock_guard lock(mutex_);
    // Removes the elements only; transitions from this screen stay in force.
    screens_[id].clear();
}

// The position in the list is also the priority, as fire takes the first that fits. The returned
// index is what a TransitionBuilder holds on to.
std::size_t ScriptedGame::add_transition(Transition t) {
    std::lock_guard lock(mutex_);
    transitions_.push_back(std::move(t));
    return transitions_.size() - 1;
}

ScriptedGame::TransitionBuilder ScriptedGame::on_click(const std::string& from, const std::string& element) {
    Transition t;
    t.trigger = Transition::Trigger::Click;
    t.from = from;
    // Matched against the raw name of an element and against its current reading, so a text with
    // placeholders can be given either way.
    t.target = element;
    return TransitionBuilder(*this, add_transition(std::move(t)));
}

ScriptedGame::TransitionBuilder ScriptedGame::on_click_at(const std::string& from, cv::Rect area) {
    Transition t;
    t.trigger = Transition::Trigger::Click;
    t.from = from;
    // With the target left empty, click_at compares the point with this area instead of looking
    // for an element.
    t.area = area;
    return TransitionBuilder(*this, add_transition(std::move(t)));
}

ScriptedGame::TransitionBuilder ScriptedGame::on_key(const std::string& from, const std::string& key,
                                                     double least_hold) {
    Transition t;
    t.trigger = Transition::Trigger::Key;
    t.from = from;
    t.target = key;
    // The shortest hold that fires it: with 1.0 a tap is ignored and a hold of 1.5 s works.
    t.amount = least_hold;
    return TransitionBuilder(*this, add_transition(std::move(t)));
}

ScriptedGame::TransitionBuilder ScriptedGame::on_wheel(const std::string& from, int direction, int least_notches) {
    Transition t;
    t.trigger = Transition::Trigger::Wheel;
    t.from = from;
    // A direction of 0 accepts both ways.
    t.direction = direction;
    t.amount = least_notches;
    return TransitionBuilder(*this, add_transition(std::move(t)));
}

// Fires on release, when the press began in the first area and ended in the second.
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
    // Seconds since the screen was entered. Entering it again starts the count afresh, and the
    // move happens at the next tick, not by itself.
    t.amount = seconds;
    return TransitionBuilder(*this, add_transition(std::move(t)));
}

namespace {

// A key argument of the graph: a key name, or {"config_key": KEY}, read as the shipped defaults
// set it (the scripted game plays the default key bindings).
std::string key_argument(const json& arg) {
    if (arg.is_object() && arg.contains("config_key")) {
        // Parsed once, on first use. The path is relative, so the working directory must hold
        // assets/ at that time; an unknown key throws from at().
        static const json defaults(
            YamlDocument::parse_value(platform::read_file("./assets/config/config.example.yaml")));
        return defaults.at(arg["config_key"].get<std::string>()).get<std::string>();
    }
    return arg.get<std::string>();
}

}  // namespace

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
        // A single path is wrapped so that both forms go through one loop. Each image gets a
        // one-pixel box in the corner, where ordinary clicks don't hit it. The call to screen
        // locks mutex_ again inside the lock held here.
        for (const auto& p : paths.is_array() ? paths : json::array({paths}))
            screen(id).image(p.get<std::string>(), {0, 0, 1, 1}, 0.97);
        for (const auto& edge : s.value("actions", json::array())) {
            const auto& actions = edge.value("actions_list", json::array());
            if (actions.empty()) continue;
            // Only the first action of an edge becomes its trigger; the rest of the list is
            // ignored, and so is an edge with an empty list.
            const json& first = actions.front();
            const std::string op = first.value("op", "");
            const json args = first.value("args", json::array());
            Transition t;
            t.from = id;
            t.to = edge.at("target_screen").get<std::string>();
            if ((op == "press_key" || op == "secretly_press_key") && !args.empty()) {
                t.trigger = Transition::Trigger::Key;
                t.target = key_argument(args[0]);
            } else if (op == "click_element" && args.size() >= 2 && args[1] == "crop") {
                // Fractions of the screen, truncated to pixels: [0.5, 0.25, 0.25, 0.5] on
                // 1920x1080 becomes x 960, y 270, width 480, height 540. The click branches leave
                // the trigger at Transition's default; only the key branch sets it.
                const auto c = args[0].get<std::vector<double>>();
                t.area = cv::Rect(static_cast<int>(c[0] * WIDTH), static_cast<int>(c[1] * HEIGHT),
                                  static_cast<int>(c[2] * WIDTH), static_cast<int>(c[3] * HEIGHT));
            } else if (op == "click_element" && !args.empty() && args[0].is_string()) {
                t.target = args[0].get<std::string>();
            } else if (op == "mouse_click" && args.size() >= 2) {
                // Five pixels square around the point: x = 100 covers 98 to 102, which leaves room
                // for rounding in the caller.
                t.area = cv::Rect(args[0].get<int>() - 2, args[1].get<int>() - 2, 5, 5);
            } else {
                // An edge that starts with another operation can't be triggered by an input here,
                // so it is left out.
                continue;
            }
            graph.push_back(std::move(t));
        }
    }
    // Added only once the whole document has been read, so an entry that throws halfway leaves the
    // graph's transitions as they were.
    for (auto& t : graph) graph_transitions_.push_back(std::move(t));
}

void ScriptedGame::show(const std::string& id) {
    std::lock_guard lock(mutex_);
    enter(id);
}

int ScriptedGame::value(const std::string& key) const {
    std::lock_guard lock(mutex_);
    const auto it = state.find(key);
    // A key that was never set reads as 0, so conditions and placeholders need no setup.
    return it == state.end() ? 0 : it->second;
}

std::vector<std::string> ScriptedGame::inputs() const {
    std::lock_guard lock(mutex_);
    return inputs_;
}

int ScriptedGame::count_inputs(const std::string& entry) const {
    std::lock_guard lock(mutex_);
    // Compares whole entries: "key w" does not count "key w 1.5".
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
    // An unknown screen gives an empty list. The pointers lead into the screen's own vector, so
    // they must not be used after an element has been added to it or it has been cleared.
    std::vector<const Element*> out;
    const auto it = screens_.find(id);
    if (it == screens_.end()) return out;
    for (const auto& e : it->second)
        if (!e.condition || e.condition(*this)) out.push_back(&e);
    return out;
}

// With coins at 3, "{coins} left" becomes "3 left". A brace that is never closed is copied as it
// stands, and inserted values are not scanned again.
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

std::string ScriptedGame::read_text(const Element& e, bool advance) const {
    if (e.readings.empty()) return fill(e.name);
    const int last = static_cast<int>(e.readings.size()) - 1;
    // A read takes the next entry; anything else sees what the last read saw.
    const int at = advance ? (*e.reads)++ : std::max(0, *e.reads - 1);
    return fill(e.readings[static_cast<std::size_t>(std::min(at, last))]);
}

// Rounds to the nearest pixel and doesn't clip; take_screenshot cuts the result to the screen
// itself.
cv::Rect ScriptedGame::crop_rect(const Crop& crop) const {
    return cv::Rect(static_cast<int>(std::lround(crop.x * WIDTH)), static_cast<int>(std::lround(crop.y * HEIGHT)),
                    static_cast<int>(std::lround(crop.w * WIDTH)), static_cast<int>(std::lround(crop.h * HEIGHT)));
}

// Entering the screen already shown restarts its timers but adds no visit. The caller holds the
// lock.
void ScriptedGame::enter(const std::string& id) {
    if (id != shown_) visits_.push_back(id);
    shown_ = id;
    entered_at_ = clock_.monotonic();
}

bool ScriptedGame::fire(const Transition::Trigger trigger, const std::function<bool(const Transition&)>& matches) {
    // Fixed before the loop, so an index keeps its meaning for the rest of the pass. Transitions
    // declared by a test come before those of the graph and can override them.
    const std::size_t declared = transitions_.size();
    for (std::size_t i = 0; i < declared + graph_transitions_.size(); ++i) {
        // A copy: an effect may add transitions.
        const Transition t = i < declared ? transitions_[i] : graph_transitions_[i - declared];
        if (t.trigger != trigger || (t.from != "*" && t.from != shown_)) continue;
        // The input is compared before the condition is asked, so a condition only runs for a
        // transition that otherwise fits.
        if (!matches(t) || (t.condition && !t.condition(*this))) continue;
        // The effect comes first, so if it shows a screen itself, a target set with to still has
        // the last word. One input fires one transition at most.
        if (t.effect) t.effect(*this);
        if (!t.to.empty()) enter(t.to);
        return true;
    }
    return false;
}

void ScriptedGame::tick() {
    // Entering a screen sets its clock to now, so after a long wait only zero-second timers chain
    // within one tick: with A to B after 1 s and B to C after 1 s, 5 s on A lead to B. A timer
    // without a target screen doesn't reset the clock and stays due, so it fires again up to this
    // limit, which also ends cycles of zero-second timers.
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
    // Timers that came due earlier move the screen before the click is judged.
    tick();
    const Element* hit = nullptr;
    for (const Element* e : visible(shown_)) {
        if (e->kind != Element::Kind::Image && e->kind != Element::Kind::Text) continue;
        if (!e->box.contains(p)) continue;
        // The smallest box wins, so a label on top of a panel is named rather than the panel; with
        // equal areas the first one added stays.
        if (!hit || e->box.area() < hit->box.area()) hit = e;
    }
    // Gives "click NAME", or "click 100,200" where nothing was hit. Written before fire, whose
    // effects may change the elements that hit points into, and read without advancing so that
    // logging uses up no reading.
    log_input("click " + (hit ? read_text(*hit, false) : point_text(p)));
    fire(Transition::Trigger::Click, [&](const Transition& t) {
        if (t.target.empty()) return t.area.contains(p);
        // Looks at all visible elements under the point, not just the one logged, so clicking a
        // label also triggers a transition declared on the panel beneath it.
        for (const Element* e : visible(shown_))
            if ((e->name == t.target || read_text(*e, false) == t.target) && e->box.contains(p)) return true;
        return false;
    });
}

// ---- GameFacade ----

std::shared_ptr<const CaptureSnapshot> ScriptedGame::take_screenshot(const Crop& crop, std::optional<bool>, bool) {
    std::lock_guard lock(mutex_);
    // The cost passes on the fake clock before tick, so a timer that comes due during the capture
    // already shows in it.
    if (capture_cost > 0) clock_.sleep(capture_cost);
    tick();
    ++captures_;
    // Colour checks without a new capture go by this screen, even if an input has since moved the
    // game on.
    stored_ = shown_;
    const cv::Rect r = crop_rect(crop) & cv::Rect(0, 0, WIDTH, HEIGHT);
    auto shot = std::make_shared<CaptureSnapshot>();
    // A crop that misses the screen entirely yields the full image, while the position stays an
    // empty rectangle.
    shot->set_image(r.area() > 0 ? image_(r) : image_);
    shot->position = platform::Rect{r.x, r.y, r.width, r.height};
    shot_ = shot;
    return shot_;
}

std::shared_ptr<const CaptureSnapshot> ScriptedGame::screenshot() const {
    std::lock_guard lock(mutex_);
    return shot_;
}

bool ScriptedGame::click_element_with_pos(const Box& box, const ClickOptions& click, int cnt) {
    std::lock_guard lock(mutex_);
    // Rounds down for negative sums too, where plain division would round towards zero.
    const auto half = [](int v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); };
    const int x = half(box.top_left.x + box.bottom_right.x) + click.offset.x;
    const int y = half(box.top_left.y + box.bottom_right.y) + click.offset.y;
    const std::string& action = click.action;
    // Checked before the loop, so an unknown action throws without sending any input.
    if (action != "click" && action != "down" && action != "up" && action != "move")
        throw std::invalid_argument("未知的动作类型: " + action);
    for (int i = 0; i < cnt; ++i) {
        if (action == "click") {
            // A held click is a real press, wait and release. As the pointer doesn't move,
            // mouse_up turns it into a click, and the log shows "down", "up" and "click".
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
            // The release happens at the pointer, so the pointer is moved there first; this is how
            // a drag begun with "down" gets its end point.
            mouse_move(x, y);
            mouse_up();
        } else {
            mouse_move(x, y);
        }
    }
    return true;
}

Crop ScriptedGame::calculate_crop_with_pos(cv::Point left_top, cv::Size size) {
    return Crop{static_cast<double>(left_top.x) / WIDTH, static_cast<double>(left_top.y) / HEIGHT,
                static_cast<double>(size.width) / WIDTH, static_cast<double>(size.height) / HEIGHT};
}

bool ScriptedGame::is_rgb_ratio_above_threshold(const Crop& crop, const json& rgb, const json& threshold, const json&,
                                                bool take) {
    std::lock_guard lock(mutex_);
    // The colour values are not compared with anything, but arguments of the wrong shape still
    // throw. The threshold has to be a single number.
    if (!rgb.is_array() || rgb.size() != 3 || !threshold.is_number())
        throw std::invalid_argument("rgb 参数必须是包含三个数值的列表");
    if (take) take_screenshot(crop, std::nullopt, true);
    const cv::Point c = centre(crop_rect(crop));
    // The first visible colour region that contains the crop's centre answers; with none, the
    // result is false.
    for (const Element* e : visible(stored_))
        if (e->kind == Element::Kind::Colour && e->box.contains(c)) return e->colour;
    return false;
}

bool ScriptedGame::mouse_click(int x, int y) {
    // Here and in the other inputs this comes before the lock and the log, so a cancelled call
    // throws and leaves no trace.
    platform::throw_if_cancelled();
    std::lock_guard lock(mutex_);
    pointer_ = {x, y};
    click_at(pointer_);
    return true;
}

// Lists the keys and the mouse button still down, so a test can check that everything was
// released.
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
    // Triggers nothing yet; the release decides between a click and a drag.
    button_down_ = pointer_;
    log_input("down " + point_text(pointer_));
    return true;
}

bool ScriptedGame::mouse_up() {
    platform::throw_if_cancelled();
    std::lock_guard lock(mutex_);
    log_input("up " + point_text(pointer_));
    // A release without a press is logged and has no other effect.
    if (!button_down_) return true;
    const cv::Point down = *button_down_;
    // Cleared before anything fires, so effects already see the button as released.
    button_down_.reset();
    const cv::Point up = pointer_;
    // Up to 5 pixels on each axis still count as a click: from (100,100), a release at (105,95)
    // clicks and one at (106,100) drags.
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
    // Moving runs no timers and triggers no transition; it only sets where a later release or
    // press_mouse acts.
    log_input("move " + point_text(pointer_));
    return true;
}

bool ScriptedGame::mouse_scroll(int count, int direction, bool) {
    platform::throw_if_cancelled();
    std::lock_guard lock(mutex_);
    tick();
    log_input("scroll " + std::to_string(direction) + " x" + std::to_string(count));
    // The count has to reach the declared notches in a single call; separate scrolls are not added
    // up.
    fire(Transition::Trigger::Wheel,
         [&](const Transition& t) { return (t.direction == 0 || t.direction == direction) && count >= t.amount; });
    return true;
}

bool ScriptedGame::press_key(const std::string& key, double wait_time) {
    platform::throw_if_cancelled();
    std::lock_guard lock(mutex_);
    // Timers run before the hold, not after it, so the key acts on the screen shown when it went
    // down; those that come due during the hold wait for the next tick.
    tick();
    // A hold longer than a tap passes on the clock, as the input back ends hold it.
    if (wait_time > 0.2) clock_.sleep(wait_time);
    // A tap is logged as "key w", a hold of 1.5 s as "key w 1.5".
    log_input(wait_time > 0.2 ? "key " + key + " " + number_text(wait_time) : "key " + key);
    fire(Transition::Trigger::Key, [&](const Transition& t) { return t.target == key && wait_time >= t.amount; });
    return true;
}

bool ScriptedGame::press_key_down(const std::string& key) {
    platform::throw_if_cancelled();
    std::lock_guard lock(mutex_);
    // Nothing is logged until the release. Pressing a key that is already down restarts its time.
    keys_down_[key] = clock_.monotonic();
    return true;
}

bool ScriptedGame::press_key_up(const std::string& key) {
    platform::throw_if_cancelled();
    std::lock_guard lock(mutex_);
    const auto it = keys_down_.find(key);
    // Releasing a key that isn't down succeeds without a log entry.
    if (it == keys_down_.end()) return true;
    const double held = clock_.monotonic() - it->second;
    keys_down_.erase(it);
    // The hold has already passed on the clock, so timers due within it move the screen before the
    // key is judged, unlike in press_key.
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
    // Clicks at the last pointer position; the duration is ignored and no clock time passes.
    click_at(pointer_);
    return true;
}

bool ScriptedGame::secretly_write(const std::string& text, double) {
    platform::throw_if_cancelled();
    std::lock_guard lock(mutex_);
    // Only recorded, since no trigger exists for written text.
    log_input("write " + text);
    return true;
}

void ScriptedGame::_debug_clear() {
    std::lock_guard lock(mutex_);
    // Logged so that a test can see the call was made; it changes no screen or state.
    log_input("debug clear");
}

}  // namespace kv::test
