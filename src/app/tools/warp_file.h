#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "app/tools/warp_export.h"

namespace kv {

// The result of reading warp.json: missing, loaded, or present but not loadable (no JSON, no SRGF
// shape, an unknown pool type or a non-numeric id).
struct WarpFileRead {
    enum class Status { Missing, Loaded, Damaged };
    Status status = Status::Missing;
    std::optional<WarpExport> store;
    std::string error;
};

// Bounds of a record file: a real one (tens of thousands of pulls) stays far below them, and
// within them reading takes about a second.
inline constexpr std::uint64_t MAX_WARP_FILE_BYTES = 32u * 1024 * 1024;
inline constexpr std::size_t MAX_WARP_RECORDS = 100000;

// A record file refused for its size or its number of records; the message says which bound.
struct WarpFileTooLarge : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A file over MAX_WARP_FILE_BYTES or with more than MAX_WARP_RECORDS records is Damaged, unread.
WarpFileRead read_warp_file(const std::filesystem::path& path);

// Writes the store's export_data to `path` atomically. Throws std::runtime_error on failure.
void write_warp_file(const std::filesystem::path& path, const WarpExport& store);

// Moves a damaged record file aside as "<name>.broken-<YYYYMMDD-HHMMSS>" (UTC; "-2", "-3" ...
// appended when taken) and returns the new path. Throws std::runtime_error on failure.
std::filesystem::path set_aside_damaged_warp_file(const std::filesystem::path& path, std::time_t now);

// Replaces the record file with `store`: an existing file is first copied to "<name>.bak" (the
// previous backup overwritten). Throws std::runtime_error on failure; the file is then unchanged.
void replace_warp_file(const std::filesystem::path& path, const WarpExport& store);

// Reads an SRGF or UIGF file's text into a store (the first `hkrpg` account of a UIGF file) and
// stamps the three export keys with `now`, "KorvellRurodavir" and `app_version`. Throws
// std::runtime_error when the text is no JSON, of neither format, or does not load.
// Throws WarpFileTooLarge for more than MAX_WARP_RECORDS records.
WarpExport import_warp_text(std::string_view text, std::time_t now, const std::string& app_version);
// The same for a file, refused unread (WarpFileTooLarge) when it is over MAX_WARP_FILE_BYTES, and
// as soon as more bytes than that arrive from one whose size is not known beforehand (a pipe, a
// device).
WarpExport import_warp_file(const std::filesystem::path& file, std::time_t now, const std::string& app_version);

// What the page shows for a record file: the statistics HTML in `theme` ("light" or "dark"), or
// nothing when the file does not load (see read_warp_file).
struct WarpRendering {
    bool loads = false;
    std::string html;
};
WarpRendering render_warp_file(const std::filesystem::path& path, std::string_view theme);

// The whole text of the version file as stored, empty when it cannot be read.
std::string read_app_version(const std::filesystem::path& version_file = "./assets/config/version.txt");

}  // namespace kv
