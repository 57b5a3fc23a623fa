#include "module/automation/screenshot.h"

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "module/automation/cloud_capture_source.h"
#include "module/automation/frame_memory.h"
#include "module/automation/pixel_conversion.h"
#include "module/config/config.h"
#include "module/logger/logger.h"
#include "platform/screen_capture.h"
#include "platform/wait_ledger.h"
#include "utils/image_codec.h"

namespace kv {

// Large frames of earlier captures, used again once no one holds them any more. A fresh frame of
// a full client is several megabytes of new pages on every capture, which cost more than
// converting the pixels into them. A frame someone still holds (a stored capture, a crop of it)
// is never handed out again.
class FramePool {
public:
    cv::Mat get(int rows, int cols, int type) {
        if (static_cast<std::size_t>(rows) * cols * CV_ELEM_SIZE(type) < kMinBytes) return cv::Mat(rows, cols, type);
        std::lock_guard lock(mutex_);
        cv::Mat* spare = nullptr;
        for (cv::Mat& m : frames_) {
            if (!unused(m)) continue;
            if (m.rows == rows && m.cols == cols && m.type() == type) return m;
            spare = &m;
        }
        cv::Mat fresh = huge_page_frame(rows, cols, type);
        if (frames_.size() < kKept)
            frames_.push_back(fresh);
        else if (spare)
            *spare = fresh;
        return fresh;
    }

private:
    // Two captures' worth: the one a caller keeps while the next is taken, and the next.
    static constexpr std::size_t kKept = 4;
    static constexpr std::size_t kMinBytes = 1 << 20;

    // Only the pool refers to the pixels. No other thread can take a new reference then, so the
    // answer stays true until the frame is handed out.
    static bool unused(cv::Mat& m) { return m.u && CV_XADD(&m.u->refcount, 0) == 1; }

    std::mutex mutex_;
    std::vector<cv::Mat> frames_;
};

namespace {

constexpr int kRefWidth = 1920;
constexpr int kRefHeight = 1080;

cv::Mat to_rgb(const cv::Mat& bgr) {
    cv::Mat rgb;
    if (!bgr.empty()) cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
    return rgb;
}

}  // namespace

Screenshot::Screenshot(const Config& config, platform::WindowSystem& windows, platform::ScreenCapture& capture,
                       CloudCaptureSource* cloud, Logger& logger)
    : config_(config),
      windows_(windows),
      capture_(capture),
      cloud_(cloud),
      logger_(logger),
      frames_(std::make_unique<FramePool>()) {}

Screenshot::~Screenshot() = default;

bool Screenshot::cloud_enabled() const {
    return config_.get_bool("cloud_game_enable", false);
}

bool Screenshot::is_application_fullscreen(platform::WindowId window) {
    if (cloud_enabled()) return true;
    auto info = windows_.window_info(window);
    if (!info) throw std::runtime_error("window " + std::to_string(window) + " no longer exists");
    auto screen = windows_.primary_screen_size();
    return info->outer.width == screen.width && info->outer.height == screen.height;
}

platform::Size Screenshot::get_window_real_resolution(platform::WindowId window) {
    if (cloud_enabled()) return {kRefWidth, kRefHeight};
    auto info = windows_.window_info(window);
    if (!info) throw std::runtime_error("window " + std::to_string(window) + " no longer exists");
    return {info->client.width, info->client.height};
}

platform::Rect Screenshot::get_window_region(platform::WindowId window) {
    if (cloud_enabled()) return {0, 0, kRefWidth, kRefHeight};
    auto info = windows_.window_info(window);
    if (!info) throw std::runtime_error("window " + std::to_string(window) + " no longer exists");
    return region_of(*info);
}

std::optional<platform::Rect> Screenshot::client_region(const std::string& title) {
    if (cloud_enabled()) return platform::Rect{0, 0, kRefWidth, kRefHeight};
    const auto info = find_window(title);
    if (!info) return std::nullopt;
    return region_of(*info);
}

platform::Rect Screenshot::region_of(const platform::WindowInfo& info) {
    // Without a frame both answers are the same rectangle: the screen's size need not be asked.
    if (info.outer == info.client) return info.client;
    auto screen = windows_.primary_screen_size();
    if (info.outer.width == screen.width && info.outer.height == screen.height) return info.outer;
    // The window system knows the client rectangle itself, so no border arithmetic is needed
    // (window-manager frames differ in their borders, e.g. a bottom handle).
    return info.client;
}

std::optional<platform::WindowInfo> Screenshot::find_window(const std::string& title) {
    return windows_.find_window(title);
}

std::optional<platform::WindowId> Screenshot::get_window(const std::string& title) {
    if (cloud_enabled()) return std::nullopt;
    if (auto w = find_window(title)) return w->id;
    return std::nullopt;
}

cv::Mat Screenshot::capture_screen(const platform::Rect& rect) {
    return to_rgb(capture_screen_bgr(rect));
}

cv::Mat Screenshot::capture_screen_bgr(const platform::Rect& rect) {
    cv::Mat out = frames_->get(rect.height, rect.width, CV_8UC3);
    // Converted once, from where the display left it, band by band while the display copies the
    // next band; parts off the screen stay black. Each band goes to its own rows, so only what lies
    // beside the bands is cleared: the columns and rows above with the first band, the rows below
    // with the last.
    capture_.view_screen_in_bands(rect, [&](const platform::PixelView& band, int index, int count) {
        if (index == 0 && (band.left != 0 || band.top != 0 || band.width != rect.width)) out.setTo(cv::Scalar::all(0));
        if (band.width > 0 && band.height > 0) {
            const cv::Mat bgrx(band.height, band.width, CV_8UC4, const_cast<std::uint8_t*>(band.bgrx), band.stride);
            cv::Mat dst = out(cv::Rect(band.left, band.top, band.width, band.height));
            // Alone, the grab is converted on every thread; while the display copies the next band,
            // its core is taken.
            if (count == 1)
                bgrx_to_bgr(bgrx, dst);
            else
                bgrx_to_bgr_on_this_thread(bgrx, dst);
        }
        const int below = band.top + band.height;
        if (index == count - 1 && below < rect.height)
            out.rowRange(std::max(below, 0), rect.height).setTo(cv::Scalar::all(0));
    });
    return out;
}

std::optional<cv::Mat> Screenshot::capture_window_background(platform::WindowId window, const platform::Rect& region,
                                                             const Crop& crop) {
    auto bgr = capture_window_background_bgr(window, region, crop);
    if (!bgr) return std::nullopt;
    return to_rgb(*bgr);
}

std::optional<cv::Mat> Screenshot::capture_window_background_bgr(platform::WindowId window,
                                                                 const platform::Rect& region, const Crop& crop) {
    auto buffer = capture_.capture_window(window);
    if (!buffer) return std::nullopt;
    const cv::Mat bgrx(buffer->height, buffer->width, CV_8UC4, buffer->bgrx.data());
    cv::Rect want(static_cast<int>(region.width * crop.x), static_cast<int>(region.height * crop.y),
                  static_cast<int>(region.width * crop.w), static_cast<int>(region.height * crop.h));
    cv::Rect have = want & cv::Rect(0, 0, bgrx.cols, bgrx.rows);
    if (have.width <= 0 || have.height <= 0) return std::nullopt;
    cv::Mat out = frames_->get(have.height, have.width, CV_8UC3);
    bgrx_to_bgr(bgrx(have), out);  // only the crop, converted once
    return out;
}

std::optional<CaptureResult> Screenshot::take_screenshot(const std::string& title, const Crop& crop,
                                                         std::optional<bool> use_background_screenshot,
                                                         bool prefer_frame_screenshot) {
    if (cloud_enabled()) return take_cloud_screenshot(crop, prefer_frame_screenshot);
    const bool background =
        use_background_screenshot ? *use_background_screenshot : config_.get_bool("use_background_screenshot", false);

    // One look at the window serves the whole capture: its place, its frame and its size.
    std::optional<platform::WindowInfo> window;
    std::optional<Grabbed> ahead;
    if (background)
        window = find_window(title);
    else
        ahead = grab_ahead(title, crop, window);
    if (!window) {
        forget_place(title);
        return std::nullopt;
    }
    platform::Rect region = region_of(*window);
    remember_place(title, region);

    std::optional<cv::Mat> image;
    if (background) {
        try {
            image = capture_window_background_bgr(window->id, region, crop);
        } catch (const std::exception& e) {
            logger_.debug(std::string("后台截图失败，改用屏幕截图: ") + e.what());
            image.reset();
        }
    }
    const platform::Rect grab = grab_rect(region, crop);
    if (!image && ahead && ahead->rect == grab) {
        image = std::move(ahead->bgr);
        ++kept_ahead_;
    }
    ahead.reset();  // a grab of a place the window has left: its frame goes back to the pool
    // A window that was found but could not be captured is a failure of its own, raised to the
    // caller: never a "no window".
    if (!image) image = capture_screen_bgr(grab);

    CaptureResult result;
    const platform::Size client{window->client.width, window->client.height};
    if (client.width > kRefWidth) {
        result.scale_factor = static_cast<double>(kRefWidth) / client.width;
        result.scale_y = static_cast<double>(kRefHeight) / client.height;
        const cv::Size size(static_cast<int>(kRefWidth * crop.w), static_cast<int>(kRefHeight * crop.h));
        result.bgr = frames_->get(size.height, size.width, CV_8UC3);
        cv::resize(*image, result.bgr, size, 0, 0, cv::INTER_AREA);
    } else {
        result.bgr = std::move(*image);
    }
    result.position = {grab.left, grab.top, static_cast<int>(region.width * crop.w * result.scale_factor),
                       static_cast<int>(region.height * crop.h * result.scale_y)};
    return result;
}

cv::Mat Screenshot::decode_page(const std::string& bytes) {
    const platform::Rect page{0, 0, kRefWidth, kRefHeight};
    if (cv::Mat same = same_file(true, page, bytes); !same.empty()) return same;
    // Straight into a kept frame of the page's size: no fresh pages for every capture.
    cv::Mat image = frames_->get(kRefHeight, kRefWidth, CV_8UC3);
    if (!ImageCodec::decode_into(bytes.data(), bytes.size(), image))
        throw std::runtime_error("the page capture is not a decodable image");
    keep_file(true, page, bytes, image);
    return image;
}

cv::Mat Screenshot::same_file(bool whole, const platform::Rect& area, const std::string& bytes) {
    std::lock_guard lock(decoded_mutex_);
    const DecodedFile& last = whole ? last_page_ : last_area_;
    if (last.image.empty() || last.area != area || last.bytes != bytes) return cv::Mat();
    platform::wait_ledger().count("frames_undecoded");
    return last.image;
}

void Screenshot::keep_file(bool whole, const platform::Rect& area, const std::string& bytes, const cv::Mat& image) {
    std::lock_guard lock(decoded_mutex_);
    DecodedFile& last = whole ? last_page_ : last_area_;
    last.area = area;
    last.bytes = bytes;
    last.image = image;
}

platform::Rect Screenshot::grab_rect(const platform::Rect& region, const Crop& crop) {
    return {static_cast<int>(region.left + region.width * crop.x),
            static_cast<int>(region.top + region.height * crop.y), static_cast<int>(region.width * crop.w),
            static_cast<int>(region.height * crop.h)};
}

std::optional<Screenshot::Grabbed> Screenshot::grab_ahead(const std::string& title, const Crop& crop,
                                                          std::optional<platform::WindowInfo>& window) {
    const auto last = last_place(title);
    if (!last) {
        window = find_window(title);
        return std::nullopt;
    }
    // The lookup's requests go out just before the grab and are answered while the pixels are
    // converted, so the capture waits for the display once. The grab is kept only when the answer
    // puts the window over the same rectangle; a window that has moved is grabbed again.
    const platform::Rect rect = grab_rect(*last, crop);
    std::unique_ptr<platform::WindowLookup> lookup;
    std::optional<Grabbed> grabbed;
    try {
        lookup = windows_.start_find_window(title);
        cv::Mat bgr = capture_screen_bgr(rect);
        grabbed = Grabbed{rect, std::move(bgr)};
    } catch (const std::exception& e) {
        // Grabbed again once the window is known, where a failure reaches the caller.
        logger_.debug(std::string("预先截图失败: ") + e.what());
    }
    window = lookup ? lookup->result() : find_window(title);
    return grabbed;
}

std::optional<CaptureResult> Screenshot::part_of(const CaptureSnapshot& whole, const Crop& crop) {
    if (whole.bgr.empty() || whole.scale_factor != 1 || whole.scale_y != 1) return std::nullopt;
    const platform::Rect& region = whole.position;
    if (whole.bgr.cols != region.width || whole.bgr.rows != region.height) return std::nullopt;
    const platform::Rect grab = grab_rect(region, crop);
    const cv::Rect roi(grab.left - region.left, grab.top - region.top, grab.width, grab.height);
    if (roi.width <= 0 || roi.height <= 0 || (roi & cv::Rect(0, 0, region.width, region.height)) != roi)
        return std::nullopt;
    CaptureResult result;
    result.bgr = roi == cv::Rect(0, 0, region.width, region.height) ? whole.bgr : whole.bgr(roi).clone();
    result.position = {grab.left, grab.top, static_cast<int>(region.width * crop.w),
                       static_cast<int>(region.height * crop.h)};
    return result;
}

platform::Rect Screenshot::page_area(const Crop& crop) {
    return grab_rect({0, 0, kRefWidth, kRefHeight}, crop);
}

std::optional<CaptureResult> Screenshot::take_cloud_area(const Crop& crop) {
    // The whole page is taken as a whole; a part the page cannot hold too.
    if (crop == Crop{}) return std::nullopt;
    const platform::Rect area = page_area(crop);
    if (area.width <= 0 || area.height <= 0 || area.left < 0 || area.top < 0 || area.left + area.width > kRefWidth ||
        area.top + area.height > kRefHeight)
        return std::nullopt;
    auto bytes = cloud_->take_area(area);
    if (!bytes) return std::nullopt;
    CaptureResult result;
    result.bgr = same_file(false, area, *bytes);
    if (result.bgr.empty()) {
        result.bgr = frames_->get(area.height, area.width, CV_8UC3);
        // A picture of another size (a page zoomed) is no part of the page's pixels: the whole
        // page is taken instead.
        if (!ImageCodec::decode_into(bytes->data(), bytes->size(), result.bgr) || result.bgr.cols != area.width ||
            result.bgr.rows != area.height) {
            logger_.debug("游戏画面区域截图无法使用，改为整页截图");
            return std::nullopt;
        }
        keep_file(false, area, *bytes, result.bgr);
    }
    result.position = area;
    return result;
}

std::optional<cv::Mat> Screenshot::take_exact_page_area(const cv::Rect& area, cv::Point& origin) {
    if (!cloud_enabled() || !cloud_) return std::nullopt;
    const cv::Rect page(0, 0, kRefWidth, kRefHeight);
    const cv::Rect want = area & page;
    if (want.empty()) return std::nullopt;
    // The page capture codes the page in blocks of 16 x 16 pixels from its top-left corner (8 x 8
    // for the colour halved both ways), and the decoder blends each colour sample with its
    // neighbours: a pixel comes out the same only where its block and the blocks around it are
    // coded from the same pixels. So the part is the area's blocks and one more block on every
    // side, cut to the page (whose edges the whole capture has too).
    constexpr int kBlock = 16;
    const int left = std::max(0, (want.x / kBlock - 1) * kBlock);
    const int top = std::max(0, (want.y / kBlock - 1) * kBlock);
    const int right = std::min(kRefWidth, ((want.x + want.width + kBlock - 1) / kBlock + 1) * kBlock);
    const int bottom = std::min(kRefHeight, ((want.y + want.height + kBlock - 1) / kBlock + 1) * kBlock);
    const platform::Rect part{left, top, right - left, bottom - top};
    std::optional<std::string> bytes;
    try {
        bytes = cloud_->take_area(part);
    } catch (const std::exception& e) {
        logger_.debug(std::string("游戏画面区域截图失败: ") + e.what());
        return std::nullopt;
    }
    if (!bytes) return std::nullopt;
    // A picture of another size or kind (a page zoomed, a file of another format) is not the
    // part's pixels as the whole page's capture gives them.
    const bool jpeg = bytes->size() > 3 && bytes->compare(0, 3, "\xFF\xD8\xFF") == 0;
    const cv::Mat decoded = jpeg ? ImageCodec::decode(*bytes) : cv::Mat();
    if (decoded.cols != part.width || decoded.rows != part.height || decoded.type() != CV_8UC3) {
        logger_.debug("游戏画面区域截图无法使用，改为整页截图");
        return std::nullopt;
    }
    origin = want.tl();
    return decoded(cv::Rect(want.x - left, want.y - top, want.width, want.height)).clone();
}

std::size_t Screenshot::grabs_kept_ahead() const {
    return kept_ahead_.load();
}

std::optional<platform::Rect> Screenshot::last_place(const std::string& title) {
    std::lock_guard lock(place_mutex_);
    if (!last_place_ || last_title_ != title) return std::nullopt;
    return last_place_;
}

void Screenshot::remember_place(const std::string& title, const platform::Rect& region) {
    std::lock_guard lock(place_mutex_);
    last_title_ = title;
    last_place_ = region;
}

void Screenshot::forget_place(const std::string& title) {
    std::lock_guard lock(place_mutex_);
    if (last_title_ == title) last_place_.reset();
}

std::optional<CaptureResult> Screenshot::take_cloud_screenshot(const Crop& crop, bool prefer_frame) {
    if (!cloud_) return std::nullopt;
    if (auto part = take_cloud_area(crop)) return part;
    auto bytes = cloud_->take_screenshot(crop, prefer_frame);
    if (!bytes) return std::nullopt;
    cv::Mat image;
    try {
        image = decode_page(*bytes);
    } catch (const std::exception& e) {
        logger_.debug(std::string("游戏画面截图解码失败，回退浏览器截图: ") + e.what());
        bytes = cloud_->take_screenshot(crop, false);
        if (!bytes) return std::nullopt;
        image = decode_page(*bytes);
    }
    cv::Rect want(static_cast<int>(image.cols * crop.x), static_cast<int>(image.rows * crop.y),
                  static_cast<int>(image.cols * crop.w), static_cast<int>(image.rows * crop.h));
    cv::Rect have = want & cv::Rect(0, 0, image.cols, image.rows);
    CaptureResult result;
    // The whole page is the decoded frame itself; a part is copied out of it.
    if (have == cv::Rect(0, 0, image.cols, image.rows)) {
        result.bgr = image;
    } else {
        result.bgr = frames_->get(have.height, have.width, CV_8UC3);
        image(have).copyTo(result.bgr);
    }
    result.position = {want.x, want.y, want.width, want.height};
    return result;
}

}  // namespace kv
