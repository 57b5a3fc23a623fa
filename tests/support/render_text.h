#pragma once

#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>

namespace kv::test {

// Test images with real CJK glyphs, drawn by Qt's QPainter on a QImage (offscreen platform).

enum class Backdrop { Plain, Gradient, Picture };

struct TextStyle {
    std::string family = "Noto Sans CJK SC";  // also "Noto Serif CJK SC"
    int pixel_size = 32;
    bool bold = false;
    cv::Scalar color{255, 255, 255};         // BGR
    cv::Scalar background{30, 30, 30};       // BGR; the gradient and picture start from it
    Backdrop backdrop = Backdrop::Plain;
};

struct PlacedText {
    std::string text;
    int x = 0, y = 0;                        // top-left of the text's box
    TextStyle style;
    cv::Rect rect;                           // filled in: the drawn text's bounding box
};

// Things drawn beside texts that are not text: a picture icon (a framed square with a shape in
// it), a round badge and a bullet dot, as a game puts them left of a label; and a button (a framed
// rounded rectangle) to draw a label on.
enum class MarkShape { Icon, Badge, Bullet, Button };

struct PlacedMark {
    MarkShape shape = MarkShape::Icon;
    cv::Rect rect;                            // the mark's bounding box
    cv::Scalar color{80, 180, 230};           // BGR
};

// A crop holding one line with `padding` pixels around the text. BGR, 8 bit.
cv::Mat render_line(const std::string& text, const TextStyle& style, int padding = 8);

// A canvas of the given size with each text drawn at its place; fills in the rectangles.
cv::Mat render_screen(std::vector<PlacedText>& texts, int width = 1920, int height = 1080,
                      const TextStyle& backdrop = {});

// The same with marks drawn first, under the texts.
cv::Mat render_screen(std::vector<PlacedText>& texts, const std::vector<PlacedMark>& marks, int width, int height,
                      const TextStyle& backdrop = {});

// Width in pixels that `text` takes in the style.
int text_width(const std::string& text, const TextStyle& style);

// Folds full-width letters, digits and punctuation to ASCII and drops spaces, so a reading can be
// compared with the drawn text.
std::string fold_text(const std::string& text);

}  // namespace kv::test
