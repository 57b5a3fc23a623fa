/*
 * Turns typed crop text into a pixel rectangle that lies inside the given image. The text is
 * trimmed, stripped of one bracket pair and split at commas; each part is then read as a fraction
 * or a bare number, rounded, and the four results are range-checked together.
 */
#include "app/tools/screenshot_crop.h"

#include <array>
#include <cfenv>
#include <cmath>
#include <regex>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace kv {

namespace {

std::string trim_field(std::string_view s) {
    const auto is_space = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    };
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return std::string(s);
}

// Nearest integer, halves to the even one.
int round_half_even(double value) {
    // nearbyint follows the thread's current rounding mode, so the mode is set for this call and
    // put back: 2.5 gives 2 and 3.5 gives 4.
    const int saved = std::fegetround();
    std::fesetround(FE_TONEAREST);
    const double rounded = std::nearbyint(value);
    std::fesetround(saved);
    return static_cast<int>(rounded);
}

// A whole decimal number as written (no exponent, no "inf"/"nan"); false otherwise.
bool read_decimal(const std::string& text, double& out) {
    // The pattern runs before stod, which would also accept exponents and hex and would ignore
    // trailing text.
    static const std::regex number(R"([+-]?(\d+(\.\d*)?|\.\d+))");
    if (!std::regex_match(text, number)) return false;
    out = std::stod(text);
    return std::isfinite(out) && std::abs(out) < 1e9;
}

}  // namespace

PixelRect parse_screenshot_crop(const std::string& input, int image_width, int image_height) {
    std::string text = trim_field(input);
    // A lone bracket stays in its part and makes the number parse fail.
    if (text.size() >= 2 && text.front() == '(' && text.back() == ')')
        text = trim_field(text.substr(1, text.size() - 2));

    std::vector<std::string> parts;
    std::size_t begin = 0;
    // Empty parts are kept, so "1,2,3,4," counts as five parts and is refused.
    while (true) {
        const std::size_t comma = text.find(',', begin);
        parts.push_back(trim_field(text.substr(begin, comma == std::string::npos ? std::string::npos : comma - begin)));
        if (comma == std::string::npos) break;
        begin = comma + 1;
    }
    if (parts.size() != 4) throw std::invalid_argument("crop 值必须包含 4 个部分");

    static const std::regex fraction(R"((-?\d+(?:\.\d+)?)\s*/\s*(-?\d+(?:\.\d+)?))");
    // Parts 0 and 2 are measured against the width, 1 and 3 against the height.
    const std::array<int, 4> expected = {image_width, image_height, image_width, image_height};
    std::array<int, 4> values{};
    for (int i = 0; i < 4; ++i) {
        const std::string& part = parts[static_cast<std::size_t>(i)];
        if (part.find('/') != std::string::npos) {
            std::smatch m;
            if (!std::regex_match(part, m, fraction)) throw std::invalid_argument("比例格式不正确");
            const double numerator = std::stod(m[1].str());
            const double denominator = std::stod(m[2].str());
            if (denominator <= 0) throw std::invalid_argument("比例分母必须大于 0");
            // With the denominator equal to the image size, the numerator already is the pixel
            // value: "960 / 1920" gives 960 without dividing.
            if (std::abs(denominator - expected[static_cast<std::size_t>(i)]) > 0.000001)
                throw std::invalid_argument("第 " + std::to_string(i + 1) + " 项分母应为 " +
                                            std::to_string(expected[static_cast<std::size_t>(i)]));
            if (std::abs(numerator) >= 1e9) throw std::invalid_argument("比例格式不正确");
            values[static_cast<std::size_t>(i)] = round_half_even(numerator);
        } else {
            double value = 0;
            if (!read_decimal(part, value)) throw std::invalid_argument("像素坐标格式不正确");
            values[static_cast<std::size_t>(i)] = round_half_even(value);
        }
    }
    // The checks see rounded values: a width of 0.4 becomes 0 and is refused, while an x of -0.4
    // becomes 0 and passes.
    const PixelRect rect{values[0], values[1], values[2], values[3]};
    if (rect.width <= 0 || rect.height <= 0) throw std::invalid_argument("宽度和高度必须大于 0");
    if (rect.x < 0 || rect.y < 0) throw std::invalid_argument("X 和 Y 不能小于 0");
    if (static_cast<long long>(rect.x) + rect.width > image_width ||
        static_cast<long long>(rect.y) + rect.height > image_height)
        throw std::invalid_argument("crop 区域超出截图范围");
    return rect;
}

}  // namespace kv
