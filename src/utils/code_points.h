#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kv {

// The code points of a UTF-8 text; a malformed byte becomes U+FFFD.
std::u32string utf8_code_points(std::string_view text);
// Appends code point `cp` to `out` in UTF-8.
void append_utf8(std::string& out, char32_t cp);
// Offset of the first byte that does not start a well-formed UTF-8 sequence (overlong forms,
// surrogates and code points past U+10FFFF included), npos when the whole text is UTF-8.
std::size_t utf8_invalid_at(std::string_view text);
// The length of the well-formed sequence at `i`, 0 when none starts there.
std::size_t utf8_sequence_length(std::string_view text, std::size_t i);

}  // namespace kv
