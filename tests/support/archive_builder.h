#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kv::test {

struct ArchiveMember {
    enum class Kind { File, Dir, Symlink, Hardlink };
    std::string name;
    std::string content;       // File: the data; Symlink / Hardlink: the target
    Kind kind = Kind::File;
    unsigned mode = 0644;
};

// Writes an archive with libarchive; format "zip", "7z", "tar" or "tar." with "gz", "bz2", "xz",
// "zst" or "lz4". Member names are written exactly as given, hostile ones included.
void write_archive(const std::filesystem::path& path, const std::vector<ArchiveMember>& members,
                   const std::string& format = "zip");

}  // namespace kv::test
