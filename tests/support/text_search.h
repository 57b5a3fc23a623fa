#pragma once

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>

namespace kv::test {

// Whether `part` occurs in `text` (logs, hook messages, command lines).
inline bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// How often `part` occurs in `text`, overlapping occurrences included.
inline std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) ++n;
    return n;
}

// Whether one line of `file` is exactly `line` (false while the file does not exist).
inline bool has_line(const std::filesystem::path& file, const std::string& line) {
    std::ifstream in(file);
    for (std::string l; std::getline(in, l);)
        if (l == line) return true;
    return false;
}

}  // namespace kv::test
