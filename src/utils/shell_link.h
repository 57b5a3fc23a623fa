#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kv {

// The working folder recorded in a Windows shortcut (.lnk) file, as UTF-8. No value when the
// data is not a shortcut, has no working folder, or is truncated: every read is bounds-checked.
std::optional<std::string> shell_link_working_dir(std::string_view data);
// The same for a file; shortcut files are small, so anything above 1 MiB is refused unread.
std::optional<std::string> read_shell_link_working_dir(const std::filesystem::path& path);

}  // namespace kv
