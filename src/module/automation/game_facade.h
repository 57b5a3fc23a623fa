#pragma once

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>
#include <opencv2/core.hpp>

#include "module/automation/crop.h"
#include "platform/window_system.h"

namespace kv {

struct OcrLine;

// A found object: top-left and bottom-right corner. Absolute boxes are in screen pixels,
// relative boxes are measured from the capture's top-left corner (see Automation).
struct Box {
    cv::Point top_left;
    cv::Point bottom_right;
    bool operator==(const Box&) const = default;
};

// The stored capture as one unit: finders take it once and keep it to the end, so a new
// capture never changes what a running finder looks at.
struct CaptureSnapshot {
    CaptureSnapshot() = default;
    CaptureSnapshot(const CaptureSnapshot& other);
    CaptureSnapshot& operator=(const CaptureSnapshot& other);

    cv::Mat bgr;              // the pixels in BGR order, as captured; may be empty when set by hand
    platform::Rect position;  // capture position: left, top, width, height
    double scale_factor = 1;  // image x = (screen x - left) * scale_factor
    double scale_y = 1;       // the same for y (differs from scale_factor only off 16:9)

    // The capture as an RGB image. Made from `bgr` when first asked for (on any thread), since most
    // captures are only ever matched and read in BGR order; the same image from then on.
    const cv::Mat& image() const;
    // An RGB image set by hand (tools, tests): `image()` gives it as it is.
    void set_image(cv::Mat rgb);
    // `bgr`, or the RGB image converted when no BGR frame was stored.
    cv::Mat bgr_frame() const;
    // The size of the capture, without making the RGB image.
    cv::Size size() const { return bgr.empty() ? rgb_.size() : bgr.size(); }
    bool empty() const { return bgr.empty() && rgb_.empty(); }

private:
    mutable std::mutex rgb_mutex_;
    mutable cv::Mat rgb_;
};

// What find_element gives, by find type: a box ("image", "text", "min_distance_text", "crop",
// "hsv", "yolo"), a score ("image_threshold"), a count ("image_count") or boxes (the multiple-
// target types). Empty on a miss; "image_count" misses with count 0.
struct FindResult {
    std::optional<Box> box;
    std::optional<double> score;
    std::optional<int> count;
    std::vector<Box> boxes;
    bool found() const { return box || score || (count && *count > 0) || !boxes.empty(); }
    explicit operator bool() const { return found(); }
};

// Arguments of the finders beyond target and type.
struct FindOptions {
    std::optional<double> threshold;
    int max_retries = 1;
    Crop crop{};
    bool take_screenshot = true;
    bool relative = false;
    std::optional<std::pair<double, double>> scale_range;  // "image", "image_threshold"
    std::optional<double> scale;                           // "image_with_multiple_targets"
    std::optional<bool> include;
    bool need_ocr = true;
    std::optional<std::string> source;
    std::optional<std::string> source_type;  // "text" or "image"
    std::optional<std::array<int, 3>> pixel_bgr;
    std::string position = "bottom_right";
    double retry_delay = 1.0;
    std::optional<bool> use_background_screenshot;
    bool prefer_frame_screenshot = true;
};

struct ClickOptions {
    cv::Point offset{0, 0};
    std::string action = "click";  // click, down, up or move
    double press_duration = 0.0;
};

// The automation facade as every task acts on the game: captures, finds of every type, clicks,
// OCR, colour ratios, keys, wheel and mouse. `Automation` implements it for the runner (the
// process's `automation()`); tests give the scripted game (tests/support/scripted_game.h).
// Tasks reach it through their TaskContext (src/tasks/base/task_context.h), never through the
// process-wide facade. Finders never raise on a miss.
class GameFacade {
public:
    virtual ~GameFacade() = default;

    // Captures until a capture is had, storing it; throws "截图超时" after 60 s.
    virtual std::shared_ptr<const CaptureSnapshot> take_screenshot(
        const Crop& crop = {}, std::optional<bool> use_background_screenshot = std::nullopt,
        bool prefer_frame_screenshot = true) = 0;
    // The last capture (null before the first).
    virtual std::shared_ptr<const CaptureSnapshot> screenshot() const = 0;
    // The pixels (BGR) of `area` of the game's client area as a capture of the whole of it would
    // show them, from a capture of a part around the area alone: `area` cut to the client area,
    // with `origin` its top-left corner. Nullopt where the game cannot be captured that way (the
    // caller then captures the whole). Leaves the stored capture as it was.
    struct AreaLook {
        cv::Mat bgr;
        cv::Point origin;
    };
    virtual std::optional<AreaLook> look_at_area(const cv::Rect& area) {
        (void)area;
        return std::nullopt;
    }

    // Throws "错误的类型" for a find type outside the table.
    virtual FindResult find_element(const nlohmann::json& target, const std::string& find_type,
                                    const FindOptions& options = {}) = 0;
    virtual bool click_element(const nlohmann::json& target, const std::string& find_type,
                               const FindOptions& options = {}, const ClickOptions& click = {}) = 0;
    // Acts cnt times on the click point of the box; throws "未知的动作类型: {action}". False when
    // an input could not be sent.
    virtual bool click_element_with_pos(const Box& coordinates, const ClickOptions& click = {}, int cnt = 1) = 0;
    virtual std::vector<Box> find_image_with_multiple_targets(const std::string& target, double threshold,
                                                              std::optional<double> scale = std::nullopt,
                                                              bool relative = false) = 0;

    // One OCR line of a region, skipping lines whose whole text is in the blacklist.
    virtual std::optional<std::string> get_single_line_text(
        const Crop& crop = {}, const std::optional<std::vector<std::string>>& blacklist = std::nullopt,
        int max_retries = 3, double retry_delay = 0.0) = 0;
    // OCR of the stored capture into ocr_result; errors are logged and leave it empty.
    virtual void perform_ocr() = 0;
    virtual const std::vector<OcrLine>& ocr_result() const = 0;
    // The target the last successful text find matched.
    virtual const std::optional<std::string>& matched_text() const = 0;
    // An OCR line's corners as a box of the stored capture.
    virtual Box calculate_text_position(const std::array<cv::Point2f, 4>& box, bool relative) const = 0;
    // A crop of the game's client area from a screen point and a size in screen pixels (in the
    // cloud edition the page's game frame). Throws when the game window cannot be found.
    virtual Crop calculate_crop_with_pos(cv::Point left_top, cv::Size size) = 0;

    // rgb (R, G, B); threshold and tolerance as fractions or (above 1, up to 100) percentages.
    // Throws std::invalid_argument on bad arguments.
    virtual bool is_rgb_ratio_above_threshold(const Crop& crop, const nlohmann::json& rgb,
                                              const nlohmann::json& threshold, const nlohmann::json& tolerance,
                                              bool take_screenshot = true) = 0;

    // Input: true when it was sent, false when it could not be (the back end logged why). Once
    // the process's work is cancelled (Ctrl+C) every input raises platform::Cancelled instead.
    virtual bool mouse_click(int x, int y) = 0;
    virtual bool mouse_down(int x, int y) = 0;
    virtual bool mouse_up() = 0;
    virtual bool mouse_move(int x, int y) = 0;
    // direction -1 down, 1 up; one wheel notch per count.
    virtual bool mouse_scroll(int count, int direction = -1, bool pause = true) = 0;
    virtual bool press_key(const std::string& key, double wait_time = 0.2) = 0;
    virtual bool press_key_down(const std::string& key) = 0;
    virtual bool press_key_up(const std::string& key) = 0;
    virtual bool secretly_press_key(const std::string& key, double wait_time = 0.2) = 0;
    virtual bool press_mouse(double wait_time = 0.2) = 0;
    // Types without logging the text.
    virtual bool secretly_write(const std::string& text, double interval = 0.1) = 0;

    // Removes the boxes the debug overlay marks (a no-op where nothing is drawn).
    virtual void _debug_clear() {}
};

}  // namespace kv
