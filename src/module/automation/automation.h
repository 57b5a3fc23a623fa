#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>
#include <opencv2/core.hpp>

#include "module/automation/crop.h"
#include "module/automation/debug_overlay.h"
#include "module/automation/game_facade.h"
#include "module/ocr/ocr.h"
#include "platform/window_system.h"

namespace kv {

class Config;
class InputBase;
class Logger;
class Screenshot;
class YoloDetector;
namespace platform {
class Clock;
}

// Settings of the facade that are not configuration keys.
struct AutomationOptions {
    std::filesystem::path onnx_library = "./libonnxruntime.so.1";
    // Only Windows paints the debug overlay; elsewhere debug mode stays off.
    bool overlay_drawing = false;
    std::function<DebugOverlay&()> overlay = get_debug_overlay;

    // A reduced twin of the facade bound to another window (the maker's launcher) sets these.
    std::optional<std::string> window_title;             // else the setting game_title_name
    std::optional<std::vector<std::string>> find_types;  // the accepted find types; else all
    // Several text targets: the first OCR line (in OCR order) matching any target wins, instead
    // of the first target (in the given order) that any line matches.
    bool text_lines_first = false;
    // The nearest-text search knows only the four diagonals, not "right", "left", "top", "bottom".
    bool diagonal_positions_only = false;
    // "crop" boxes are fractions of the capture plus its origin, unscaled; `relative` is ignored.
    bool unscaled_crop = false;
    bool log_image_count = true;
    bool up_action = true;  // click_element_with_pos accepts "up"
    // For a find, a capture younger than this many seconds stands in for a new one while no input
    // was sent and no pause taken since it (platform/screen_epoch.h) and no find alike (type,
    // target, crop) has looked at it yet: the same crop gets the same capture (and so the same OCR
    // lines), a part of a whole capture is cut out of it. A capture asked for directly is always
    // new. 0: always capture.
    double frame_reuse_age = 0;
    // Text finds on one capture, or on a capture of the very same pixels, share one OCR run.
    bool share_ocr = false;
};

// The program's eyes and hands on the game: captures the game window's client area, finds
// things on the capture by template, text, colour or detection model, clicks them and passes
// keys, wheel and typing to the input back end. Finders never raise on a miss.
//
// Crops are fractions (x, y, w, h) of the client area. Relative boxes are in capture-image
// pixels for the image, crop, hsv and yolo types, in screen pixels for "text";
// "min_distance_text" always gives absolute boxes.
//
// The main thread uses the facade; screen detection also runs image finders on worker threads
// against the stored capture (take_screenshot false), so the capture is shared as a whole and
// the template cache is locked. OCR, input, matched_text and ocr_result are one thread's.
class Automation : public GameFacade {
public:
    Automation(const Config& config, Logger& logger, platform::Clock& clock, Screenshot& capture, InputBase& input,
               OCR& ocr, AutomationOptions options = {});
    ~Automation() override;
    Automation(const Automation&) = delete;
    Automation& operator=(const Automation&) = delete;

    const std::string& window_title() const { return window_title_; }

    // Captures until a capture is had, storing it; throws "截图超时" after 60 s.
    std::shared_ptr<const CaptureSnapshot> take_screenshot(const Crop& crop = {},
                                                           std::optional<bool> use_background_screenshot = std::nullopt,
                                                           bool prefer_frame_screenshot = true) override;
    // The last capture (null before the first).
    std::shared_ptr<const CaptureSnapshot> screenshot() const override;
    // On the cloud edition: a capture of the page around the area (Screenshot::take_exact_page_area).
    std::optional<AreaLook> look_at_area(const cv::Rect& area) override;
    // Puts an image of the caller's into the stored capture (position (0, 0), scale 1), e.g. to
    // run the detection finders on it; null clears it.
    void set_screenshot(std::shared_ptr<const CaptureSnapshot> snapshot);

    // Throws "错误的类型" for a find type outside the table; passes the capture time-out on.
    FindResult find_element(const nlohmann::json& target, const std::string& find_type,
                            const FindOptions& options = {}) override;
    bool click_element(const nlohmann::json& target, const std::string& find_type, const FindOptions& options = {},
                       const ClickOptions& click = {}) override;
    // Acts cnt times on the click point of the box; throws "未知的动作类型: {action}". False when
    // an input could not be sent (the input back end has logged why).
    bool click_element_with_pos(const Box& coordinates, const ClickOptions& click = {}, int cnt = 1) override;
    std::optional<std::string> get_single_line_text(
        const Crop& crop = {}, const std::optional<std::vector<std::string>>& blacklist = std::nullopt,
        int max_retries = 3, double retry_delay = 0.0) override;
    // OCR of the stored capture into ocr_result; errors are logged and leave it empty.
    void perform_ocr() override;

    static std::pair<bool, std::optional<std::string>> is_text_match(const std::string& text,
                                                                     const std::vector<std::string>& targets,
                                                                     bool include);
    Box calculate_text_position(const std::array<cv::Point2f, 4>& box, bool relative) const override;
    // A crop of the game window's client area from a screen point and a size in screen pixels.
    // Throws when the game window cannot be found.
    Crop calculate_crop_with_pos(cv::Point left_top, cv::Size size) override;

    std::vector<Box> find_image_with_multiple_targets(const std::string& target, double threshold,
                                                      std::optional<double> scale = std::nullopt,
                                                      bool relative = false) override;
    std::optional<Box> find_yolo_element(const nlohmann::json& target, double threshold = 0.25, bool relative = false);
    std::vector<Box> find_yolo_with_multiple_targets(const nlohmann::json& target, double threshold = 0.25,
                                                     bool relative = false);
    // Throws std::invalid_argument when target is not two three-value bounds.
    std::optional<Box> find_hsv_element(const nlohmann::json& target, bool relative = false);

    // rgb (R, G, B); threshold and tolerance as fractions or (above 1, up to 100) percentages.
    // Throws std::invalid_argument on bad arguments.
    bool is_rgb_ratio_above_threshold(const Crop& crop, const nlohmann::json& rgb, const nlohmann::json& threshold,
                                      const nlohmann::json& tolerance, bool take_screenshot = true) override;
    // Tolerance 0.
    bool is_rgb_ratio_above_threshold(const Crop& crop, const nlohmann::json& rgb, const nlohmann::json& threshold);

    void shutdown_debug();
    void _debug_clear() override;
    bool debug_mode() const;

    const std::vector<OcrLine>& ocr_result() const override { return ocr_result_; }
    const std::optional<std::string>& matched_text() const override { return matched_text_; }
    std::size_t cached_templates() const;

    // The input back end's operations: false when the input could not be sent.
    bool mouse_click(int x, int y) override;
    bool mouse_down(int x, int y) override;
    bool mouse_up() override;
    bool mouse_move(int x, int y) override;
    bool mouse_scroll(int count, int direction = -1, bool pause = true) override;
    bool press_key(const std::string& key, double wait_time = 0.2) override;
    bool press_key_down(const std::string& key) override;
    bool press_key_up(const std::string& key) override;
    bool secretly_press_key(const std::string& key, double wait_time = 0.2) override;
    bool press_mouse(double wait_time = 0.2) override;
    bool secretly_write(const std::string& text, double interval = 0.1) override;

private:
    struct Template {
        cv::Mat image;  // BGR
        std::optional<cv::Mat> mask;
    };
    std::shared_ptr<const Template> cached_template(const std::string& path);

    std::optional<Box> find_image(const CaptureSnapshot& shot, const std::string& target, const FindOptions& o,
                                  double* score_out);
    // The best place and score of `tmpl` on `bgr` with the find's threshold and scales, searched
    // once per frame: the same search on the same pixels gives the answer found before.
    std::pair<double, cv::Point> match_once(const cv::Mat& bgr, const std::shared_ptr<const Template>& tmpl,
                                            const FindOptions& o);
    std::optional<int> count_image(const CaptureSnapshot& shot, const std::string& target, const FindOptions& o);
    std::vector<Box> multiple_images(const CaptureSnapshot& shot, const std::string& target, double threshold,
                                     std::optional<double> scale, bool relative);
    std::optional<Box> find_text(const CaptureSnapshot& shot, const std::vector<std::string>& targets,
                                 const FindOptions& o, bool run_ocr);
    std::optional<Box> find_min_distance_text(const CaptureSnapshot& shot, const std::vector<std::string>& targets,
                                              const FindOptions& o, bool run_ocr);
    std::optional<Box> hsv_box(const CaptureSnapshot& shot, const nlohmann::json& target, bool relative);
    std::vector<Box> yolo_boxes(const CaptureSnapshot& shot, const nlohmann::json& target, double threshold,
                                bool relative, bool first_only);
    Box to_box(const CaptureSnapshot& shot, double x1, double y1, double x2, double y2, bool relative) const;
    void run_ocr_on(const CaptureSnapshot& shot);
    // A capture that may stand in for a new one of `crop` for the find `find` (frame_reuse_age):
    // never for a find that has looked at it already (a look again wants a new frame), or null.
    std::shared_ptr<const CaptureSnapshot> reused_capture(const Crop& crop, std::optional<bool> background,
                                                          bool prefer_frame, const std::string& find);
    // take_screenshot for a find: a young capture that this find has not looked at yet may stand in.
    std::shared_ptr<const CaptureSnapshot> capture_for(const Crop& crop, std::optional<bool> background,
                                                       bool prefer_frame, const std::string* find);

    void ensure_overlay();
    void draw_box(const Box& box, OverlayColor color, const std::string& label);

    const Config& config_;
    Logger& logger_;
    platform::Clock& clock_;
    Screenshot& capture_;
    InputBase& input_;
    OCR& ocr_;
    AutomationOptions options_;
    std::string window_title_;
    std::unique_ptr<YoloDetector> yolo_;

    mutable std::mutex shot_mutex_;
    std::shared_ptr<const CaptureSnapshot> shot_;

    mutable std::mutex cache_mutex_;
    std::map<std::string, std::shared_ptr<const Template>> img_cache_;

    // The last capture taken, as it may stand in for the next (frame_reuse_age).
    struct Reusable {
        std::shared_ptr<const CaptureSnapshot> shot;
        Crop crop;
        std::optional<bool> background;
        bool prefer_frame = true;
        std::uint64_t epoch = 0;
        double taken = 0;  // monotonic, when the capture was asked for
        // The last part cut out of it, handed out again for the same crop.
        std::shared_ptr<const CaptureSnapshot> part;
        Crop part_crop;
        std::set<std::string> finds;  // the finds that have looked at it
    };
    std::optional<Reusable> reusable_;

    // The searches made on the last frame searched (held: a frame held is never written again).
    struct Searched {
        std::shared_ptr<const Template> tmpl;
        std::optional<double> threshold;
        std::optional<std::pair<double, double>> scale_range;
        std::pair<double, cv::Point> found;
    };
    std::mutex searched_mutex_;
    cv::Mat searched_frame_;
    std::vector<Searched> searched_;

    std::vector<OcrLine> ocr_result_;
    // The capture whose OCR lines ocr_result_ holds (held, so no other capture can take its place).
    std::shared_ptr<const CaptureSnapshot> ocr_of_;
    // The pixels last read and their lines (share_ocr): a frame held is never written again.
    cv::Mat ocr_frame_;
    std::vector<OcrLine> ocr_frame_lines_;
    std::optional<std::string> matched_text_;

    std::mutex debug_mutex_;
    DebugOverlay* overlay_ = nullptr;
    bool debug_initialized_ = false;
};

// The process's facade, built on first use on the process's capture, the input back end of the
// game front end active at that moment, and the OCR service.
Automation& automation();

}  // namespace kv
