#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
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
    // The remembered window's check goes out at once; its answer is read on `result()`.
    std::unique_ptr<WindowLookup> start_find_window(const std::string& title) override;
    Size primary_screen_size() override;
    bool restore(WindowId id) override;
    bool activate(WindowId id) override;
    WindowId active_window() override;

    // True when an EWMH window manager announces itself on the display.
    bool has_window_manager();
    // How many lookups the remembered window answered in one round trip (benchmarks and tests
    // tell by it that the quick check ran).
    std::size_t remembered_lookups() const;
    // How many of those asked only for the window's place and state: no event since the last full
    // check showed a change to what else the answer rests on.
    std::size_t watched_lookups() const;
    // How many screen sizes the remembered output and CRTC answered in one round trip.
    std::size_t remembered_outputs() const;

private:
    struct Remembered;
    struct RememberedAsk;
    class StartedLookup;
    struct PrimaryOutput;
    // The primary output's size from the output and CRTC the last full answer found, asked for
    // together with the primary output and the output list in one round trip; nullopt when those
    // no longer lead to them.
    std::optional<Size> remembered_screen_size();
    // The top-level application windows in enumeration order. Without a window manager's list,
    // `tree_order` (when given) receives the root's children in the order they were examined.
    std::vector<unsigned long> client_windows(std::vector<unsigned long>* tree_order = nullptr,
                                              bool* from_client_list = nullptr);
    // The window found by the last lookup of `title`, checked afresh in one round trip to be still
    // the first window of that title in enumeration order; nullopt when that cannot be shown.
    std::optional<WindowInfo> find_remembered(const std::string& title);
    // The same check in two halves: its requests sent (null when nothing is remembered for
    // `title`), then its replies read, or dropped unread.
    std::unique_ptr<RememberedAsk> ask_remembered(const std::string& title);
    std::optional<WindowInfo> check_remembered(RememberedAsk& ask);
    void drop_remembered(RememberedAsk& ask);
    // Reads the events that have arrived; true when one of them may change the remembered answer.
    // Call with the mutex held.
    bool remembered_changed();

    std::unique_ptr<X11Connection> conn_;
    std::unique_ptr<Remembered> remembered_;
    std::atomic<std::size_t> remembered_lookups_{0};
    std::atomic<std::size_t> watched_lookups_{0};
    std::unique_ptr<PrimaryOutput> primary_;
    std::atomic<std::size_t> remembered_outputs_{0};
};

}  // namespace kv::platform
