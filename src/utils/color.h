#pragma once

#include <string>
#include <string_view>
#include <type_traits>

namespace kv {

// Console colour wrappers: ESC[<code>m, the text, ESC[0m. The logger keeps the codes on the
// console and drops them from the log file.
inline std::string colored(std::string_view code, std::string_view text) {
    std::string out = "\x1b[";
    out.append(code).append("m").append(text).append("\x1b[0m");
    return out;
}

namespace detail {
inline std::string printed(std::string_view text) { return std::string(text); }
inline std::string printed(const char* text) { return text; }
inline std::string printed(const std::string& text) { return text; }
template <typename T, typename = std::enable_if_t<std::is_arithmetic_v<T>>>
std::string printed(T value) {
    if constexpr (std::is_same_v<T, bool>) return value ? "True" : "False";
    else return std::to_string(value);
}
}  // namespace detail

#define KV_COLOR_FN(name, code) \
    template <typename T>       \
    std::string name(const T& text) { return colored(code, detail::printed(text)); }
KV_COLOR_FN(black, "30")
KV_COLOR_FN(grey, "90")
KV_COLOR_FN(red, "91")
KV_COLOR_FN(green, "92")
KV_COLOR_FN(yellow, "93")
KV_COLOR_FN(blue, "94")
KV_COLOR_FN(purple, "95")
KV_COLOR_FN(cyan, "96")
KV_COLOR_FN(white, "97")
// "default" is a C++ keyword, hence the suffix.
KV_COLOR_FN(default_color, "39")
#undef KV_COLOR_FN

}  // namespace kv
