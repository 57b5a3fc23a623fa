/*
 * Finds things on the game's screen and sends mouse and keyboard input to it. A find takes a
 * capture, or shares a recent one, makes it the current shot and searches it by image, text,
 * colour or detector; a hit is turned from frame pixels into a box on the screen, and a click aims
 * at the middle of that box. Work is saved at three levels: whole captures, template searches of
 * one frame, and the OCR lines of one frame. Input methods call note_screen_may_change before
 * sending, and a kept capture serves another find only while screen_epoch stays the same. The
 * process-wide instance is built on the first call of automation().
 */
#include "module/automation/automation.h"
#include "module/automation/built_automation.h"
#include "module/automation/cloud_capture_source.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <exception>
#include <filesystem>
#include <limits>
#include <mutex>
#include <set>
#include <stdexcept>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <opencv2/imgproc.hpp>

#include "module/automation/cdp_command_sender.h"
#include "module/automation/cdp_input.h"
#include "module/automation/game_backends.h"
#include "module/automation/hsv_finder.h"
#include "module/automation/input_base.h"
#include "module/automation/local_input.h"
#include "module/automation/screenshot.h"
#include "module/automation/yolo_detector.h"
#include "module/config/config.h"
#include "module/localization/localization.h"
#include "module/logger/logger.h"
#include "platform/clock.h"
#include "platform/desktop_input.h"
#include "platform/screen_capture.h"
#include "platform/screen_epoch.h"
#include "platform/wait_ledger.h"
#include "utils/image_utils.h"

namespace kv {

namespace {

// Seconds that capture_for keeps trying. The limit is checked only after a failed try and its
// one-second pause, so a slow capture that succeeds in the end is still returned.
constexpr double kCaptureTimeout = 60.0;
// Used by find_element when the caller gives no YOLO threshold or gives 0.
constexpr double kDefaultYoloThreshold = 0.25;
// The last choice for the window title, after the one in the options and the game_title_name
// setting.
constexpr const char* kDefaultGameTitle = "崩坏：星穹铁道";

// Shortens asset paths for the log: "./assets/images/a/b.png" becomes "a/b.png". Searching
// backwards from position 0 can match only at the very start, so a prefix further inside a path is
// left alone.
std::string short_target(const std::string& target) {
    const std::string prefix = "./assets/images/";
    return target.rfind(prefix, 0) == 0 ? target.substr(prefix.size()) : target;
}

// A string is taken as it is, since dump() would put quotes around it and break its use as a file
// path.
std::string target_text(const nlohmann::json& target) {
    return target.is_string() ? target.get<std::string>() : target.dump();
}

std::string optional_number(const std::optional<double>& v) { return v ? fmt::format("{}", *v) : "None"; }

// One string becomes a list of one. Entries of an array that are not strings are dropped, and any
// other kind of value gives an empty list, which matches no line.
std::vector<std::string> text_targets(const nlohmann::json& target) {
    if (target.is_string()) return {target.get<std::string>()};
    std::vector<std::string> out;
    if (target.is_array())
        for (const auto& t : target)
            if (t.is_string()) out.push_back(t.get<std::string>());
    return out;
}

std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& s : items) out += (out.empty() ? "" : ", ") + s;
    return out;
}

// Python's floor division, which the click point uses.
int floor_div2(int v) { return static_cast<int>(std::floor(v / 2.0)); }

// dx and dy lead from the source to the candidate in frame pixels, with y growing downwards, so
// "top" means a negative dy. The straight directions allow less than 10 pixels of sideways drift:
// (40, 6) passes both "right" and "bottom_right", while (40, 12) passes only "bottom_right".
bool position_passes(const std::string& position, double dx, double dy, bool diagonals_only) {
    if (position == "bottom_right") return dx > 0 && dy > 0;
    if (position == "top_left") return dx < 0 && dy < 0;
    if (position == "bottom_left") return dx < 0 && dy > 0;
    if (position == "top_right") return dx > 0 && dy < 0;
    // With diagonals_only, a straight direction is treated like an unknown name and refuses every
    // candidate.
    if (diagonals_only) return false;
    if (position == "right") return dx > 0 && std::abs(dy) < 10;
    if (position == "left") return dx < 0 && std::abs(dy) < 10;
    if (position == "top") return dy < 0 && std::abs(dx) < 10;
    if (position == "bottom") return dy > 0 && std::abs(dx) < 10;
    return false;
}

// With include the target may stand anywhere in the line, so an empty target matches every line;
// without it the whole line must be equal.
bool line_matches(const std::string& text, const std::string& target, bool include) {
    return include ? text.find(target) != std::string::npos : text == target;
}

// A fraction (0-1) or a percentage (above 1, up to 100); exactly 1 is 100 %.
double read_fraction(const nlohmann::json& value, bool is_threshold) {
    if (!value.is_number())
        throw std::invalid_argument(is_threshold ? tr("threshold 参数必须是数字") : tr("tolerance 参数必须是数字"));
    double v = value.get<double>();
    if (v < 0)
        throw std::invalid_argument(is_threshold ? tr("threshold 参数不能小于 0") : tr("tolerance 参数不能小于 0"));
    if (v > 100)
        throw std::invalid_argument(is_threshold ? tr("threshold 参数必须在 0~1 或 0~100 范围内")
                                                 : tr("tolerance 参数必须在 0~1 或 0~100 范围内"));
    // Anything above 1 is read as a percentage, so 50 gives 0.5 but 1.5 gives 0.015, far below
    // what 1 gives.
    if (v > 1) v /= 100.0;
    return v;
}

// An empty frame stays empty instead of reaching cvtColor, which throws on an empty source.
cv::Mat to_bgr(const cv::Mat& rgb) {
    cv::Mat bgr;
    if (!rgb.empty()) cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
    return bgr;
}

// The most searches of one frame remembered (a screen check of every screen makes a few dozen).
constexpr std::size_t kSearchesKept = 64;

// Two frames of the same size, type and pixels.
bool same_pixels(const cv::Mat& a, const cv::Mat& b) {
    // Two empty frames count as different, so a cache that holds no frame yet, or has released it,
    // never gives a hit.
    if (a.empty() || b.empty() || a.size() != b.size() || a.type() != b.type()) return false;
    // The same buffer with the same row step needs no comparison, which makes a second search of
    // the same capture cheap.
    if (a.data == b.data && a.step == b.step) return true;
    // Only the bytes of real pixels are compared. Rows can be followed by padding or, in a view
    // cut from a larger image, by pixels that do not belong to it.
    const std::size_t row = a.cols * a.elemSize();
    for (int y = 0; y < a.rows; ++y)
        if (std::memcmp(a.ptr(y), b.ptr(y), row) != 0) return false;
    return true;
}

// Stands in when nothing has been captured yet, so that searches can take a reference without a
// null check. It is static, so the reference stays valid after the call.
const std::shared_ptr<const CaptureSnapshot>& empty_snapshot() {
    static const auto empty = std::make_shared<const CaptureSnapshot>();
    return empty;
}

}  // namespace

// A mutex cannot be copied, so the copy gets one of its own and the other's lock is held only to
// read its lazily made RGB image. The cv::Mat copies share their pixels with the original.
CaptureSnapshot::CaptureSnapshot(const CaptureSnapshot& other)
    : bgr(other.bgr), position(other.position), scale_factor(other.scale_factor), scale_y(other.scale_y) {
    std::lock_guard lock(other.rgb_mutex_);
    rgb_ = other.rgb_;
}

// The other's image is first taken into a local under its lock and then stored under this one's.
// The two locks are never held together, so two threads assigning a pair of snapshots to each
// other cannot deadlock.
CaptureSnapshot& CaptureSnapshot::operator=(const CaptureSnapshot& other) {
    if (this == &other) return *this;
    cv::Mat rgb;
    {
        std::lock_guard lock(other.rgb_mutex_);
        rgb = other.rgb_;
    }
    bgr = other.bgr;
    position = other.position;
    scale_factor = other.scale_factor;
    scale_y = other.scale_y;
    std::lock_guard lock(rgb_mutex_);
    rgb_ = std::move(rgb);
    return *this;
}

// The RGB image is made at the first call and kept, so a capture that is searched only in BGR
// never pays for the conversion. With neither image present the result is empty.
const cv::Mat& CaptureSnapshot::image() const {
    std::lock_guard lock(rgb_mutex_);
    // Once made (or set) the image is never replaced, so the reference stays valid unlocked.
    if (rgb_.empty() && !bgr.empty()) cv::cvtColor(bgr, rgb_, cv::COLOR_BGR2RGB);
    return rgb_;
}

// Only for a snapshot that no other thread reads yet: callers of image() use the returned
// reference without the lock, so replacing the image under them would be a data race. bgr_frame()
// falls back on this image only while bgr is empty.
void CaptureSnapshot::set_image(cv::Mat rgb) {
    std::lock_guard lock(rgb_mutex_);
    rgb_ = std::move(rgb);
}

// Hands out the captured frame itself, sharing its pixels, so callers must not write to it. A
// snapshot that has only RGB is converted anew on each call, as the result is not kept.
cv::Mat CaptureSnapshot::bgr_frame() const {
    if (!bgr.empty()) return bgr;
    const platform::WorkTally tally("to_bgr");
    return to_bgr(image());
}

// The title and the detector are read from options_, because the parameter has been moved from by
// then. Members are initialised in the order the class declares them, so options_ has to be
// declared before window_title_ and yolo_.
Automation::Automation(const Config& config, Logger& logger, platform::Clock& clock, Screenshot& capture,
                       InputBase& input, OCR& ocr, AutomationOptions options)
    : config_(config),
      logger_(logger),
      clock_(clock),
      capture_(capture),
      input_(input),
      ocr_(ocr),
      options_(std::move(options)),
      window_title_(options_.window_title ? *options_.window_title
                                          : config.get_string("game_title_name", kDefaultGameTitle)),
      yolo_(std::make_unique<YoloDetector>(logger, options_.onnx_library)) {}

// Defined here because destroying yolo_ needs the complete YoloDetector type.
Automation::~Automation() = default;

// ---- capture ----

std::shared_ptr<const CaptureSnapshot> Automation::take_screenshot(const Crop& crop,
                                                                   std::optional<bool> use_background_screenshot,
                                                                   bool prefer_frame_screenshot) {
    // Without a find key capture_for skips the reuse, so a direct call always gets a new capture.
    return capture_for(crop, use_background_screenshot, prefer_frame_screenshot, nullptr);
}

// Makes a frame the current shot and returns it, never null. With a find key it first tries to
// share the kept capture; otherwise it captures until one succeeds. Both a missing window and an
// exception are logged and tried again after a second, and only the timeout leaves by throwing.
std::shared_ptr<const CaptureSnapshot> Automation::capture_for(const Crop& crop,
                                                               std::optional<bool> use_background_screenshot,
                                                               bool prefer_frame_screenshot, const std::string* find) {
    if (find) {
        if (auto reused = reused_capture(crop, use_background_screenshot, prefer_frame_screenshot, *find)) {
            platform::wait_ledger().count("frames_reused");
            // A shared capture must become the current shot too, because find_element and the text
            // position read the frame through screenshot(), not through the returned pointer.
            set_screenshot(reused);
            return reused;
        }
    }
    const double start = clock_.monotonic();
    while (true) {
        try {
            // Epoch and time are read before the capture starts. A change noted while it runs then
            // makes the frame unfit for reuse, and its age is counted from the request, so it is
            // never taken for newer than it is.
            const std::uint64_t epoch = platform::screen_epoch();
            const double asked = clock_.monotonic();
            std::optional<CaptureResult> result;
            {
                const platform::WaitScope capturing(platform::WaitKind::Capture);
                result = capture_.take_screenshot(window_title_, crop, use_background_screenshot,
                                                  prefer_frame_screenshot);
            }
            platform::wait_ledger().count("captures");
            if (result) {
                auto snapshot = std::make_shared<const CaptureSnapshot>(*result);
                set_screenshot(snapshot);
                // An age of 0 turns the sharing of captures off.
                if (options_.frame_reuse_age > 0) {
                    // A capture made without a find key is kept as well, so the next find may use
                    // it. It starts with no cut part and no finds.
                    reusable_ = Reusable{snapshot, crop, use_background_screenshot, prefer_frame_screenshot, epoch,
                                         asked, nullptr, {}, {}};
                    // The find that asked for this capture is noted at once, so its own retry will
                    // get a new frame.
                    if (find) reusable_->finds.insert(*find);
                }
                if (debug_mode()) {
                    ensure_overlay();
                    _debug_clear();
                    if (crop.x != 0 || crop.y != 0 || crop.w != 1 || crop.h != 1) {
                        // The overlay draws in screen coordinates, so the frame's size is divided
                        // by the scale: 1920 frame pixels at a scale of 1.5 cover 1280 on the
                        // screen. A scale that is not positive counts as 1, which avoids a
                        // division by zero.
                        const double sx = snapshot->scale_factor > 0 ? snapshot->scale_factor : 1;
                        const double sy = snapshot->scale_y > 0 ? snapshot->scale_y : 1;
                        const auto& p = snapshot->position;
                        draw_box(Box{{p.left, p.top},
                                     {p.left + static_cast<int>(p.width / sx), p.top + static_cast<int>(p.height / sy)}},
                                 DebugOverlay::COLOR_CYAN, "crop");
                    }
                }
                return snapshot;
            }
            logger_.error("截图失败：没有找到游戏窗口");
        } catch (const std::exception& e) {
            logger_.error(fmt::format("截图失败：{}", e.what()));
        }
        {
            const platform::WaitScope retrying(platform::WaitKind::Step);
            clock_.sleep(1.0);
        }
        if (clock_.monotonic() - start > kCaptureTimeout) throw std::runtime_error(tr("截图超时"));
    }
}

// Gives the kept capture, or a part cut from it, when it can answer this find; null tells
// capture_for to take a new one. It never captures anything itself.
std::shared_ptr<const CaptureSnapshot> Automation::reused_capture(const Crop& crop, std::optional<bool> background,
                                                                  bool prefer_frame, const std::string& find) {
    if (!reusable_) return nullptr;
    Reusable& r = *reusable_;
    // The kept capture is dropped once the screen may have changed, other capture settings are
    // asked for or it is too old. With an age limit of 0.3, one asked for at 10.0 still serves at
    // 10.2 but not at 10.4.
    if (r.epoch != platform::screen_epoch() || r.background != background || r.prefer_frame != prefer_frame ||
        clock_.monotonic() - r.taken > options_.frame_reuse_age) {
        reusable_.reset();
        return nullptr;
    }
    // This find has already looked at this capture. Looking again would give the same answer, so a
    // retry must see a new frame.
    if (r.finds.count(find)) return nullptr;
    std::shared_ptr<const CaptureSnapshot> out;
    if (r.crop == crop) {
        out = r.shot;
    } else if (r.part && r.part_crop == crop) {
        // One cut part is remembered along with its crop, so several finds in the same area share
        // one snapshot, and with it the OCR lines tied to that snapshot.
        out = r.part;
    } else if (r.crop == Crop{}) {
        // Crops are fractions of the whole window, so only a capture of the full window can be
        // cut. A new part replaces the last one, while anyone still holding the old part keeps it
        // through the shared pointer.
        auto part = Screenshot::part_of(*r.shot, crop);
        if (!part) return nullptr;
        r.part = std::make_shared<const CaptureSnapshot>(std::move(*part));
        r.part_crop = crop;
        out = r.part;
    } else {
        return nullptr;
    }
    // Noted only when a capture is really handed out; the early returns above leave the find
    // unrecorded.
    r.finds.insert(find);
    return out;
}

// The pointer is copied under the lock, so the caller's frame stays alive even if another capture
// replaces it meanwhile. It is null until the first capture.
std::shared_ptr<const CaptureSnapshot> Automation::screenshot() const {
    std::lock_guard lock(shot_mutex_);
    return shot_;
}

// Looks at one area without touching the current shot or the capture kept for reuse, so finds and
// OCR lines are unaffected. The capture call fills in look.origin; no pixels means no result.
std::optional<GameFacade::AreaLook> Automation::look_at_area(const cv::Rect& area) {
    AreaLook look;
    std::optional<cv::Mat> pixels;
    auto& ledger = platform::wait_ledger();
    // Read before the block below, so that the difference after it is the time of this look alone.
    // It is counted in whole microseconds: 0.0125 s adds 12500.
    const double before = ledger.totals().of(platform::WaitKind::Capture);
    {
        const platform::WaitScope capturing(platform::WaitKind::Capture);
        pixels = capture_.take_exact_page_area(area, look.origin);
    }
    // How long the looks at a part took, for the benchmarks (on the accounted thread only).
    if (ledger.accounts_this_thread())
        ledger.count("area_look_us",
                     static_cast<std::uint64_t>(std::max(0.0, ledger.totals().of(platform::WaitKind::Capture) - before) * 1e6));
    if (!pixels) return std::nullopt;
    ledger.count("area_looks");
    look.bgr = std::move(*pixels);
    return look;
}

void Automation::set_screenshot(std::shared_ptr<const CaptureSnapshot> snapshot) {
    std::lock_guard lock(shot_mutex_);
    shot_ = std::move(snapshot);
}

// ---- find ----

FindResult Automation::find_element(const nlohmann::json& target, const std::string& find_type,
                                    const FindOptions& o) {
    static const std::vector<std::string> kTypes = {"image",      "image_threshold", "text",
                                                    "min_distance_text", "crop",   "hsv",
                                                    "yolo",       "image_count",     "image_with_multiple_targets",
                                                    "yolo_with_multiple_targets"};
    // A list in the options replaces the built-in one, so it can withhold types. A type outside
    // the list in use throws before anything is captured.
    const auto& types = options_.find_types ? *options_.find_types : kTypes;
    if (std::find(types.begin(), types.end(), find_type) == types.end())
        throw std::invalid_argument(tr("错误的类型"));

    // With either flag off, the find searches the current shot just once, since an unchanged frame
    // would give the same answer again. Text finds with need_ocr off also use the lines of the
    // last read.
    const bool capture = o.take_screenshot && o.need_ocr;
    const int attempts = capture ? o.max_retries : 1;
    if (debug_mode()) ensure_overlay();

    // What this find is, for the captures it may share with other finds.
    const std::string find_key = fmt::format("{}\x1f{}\x1f{},{},{},{}", find_type, target.dump(), o.crop.x, o.crop.y,
                                             o.crop.w, o.crop.h);
    // Looks again after a miss are a wait until the game shows the target.
    platform::UntilWait until;
    // Every return inside the loop is an answer; only the end after the loop is a miss.
    struct Answered {
        platform::UntilWait& wait;
        bool missed = false;
        // An exception on its way out raises the count above the one noted here, so the destructor
        // reports the wait as reached for a normal return but not for a throw.
        int exceptions = std::uncaught_exceptions();
        ~Answered() {
            if (!missed && std::uncaught_exceptions() == exceptions) wait.reached();
        }
    } answered{until};
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        if (capture) {
            platform::wait_ledger().count("finds");
            // The result can be ignored because capture_for also sets the current shot. On a
            // second attempt the key is already noted for the kept capture, which forces a new
            // frame.
            capture_for(o.crop, o.use_background_screenshot, o.prefer_frame_screenshot, &find_key);
        }
        // Holding the pointer keeps the frame alive for the whole search, as shot is only a
        // reference into it.
        auto held = screenshot();
        const CaptureSnapshot& shot = held ? *held : *empty_snapshot();
        const std::string label = find_type + ": " + target_text(target);

        FindResult result;
        if (find_type == "image" || find_type == "image_threshold") {
            double score = 0;
            if (auto box = find_image(shot, target.is_string() ? target.get<std::string>() : target_text(target), o,
                                      &score)) {
                draw_box(*box, find_type == "image" ? DebugOverlay::COLOR_GREEN : DebugOverlay::COLOR_YELLOW, label);
                // An image find answers with a box, image_threshold with the score alone.
                // click_element therefore finds no box for image_threshold and returns false.
                if (find_type == "image") result.box = box;
                else result.score = score;
                return result;
            }
        } else if (find_type == "text" || find_type == "min_distance_text") {
            const auto targets = text_targets(target);
            auto box = find_type == "text" ? find_text(shot, targets, o, o.need_ocr)
                                           : find_min_distance_text(shot, targets, o, o.need_ocr);
            if (box) {
                draw_box(*box, find_type == "text" ? DebugOverlay::COLOR_BLUE : DebugOverlay::COLOR_MAGENTA, label);
                result.box = box;
                return result;
            }
        } else if (find_type == "crop") {
            // The target is [x, y, w, h] in fractions of the captured frame, and nothing is
            // searched, so it answers at the first attempt. On a 1920x1080 frame, [0.5, 0.5, 0.25,
            // 0.25] spans (960, 540) to (1440, 810) before any shift to the screen.
            if (!target.is_array() || target.size() != 4) throw std::invalid_argument(tr("错误的类型"));
            const double x = target[0].get<double>(), y = target[1].get<double>();
            const double w = target[2].get<double>(), h = target[3].get<double>();
            const cv::Size size = shot.size();
            const double W = size.width, H = size.height;
            // This option adds the window's origin but does not divide by the scale, and
            // o.relative has no effect on it.
            if (options_.unscaled_crop) {
                const cv::Point origin(shot.position.left, shot.position.top);
                result.box = Box{cv::Point(static_cast<int>(x * W), static_cast<int>(y * H)) + origin,
                                 cv::Point(static_cast<int>((x + w) * W), static_cast<int>((y + h) * H)) + origin};
            } else {
                result.box = to_box(shot, x * W, y * H, (x + w) * W, (y + h) * H, o.relative);
            }
            draw_box(*result.box, DebugOverlay::COLOR_GREEN, label);
            return result;
        } else if (find_type == "hsv") {
            if (auto box = hsv_box(shot, target, o.relative)) {
                draw_box(*box, DebugOverlay::COLOR_ORANGE, label);
                result.box = box;
                return result;
            }
        } else if (find_type == "yolo") {
            // A threshold of 0 is treated like a missing one and gives the default.
            const double threshold = o.threshold && *o.threshold != 0 ? *o.threshold : kDefaultYoloThreshold;
            auto boxes = yolo_boxes(shot, target, threshold, o.relative, true);
            if (!boxes.empty()) {
                draw_box(boxes.front(), DebugOverlay::COLOR_RED, label);
                result.box = boxes.front();
                return result;
            }
        } else {
            // The types that answer at once, hit or miss.
            bool images = false;
            // These types return even an empty result without a retry. Whatever matches neither
            // name below is run as a YOLO search for several targets, so a new find type needs a
            // branch of its own.
            OverlayColor color = DebugOverlay::COLOR_RED;
            if (find_type == "image_count") {
                // The count is empty, not 0, when the counting itself failed.
                result.count = count_image(shot, target_text(target), o);
                return result;
            }
            if (find_type == "image_with_multiple_targets") {
                images = true;
                color = DebugOverlay::COLOR_GREEN;
                result.boxes = o.threshold ? multiple_images(shot, target_text(target), *o.threshold, o.scale, o.relative)
                                           : std::vector<Box>{};
                if (!o.threshold) logger_.error("寻找图片出错：缺少匹配阈值");
            } else {
                const double threshold = o.threshold && *o.threshold != 0 ? *o.threshold : kDefaultYoloThreshold;
                result.boxes = yolo_boxes(shot, target, threshold, o.relative, false);
            }
            for (std::size_t i = 0; i < result.boxes.size(); ++i)
                draw_box(result.boxes[i], color,
                         fmt::format("{}[{}]", find_type, i) + (images ? ": " + target_text(target) : ""));
            return result;
        }
        // There is no pause after the last attempt: three attempts with a delay of 1 sleep at most
        // twice.
        if (attempt < attempts) {
            until.missed();
            const platform::WaitScope retrying(platform::WaitKind::Step);
            clock_.sleep(o.retry_delay);
        }
    }
    // Keeps the destructor of answered from reporting the target as reached.
    answered.missed = true;
    return {};
}

// False means either that nothing was found or that an input could not be sent. Find types that
// answer with a score, a count or a list leave the box empty and are never clicked.
bool Automation::click_element(const nlohmann::json& target, const std::string& find_type, const FindOptions& o,
                               const ClickOptions& click) {
    FindResult found = find_element(target, find_type, o);
    if (!found.box) return false;
    return click_element_with_pos(*found.box, click, 1);
}

// Aims at the middle of the box plus the offset. Edges at 101 and 204 give 152, and the halving
// rounds down for negative sums as well, so -5 gives -3 on a screen left of the main one.
bool Automation::click_element_with_pos(const Box& box, const ClickOptions& click, int cnt) {
    const int x = floor_div2(box.top_left.x + box.bottom_right.x) + click.offset.x;
    const int y = floor_div2(box.top_left.y + box.bottom_right.y) + click.offset.y;
    const std::string& action = click.action;
    // The action is checked before anything is sent, so an unknown one has no effect on the game.
    // "up" is accepted only when the options allow it.
    if (action != "click" && action != "down" && (action != "up" || !options_.up_action) && action != "move")
        throw std::invalid_argument(tr("未知的动作类型: ") + action);
    const double press = std::max(0.0, click.press_duration);
    // Noted before the input goes out, so that a find after it is not served from a frame that
    // shows the screen before it.
    platform::note_screen_may_change();
    const platform::WorkTally tally("input");
    // True only when every input of every repetition was sent; the back end has logged a failure.
    bool sent = true;
    for (int i = 0; i < cnt; ++i) {
        if (action == "click") {
            if (press > 0) {
                // The input stands on the left of && so that it is sent even after an earlier
                // failure. The other order would skip the release below and could leave the button
                // held.
                sent = input_.mouse_down(x, y) && sent;
                clock_.sleep(press);
                sent = input_.mouse_up() && sent;
            } else {
                sent = input_.mouse_click(x, y) && sent;
            }
        } else if (action == "down") {
            // The button stays down afterwards. The press time is only a pause before going on,
            // and the release is left to a later "up" or mouse_up.
            sent = input_.mouse_down(x, y) && sent;
            if (press > 0) clock_.sleep(press);
        } else if (action == "up") {
            // mouse_up takes no position, so the pointer is moved to the release point first.
            sent = input_.mouse_move(x, y) && sent;
            sent = input_.mouse_up() && sent;
        } else {
            sent = input_.mouse_move(x, y) && sent;
        }
    }
    return sent;
}

// Turns frame pixels into screen coordinates by dividing by the scale and adding the window's
// origin: with a scale of 1.5 and an origin of (100, 50), the frame point (600, 300) becomes (500,
// 250). Fractions are cut off before the origin is added. With relative the frame pixels are kept.
Box Automation::to_box(const CaptureSnapshot& shot, double x1, double y1, double x2, double y2, bool relative) const {
    if (relative)
        return Box{{static_cast<int>(x1), static_cast<int>(y1)}, {static_cast<int>(x2), static_cast<int>(y2)}};
    const double sx = shot.scale_factor, sy = shot.scale_y;
    const int ox = shot.position.left, oy = shot.position.top;
    return Box{{static_cast<int>(x1 / sx) + ox, static_cast<int>(y1 / sy) + oy},
               {static_cast<int>(x2 / sx) + ox, static_cast<int>(y2 / sy) + oy}};
}

// ---- images ----

std::shared_ptr<const Automation::Template> Automation::cached_template(const std::string& path) {
    {
        std::lock_guard lock(cache_mutex_);
        if (auto it = img_cache_.find(path); it != img_cache_.end()) return it->second;
    }
    // Read outside the lock, so first loads of different templates do not wait for each other.
    auto mask = ImageUtils::read_template_with_mask(path);
    auto image = ImageUtils::read_image(path, cv::IMREAD_COLOR);
    // Nothing is stored for an image that cannot be read, so a later call tries the file again.
    if (!image) throw std::runtime_error(tr("读取图片失败：") + path);
    auto entry = std::make_shared<const Template>(Template{std::move(*image), std::move(mask)});
    std::lock_guard lock(cache_mutex_);
    // emplace leaves an entry that is already there alone, so all callers get the same pointer.
    // match_once relies on this, as it tells templates apart by address.
    return img_cache_.emplace(path, std::move(entry)).first->second;  // a racing first load wins
}

std::size_t Automation::cached_templates() const {
    std::lock_guard lock(cache_mutex_);
    return img_cache_.size();
}

// Errors such as an unreadable file or an empty frame are logged and reported as a miss, so the
// retries in find_element go on. Without a threshold, any finite score is a hit.
std::optional<Box> Automation::find_image(const CaptureSnapshot& shot, const std::string& target,
                                          const FindOptions& o, double* score_out) {
    const platform::WorkTally tally("match");
    try {
        auto tmpl = cached_template(target);
        const cv::Mat bgr = shot.bgr_frame();
        if (bgr.empty()) throw std::runtime_error("没有截图");
        auto [score, loc] = match_once(bgr, tmpl, o);
        logger_.debug(fmt::format("目标图片：{} 相似度：{:.2f} 匹配阈值：{}", short_target(target), score,
                                  optional_number(o.threshold)));
        // Masked matching scores a similarity as well (higher is better), so both compare alike.
        if (!std::isfinite(score) || (o.threshold && score < *o.threshold)) return std::nullopt;
        if (score_out) *score_out = score;
        // The template's size is divided by the scale like its position, so a template 90 pixels
        // wide gives a box 60 wide at a scale of 1.5.
        const double sx = o.relative ? 1 : shot.scale_factor, sy = o.relative ? 1 : shot.scale_y;
        const int ox = o.relative ? 0 : shot.position.left, oy = o.relative ? 0 : shot.position.top;
        cv::Point tl(static_cast<int>(loc.x / sx) + ox, static_cast<int>(loc.y / sy) + oy);
        return Box{tl, tl + cv::Point(static_cast<int>(tmpl->image.cols / sx), static_cast<int>(tmpl->image.rows / sy))};
    } catch (const std::exception& e) {
        logger_.error(fmt::format("寻找图片出错：{}", e.what()));
        return std::nullopt;
    }
}

// Remembers the searches made of the latest frame and answers a repeated one from there. The frame
// is compared by its pixels, so an unchanged screen captured again still profits. The matching
// itself runs without the lock, so threads do not wait for each other's searches.
std::pair<double, cv::Point> Automation::match_once(const cv::Mat& bgr, const std::shared_ptr<const Template>& tmpl,
                                                    const FindOptions& o) {
    // Everything that affects the result beside the frame must be compared here. A new search
    // option that is left out would bring back results made with another value.
    auto same_search = [&](const Searched& s) {
        return s.tmpl == tmpl && s.threshold == o.threshold && s.scale_range == o.scale_range;
    };
    const uchar* frame = nullptr;  // the frame the searches are kept for
    {
        std::lock_guard lock(searched_mutex_);
        if (same_pixels(bgr, searched_frame_)) {
            for (const Searched& s : searched_)
                if (same_search(s)) {
                    platform::wait_ledger().count("matches_shared");
                    return s.found;
                }
        } else {
            // Keeping the frame also keeps its pixels in memory, for the comparison with the next
            // one. The old results belong to other pixels and have to go with them.
            searched_frame_ = bgr;
            searched_.clear();
        }
        // The address of the kept frame, not of bgr, which may be an equal copy in other memory.
        frame = searched_frame_.data;
    }
    const auto found = ImageUtils::scale_and_match_template(bgr, tmpl->image, o.threshold, o.scale_range, tmpl->mask);
    std::lock_guard lock(searched_mutex_);
    // Another thread may have switched to a new frame while the matching ran. The result then
    // belongs to a frame no longer kept and is only returned, as it also is when the list is full.
    if (searched_frame_.data == frame && searched_.size() < kSearchesKept)
        searched_.push_back(Searched{tmpl, o.threshold, o.scale_range, found});
    return found;
}

// Marks the pixels close to the wanted colour in a black and white map and counts the template in
// that map. An error gives no value, which tells it apart from a true count of 0.
std::optional<int> Automation::count_image(const CaptureSnapshot& shot, const std::string& target,
                                           const FindOptions& o) {
    try {
        auto tmpl = ImageUtils::read_image(target, cv::IMREAD_GRAYSCALE);
        if (!tmpl) throw std::runtime_error(tr("读取图片失败：") + target);
        if (!o.pixel_bgr) throw std::runtime_error("缺少目标像素BGR");
        if (!o.threshold) throw std::runtime_error("缺少匹配阈值");
        if (shot.empty()) throw std::runtime_error("没有截图");
        const auto& bgr = *o.pixel_bgr;
        const cv::Mat frame = shot.bgr_frame();
        cv::Mat map(frame.size(), CV_8U);
        for (int y = 0; y < frame.rows; ++y) {
            const auto* p = frame.ptr<cv::Vec3b>(y);  // BGR
            auto* out = map.ptr<std::uint8_t>(y);
            for (int x = 0; x < frame.cols; ++x) {
                // The map keeps colours whose squared distance is at most 800, a radius of about
                // 28. Being off by 16 in all three channels gives 768 and passes; being off by 17
                // gives 867 and does not.
                const int db = p[x][0] - bgr[0], dg = p[x][1] - bgr[1], dr = p[x][2] - bgr[2];
                out[x] = db * db + dg * dg + dr * dr <= 800 ? 255 : 0;
            }
        }
        const int count = ImageUtils::count_template_matches(map, *tmpl, *o.threshold);
        if (options_.log_image_count)
            logger_.debug(fmt::format("目标图片：{} 匹配数量：{} 匹配阈值：{} 目标像素BGR：({}, {}, {})",
                                      short_target(target), count, *o.threshold, bgr[0], bgr[1], bgr[2]));
        return count;
    } catch (const std::exception& e) {
        logger_.error(fmt::format("寻找图片并计数出错：{}", e.what()));
        return std::nullopt;
    }
}

// Matches in grey, so targets that differ only in colour can look alike. An error is logged and
// gives an empty list, just as no hit does.
std::vector<Box> Automation::multiple_images(const CaptureSnapshot& shot, const std::string& target,
                                             double threshold, std::optional<double> scale, bool relative) {
    try {
        auto tmpl = ImageUtils::read_image(target, cv::IMREAD_GRAYSCALE);
        if (!tmpl) throw std::runtime_error(tr("读取图片失败：") + target);
        if (shot.empty()) throw std::runtime_error("没有截图");
        cv::Mat grey;
        cv::cvtColor(shot.image(), grey, cv::COLOR_RGB2GRAY);
        std::vector<Box> boxes;
        for (const auto& p : ImageUtils::scale_and_match_template_with_multiple_targets(grey, *tmpl, threshold, scale)) {
            const double sx = relative ? 1 : shot.scale_factor, sy = relative ? 1 : shot.scale_y;
            const int ox = relative ? 0 : shot.position.left, oy = relative ? 0 : shot.position.top;
            cv::Point tl(static_cast<int>(p.x / sx) + ox, static_cast<int>(p.y / sy) + oy);
            boxes.push_back(Box{tl, tl + cv::Point(static_cast<int>(tmpl->cols / sx), static_cast<int>(tmpl->rows / sy))});
        }
        return boxes;
    } catch (const std::exception& e) {
        logger_.error(fmt::format("寻找图片出错：{}", e.what()));
        return {};
    }
}

// Searches the current shot and takes no capture, so a screenshot has to be taken first.
std::vector<Box> Automation::find_image_with_multiple_targets(const std::string& target, double threshold,
                                                              std::optional<double> scale, bool relative) {
    auto held = screenshot();
    return multiple_images(held ? *held : *empty_snapshot(), target, threshold, scale, relative);
}

// ---- text ----

void Automation::run_ocr_on(const CaptureSnapshot& shot) {
    // With share_ocr, the stored capture read once already keeps its lines: a capture is never
    // changed once taken, and the one read is held, so no other can take its address.
    auto held = screenshot();
    const bool stored = held && held.get() == &shot;
    if (options_.share_ocr && stored && ocr_of_ == held) {
        platform::wait_ledger().count("ocr_shared");
        return;
    }
    // The old lines go before anything can fail, so a failed read never leaves text of an earlier
    // frame to be matched.
    ocr_of_.reset();
    ocr_result_.clear();
    try {
        if (shot.empty()) throw std::runtime_error("没有截图");
        const cv::Mat frame = shot.bgr_frame();
        // A second chance for a different capture with the same pixels: it takes over the lines of
        // the last read and, if it is the stored capture, becomes their owner for the quicker
        // check above.
        if (options_.share_ocr && same_pixels(frame, ocr_frame_)) {
            platform::wait_ledger().count("ocr_shared");
            ocr_result_ = ocr_frame_lines_;
            if (stored) ocr_of_ = held;
            if (ocr_result_.empty()) logger_.debug("未识别出任何文字");
            return;
        }
        platform::wait_ledger().count("ocr_runs");
        auto lines = [&] {
            const platform::WorkTally tally("ocr");
            return ocr_.recognize_multi_lines(frame);
        }();
        // No answer at all may be a read that failed: only an answer is kept.
        if (options_.share_ocr && lines) {
            ocr_frame_ = frame;
            ocr_frame_lines_ = *lines;
            if (stored) ocr_of_ = held;
        } else {
            // An empty frame equals no other in same_pixels, so the next read runs the OCR again.
            ocr_frame_.release();
        }
        if (!lines || lines->empty()) {
            logger_.debug("未识别出任何文字");
            return;
        }
        // The copy for sharing has been made above, so the answer can be moved from here.
        ocr_result_ = std::move(*lines);
    } catch (const std::exception& e) {
        logger_.error(fmt::format("OCR识别失败：{}", e.what()));
        // The failure may have come after some of the kept state was set, so all of it is reset
        // and the next read starts afresh.
        ocr_of_.reset();
        ocr_frame_.release();
        ocr_result_.clear();
    }
}

// Reads the current shot into ocr_result_, where text finds with need_ocr off look for their
// lines.
void Automation::perform_ocr() {
    auto held = screenshot();
    run_ocr_on(held ? *held : *empty_snapshot());
}

// The order of the targets decides when several match. With include the target is returned rather
// than the longer line around it; without it the two are equal.
std::pair<bool, std::optional<std::string>> Automation::is_text_match(const std::string& text,
                                                                      const std::vector<std::string>& targets,
                                                                      bool include) {
    for (const auto& t : targets)
        if (line_matches(text, t, include)) return {true, include ? t : text};
    return {false, std::nullopt};
}

// Corners 0 and 2 of the OCR box become the top left and bottom right. Scale and origin come from
// the current shot, so the line has to have been read from that shot.
Box Automation::calculate_text_position(const std::array<cv::Point2f, 4>& box, bool relative) const {
    auto held = screenshot();
    const CaptureSnapshot& shot = held ? *held : *empty_snapshot();
    const double sx = shot.scale_factor, sy = shot.scale_y;
    Box out{{static_cast<int>(box[0].x / sx), static_cast<int>(box[0].y / sy)},
            {static_cast<int>(box[2].x / sx), static_cast<int>(box[2].y / sy)}};
    if (!relative) {
        const cv::Point origin(shot.position.left, shot.position.top);
        out.top_left += origin;
        out.bottom_right += origin;
    }
    return out;
}

std::optional<Box> Automation::find_text(const CaptureSnapshot& shot, const std::vector<std::string>& targets,
                                         const FindOptions& o, bool run_ocr) {
    if (run_ocr) run_ocr_on(shot);
    const bool include = o.include.value_or(false);
    auto found = [&](const OcrLine& line, const std::string& target) {
        // Written only on a hit, and it holds the target that matched, not the whole line.
        matched_text_ = target;
        logger_.debug(fmt::format("目标文字：{} 相似度：{:.2f}", target, line.score));
        return calculate_text_position(line.box, o.relative);
    };
    // The two orders differ when several targets are on the screen. With targets A and B and lines
    // reading B then A, going by lines first returns B, while going by targets first returns A.
    if (options_.text_lines_first) {
        for (const auto& line : ocr_result_)
            if (auto [matched, target] = is_text_match(line.text, targets, include); matched)
                return found(line, *target);
    } else {
        for (const auto& target : targets)
            for (const auto& line : ocr_result_)
                if (line_matches(line.text, target, include)) return found(line, target);
    }
    logger_.debug(fmt::format("目标文字：{} 未找到匹配文字", joined(targets)));
    return std::nullopt;
}

// Locates a source, which is a line of text or an image, and then takes the nearest matching line
// on the wanted side of it. Distances run between top left corners in frame pixels; only the final
// box is converted to the screen. A missing source ends the search as a miss.
std::optional<Box> Automation::find_min_distance_text(const CaptureSnapshot& shot,
                                                      const std::vector<std::string>& targets, const FindOptions& o,
                                                      bool run_ocr) {
    if (run_ocr) run_ocr_on(shot);
    const bool include = o.include.value_or(false);
    const std::string source = o.source.value_or("");
    std::optional<cv::Point2f> origin;
    if (o.source_type == "text") {
        for (const auto& line : ocr_result_)
            if (line_matches(line.text, source, include)) {
                origin = line.box[0];
                logger_.debug(fmt::format("目标文字：{} 相似度：{:.2f}", source, line.score));
                break;
            }
    } else if (o.source_type == "image") {
        FindOptions image_options;
        image_options.threshold = 0.7;
        // Keeps the image's place in frame pixels, the same units as the OCR boxes. Screen
        // coordinates would make the differences below meaningless.
        image_options.relative = true;
        if (auto box = find_image(shot, source, image_options, nullptr)) origin = cv::Point2f(box->top_left);
    }
    if (!origin) {
        logger_.debug(fmt::format("目标内容：{} 未找到", short_target(source)));
        return std::nullopt;
    }

    const OcrLine* best = nullptr;
    std::string best_target;
    double best_distance = std::numeric_limits<double>::infinity();
    for (const auto& line : ocr_result_) {
        auto [matched, target] = is_text_match(line.text, targets, include);
        if (!matched) continue;
        const double dx = line.box[0].x - origin->x, dy = line.box[0].y - origin->y;
        if (!position_passes(o.position, dx, dy, options_.diagonal_positions_only)) continue;
        const double distance = std::hypot(dx, dy);
        logger_.debug(fmt::format("目标文字：{} 距离：{}", *target, distance));
        // With equal distances the line read first wins. best points into ocr_result_, so the
        // lines must not be read again before the box is built.
        if (distance < best_distance) {
            best_distance = distance;
            best = &line;
            best_target = *target;
        }
    }
    if (!best) {
        logger_.debug(fmt::format("目标文字：{} 未找到匹配文字", joined(targets)));
        return std::nullopt;
    }
    matched_text_ = best_target;
    const double sx = shot.scale_factor, sy = shot.scale_y;
    const int ox = shot.position.left, oy = shot.position.top;
    return Box{{static_cast<int>(best->box[0].x / sx) + ox, static_cast<int>(best->box[0].y / sy) + oy},
               {static_cast<int>(best->box[2].x / sx) + ox, static_cast<int>(best->box[2].y / sy) + oy}};
}

// Each attempt takes a new capture of the crop, which also becomes the current shot, and reads it
// as a single line. The lines kept for text finds are not changed. With max_retries below 1
// nothing is captured and the result is empty.
std::optional<std::string> Automation::get_single_line_text(const Crop& crop,
                                                            const std::optional<std::vector<std::string>>& blacklist,
                                                            int max_retries, double retry_delay) {
    for (int attempt = 1; attempt <= max_retries; ++attempt) {
        auto shot = take_screenshot(crop);
        const platform::WorkTally tally("ocr_line");
        if (auto line = ocr_.recognize_single_line(shot->bgr_frame(), blacklist)) return line->first;
        if (retry_delay > 0 && attempt < max_retries) clock_.sleep(retry_delay);
    }
    logger_.debug("OCR未识别到任何文字");
    return std::nullopt;
}

// ---- colour and detection ----

std::optional<Box> Automation::hsv_box(const CaptureSnapshot& shot, const nlohmann::json& target, bool relative) {
    // Each bound needs exactly three numbers, and fractions are cut off. A malformed target throws
    // instead of counting as a miss, even when there is no frame, because it is checked first.
    auto bounds = [&](const nlohmann::json& v) {
        if (!v.is_array() || v.size() != 3) throw std::invalid_argument("hsv 目标必须是 (下限, 上限)，各含三个数值");
        std::array<int, 3> out{};
        for (int i = 0; i < 3; ++i) {
            if (!v[i].is_number()) throw std::invalid_argument("hsv 目标必须是 (下限, 上限)，各含三个数值");
            out[i] = static_cast<int>(v[i].get<double>());
        }
        return out;
    };
    if (!target.is_array() || target.size() != 2)
        throw std::invalid_argument("hsv 目标必须是 (下限, 上限)，各含三个数值");
    const HsvRange range{bounds(target[0]), bounds(target[1])};
    if (shot.empty()) return std::nullopt;
    auto rect = HsvFinder::largest_region(shot.image(), range);
    if (!rect) return std::nullopt;
    return to_box(shot, rect->x, rect->y, rect->x + rect->width, rect->y + rect->height, relative);
}

std::optional<Box> Automation::find_hsv_element(const nlohmann::json& target, bool relative) {
    auto held = screenshot();
    return hsv_box(held ? *held : *empty_snapshot(), target, relative);
}

// Runs the detector on the RGB image and converts its records to boxes. Errors are logged and give
// an empty list, like no detection. With first_only, just the first record that detect returned is
// kept.
std::vector<Box> Automation::yolo_boxes(const CaptureSnapshot& shot, const nlohmann::json& target, double threshold,
                                        bool relative, bool first_only) {
    // A model that is not installed finds nothing. The task that needs it says so once when it
    // starts; here it is noted once per file instead of an error on every frame.
    if (target.is_object() && target.contains("model_path") && target["model_path"].is_string()) {
        const std::string model = target["model_path"].get<std::string>();
        std::error_code ec;
        // The overload with an error code does not throw, so a path that cannot be checked is
        // treated as a missing model.
        if (!std::filesystem::exists(model, ec)) {
            static std::mutex noted_mutex;
            static std::set<std::string> noted;
            // The set is shared by all threads, and insert reports true only the first time a path
            // goes in, which limits the note to one per file.
            std::lock_guard lock(noted_mutex);
            if (noted.insert(model).second) logger_.debug(fmt::format("模型文件不存在，跳过YOLO查找：{}", model));
            return {};
        }
    }
    try {
        auto records = yolo_->detect(shot.image(), target, threshold);
        if (records.empty()) {
            std::vector<std::string> classes;
            if (target.is_object() && target.contains("target_class")) classes = text_targets(target["target_class"]);
            logger_.debug(fmt::format("YOLO未检测到目标：{} 阈值：{}", classes.empty() ? "any" : joined(classes),
                                      threshold));
            return {};
        }
        if (first_only) records.resize(1);
        std::vector<Box> boxes;
        for (const auto& r : records) {
            logger_.debug(fmt::format("YOLO检测：{} 置信度：{:.5f}", r.class_name, r.score));
            boxes.push_back(to_box(shot, r.x1, r.y1, r.x2, r.y2, relative));
        }
        return boxes;
    } catch (const std::exception& e) {
        logger_.error(fmt::format("YOLO查找出错：{}", e.what()));
        return {};
    }
}

// Works on the current shot and uses the threshold as given; the default is filled in only by
// find_element.
std::optional<Box> Automation::find_yolo_element(const nlohmann::json& target, double threshold, bool relative) {
    auto held = screenshot();
    auto boxes = yolo_boxes(held ? *held : *empty_snapshot(), target, threshold, relative, true);
    if (boxes.empty()) return std::nullopt;
    return boxes.front();
}

std::vector<Box> Automation::find_yolo_with_multiple_targets(const nlohmann::json& target, double threshold,
                                                             bool relative) {
    auto held = screenshot();
    return yolo_boxes(held ? *held : *empty_snapshot(), target, threshold, relative, false);
}

// Tells whether the share of pixels near the wanted colour is above the threshold. Each channel is
// compared on its own: a tolerance of 0.1 allows 25.5, so a channel off by 25 passes and one off
// by 26 does not. Threshold and tolerance may be fractions or percentages.
bool Automation::is_rgb_ratio_above_threshold(const Crop& crop, const nlohmann::json& rgb,
                                              const nlohmann::json& threshold, const nlohmann::json& tolerance,
                                              bool take_screenshot) {
    if (!rgb.is_array() || rgb.size() != 3 || !rgb[0].is_number() || !rgb[1].is_number() || !rgb[2].is_number())
        throw std::invalid_argument(tr("rgb 参数必须是 (R, G, B)"));
    const double thr = read_fraction(threshold, true);
    const double tol = read_fraction(tolerance, false);
    // The crop is used only for this capture. Without it the current shot is judged as a whole,
    // whatever area it covers.
    if (take_screenshot) this->take_screenshot(crop);
    auto held = screenshot();
    if (!held || held->empty()) {
        logger_.warning("截图为空，无法计算 RGB 占比");
        return false;
    }
    const cv::Mat& image = held->image();
    if (image.channels() == 1) {
        logger_.warning("当前截图为灰度图，无法按 RGB 计算占比");
        return false;
    }
    const int want[3] = {static_cast<int>(std::floor(rgb[0].get<double>())),
                         static_cast<int>(std::floor(rgb[1].get<double>())),
                         static_cast<int>(std::floor(rgb[2].get<double>()))};
    const double limit = 255.0 * tol;
    std::size_t matching = 0;
    for (int y = 0; y < image.rows; ++y) {
        const auto* p = image.ptr<cv::Vec3b>(y);
        for (int x = 0; x < image.cols; ++x)
            if (std::abs(p[x][0] - want[0]) <= limit && std::abs(p[x][1] - want[1]) <= limit &&
                std::abs(p[x][2] - want[2]) <= limit)
                ++matching;
    }
    const double ratio = static_cast<double>(matching) / image.total();
    logger_.debug(fmt::format("RGB占比判断：rgb=({}, {}, {}) 容差={:.4f} 占比={:.4f} 阈值={:.4f}", rgb[0].dump(),
                              rgb[1].dump(), rgb[2].dump(), tol, ratio, thr));
    // The comparison is strict, so a share equal to the threshold is not enough and a threshold of
    // 1 is never exceeded.
    return ratio > thr;
}

// The short form takes a new capture and counts only pixels of exactly the given colour.
bool Automation::is_rgb_ratio_above_threshold(const Crop& crop, const nlohmann::json& rgb,
                                              const nlohmann::json& threshold) {
    return is_rgb_ratio_above_threshold(crop, rgb, threshold, 0.0, true);
}

// Turns a place on the screen into fractions of the game window, as captures expect. In a 1600x900
// window at (100, 50), the point (500, 275) with a size of 400x225 gives 0.25 for all four values.
// Throws when the window is not found.
Crop Automation::calculate_crop_with_pos(cv::Point left_top, cv::Size size) {
    const auto region = capture_.client_region(window_title_);
    if (!region) throw std::runtime_error(tr("没有找到游戏窗口"));
    const platform::Rect& r = *region;
    return Crop{static_cast<double>(left_top.x - r.left) / r.width, static_cast<double>(left_top.y - r.top) / r.height,
                static_cast<double>(size.width) / r.width, static_cast<double>(size.height) / r.height};
}

// ---- debug overlay ----

bool Automation::debug_mode() const {
    // Needs the option and the setting to be on. A cloud game in a headless browser never counts,
    // because it has no visible window to draw over.
    if (!options_.overlay_drawing) return false;
    if (!config_.get_bool("debug_mode_enable", false)) return false;
    return !(config_.get_bool("cloud_game_enable", false) && config_.get_bool("browser_headless_enable", false));
}

// The flag is tested under the lock, so the overlay is shown once even if several threads get
// here. After shutdown_debug has cleared the flag, the next find in debug mode shows it again.
void Automation::ensure_overlay() {
    std::lock_guard lock(debug_mutex_);
    if (debug_initialized_ || !debug_mode()) return;
    overlay_ = &options_.overlay();
    overlay_->show_overlay();
    debug_initialized_ = true;
}

// Does nothing until ensure_overlay has run, so finds can call it whether or not debug mode is on.
void Automation::draw_box(const Box& box, OverlayColor color, const std::string& label) {
    std::lock_guard lock(debug_mutex_);
    if (!debug_initialized_ || !overlay_) return;
    std::string shown = label;
    // Cuts everything up to the last slash, including the find type in front: "image:
    // ./assets/images/a/b.png" is shown as "b.png".
    if (auto cut = shown.find_last_of("/\\"); cut != std::string::npos) shown = shown.substr(cut + 1);
    overlay_->add_rect(box.top_left.x, box.top_left.y, box.bottom_right.x, box.bottom_right.y, color, shown);
}

// Called after each new capture in debug mode, so boxes found on the former frame do not stay on
// the screen.
void Automation::_debug_clear() {
    std::lock_guard lock(debug_mutex_);
    if (debug_initialized_ && overlay_) overlay_->clear_rects();
}

// Clearing the flag stops drawing as well, since draw_box and _debug_clear test it under the same
// lock.
void Automation::shutdown_debug() {
    std::lock_guard lock(debug_mutex_);
    if (!overlay_) return;
    overlay_->hide_overlay();
    debug_initialized_ = false;
}

// ---- input ----

bool Automation::mouse_click(int x, int y) {
    // Each input method from here on notes the change before it sends, and does so even if the
    // sending then fails. A new input method has to do the same, or a find after it could be
    // answered from a frame that is out of date.
    platform::note_screen_may_change();
    return input_.mouse_click(x, y);
}
bool Automation::mouse_down(int x, int y) {
    platform::note_screen_may_change();
    return input_.mouse_down(x, y);
}
bool Automation::mouse_up() {
    platform::note_screen_may_change();
    return input_.mouse_up();
}
bool Automation::mouse_move(int x, int y) {
    platform::note_screen_may_change();
    const platform::WorkTally tally("input");
    return input_.mouse_move(x, y);
}
bool Automation::mouse_scroll(int count, int direction, bool pause) {
    platform::note_screen_may_change();
    const platform::WorkTally tally("input");
    return input_.mouse_scroll(count, direction, pause);
}
bool Automation::press_key(const std::string& key, double wait_time) {
    platform::note_screen_may_change();
    const platform::WorkTally tally("input");
    return input_.press_key(key, wait_time);
}
bool Automation::press_key_down(const std::string& key) {
    platform::note_screen_may_change();
    const platform::WorkTally tally("input");
    return input_.press_key_down(key);
}
bool Automation::press_key_up(const std::string& key) {
    platform::note_screen_may_change();
    const platform::WorkTally tally("input");
    return input_.press_key_up(key);
}
bool Automation::secretly_press_key(const std::string& key, double wait_time) {
    platform::note_screen_may_change();
    const platform::WorkTally tally("input");
    return input_.secretly_press_key(key, wait_time);
}
bool Automation::press_mouse(double wait_time) {
    platform::note_screen_may_change();
    const platform::WorkTally tally("input");
    return input_.press_mouse(wait_time);
}
bool Automation::secretly_write(const std::string& text, double interval) {
    platform::note_screen_may_change();
    const platform::WorkTally tally("input");
    return input_.secretly_write(text, interval);
}

// ---- the process instance ----

namespace {

// The process-wide facade once automation() has built it.
std::atomic<Automation*> g_built{nullptr};

}  // namespace

// Null until automation() has finished building. Unlike automation() it never builds the instance,
// so it can be asked without starting the back ends, and the atomic lets any thread ask.
Automation* built_automation() { return g_built.load(); }

Automation& automation() {
    // The initialiser of a static local runs once, and other threads wait for it. The instance is
    // never deleted here, so code that runs during program exit can still use it.
    static Automation* instance = [] {
        // The back ends of the game front end active now: the desktop for the local client,
        // DevTools and the page capture for the cloud edition.
        const GameBackends backends = game_backends();
        // Static, like the capture below, because the Automation built here uses both long after
        // this initialiser has returned.
        static std::unique_ptr<InputBase> input = backends.make_input();
        if (!input) throw std::runtime_error(tr("当前游戏前端没有输入方式"));
        // A front end without page capture leaves this function empty, and the capture is then
        // built with a null cloud source.
        CloudCaptureSource* cloud = backends.page_capture ? backends.page_capture() : nullptr;
        static Screenshot capture(cfg(), platform::window_system(), platform::screen_capture(), cloud, log());
        // A capture stands in for the next for 0.3 s while nothing was sent and no pause
        // taken: back-to-back finds of different things on one screen share a frame and its OCR lines.
        AutomationOptions options;
        options.frame_reuse_age = 0.3;
        options.share_ocr = true;
        auto* built = new Automation(cfg(), log(), platform::clock(), capture, *input, ocr(), std::move(options));
        g_built.store(built);
        return built;
    }();
    return *instance;
}

}  // namespace kv
