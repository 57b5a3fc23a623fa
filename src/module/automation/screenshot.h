#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <opencv2/core.hpp>

#include "module/automation/crop.h"
#include "module/automation/game_facade.h"
#include "platform/window_system.h"

namespace kv {

class Config;
class Logger;
class CloudCaptureSource;
class FramePool;
namespace platform {
class ScreenCapture;
}

// One capture: the BGR frame (its RGB image made when asked for), where it lies on the screen
// (`position`: screen pixel of the top-left corner; size of the area x scale) and how it was
// scaled (`scale_factor` horizontally, `scale_y` vertically: they differ only for a client off
// 16:9 squeezed to the 1920 x 1080 reference, so points map back to the right place on both axes).
using CaptureResult = CaptureSnapshot;

// Captures of the game window: found by exact title, its client area grabbed from the window
// itself (background capture) or from the screen, and clients wider than 1920 brought down to
// the 1920 x 1080 reference. In the cloud edition the page capture of the cloud front end.
class Screenshot {
public:
    // `cloud` may be null until the cloud front end exists; cloud captures then fail.
    Screenshot(const Config& config, platform::WindowSystem& windows, platform::ScreenCapture& capture,
               CloudCaptureSource* cloud, Logger& logger);
    ~Screenshot();

    bool is_application_fullscreen(platform::WindowId window);
    platform::Size get_window_real_resolution(platform::WindowId window);
    // The client area on the screen. Throws std::runtime_error when the window is gone.
    platform::Rect get_window_region(platform::WindowId window);
    // The first top-level window whose title equals `title` exactly.
    std::optional<platform::WindowId> get_window(const std::string& title);
    // The game's client area on the screen: the page's game frame at the origin in the cloud
    // edition (which has no window), else the client area of the window titled `title`; nullopt
    // when there is no such window.
    std::optional<platform::Rect> client_region(const std::string& title);
    // RGB image of a screen rectangle; throws when the grab fails.
    cv::Mat capture_screen(const platform::Rect& rect);
    // BGR image of a screen rectangle, converted once straight from the display's buffer; throws
    // when the grab fails.
    cv::Mat capture_screen_bgr(const platform::Rect& rect);
    // RGB image of the crop of the window's own content; nullopt when that is refused.
    std::optional<cv::Mat> capture_window_background(platform::WindowId window, const platform::Rect& region,
                                                     const Crop& crop);
    // The same in BGR order.
    std::optional<cv::Mat> capture_window_background_bgr(platform::WindowId window, const platform::Rect& region,
                                                         const Crop& crop);
    // nullopt when no capture was made (no window, failed grab, no page capture).
    std::optional<CaptureResult> take_screenshot(const std::string& title, const Crop& crop = {},
                                                 std::optional<bool> use_background_screenshot = std::nullopt,
                                                 bool prefer_frame_screenshot = true);
    // The part `crop` of a whole capture taken at scale 1 (`whole` of crop (0, 0, 1, 1)), as
    // take_screenshot would give it from the same frame: the same pixels, position and scale.
    // nullopt for a scaled capture or a part that does not lie inside it.
    static std::optional<CaptureResult> part_of(const CaptureSnapshot& whole, const Crop& crop);
    // How many screen captures kept the grab made, before the window's lookup was answered, where
    // the window had last been seen (benchmarks and tests tell by it which path ran).
    std::size_t grabs_kept_ahead() const;
    // The cloud page's pixels in `area`, cut to the page (`origin` its top-left corner), exactly
    // as the whole page's capture gives them, from a capture of a part around the area alone: the
    // part starts and ends on the grid of the page capture's coding blocks and reaches a block
    // beyond the area on every side, where the decoder blends the colours of neighbouring blocks.
    // Nullopt off the cloud edition, for an area off the page, or when the front end cannot
    // capture a part; a failed capture is logged.
    std::optional<cv::Mat> take_exact_page_area(const cv::Rect& area, cv::Point& origin);

private:
    bool cloud_enabled() const;
    std::optional<platform::WindowInfo> find_window(const std::string& title);
    platform::Rect region_of(const platform::WindowInfo& info);
    std::optional<CaptureResult> take_cloud_screenshot(const Crop& crop, bool prefer_frame);
    // A part of the page captured alone; nullopt for the whole page or when the front end cannot.
    std::optional<CaptureResult> take_cloud_area(const Crop& crop);
    // A page capture's file decoded to BGR; throws std::runtime_error when it does not decode.
    cv::Mat decode_page(const std::string& bytes);
    // The pixels of the last page capture (`whole`) or of the last capture of `area`, when
    // `bytes` is the very file they were decoded from: the page has not changed since. Empty
    // otherwise.
    cv::Mat same_file(bool whole, const platform::Rect& area, const std::string& bytes);
    void keep_file(bool whole, const platform::Rect& area, const std::string& bytes, const cv::Mat& image);

    static platform::Rect grab_rect(const platform::Rect& region, const Crop& crop);

public:
    // The rectangle of the 1920 x 1080 page that a crop of it covers.
    static platform::Rect page_area(const Crop& crop);

private:

    // A screen grab made before the window was looked up, of the rectangle it was last seen in.
    struct Grabbed {
        platform::Rect rect;
        cv::Mat bgr;
    };
    // Grabs the crop of the window's last region (when one is known for `title`), then looks the
    // window up into `window`; nullopt when nothing was grabbed.
    std::optional<Grabbed> grab_ahead(const std::string& title, const Crop& crop,
                                      std::optional<platform::WindowInfo>& window);
    std::optional<platform::Rect> last_place(const std::string& title);
    void remember_place(const std::string& title, const platform::Rect& region);
    void forget_place(const std::string& title);

    const Config& config_;
    platform::WindowSystem& windows_;
    platform::ScreenCapture& capture_;
    CloudCaptureSource* cloud_;
    Logger& logger_;
    std::unique_ptr<FramePool> frames_;
    std::atomic<std::size_t> kept_ahead_{0};
    std::mutex place_mutex_;
    std::string last_title_;
    std::optional<platform::Rect> last_place_;  // the region of the window last found by its title

    // The last file of the page captured whole and of a part of it, with the pixels decoded from
    // it: a page that has not changed sends the same file again, which needs no decoding. The
    // pixels are never changed once decoded (captures are not), so they are handed out again.
    struct DecodedFile {
        platform::Rect area;
        std::string bytes;
        cv::Mat image;
    };
    std::mutex decoded_mutex_;
    DecodedFile last_page_;
    DecodedFile last_area_;
};

}  // namespace kv
