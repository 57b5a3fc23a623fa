#pragma once

#include <mutex>
#include <string>

// Xlib's types, forward-declared so that users of this header do not pull in Xlib.
struct _XDisplay;

namespace kv::platform {

// One Xlib connection with a lock around its use and an error trap: X errors are recorded for
// the call that caused them instead of ending the process (Xlib's default).
class X11Connection {
public:
    // `display_name` empty: $DISPLAY. Throws std::runtime_error when the display cannot be opened.
    explicit X11Connection(const std::string& display_name = {});
    ~X11Connection();
    X11Connection(const X11Connection&) = delete;
    X11Connection& operator=(const X11Connection&) = delete;

    _XDisplay* display() const { return display_; }
    unsigned long root() const;
    std::recursive_mutex& mutex() { return mutex_; }
    const std::string& name() const { return name_; }

    // Records X errors from now until `end_trap`, which syncs and returns the first error code
    // seen (0 for none). Call with the mutex held.
    void begin_trap();
    int end_trap();

private:
    _XDisplay* display_ = nullptr;
    std::string name_;
    std::recursive_mutex mutex_;
};

}  // namespace kv::platform
