#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "module/update/downloader.h"

namespace kv {

// Member names of an archive (zip, 7z or tar of any compression), with "\" turned into "/".
// Throws ExtractionError for an unreadable archive or an unsafe member: an absolute name, a ".."
// component, or a link, device, fifo or socket member; DamagedArchiveError for an archive that
// cannot be read to its end. Extraction never writes outside its target.
std::vector<std::string> list_safe_members(const std::filesystem::path& archive_path,
                                           const CancelCheck& cancel_check = {});

// Each member with the SHA-256 digest of its content (empty for a folder), checked as
// list_safe_members checks them. Throws as list_safe_members does.
std::vector<std::pair<std::string, std::string>> member_digests(const std::filesystem::path& archive_path,
                                                                const CancelCheck& cancel_check = {});

// Whether the file opens as a ZIP, 7z or tar archive (plain, gzip, bzip2, xz or zstd) with a first member.
bool is_supported_archive(const std::filesystem::path& archive_path);

// The single root folder of an archive, or no value (also on any failure, a cancel included).
std::optional<std::string> detect_root_folder(const std::filesystem::path& archive_path,
                                              const CancelCheck& cancel_check = {});

// Unpacks into output_dir with 7-Zip's program when it exists at exe_path, else with libarchive.
// Returns the folder that holds the release: output_dir / root, or output_dir without a root.
std::filesystem::path extract(const std::filesystem::path& archive_path, const std::filesystem::path& output_dir,
                              const std::optional<std::filesystem::path>& exe_path = std::nullopt,
                              const UpdateLogFn& log_fn = {}, const CancelCheck& cancel_check = {});

}  // namespace kv
