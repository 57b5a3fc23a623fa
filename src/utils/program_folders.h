#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace kv {

// Checks, before a program writes anything, that its own folder (`folder`, the working folder)
// and the log folder in it, when there is one, can be written: a file is created and removed in
// each (nothing else is created). Returns the message naming the first folder that cannot be
// written, or nullopt.
std::optional<std::string> check_program_folders(const std::filesystem::path& folder = ".");

}  // namespace kv
