#pragma once

#include <cstddef>
#include <string_view>

namespace kv {

// The JSON library parses without recursion, but copies, compares and writes a value by recursing
// once per level: a text nested a few hundred thousand levels deep (a few hundred kilobytes) ends
// the program on its stack. Texts from outside are measured first and refused past a bound no real
// document comes near.
inline constexpr std::size_t kMaxJsonDepth = 128;

// The deepest nesting of arrays and objects in a JSON text; brackets inside strings do not count.
std::size_t json_nesting_depth(std::string_view text);

// Throws std::runtime_error ("nested deeper than N levels") when the text nests deeper than
// `max_depth`.
void require_json_depth(std::string_view text, std::size_t max_depth = kMaxJsonDepth);

}  // namespace kv
