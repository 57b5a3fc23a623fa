/*
 * Answers window queries from a plain list and logs the restore and activate requests that
 * succeed. Both look the window up by id, so an unknown id returns false and changes neither the
 * logs nor the active window.
 */
#pragma once

#include <vector>

#include "platform/window_system.h"

namespace kv::platform {

// A scripted desktop for tests: the windows are whatever the test puts in `windows`.
class FakeWindowSystem final : public WindowSystem {
public:
    std::vector<WindowInfo> windows;
    Size screen{1920, 1080};
    WindowId active = 0;
    std::vector<WindowId> restored;
    std::vector<WindowId> activated;

    std::vector<WindowInfo> list_windows() override { return windows; }
    std::optional<WindowInfo> window_info(WindowId id) override {
        for (const auto& w : windows)
            if (w.id == id) return w;
        return std::nullopt;
    }
    Size primary_screen_size() override { return screen; }
    bool restore(WindowId id) override {
        for (auto& w : windows)
            if (w.id == id) {
                // Changes the listed window itself, so later queries see it restored; a window
                // that was not minimized is logged too.
                w.minimized = false;
                restored.push_back(id);
                return true;
            }
        return false;
    }
    bool activate(WindowId id) override {
        if (!window_info(id)) return false;
        activated.push_back(id);
        active = id;
        return true;
    }
    WindowId active_window() override { return active; }
};

}  // namespace kv::platform
