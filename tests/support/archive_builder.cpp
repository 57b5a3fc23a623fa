/*
 * Writes a list of members into one archive file through libarchive's streaming writer. The format
 * string picks the container and, for compressed tars, a filter; both are set before the file is
 * opened. Each member then becomes a header, followed by data if it is a file with content. Bad
 * formats throw std::invalid_argument, failures to open or to write a header std::runtime_error.
 */
#include "support/archive_builder.h"

#include <archive.h>
#include <archive_entry.h>

#include <map>
#include <memory>
#include <stdexcept>

namespace kv::test {

void write_archive(const std::filesystem::path& path, const std::vector<ArchiveMember>& members,
                   const std::string& format) {
    // The deleter also frees the writer when one of the throws below leaves the function.
    std::unique_ptr<archive, int (*)(archive*)> a(archive_write_new(), archive_write_free);
    if (format == "zip") {
        archive_write_set_format_zip(a.get());
    } else if (format == "7z") {
        archive_write_set_format_7zip(a.get());
    } else if (format == "tar" || format.rfind("tar.", 0) == 0) {
        archive_write_set_format_pax_restricted(a.get());
        // "tar.gz", "tar.bz2", "tar.xz", "tar.zst", "tar.lz4": the compression by libarchive's name for it.
        static const std::map<std::string, std::string> filters{
            {"tar.gz", "gzip"}, {"tar.bz2", "bzip2"}, {"tar.xz", "xz"}, {"tar.zst", "zstd"}, {"tar.lz4", "lz4"}};
        // Any "tar." prefix gets this far, so an unknown ending such as "tar.foo" is refused here.
        // A plain "tar" gets no filter.
        if (format != "tar") {
            const auto f = filters.find(format);
            // A filter that libarchive cannot provide by itself does not return ARCHIVE_OK and is
            // reported as unknown too.
            if (f == filters.end() || archive_write_add_filter_by_name(a.get(), f->second.c_str()) != ARCHIVE_OK)
                throw std::invalid_argument("unknown archive format " + format);
        }
    } else {
        throw std::invalid_argument("unknown archive format " + format);
    }
    if (archive_write_open_filename(a.get(), path.c_str()) != ARCHIVE_OK)
        throw std::runtime_error(archive_error_string(a.get()));
    for (const auto& m : members) {
        std::unique_ptr<archive_entry, void (*)(archive_entry*)> e(archive_entry_new(), archive_entry_free);
        archive_entry_set_pathname(e.get(), m.name.c_str());
        // A fixed time keeps the members' timestamps the same from run to run.
        archive_entry_set_mtime(e.get(), 1'700'000'000, 0);
        switch (m.kind) {
            case ArchiveMember::Kind::File:
                archive_entry_set_filetype(e.get(), AE_IFREG);
                // The size has to be known before the header is written, as libarchive takes no
                // more data than it announces.
                archive_entry_set_size(e.get(), static_cast<la_int64_t>(m.content.size()));
                break;
            case ArchiveMember::Kind::Dir: archive_entry_set_filetype(e.get(), AE_IFDIR); break;
            case ArchiveMember::Kind::Symlink:
                archive_entry_set_filetype(e.get(), AE_IFLNK);
                archive_entry_set_symlink(e.get(), m.content.c_str());
                break;
            case ArchiveMember::Kind::Hardlink:
                // A hard link is a regular file entry with a target; `content` holds that target,
                // so no size is set and no data follows.
                archive_entry_set_filetype(e.get(), AE_IFREG);
                archive_entry_set_hardlink(e.get(), m.content.c_str());
                break;
        }
        // Directories ignore `mode`: the default 0644 would leave them without the search bit
        // needed to enter them.
        archive_entry_set_perm(e.get(), m.kind == ArchiveMember::Kind::Dir ? 0755 : m.mode);
        if (archive_write_header(a.get(), e.get()) != ARCHIVE_OK)
            throw std::runtime_error(std::string("archive member ") + m.name + ": " + archive_error_string(a.get()));
        if (m.kind == ArchiveMember::Kind::File && !m.content.empty())
            archive_write_data(a.get(), m.content.data(), m.content.size());
    }
    // Closing writes what belongs at the end, such as the central directory of a zip.
    archive_write_close(a.get());
}

}  // namespace kv::test
