#pragma once

#include <memory>
#include <string>

#include "platform/window_system.h"

namespace kv::platform {

class X11Connection;

// Windows through EWMH (_NET_CLIENT_LIST, _NET_WM_NAME, _NET_ACTIVE_WINDOW); without a window
// manager it walks the window tree under the root instead.
class X11WindowSystem final : public WindowSystem {
public:
    explicit X11WindowSystem(const std::string& display_name = {});
    ~X11WindowSystem() override;

    std::vector<WindowInfo> list_windows() override;
    std::optional<WindowInfo> window_info(WindowId id) override;
    // Reads the titles alone until one matches; only that window is described.
    std::optional<WindowInfo> find_window(const std::string& title) override;
    Size primary_screen_size() override;
    bool restore(WindowId id) override;
    bool activate(WindowId id) override;
    WindowId active_window() override;

    // True when an EWMH window manager announces itself on the display.
    bool has_window_manager();

private:
    // The top-level application windows in enumeration order.
    std::vector<unsigned long> client_windows();

    std::unique_ptr<X11Connection> conn_;
};

}  // namespace kv::platform
