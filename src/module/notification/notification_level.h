#pragma once

#include <string>

namespace kv {

// The two notification levels and their display texts.
struct NotificationLevel {
    static constexpr const char* ALL = "all";
    static constexpr const char* ERROR = "error";
    // Localized display text of a level; the level itself when unknown, empty for empty.
    static std::string display(const std::string& level);
};

}  // namespace kv
