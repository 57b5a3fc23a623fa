#pragma once

namespace kv {

// Addresses of the release, shown in the welcome box and the runner's help.
inline constexpr const char* PROJECT_URL = "https://github.com/korvell/korvell";
inline constexpr const char* WEBSITE_URL = "https://korvell.github.io";

}  // namespace kv
