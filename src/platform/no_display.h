#pragma once

#include <stdexcept>
#include <string>

#include "platform/screen_capture.h"
#include "platform/window_system.h"

namespace kv::platform {

// Stand-ins used when no X display can be opened (a container playing the cloud edition): no
// windows, and a capture that fails with the reason, so nothing breaks until the desktop is used.
class NoDisplayWindowSystem final : public WindowSystem {
public:
    std::vector<WindowInfo> list_windows() override { return {}; }
    std::optional<WindowInfo> window_info(WindowId) override { return std::nullopt; }
    Size primary_screen_size() override { return {0, 0}; }
    bool restore(WindowId) override { return false; }
    bool activate(WindowId) override { return false; }
    WindowId active_window() override { return 0; }
};

class NoDisplayScreenCapture final : public ScreenCapture {
public:
    explicit NoDisplayScreenCapture(std::string reason) : reason_(std::move(reason)) {}
    PixelBuffer capture_screen(const Rect&) override { throw std::runtime_error(reason_); }
    std::optional<PixelBuffer> capture_window(WindowId) override { return std::nullopt; }

private:
    std::string reason_;
};

}  // namespace kv::platform
