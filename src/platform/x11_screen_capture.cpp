#include "platform/x11_screen_capture.h"

#include "platform/no_display.h"

#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>
#include <sched.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "platform/x11_connection.h"

namespace kv::platform {

namespace {

// A grab handed out in bands has bands of at least this many pixels and at most kMostBands of
// them: each band costs the display a reply and the caller a wake-up, so a band must carry enough
// pixels for its conversion to cover the copy of the next.
constexpr long kBandPixels = 1L << 18;
constexpr int kMostBands = 8;

// Bands pay only while the display copies on another CPU than the one converting: on a single CPU
// the two take turns, and each band only adds a switch between them.
bool may_use_several_cpus() {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    return sched_getaffinity(0, sizeof cpus, &cpus) == 0 && CPU_COUNT(&cpus) > 1;
}

// How long the first capture of a window waits for the window to repaint after redirection.
constexpr std::chrono::milliseconds kFirstPaintWait{500};

// Copies an XImage of a 24/32-bit TrueColor visual into BGRX rows.
void copy_image(const XImage* img, int width, int height, std::uint8_t* dst, int dst_stride) {
    if (img->bits_per_pixel != 32 || img->red_mask != 0xff0000 || img->green_mask != 0xff00 || img->blue_mask != 0xff ||
        img->byte_order != LSBFirst)
        throw std::runtime_error("unsupported X pixel format (need 32-bit BGRX)");
    const auto* src = reinterpret_cast<const std::uint8_t*>(img->data);
    for (int y = 0; y < height; ++y)
        std::memcpy(dst + static_cast<size_t>(y) * dst_stride, src + static_cast<size_t>(y) * img->bytes_per_line,
                    static_cast<size_t>(width) * 4);
}

}  // namespace

// One shared-memory segment reused while the requested size and format stay the same.
struct X11ScreenCapture::Shm {
    XShmSegmentInfo info{};
    XImage* image = nullptr;
    int width = 0;
    int height = 0;
    int depth = 0;
    Visual* visual = nullptr;

    // The shared-memory image of w x h pixels for drawables of `depth`, made anew when the size or
    // the format changes; null when shared memory cannot be used (e.g. a remote display).
    XImage* get(X11Connection& conn, int w, int h, Visual* v, int bits) {
        if (image && width == w && height == h && depth == bits && visual == v) return image;
        Display* d = conn.display();
        release(d);
        XImage* img = XShmCreateImage(d, v, static_cast<unsigned>(bits), ZPixmap, nullptr, &info,
                                      static_cast<unsigned>(w), static_cast<unsigned>(h));
        if (img) {
            info.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(img->bytes_per_line) * h, IPC_CREAT | 0600);
            if (info.shmid >= 0) {
                info.shmaddr = img->data = static_cast<char*>(shmat(info.shmid, nullptr, 0));
                info.readOnly = False;
                conn.begin_trap();
                XShmAttach(d, &info);
                bool attached = conn.end_trap() == 0;
                // Marked for removal now: it goes away with the last detach, even on a crash.
                shmctl(info.shmid, IPC_RMID, nullptr);
                if (attached) {
                    image = img;
                    width = w;
                    height = h;
                    depth = bits;
                    visual = v;
                    return img;
                }
                shmdt(info.shmaddr);
            }
            XDestroyImage(img);
        }
        return nullptr;
    }

    void release(Display* d) {
        if (!image) return;
        XShmDetach(d, &info);
        XSync(d, False);
        XDestroyImage(image);
        shmdt(info.shmaddr);
        image = nullptr;
    }
};

X11ScreenCapture::X11ScreenCapture(const std::string& display_name, bool allow_composite)
    : conn_(std::make_unique<X11Connection>(display_name)), shm_(std::make_unique<Shm>()) {
    Display* d = conn_->display();
    shm_available_ = XShmQueryExtension(d);
    int event_base = 0, error_base = 0;
    int major = 0, minor = 4;
    composite_available_ = allow_composite && XCompositeQueryExtension(d, &event_base, &error_base) &&
                           XCompositeQueryVersion(d, &major, &minor) && (major > 0 || minor >= 2);
    int damage_error_base = 0;
    damage_available_ = composite_available_ && XDamageQueryExtension(d, &damage_event_base_, &damage_error_base);
}

X11ScreenCapture::~X11ScreenCapture() {
    std::lock_guard lock(conn_->mutex());
    Display* d = conn_->display();
    shm_->release(d);
    conn_->begin_trap();
    for (unsigned long w : redirected_) XCompositeUnredirectWindow(d, w, CompositeRedirectAutomatic);
    conn_->end_trap();
}

PixelBuffer X11ScreenCapture::capture_screen(const Rect& rect) {
    if (rect.width <= 0 || rect.height <= 0) throw std::runtime_error("empty capture rectangle");
    std::lock_guard lock(conn_->mutex());
    Display* d = conn_->display();
    int screen = DefaultScreen(d);
    int sw = DisplayWidth(d, screen), sh = DisplayHeight(d, screen);

    PixelBuffer out;
    out.width = rect.width;
    out.height = rect.height;
    out.bgrx.assign(static_cast<size_t>(rect.width) * rect.height * 4, 0);
    // Only the part on the screen can be read; the rest stays black.
    int x0 = std::max(rect.left, 0), y0 = std::max(rect.top, 0);
    int x1 = std::min(rect.left + rect.width, sw), y1 = std::min(rect.top + rect.height, sh);
    if (x1 <= x0 || y1 <= y0) return out;
    int w = x1 - x0, h = y1 - y0;
    std::uint8_t* dst = out.bgrx.data() + (static_cast<size_t>(y0 - rect.top) * rect.width + (x0 - rect.left)) * 4;

    XImage* shm = shm_available_ ? shm_->get(*conn_, w, h, DefaultVisual(d, screen), DefaultDepth(d, screen)) : nullptr;
    shm_available_ = shm != nullptr;
    if (shm) {
        conn_->begin_trap();
        Bool ok = XShmGetImage(d, conn_->root(), shm, x0, y0, AllPlanes);
        if (conn_->end_trap() != 0 || !ok) throw std::runtime_error("XShmGetImage failed");
        copy_image(shm, w, h, dst, rect.width * 4);
        return out;
    }
    conn_->begin_trap();
    XImage* img =
        XGetImage(d, conn_->root(), x0, y0, static_cast<unsigned>(w), static_cast<unsigned>(h), AllPlanes, ZPixmap);
    int err = conn_->end_trap();
    if (!img || err) {
        if (img) XDestroyImage(img);
        throw std::runtime_error("XGetImage of the screen failed");
    }
    try {
        copy_image(img, w, h, dst, rect.width * 4);
    } catch (...) {
        XDestroyImage(img);
        throw;
    }
    XDestroyImage(img);
    return out;
}

void X11ScreenCapture::view_screen(const Rect& rect, const std::function<void(const PixelView&)>& use) {
    grab_screen(rect, 1, [&](const PixelView& view, int, int) { use(view); });
}

void X11ScreenCapture::view_screen_in_bands(const Rect& rect,
                                            const std::function<void(const PixelView&, int, int)>& use) {
    grab_screen(rect, kMostBands, use);
}

void X11ScreenCapture::grab_screen(const Rect& rect, int most_bands,
                                   const std::function<void(const PixelView&, int, int)>& use) {
    if (rect.width <= 0 || rect.height <= 0) throw std::runtime_error("empty capture rectangle");
    std::unique_lock lock(conn_->mutex());
    Display* d = conn_->display();
    int screen = DefaultScreen(d);
    int sw = DisplayWidth(d, screen), sh = DisplayHeight(d, screen);
    int x0 = std::max(rect.left, 0), y0 = std::max(rect.top, 0);
    int x1 = std::min(rect.left + rect.width, sw), y1 = std::min(rect.top + rect.height, sh);
    if (x1 <= x0 || y1 <= y0) {
        lock.unlock();
        use(PixelView{}, 0, 1);
        return;
    }
    const int w = x1 - x0, h = y1 - y0;
    XImage* shm = shm_available_ ? shm_->get(*conn_, w, h, DefaultVisual(d, screen), DefaultDepth(d, screen)) : nullptr;
    shm_available_ = shm != nullptr;
    if (!shm) {
        lock.unlock();
        ScreenCapture::view_screen(rect, [&](const PixelView& view) { use(view, 0, 1); });  // XGetImage
        return;
    }
    if (shm->bits_per_pixel != 32 || shm->red_mask != 0xff0000 || shm->green_mask != 0xff00 || shm->blue_mask != 0xff ||
        shm->byte_order != LSBFirst)
        throw std::runtime_error("unsupported X pixel format (need 32-bit BGRX)");
    const int count = most_bands > 1 && may_use_several_cpus()
                          ? static_cast<int>(std::clamp<long>(static_cast<long>(w) * h / kBandPixels, 1,
                                                              std::min({most_bands, kMostBands, h})))
                          : 1;
    const auto stride = static_cast<std::size_t>(shm->bytes_per_line);
    const auto row = [&](int band) { return static_cast<int>(static_cast<long>(h) * band / count); };

    // Through Xlib's XCB connection: each reply carries any error of its request, so the grab is
    // one round trip (Xlib's error trap would add a sync, a second one). All bands are asked for at
    // once, each into its rows of the segment, and the display answers each as soon as it has
    // copied it. While the server is grabbed it serves no other client, so nothing is drawn
    // between two bands: they show one moment, as a single request does.
    xcb_connection_t* c = XGetXCBConnection(d);
    std::array<xcb_shm_get_image_cookie_t, kMostBands> cookies{};
    if (count > 1) xcb_grab_server(c);
    for (int k = 0; k < count; ++k)
        cookies[k] = xcb_shm_get_image(c, static_cast<xcb_drawable_t>(conn_->root()), static_cast<std::int16_t>(x0),
                                       static_cast<std::int16_t>(y0 + row(k)), static_cast<std::uint16_t>(w),
                                       static_cast<std::uint16_t>(row(k + 1) - row(k)), ~0U, XCB_IMAGE_FORMAT_Z_PIXMAP,
                                       static_cast<xcb_shm_seg_t>(shm_->info.shmseg),
                                       static_cast<std::uint32_t>(row(k) * stride));
    if (count > 1) xcb_ungrab_server(c);
    xcb_flush(c);

    // Replies not taken because a band failed or `use` threw are dropped: later requests on the
    // connection must not meet them.
    int next = 0;
    struct DropUntaken {
        xcb_connection_t* c;
        const std::array<xcb_shm_get_image_cookie_t, kMostBands>& cookies;
        const int& next;
        int count;
        ~DropUntaken() {
            for (int k = next; k < count; ++k) xcb_discard_reply(c, cookies[k].sequence);
        }
    } drop{c, cookies, next, count};
    while (next < count) {
        const int k = next++;
        xcb_generic_error_t* error = nullptr;
        xcb_shm_get_image_reply_t* reply = xcb_shm_get_image_reply(c, cookies[k], &error);
        std::free(reply);
        if (error || !reply) {
            std::free(error);
            throw std::runtime_error("XShmGetImage failed");
        }
        // The segment is read under the lock: the next grab reuses it.
        use(PixelView{reinterpret_cast<const std::uint8_t*>(shm->data) + row(k) * stride, stride, x0 - rect.left,
                      y0 - rect.top + row(k), w, row(k + 1) - row(k)},
            k, count);
    }
}

std::optional<PixelBuffer> X11ScreenCapture::capture_window(WindowId id) {
    if (!composite_available_ || id == 0) return std::nullopt;
    std::lock_guard lock(conn_->mutex());
    Display* d = conn_->display();
    Window w = static_cast<Window>(id);
    conn_->begin_trap();
    XWindowAttributes attrs{};
    bool exists = XGetWindowAttributes(d, w, &attrs);
    if (conn_->end_trap() != 0 || !exists || attrs.map_state != IsViewable || !attrs.visual) return std::nullopt;

    // The client window itself is redirected, not the window manager's frame: its pixmap is
    // exactly the client area in the window's own pixel format, whatever the frame does.
    if (!redirected_.count(w)) {
        redirect(w, attrs.width, attrs.height);
        redirected_.insert(w);
    }
    conn_->begin_trap();
    // A new name every time: the pixmap is replaced whenever the window is resized or remapped.
    Pixmap pixmap = XCompositeNameWindowPixmap(d, w);
    int err = conn_->end_trap();
    XImage* img = nullptr;
    bool shared = false;
    if (pixmap && !err) {
        XImage* shm =
            shm_available_ ? shm_->get(*conn_, attrs.width, attrs.height, attrs.visual, attrs.depth) : nullptr;
        shm_available_ = shm != nullptr;
        if (shm) {
            conn_->begin_trap();
            Bool ok = XShmGetImage(d, pixmap, shm, attrs.border_width, attrs.border_width, AllPlanes);
            err = conn_->end_trap();
            if (ok && !err) img = shm, shared = true;
        } else {
            conn_->begin_trap();
            img = XGetImage(d, pixmap, attrs.border_width, attrs.border_width, static_cast<unsigned>(attrs.width),
                            static_cast<unsigned>(attrs.height), AllPlanes, ZPixmap);
            err = conn_->end_trap();
        }
    }
    if (pixmap) XFreePixmap(d, pixmap);
    if (!img || err) {
        if (img && !shared) XDestroyImage(img);
        // The id may be gone, or reused by a window that was never redirected: start afresh.
        redirected_.erase(w);
        return std::nullopt;
    }
    // An image read from a pixmap carries no visual, so no colour masks: they are the window's.
    img->red_mask = attrs.visual->red_mask;
    img->green_mask = attrs.visual->green_mask;
    img->blue_mask = attrs.visual->blue_mask;
    PixelBuffer out;
    out.width = attrs.width;
    out.height = attrs.height;
    out.bgrx.resize(static_cast<size_t>(out.width) * out.height * 4);
    bool copied = true;
    try {
        copy_image(img, out.width, out.height, out.bgrx.data(), out.width * 4);
    } catch (...) {
        copied = false;
    }
    if (!shared) XDestroyImage(img);
    if (!copied) return std::nullopt;
    return out;
}

void X11ScreenCapture::redirect(unsigned long window, int width, int height) {
    Display* d = conn_->display();
    Window w = static_cast<Window>(window);
    // Automatic redirection: the server keeps the window's pixels off-screen and still shows it
    // as before. The new buffer starts without the parts that were covered, so the window is
    // asked to repaint and, briefly, awaited until it has drawn all of its area once.
    conn_->begin_trap();
    XCompositeRedirectWindow(d, w, CompositeRedirectAutomatic);
    conn_->end_trap();  // BadAccess: someone else redirects it already, which serves as well
    Damage damage = 0;
    if (damage_available_) {
        conn_->begin_trap();
        damage = XDamageCreate(d, w, XDamageReportRawRectangles);
        if (conn_->end_trap() != 0) damage = 0;
        drain_events();  // the server's own clearing of the new buffer, not the window's paint
    }
    XEvent expose{};
    expose.xexpose.type = Expose;
    expose.xexpose.window = w;
    expose.xexpose.width = width;
    expose.xexpose.height = height;
    conn_->begin_trap();
    XSendEvent(d, w, False, ExposureMask, &expose);
    conn_->end_trap();
    if (!damage) return;

    // A large paint arrives in several requests, each reported on its own.
    Region painted = XCreateRegion();
    const auto deadline = std::chrono::steady_clock::now() + kFirstPaintWait;
    for (;;) {
        while (XPending(d)) {
            XEvent ev;
            XNextEvent(d, &ev);
            if (ev.type != damage_event_base_ + XDamageNotify) continue;
            const auto* notify = reinterpret_cast<const XDamageNotifyEvent*>(&ev);
            if (notify->damage != damage) continue;
            XRectangle area = notify->area;
            XUnionRectWithRegion(&area, painted, painted);
        }
        if (XRectInRegion(painted, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height)) == RectangleIn)
            break;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd pfd{ConnectionNumber(d), POLLIN, 0};
        ::poll(&pfd, 1, static_cast<int>(left.count()));
    }
    XDestroyRegion(painted);
    conn_->begin_trap();
    XDamageDestroy(d, damage);
    conn_->end_trap();
    drain_events();
}

// The connection selects no events of its own; damage notifications from a finished wait are
// of no further use.
void X11ScreenCapture::drain_events() {
    Display* d = conn_->display();
    while (XPending(d)) {
        XEvent ev;
        XNextEvent(d, &ev);
    }
}

ScreenCapture& screen_capture() {
    static std::unique_ptr<ScreenCapture> instance = []() -> std::unique_ptr<ScreenCapture> {
        try {
            return std::make_unique<X11ScreenCapture>();
        } catch (const std::exception& e) {
            return std::make_unique<NoDisplayScreenCapture>(e.what());
        }
    }();
    return *instance;
}

}  // namespace kv::platform
