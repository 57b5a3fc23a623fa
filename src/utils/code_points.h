#pragma once

#include <string>
#include <string_view>

namespace kv {

// The code points of a UTF-8 text; a malformed byte becomes U+FFFD.
std::u32string utf8_code_points(std::string_view text);
// Appends code point `cp` to `out` in UTF-8.
void append_utf8(std::string& out, char32_t cp);

}  // namespace kv
