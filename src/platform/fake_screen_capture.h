#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <vector>

#include "platform/screen_capture.h"

namespace kv::platform {

// A scripted screen for tests: `screen` holds the whole screen's pixels; `window_content` what
// each window draws itself (its background capture). Records every request.
class FakeScreenCapture final : public ScreenCapture {
public:
    PixelBuffer screen;
    std::map<WindowId, PixelBuffer> window_content;
    bool fail_screen = false;
    // view_screen_in_bands hands its view out in this many bands of whole rows (at most one band
    // per row) and, when `failing_band` is set, fails at that band after handing out the earlier ones.
    int bands = 1;
    std::optional<int> failing_band;
    std::vector<Rect> screen_requests;
    std::vector<WindowId> window_requests;

    PixelBuffer capture_screen(const Rect& rect) override {
        screen_requests.push_back(rect);
        if (fail_screen) throw std::runtime_error("screen grab refused");
        PixelBuffer out;
        out.width = rect.width;
        out.height = rect.height;
        out.bgrx.assign(static_cast<size_t>(rect.width) * rect.height * 4, 0);
        for (int y = 0; y < rect.height; ++y)
            for (int x = 0; x < rect.width; ++x) {
                int sx = rect.left + x, sy = rect.top + y;
                if (sx < 0 || sy < 0 || sx >= screen.width || sy >= screen.height) continue;
                for (int c = 0; c < 4; ++c)
                    out.bgrx[(static_cast<size_t>(y) * rect.width + x) * 4 + c] =
                        screen.bgrx[(static_cast<size_t>(sy) * screen.width + sx) * 4 + c];
            }
        return out;
    }
    // Like the display: only the part of the rectangle that lies on the screen, where the screen
    // holds it.
    void view_screen(const Rect& rect, const std::function<void(const PixelView&)>& use) override {
        screen_requests.push_back(rect);
        if (fail_screen) throw std::runtime_error("screen grab refused");
        const int x0 = std::max(rect.left, 0), y0 = std::max(rect.top, 0);
        const int x1 = std::min(rect.left + rect.width, screen.width);
        const int y1 = std::min(rect.top + rect.height, screen.height);
        if (x1 <= x0 || y1 <= y0) return use(PixelView{});
        const std::size_t stride = static_cast<std::size_t>(screen.width) * 4;
        use(PixelView{screen.bgrx.data() + static_cast<std::size_t>(y0) * stride + static_cast<std::size_t>(x0) * 4,
                      stride, x0 - rect.left, y0 - rect.top, x1 - x0, y1 - y0});
    }
    void view_screen_in_bands(const Rect& rect,
                              const std::function<void(const PixelView& band, int index, int count)>& use) override {
        view_screen(rect, [&](const PixelView& view) {
            const int count = std::clamp(bands, 1, std::max(view.height, 1));
            for (int k = 0; k < count; ++k) {
                if (failing_band == k) throw std::runtime_error("band grab refused");
                const int first = view.height * k / count, end = view.height * (k + 1) / count;
                PixelView band = view;
                if (band.bgrx) band.bgrx += static_cast<std::size_t>(first) * view.stride;
                band.top += first;
                band.height = end - first;
                use(band, k, count);
            }
        });
    }
    std::optional<PixelBuffer> capture_window(WindowId id) override {
        window_requests.push_back(id);
        auto it = window_content.find(id);
        if (it == window_content.end()) return std::nullopt;
        return it->second;
    }
};

}  // namespace kv::platform
