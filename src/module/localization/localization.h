#pragma once

#include <string>
#include <string_view>

namespace kv {

// Translates a simplified-Chinese source text into the current UI language.
std::string tr(std::string_view source);

}  // namespace kv
