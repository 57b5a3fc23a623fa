#pragma once

namespace kv {

// A part of the game window's client area as fractions (x, y, width, height); (0, 0, 1, 1) is
// the whole area.
struct Crop {
    double x = 0;
    double y = 0;
    double w = 1;
    double h = 1;
    bool operator==(const Crop&) const = default;
};

}  // namespace kv
