#pragma once

#include <memory>
#include <string>

namespace kv::platform {
class Process;
}

namespace kv::test {

// A private X server for the simulated game: Xvfb on a free display (2560x1440x24, Composite)
// with openbox as window manager, so EWMH window lists and titles work. Ended with the object.
// Meant to give way to the shared Xvfb fixture of the test support once that exists.
class SimXvfb {
public:
    SimXvfb(int width = 2560, int height = 1440);
    ~SimXvfb();
    SimXvfb(const SimXvfb&) = delete;
    SimXvfb& operator=(const SimXvfb&) = delete;

    // ":N", for DISPLAY.
    const std::string& display() const { return display_; }

private:
    std::unique_ptr<platform::Process> xvfb_;
    std::unique_ptr<platform::Process> wm_;
    std::string display_;
};

}  // namespace kv::test
