#pragma once

// How much longer than usual the tests' real-time waits may take. The sanitizer build runs every
// program (the launcher, the runner, the browser's driver stays plain) several times slower, so its
// test wrapper sets KV_TEST_TIME_SCALE; otherwise it is 1. Only waits for outside processes and
// windows are scaled: what a test asserts about its results never is.

#include <cstdlib>

namespace kv::test {

inline double time_scale() {
    static const double scale = [] {
        const char* text = std::getenv("KV_TEST_TIME_SCALE");
        if (!text) return 1.0;
        char* end = nullptr;
        const double v = std::strtod(text, &end);
        if (end == text || !(v >= 1.0)) return 1.0;
        return v > 20.0 ? 20.0 : v;
    }();
    return scale;
}

// A wait of `seconds` in this build.
inline double scaled(double seconds) { return seconds * time_scale(); }

}  // namespace kv::test
