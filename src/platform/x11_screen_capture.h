#pragma once

#include <memory>
#include <set>
#include <string>

#include "platform/screen_capture.h"

namespace kv::platform {

class X11Connection;

// Screen rectangles through XShm (XGetImage when shared memory is unavailable); window content
// through XComposite, which keeps a redirected window's pixels even where it is covered.
class X11ScreenCapture final : public ScreenCapture {
public:
    // `allow_composite` false turns background capture off (it then always gives nullopt).
    explicit X11ScreenCapture(const std::string& display_name = {}, bool allow_composite = true);
    ~X11ScreenCapture() override;

    PixelBuffer capture_screen(const Rect& rect) override;
    void view_screen(const Rect& rect, const std::function<void(const PixelView&)>& use) override;
    void view_screen_in_bands(const Rect& rect,
                              const std::function<void(const PixelView& band, int index, int count)>& use) override;
    std::optional<PixelBuffer> capture_window(WindowId id) override;

    bool uses_shm() const { return shm_available_; }
    bool has_composite() const { return composite_available_; }

private:
    struct Shm;
    void grab_screen(const Rect& rect, int most_bands,
                     const std::function<void(const PixelView& band, int index, int count)>& use);
    void redirect(unsigned long window, int width, int height);
    void drain_events();

    std::unique_ptr<X11Connection> conn_;
    std::unique_ptr<Shm> shm_;
    bool shm_available_ = false;
    bool composite_available_ = false;
    bool damage_available_ = false;
    int damage_event_base_ = 0;
    std::set<unsigned long> redirected_;
};

}  // namespace kv::platform
