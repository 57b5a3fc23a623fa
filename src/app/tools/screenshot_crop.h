#pragma once

#include <string>

namespace kv {

// A rectangle of an image in pixels.
struct PixelRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const PixelRect&) const = default;
};

// Reads a crop text typed into the screenshot window for an image of `image_width` x
// `image_height`: four parts, "(x / W, y / H, w / W, h / H)" (the denominator must be the image's
// own size) or bare pixel numbers, optionally in round brackets; values round to the nearest
// pixel, halves to even. The region must be non-empty and lie in the image. Throws
// std::invalid_argument with the text to show.
PixelRect parse_screenshot_crop(const std::string& text, int image_width, int image_height);

}  // namespace kv
