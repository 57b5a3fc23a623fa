#pragma once

// The scripted game: an in-process stand-in for the game window, on a fake clock, for fast task
// tests (label `unit`). It implements the facade tasks act on (GameFacade) and gives a
// ScreenDriver, so the real Screen loaded from the shipped screens.json walks it.
//
// Coordinates are pixels of the 1920x1080 reference frame; the scripted window sits at (0, 0)
// with scale 1, so crops are these pixels divided by 1920 and 1080, and relative boxes are
// measured from the crop's corner.
//
// How a test uses it (see also ScriptedTaskEnv, which bundles it with config, logger, hub,
// Screen and a TaskContext):
//
//     ScriptedGame game(clock);
//     game.state["stamina"] = 95;
//     game.screen("map").image(kIcon, {1600, 40, 40, 40}).text("{stamina}/300", {1650, 45, 120, 40});
//     game.screen("fight").image(kNotAuto, {20, 920, 60, 60}).only_if([](auto& g) { return !g.flag("auto"); });
//     game.on_click("map", kIcon).to("topup");                 // a template or a text on the screen
//     game.on_click_at("topup", {900, 700, 120, 60}).to("map").then([](auto& g) { g.state["stamina"] += 60; });
//     game.on_key("fight", "v").then([](auto& g) { g.state["auto"] = 1; });
//     game.after("fight", 60).to("result");                    // fake-clock seconds on that screen
//     game.on_drag("topup", {800, 500, 40, 40}, {1200, 500, 60, 60}).then(...);
//     game.on_wheel("guide3", -1, 12).when([](auto& g) { return g.state["page"] == 0; }).to("guide3_end");
//     game.show("map");
//
// Templates are reported with their score (a find with a threshold above it misses); texts are
// OCR lines, "{name}" filled from `state`. `inputs()` is the input log ("click 传送",
// "click 100,200", "key esc", "key w 3", "scroll -1 x12", "drag 810,510 -> 1210,520", "write ***").
// Inputs take no fake time, except key holds longer than a tap (0.2 s).
// Screens of screens.json get their detection templates and the move of each edge's first
// action through `load_screen_graph`; a test adds what the task itself looks at.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "module/automation/game_facade.h"
#include "module/ocr/ocr.h"
#include "module/screen/screen_driver.h"

namespace kv {
class AutomationScreenDriver;
namespace platform {
class FakeClock;
}
}  // namespace kv

namespace kv::test {

class ScriptedGame;
using GameCondition = std::function<bool(const ScriptedGame&)>;
using GameEffect = std::function<void(ScriptedGame&)>;

class ScriptedGame final : public GameFacade {
public:
    // What a screen shows: templates, OCR lines, template counts and colour-ratio answers.
    struct Element {
        enum class Kind { Image, Text, Count, Colour, Detection } kind = Kind::Image;
        std::string name;  // template path, the line's text with "{state}" fields, or a class
        cv::Rect box;
        double score = 0.95;  // Image; Detection: the confidence
        int count = 0;        // Count
        bool colour = false;  // Colour: the ratio answer for crops inside the box
        GameCondition condition;
        // Text read as a sequence: each OCR read that sees the line (a text find, perform_ocr,
        // get_single_line_text) gives the next entry, the last one staying.
        std::vector<std::string> readings;
        std::shared_ptr<int> reads = std::make_shared<int>(0);
    };

    class ScreenBuilder {
    public:
        ScreenBuilder& image(const std::string& path, cv::Rect box, double score = 0.95);
        ScreenBuilder& text(const std::string& text, cv::Rect box);
        // A line that reads differently from poll to poll: `readings` in turn, then the last.
        ScreenBuilder& readings(std::vector<std::string> readings, cv::Rect box);
        // What the detection model finds: class, box, confidence ("yolo" answers the most
        // confident of the wanted classes at or above the threshold, 0.25 when none or 0 is
        // given; "yolo_with_multiple_targets" all of them, most confident first).
        ScreenBuilder& detection(const std::string& class_name, cv::Rect box, double confidence);
        // image_count answer for the template.
        ScreenBuilder& count(const std::string& path, int n);
        // The same, only for captures that hold the centre of `box` (one count per region).
        ScreenBuilder& count(const std::string& path, int n, cv::Rect box);
        // is_rgb_ratio_above_threshold for a crop whose centre lies in `region`.
        ScreenBuilder& colour(cv::Rect region, bool above);
        // The element added last shows only while `condition` holds.
        ScreenBuilder& only_if(GameCondition condition);

    private:
        friend class ScriptedGame;
        ScreenBuilder(ScriptedGame& game, std::string id) : game_(game), id_(std::move(id)) {}
        ScriptedGame& game_;
        std::string id_;
    };

    struct Transition {
        enum class Trigger { Click, Key, Wheel, Drag, Timer } trigger = Trigger::Click;
        std::string from;    // screen id, "*" for any
        std::string target;  // Click: element name ("" for `area`); Key: key name
        cv::Rect area;       // Click: area; Drag: where the button goes down
        cv::Rect area_to;    // Drag: where it comes up
        double amount = 0;   // Key: least hold (s); Wheel: least notches; Timer: seconds
        int direction = 0;   // Wheel: -1 down, 1 up, 0 either
        std::string to;      // "" stays
        GameCondition condition;
        GameEffect effect;
    };

    class TransitionBuilder {
    public:
        TransitionBuilder& to(const std::string& screen);
        TransitionBuilder& when(GameCondition condition);
        TransitionBuilder& then(GameEffect effect);

    private:
        friend class ScriptedGame;
        TransitionBuilder(ScriptedGame& game, std::size_t index) : game_(game), index_(index) {}
        ScriptedGame& game_;
        std::size_t index_;
    };

    explicit ScriptedGame(platform::FakeClock& clock);
    ~ScriptedGame() override;

    // ---- building ----
    ScreenBuilder screen(const std::string& id);
    // Removes what `id` shows (its transitions stay).
    void clear_screen(const std::string& id);
    TransitionBuilder on_click(const std::string& from, const std::string& element);
    TransitionBuilder on_click_at(const std::string& from, cv::Rect area);
    TransitionBuilder on_key(const std::string& from, const std::string& key, double least_hold = 0);
    TransitionBuilder on_wheel(const std::string& from, int direction, int least_notches = 1);
    TransitionBuilder on_drag(const std::string& from, cv::Rect down_area, cv::Rect up_area);
    TransitionBuilder after(const std::string& from, double seconds);
    // Every screen of a screens.json: its detection templates (score 0.97) and, per edge, the
    // move on the edge's first action (a key, or a click in the crop it names).
    void load_screen_graph(const std::string& screens_json_path);
    // Puts the game on `id` now (no transition).
    void show(const std::string& id);
    const std::string& shown() const { return shown_; }

    // State shown in texts ("{stamina}") and read by conditions; unset reads 0.
    std::map<std::string, int> state;
    int value(const std::string& key) const;
    bool flag(const std::string& key) const { return value(key) != 0; }

    // ---- what the game saw ----
    std::vector<std::string> inputs() const;
    int count_inputs(const std::string& entry) const;
    void clear_inputs();
    int captures() const;
    // Keys pressed down and not yet released, in name order, then "mouse" while a button is held.
    std::vector<std::string> held() const;

    // Fake time each capture and each OCR read takes, so loops that poll without a pause of
    // their own (look-outs, approaches, board clearing) still end on the fake clock.
    double capture_cost = 0;
    double ocr_cost = 0;
    // Screens shown, in order, each once per visit.
    std::vector<std::string> visits() const;

    // The ScreenDriver the real Screen walks this game through.
    ScreenDriver& screen_driver();

    // ---- GameFacade ----
    std::shared_ptr<const CaptureSnapshot> take_screenshot(const Crop& crop,
                                                           std::optional<bool> use_background_screenshot,
                                                           bool prefer_frame_screenshot) override;
    std::shared_ptr<const CaptureSnapshot> screenshot() const override;
    FindResult find_element(const nlohmann::json& target, const std::string& find_type,
                            const FindOptions& options) override;
    bool click_element(const nlohmann::json& target, const std::string& find_type, const FindOptions& options,
                       const ClickOptions& click) override;
    bool click_element_with_pos(const Box& coordinates, const ClickOptions& click, int cnt) override;
    std::vector<Box> find_image_with_multiple_targets(const std::string& target, double threshold,
                                                      std::optional<double> scale, bool relative) override;
    std::optional<std::string> get_single_line_text(const Crop& crop,
                                                    const std::optional<std::vector<std::string>>& blacklist,
                                                    int max_retries, double retry_delay) override;
    void perform_ocr() override;
    const std::vector<OcrLine>& ocr_result() const override { return ocr_result_; }
    const std::optional<std::string>& matched_text() const override { return matched_text_; }
    Box calculate_text_position(const std::array<cv::Point2f, 4>& box, bool relative) const override;
    Crop calculate_crop_with_pos(cv::Point left_top, cv::Size size) override;
    bool is_rgb_ratio_above_threshold(const Crop& crop, const nlohmann::json& rgb, const nlohmann::json& threshold,
                                      const nlohmann::json& tolerance, bool take_screenshot) override;
    bool mouse_click(int x, int y) override;
    bool mouse_down(int x, int y) override;
    bool mouse_up() override;
    bool mouse_move(int x, int y) override;
    bool mouse_scroll(int count, int direction, bool pause) override;
    bool press_key(const std::string& key, double wait_time) override;
    bool press_key_down(const std::string& key) override;
    bool press_key_up(const std::string& key) override;
    bool secretly_press_key(const std::string& key, double wait_time) override;
    bool press_mouse(double wait_time) override;
    bool secretly_write(const std::string& text, double interval) override;
    // Logged as "debug clear".
    void _debug_clear() override;

    static constexpr int WIDTH = 1920;
    static constexpr int HEIGHT = 1080;

private:
    class Driver;
    std::size_t add_transition(Transition t);
    std::vector<const Element*> visible(const std::string& id) const;
    std::string fill(const std::string& text) const;
    // The text a read sees now; `advance` moves a sequence on.
    std::string read_text(const Element& e, bool advance) const;
    cv::Rect crop_rect(const Crop& crop) const;
    void tick();  // timers on the fake clock
    void enter(const std::string& id);
    bool fire(const Transition::Trigger trigger, const std::function<bool(const Transition&)>& matches);
    void click_at(cv::Point p);
    void log_input(std::string entry);
    std::optional<Box> find_once(const nlohmann::json& target, const std::string& type, const FindOptions& o,
                                 double* score, std::optional<int>* count, std::vector<Box>* boxes);

    platform::FakeClock& clock_;
    mutable std::recursive_mutex mutex_;
    std::map<std::string, std::vector<Element>> screens_;
    std::vector<Transition> transitions_;        // a test's, tried first
    std::vector<Transition> graph_transitions_;  // screens.json's
    std::string shown_;
    std::string stored_;  // the screen of the stored capture
    double entered_at_ = 0;
    std::vector<std::string> inputs_;
    std::vector<std::string> visits_;
    int captures_ = 0;
    cv::Point pointer_{0, 0};
    std::optional<cv::Point> button_down_;
    std::map<std::string, double> keys_down_;
    cv::Mat image_;
    std::shared_ptr<const CaptureSnapshot> shot_;
    std::vector<OcrLine> ocr_result_;
    std::optional<std::string> matched_text_;
    std::unique_ptr<Driver> driver_;
};

}  // namespace kv::test
