#pragma once

// Shared by the fuzz targets: a private working folder per process, with the project's assets
// beside it, so the programs' relative paths (./assets, ./config.yaml, ./logs) resolve there.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace kv::fuzz {

// Made on the first call and entered (the process's working folder), under TMPDIR: libFuzzer ends
// the process without running exit handlers, so scripts/fuzz gives each run a TMPDIR it removes.
const std::filesystem::path& work_dir();
// Writes `bytes` to `path`, replacing it.
void write_bytes(const std::filesystem::path& path, std::string_view bytes);
inline std::string_view view(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

}  // namespace kv::fuzz
