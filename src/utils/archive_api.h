/*
 * Gathers the libarchive functions the program uses in one struct, which callers reach through
 * archive_api(). A single list of names drives the struct's contents, while the libarchive headers
 * supply the declarations that go with them.
 */
#pragma once

// libarchive's functions, opened at the first archive read or written (see utils/shared_library.h).

#include <archive.h>
#include <archive_entry.h>

#include "utils/shared_library.h"

// Applies X to each name in turn, so the macro passed in decides what the list becomes. A function
// has to be listed here before it can be reached through ArchiveApi, spelled just as libarchive
// declares it. Each line but the last needs its trailing backslash.
#define KV_ARCHIVE_FUNCTIONS(X)                                                                             \
    X(archive_read_new) X(archive_read_free) X(archive_read_support_format_zip)                              \
    X(archive_read_support_format_zip_seekable) X(archive_read_support_format_7zip)                          \
    X(archive_read_support_format_tar) X(archive_read_support_format_gnutar) X(archive_read_support_filter_gzip) \
    X(archive_read_support_filter_bzip2) X(archive_read_support_filter_xz) X(archive_read_support_filter_zstd)    \
    X(archive_read_open_filename) X(archive_read_next_header) X(archive_read_data_block)                     \
    X(archive_read_data_skip) X(archive_error_string) X(archive_format) X(archive_write_new)                 \
    X(archive_write_free) X(archive_write_disk_new) X(archive_write_disk_set_options)                        \
    X(archive_write_set_format_zip) X(archive_write_set_options) X(archive_write_open_filename)              \
    X(archive_write_header) X(archive_write_data) X(archive_write_data_block) X(archive_write_finish_entry)   \
    X(archive_write_close) X(archive_entry_new) X(archive_entry_free) X(archive_entry_pathname)              \
    X(archive_entry_set_pathname) X(archive_entry_filetype) X(archive_entry_set_filetype)                    \
    X(archive_entry_set_perm) X(archive_entry_size) X(archive_entry_set_size) X(archive_entry_set_mtime)     \
    X(archive_entry_hardlink) X(archive_entry_symlink) X(archive_entry_size_is_set)

namespace kv {

// The expansions follow one another with nothing in between, so KV_LIBRARY_FUNCTION itself has to
// yield a complete member declaration for each name.
struct ArchiveApi {
    KV_ARCHIVE_FUNCTIONS(KV_LIBRARY_FUNCTION)
};

// Throws std::runtime_error ("archive reader unavailable: ...") when libarchive cannot be used.
const ArchiveApi& archive_api();

}  // namespace kv
