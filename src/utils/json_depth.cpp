/*
 * Measures how deeply a JSON text nests in one pass over its bytes, without parsing it, and
 * refuses texts beyond a bound.
 */
#include "utils/json_depth.h"

#include <stdexcept>
#include <string>

namespace kv {

std::size_t json_nesting_depth(std::string_view text) {
    std::size_t depth = 0, deepest = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            // Skips the escaped character, so \" does not end the string.
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > deepest) deepest = depth;
        } else if ((c == ']' || c == '}') && depth > 0) {
            // A surplus closer is ignored, which keeps the unsigned counter from wrapping below
            // zero.
            --depth;
        }
    }
    return deepest;
}

void require_json_depth(std::string_view text, std::size_t max_depth) {
    if (json_nesting_depth(text) > max_depth)
        throw std::runtime_error("nested deeper than " + std::to_string(max_depth) + " levels, refused");
}

}  // namespace kv
