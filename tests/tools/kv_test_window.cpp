// A stand-in for the game window in X11 tests: shows an image at its own size with a given title
// and the game's window class, repaints it like a game does, and writes every input event it
// receives to a log file, one line each:
//   ready | motion X Y | press B X Y | release B X Y | wheel up|down X Y
//   key_down KEYSYM TEXT | key_up KEYSYM | focus in|out | next
// With --next, SIGUSR1 makes the window show that image (same size) from then on; "next" is
// logged once it has been drawn, as a game's screen changes on its own.
// Usage: kv_test_window --image PNG --title TEXT --log FILE [--x N --y N] [--class NAME] [--next PNG]
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <sys/select.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "utils/image_codec.h"

namespace {

// The signal handlers do nothing but set these flags, as neither Xlib nor stdio may be called from
// a handler; the main loop does the work. Being flags and not counters, two SIGUSR1 that arrive
// before the loop looks count as one.
volatile std::sig_atomic_t g_stop = 0;
volatile std::sig_atomic_t g_next = 0;

// Encodes one code point as UTF-8: the lead byte tells the length, and each following byte carries
// six bits under 0x80. For 0x4e2d the three-byte branch gives 0xe4, 0xb8, 0xad, which is 中; 0xe9
// takes the two-byte branch and gives 0xc3, 0xa9.
std::string utf8(unsigned long cp) {
    std::string s;
    if (cp < 0x80) {
        s += static_cast<char>(cp);
    } else if (cp < 0x800) {
        s += static_cast<char>(0xc0 | (cp >> 6));
        s += static_cast<char>(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
        s += static_cast<char>(0xe0 | (cp >> 12));
        s += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        s += static_cast<char>(0x80 | (cp & 0x3f));
    } else {
        s += static_cast<char>(0xf0 | (cp >> 18));
        s += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
        s += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        s += static_cast<char>(0x80 | (cp & 0x3f));
    }
    return s;
}

// The character a keysym stands for, empty for function keys.
std::string keysym_text(KeySym ks) {
    // In these two ranges the keysym's number is the Latin-1 code point itself, so 0x61 gives "a".
    // The gap between them holds control codes.
    if ((ks >= 0x20 && ks <= 0x7e) || (ks >= 0xa0 && ks <= 0xff)) return utf8(ks);
    // X11 writes other Unicode characters as 0x01000000 plus the code point, so 0x01004e2d gives
    // 中. Keysyms outside these forms, such as Return (0xff0d), have no text here.
    if ((ks & 0xff000000UL) == 0x01000000UL) return utf8(ks & 0x00ffffffUL);
    return "";
}

}  // namespace

int main(int argc, char** argv) {
    std::string image_path, next_path, title, log_path, wm_class = "UnityWndClass";
    int pos_x = 0, pos_y = 0;
    // Options are read as name and value pairs. An unknown name is skipped along with its value,
    // and a last argument with no partner is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        if (a == "--image") image_path = argv[i + 1];
        else if (a == "--title") title = argv[i + 1];
        else if (a == "--log") log_path = argv[i + 1];
        else if (a == "--class") wm_class = argv[i + 1];
        else if (a == "--next") next_path = argv[i + 1];
        else if (a == "--x") pos_x = std::stoi(argv[i + 1]);
        else if (a == "--y") pos_y = std::stoi(argv[i + 1]);
    }
    if (image_path.empty() || log_path.empty()) {
        std::fprintf(stderr, "usage: kv_test_window --image PNG --title TEXT --log FILE [--x N --y N]\n");
        return 2;
    }
    cv::Mat bgr = kv::ImageCodec::read(image_path);
    if (bgr.empty()) {
        std::fprintf(stderr, "cannot read %s\n", image_path.c_str());
        return 1;
    }
    cv::Mat bgrx, next_bgrx;
    // The image is widened to four bytes per pixel, to match the 32-bit scanline units and the row
    // step given to XCreateImage below.
    cv::cvtColor(bgr, bgrx, cv::COLOR_BGR2BGRA);
    if (!next_path.empty()) {
        cv::Mat next = kv::ImageCodec::read(next_path);
        // One check covers two cases: an unreadable file gives an empty image, whose size also
        // differs. The sizes must match because the window and the XImage keep the dimensions of
        // the first image when the pixels are swapped.
        if (next.size() != bgr.size()) {
            std::fprintf(stderr, "cannot read %s at the size of the first image\n", next_path.c_str());
            return 1;
        }
        cv::cvtColor(next, next_bgrx, cv::COLOR_BGR2BGRA);
    }
    // Opened for appending, so lines already in the file are kept.
    FILE* log = std::fopen(log_path.c_str(), "a");
    if (!log) return 1;
    auto line = [&](const std::string& text) {
        std::fprintf(log, "%s\n", text.c_str());
        // Flushed per line, so a test can follow the log while the window is still running.
        std::fflush(log);
    };

    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        std::fprintf(stderr, "cannot open display\n");
        return 1;
    }
    std::signal(SIGTERM, [](int) { g_stop = 1; });
    std::signal(SIGINT, [](int) { g_stop = 1; });
    std::signal(SIGUSR1, [](int) { g_next = 1; });
    int screen = DefaultScreen(d);
    Window w = XCreateSimpleWindow(d, RootWindow(d, screen), pos_x, pos_y, static_cast<unsigned>(bgr.cols),
                                   static_cast<unsigned>(bgr.rows), 0, BlackPixel(d, screen),
                                   BlackPixel(d, screen));
    XSizeHints* hints = XAllocSizeHints();
    // Equal minimum and maximum sizes ask the window manager not to resize the window, which keeps
    // window coordinates equal to image pixels. The position flags ask it to honour the given
    // place.
    hints->flags = USPosition | PPosition | PMinSize | PMaxSize;
    hints->x = pos_x;
    hints->y = pos_y;
    hints->min_width = hints->max_width = bgr.cols;
    hints->min_height = hints->max_height = bgr.rows;
    XClassHint* class_hint = XAllocClassHint();
    std::string res_name = "kv_test_window";
    class_hint->res_name = res_name.data();
    class_hint->res_class = wm_class.data();
    Xutf8SetWMProperties(d, w, title.c_str(), title.c_str(), nullptr, 0, hints, nullptr, class_hint);
    // Sets the title again as raw UTF-8, since the older title property can depend on the locale
    // while window managers prefer this one. The length is in bytes, not characters.
    XChangeProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), XInternAtom(d, "UTF8_STRING", False), 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(title.data()),
                    static_cast<int>(title.size()));
    XFree(hints);
    XFree(class_hint);
    // With this protocol registered, closing the window sends a ClientMessage, so the loop can end
    // and clean up; otherwise the window manager may simply cut the connection.
    Atom wm_delete = XInternAtom(d, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(d, w, &wm_delete, 1);
    XSelectInput(d, w,
                 ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask |
                     KeyReleaseMask | StructureNotifyMask | FocusChangeMask);

    // The XImage borrows the pixels of `bgrx` without copying them, so that buffer must outlive
    // every paint. The step is passed because it is the true distance in bytes between rows.
    XImage* img = XCreateImage(d, DefaultVisual(d, screen), static_cast<unsigned>(DefaultDepth(d, screen)),
                               ZPixmap, 0, reinterpret_cast<char*>(bgrx.data), static_cast<unsigned>(bgrx.cols),
                               static_cast<unsigned>(bgrx.rows), 32, static_cast<int>(bgrx.step));
    GC gc = XCreateGC(d, w, 0, nullptr);
    XMapWindow(d, w);
    XFlush(d);

    bool ready = false;
    auto paint = [&] { XPutImage(d, w, gc, img, 0, 0, 0, 0, static_cast<unsigned>(bgrx.cols), static_cast<unsigned>(bgrx.rows)); };
    int fd = ConnectionNumber(d);
    while (!g_stop) {
        // A SIGUSR1 that comes before the first exposure stays pending until the window is ready.
        // The flag is cleared before the drawing, so a signal arriving during it causes another
        // round instead of being lost.
        if (g_next && ready) {
            g_next = 0;
            if (!next_bgrx.empty()) {
                // Assigning a cv::Mat shares the pixels and may free the old buffer, so the
                // image's pointer has to be moved to the new data before the next paint.
                bgrx = next_bgrx;
                img->data = reinterpret_cast<char*>(bgrx.data);
                paint();
                // Waits until the server has processed the drawing, whereas XFlush would only send
                // it. This is what lets "next" mean that the new picture has been drawn.
                XSync(d, False);
                line("next");
            }
        }
        // Xlib may already have read events into its own queue, leaving the socket quiet. Going
        // straight to select would then sleep while there is work to do.
        if (!XPending(d)) {
            fd_set fds;
            FD_ZERO(&fds);
            FD_SET(fd, &fds);
            // Wakes the loop after 100 ms without input, so an idle window repaints about ten
            // times a second and a stop request is noticed promptly. Both the set and the timeout
            // are rebuilt each time because select may alter them.
            timeval tv{0, 100000};
            if (select(fd + 1, &fds, nullptr, nullptr, &tv) == 0) {
                // Like a game, the window repaints all the time, not only on exposure.
                if (ready) {
                    paint();
                    XFlush(d);
                }
                continue;
            }
            // Reached when select was interrupted by a signal, or when the bytes on the socket did
            // not make up an event. XNextEvent would block in that case and keep the loop from
            // seeing the flags.
            if (!XPending(d)) continue;
        }
        XEvent ev;
        XNextEvent(d, &ev);
        switch (ev.type) {
        case Expose:
            paint();
            XFlush(d);
            // A count of 0 marks the last Expose of a series, so "ready" is written once, after
            // the whole window has been painted.
            if (!ready && ev.xexpose.count == 0) {
                ready = true;
                line("ready");
            }
            break;
        case MotionNotify:
            line("motion " + std::to_string(ev.xmotion.x) + " " + std::to_string(ev.xmotion.y));
            break;
        case ButtonPress:
        case ButtonRelease: {
            unsigned b = ev.xbutton.button;
            std::string at = " " + std::to_string(ev.xbutton.x) + " " + std::to_string(ev.xbutton.y);
            // X11 reports the wheel as buttons 4 (up) and 5 (down), with a press and a release for
            // every notch. Only the press is logged, so one notch gives one line.
            if (b == 4 || b == 5) {
                if (ev.type == ButtonPress) line(std::string("wheel ") + (b == 4 ? "up" : "down") + at);
            } else {
                line((ev.type == ButtonPress ? "press " : "release ") + std::to_string(b) + at);
            }
            break;
        }
        case KeyPress:
        case KeyRelease: {
            char buf[32];
            KeySym ks = NoSymbol;
            // The keysym takes modifiers into account, so Shift with the a key gives "A". The text
            // in `buf` is not used; keysym_text derives it from the keysym, which also covers
            // characters beyond Latin-1.
            XLookupString(&ev.xkey, buf, sizeof buf, &ks, nullptr);
            const char* name = XKeysymToString(ks);
            // A keysym without a name is logged as its decimal number.
            std::string ks_name = name ? name : std::to_string(ks);
            // For the a key this writes "key_down a a". A key without text still gets the
            // separating space, so "key_down Return" ends in a blank.
            if (ev.type == KeyPress) line("key_down " + ks_name + " " + keysym_text(ks));
            else line("key_up " + ks_name);
            break;
        }
        case FocusIn:
            line("focus in");
            break;
        case FocusOut:
            line("focus out");
            break;
        case MappingNotify:
            // Xlib caches the keyboard mapping. A program that types characters by remapping
            // keycodes would otherwise have its keys logged under their old names.
            XRefreshKeyboardMapping(&ev.xmapping);
            break;
        case ClientMessage:
            if (static_cast<Atom>(ev.xclient.data.l[0]) == wm_delete) g_stop = 1;
            break;
        default:
            break;
        }
    }
    // XDestroyImage frees the data pointer along with the structure, so it must be cleared first
    // or the matrix's memory would be freed a second time.
    img->data = nullptr;  // owned by the cv::Mat
    XDestroyImage(img);
    XFreeGC(d, gc);
    XDestroyWindow(d, w);
    XCloseDisplay(d);
    std::fclose(log);
    return 0;
}
