#pragma once

#include <string>
#include <string_view>

#include <fmt/format.h>

#include "module/localization/localization.h"

namespace kv {

// Translates a source text with named "{placeholders}" and fills them. A translation that does
// not format falls back to the source text, so a bad locale never loses a log line.
template <typename... Args>
std::string trf(std::string_view source, Args&&... args) {
    try {
        return fmt::vformat(tr(source), fmt::make_format_args(args...));
    } catch (const fmt::format_error&) {
        try {
            return fmt::vformat(source, fmt::make_format_args(args...));
        } catch (const fmt::format_error&) {
            return std::string(source);
        }
    }
}

}  // namespace kv
