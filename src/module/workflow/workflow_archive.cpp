/*
 * Packs a workflow's folder into a ZIP and unpacks such a ZIP into a new folder under the user
 * root, reading and writing archives through libarchive. Export builds the archive under a
 * temporary name and renames it into place when it is complete. Import reads the archive twice
 * through one bounded reader that reports members and data to callbacks: the first pass only
 * checks and keeps the workflow.yaml text, the second writes the files. The folder is created
 * between the passes, and a failure while writing removes it again. Members whose names cannot be
 * reduced to a plain relative path stop the import.
 */
#include "module/workflow/workflow_archive.h"
#include "platform/outside_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "module/localization/localization.h"
#include "module/workflow/workflow_environment.h"
#include "module/workflow/workflow_store.h"
#include "platform/files.h"
#include "utils/archive_api.h"
#include "utils/yaml_document.h"

namespace fs = std::filesystem;

namespace kv {

namespace {

using ReaderPtr = std::unique_ptr<archive, int (*)(archive*)>;

// Builds the exception for the caller to throw. The reason text belongs to the archive handle, so
// it is copied into the message here, before unwinding frees the handle.
std::runtime_error archive_error(archive* a, const std::string& what) {
    const ArchiveApi& la = archive_api();
    const char* reason = la.archive_error_string(a);
    return std::runtime_error(what + ": " + (reason ? reason : "unknown error"));
}

// Whether the file is a readable ZIP archive: every member header can be read.
bool is_zip_file(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return false;
    const ArchiveApi& la = archive_api();
    ReaderPtr a(la.archive_read_new(), la.archive_read_free);
    // The seekable reader works from the ZIP's central directory, so the file must be one that can
    // be seeked.
    la.archive_read_support_format_zip_seekable(a.get());
    if (la.archive_read_open_filename(a.get(), path.c_str(), 1 << 16) != ARCHIVE_OK) return false;
    archive_entry* entry = nullptr;
    for (;;) {
        int r = la.archive_read_next_header(a.get(), &entry);
        if (r == ARCHIVE_EOF) return true;
        // Codes below ARCHIVE_WARN are failures; a warning still yields a usable header, so the
        // walk goes on.
        if (r < ARCHIVE_WARN) return false;
        // The result is ignored because only headers are judged here; damaged data is found later,
        // when read_bounded_members reads the blocks.
        la.archive_read_data_skip(a.get());
    }
}

// Adds one regular file as `member`. The whole file is read into memory first, because the header
// carries the size and must be written before the data.
void add_file(archive* zip, const fs::path& source, const std::string& member) {
    const ArchiveApi& la = archive_api();
    std::string data = platform::read_regular_file(source, platform::kMaxImageFileBytes);
    std::unique_ptr<archive_entry, void (*)(archive_entry*)> entry(la.archive_entry_new(), la.archive_entry_free);
    la.archive_entry_set_pathname(entry.get(), member.c_str());
    la.archive_entry_set_filetype(entry.get(), AE_IFREG);
    la.archive_entry_set_perm(entry.get(), 0644);
    la.archive_entry_set_size(entry.get(), static_cast<la_int64_t>(data.size()));
    // The modification time is optional: when it cannot be read the member is written without one
    // instead of failing the export.
    std::error_code ec;
    auto mtime = fs::last_write_time(source, ec);
    if (!ec) {
        // The file clock may count from another epoch, so the time is converted to the system
        // clock before its seconds are taken.
        auto since = std::chrono::file_clock::to_sys(mtime).time_since_epoch();
        la.archive_entry_set_mtime(entry.get(), std::chrono::duration_cast<std::chrono::seconds>(since).count(), 0);
    }
    // Even a warning on the header ends the export, since the member might not be stored as asked.
    if (la.archive_write_header(zip, entry.get()) != ARCHIVE_OK) throw archive_error(zip, member);
    if (!data.empty() && la.archive_write_data(zip, data.data(), data.size()) < 0) throw archive_error(zip, member);
}

// A temporary file that is removed whatever happens.
struct TempFile {
    // Empty means there is nothing to remove; export clears it once the file has been renamed
    // away.
    fs::path path;
    ~TempFile() {
        // Removal errors are dropped, as the destructor may run while another exception is
        // unwinding.
        std::error_code ec;
        if (!path.empty()) fs::remove(path, ec);
    }
};

// Bounds of an import: no real workflow comes near them, and within them an import takes about
// a second, so a hostile archive can neither fill the disk nor hold the launcher.
constexpr std::size_t kMaxImportMembers = 2000;
constexpr std::uint64_t kMaxImportBytes = 100u * 1024 * 1024;
constexpr std::uint64_t kMaxImportRatio = 100;                 // unpacked bytes per archive byte
// Small archives get this floor: 10 KB of ZIP times 100 is about 1 MB, so 8 MB applies instead.
// The ratio takes over once the archive passes roughly 82 KB.
constexpr std::uint64_t kRatioFloorBytes = 8u * 1024 * 1024;  // below this, any ratio is fine

// Replaces the first occurrence of `field` with the number. A translation that lacks the
// placeholder is returned unchanged.
std::string with_number(std::string text, const char* field, std::uint64_t n) {
    const auto at = text.find(field);
    if (at != std::string::npos) text.replace(at, std::string_view(field).size(), std::to_string(n));
    return text;
}

std::invalid_argument too_many_members() {
    return std::invalid_argument(with_number(tr("ZIP 中的文件过多（上限 {count} 个），已拒绝导入"), "{count}",
                                             kMaxImportMembers));
}
std::invalid_argument too_large_unpacked() {
    // The shift by 20 turns bytes into MB for the message: 104857600 becomes 100.
    return std::invalid_argument(
        with_number(tr("ZIP 解压后过大（上限 {size} MB），已拒绝导入"), "{size}", kMaxImportBytes >> 20));
}
std::invalid_argument unusual_ratio() {
    return std::invalid_argument(
        with_number(tr("ZIP 压缩比异常（超过 {ratio} 倍），已拒绝导入"), "{ratio}", kMaxImportRatio));
}
std::invalid_argument workflow_file_over_bound() {
    return std::invalid_argument(
        with_number(tr("workflow.yaml 过大（上限 {size} KB），已拒绝导入"), "{size}", MAX_WORKFLOW_FILE_BYTES >> 10));
}

// A member name as a relative path inside the import folder: "\\" read as "/", no absolute name,
// no ".." part; empty when the name is unsafe.
std::string safe_member_name(const char* raw) {
    if (!raw || !*raw) return {};
    std::string name(raw);
    std::replace(name.begin(), name.end(), '\\', '/');
    // A colon anywhere refuses the name, which covers drive prefixes such as "C:".
    if (name.front() == '/' || name.find(':') != std::string::npos) return {};
    std::string out;
    std::size_t start = 0;
    // Rebuilds the name part by part, dropping empty and "." parts: ".\templates\\a.png" becomes
    // "templates/a.png", and the folder entry "templates/" becomes "templates". At the last part
    // `start` ends up past the size, which stops the loop.
    while (start <= name.size()) {
        std::size_t slash = name.find('/', start);
        if (slash == std::string::npos) slash = name.size();
        const std::string part = name.substr(start, slash - start);
        start = slash + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") return {};
        out += (out.empty() ? "" : "/") + part;
    }
    // Still empty for a name made only of "." parts, such as "./", so the caller refuses that too.
    return out;
}

// Reads every member of a ZIP and its data within the import's bounds, calling `on_member` at
// each member (its safe name, whether it is a folder) and `on_data` with its bytes. Throws
// std::invalid_argument with the user's message for an unsafe member, a bound passed, or an
// archive that cannot be read.
void read_bounded_members(const fs::path& zip_path, std::uint64_t archive_bytes,
                          const std::function<void(const std::string&, bool)>& on_member,
                          const std::function<void(const void*, std::size_t)>& on_data) {
    const ArchiveApi& la = archive_api();
    ReaderPtr a(la.archive_read_new(), la.archive_read_free);
    la.archive_read_support_format_zip_seekable(a.get());
    const std::string invalid = tr("不是有效的 ZIP 文件");
    const std::string unsafe = tr("ZIP 文件包含不安全路径，已拒绝导入");
    if (la.archive_read_open_filename(a.get(), zip_path.c_str(), 1 << 16) != ARCHIVE_OK)
        throw std::invalid_argument(invalid);
    // An `archive_bytes` of 0, passed when the size is unknown, leaves the 8 MB floor as the
    // bound.
    const std::uint64_t ratio_bound = std::max(kRatioFloorBytes, archive_bytes * kMaxImportRatio);
    std::size_t members = 0;
    std::uint64_t total = 0;
    // Holds the cleaned names, so "a/b" and "a\b" count as the same member.
    std::set<std::string> seen;
    // Checks what was really unpacked, whatever the headers announced. `total` runs over all
    // members, `member_bytes` over the current one.
    auto count = [&](std::uint64_t member_bytes, bool yaml) {
        if (total > kMaxImportBytes) throw too_large_unpacked();
        if (total > ratio_bound) throw unusual_ratio();
        if (yaml && member_bytes > MAX_WORKFLOW_FILE_BYTES) throw workflow_file_over_bound();
    };
    archive_entry* entry = nullptr;
    for (;;) {
        const int r = la.archive_read_next_header(a.get(), &entry);
        if (r == ARCHIVE_EOF) break;
        if (r < ARCHIVE_WARN) throw std::invalid_argument(invalid);
        // Folders count as well; the 2001st member is refused.
        if (++members > kMaxImportMembers) throw too_many_members();
        const std::string name = safe_member_name(la.archive_entry_pathname(entry));
        const auto type = la.archive_entry_filetype(entry);
        if (name.empty() || (type != AE_IFREG && type != AE_IFDIR)) throw std::invalid_argument(unsafe);
        // A link can be recorded beside an ordinary file type, so the type test above is not
        // enough.
        if (la.archive_entry_hardlink(entry) || la.archive_entry_symlink(entry)) throw std::invalid_argument(unsafe);
        const bool is_folder = type == AE_IFDIR;
        // A name twice (or a file where a folder is) would write over what was checked.
        if (!seen.insert(name).second && !is_folder) throw std::invalid_argument(unsafe);
        // Compares the full cleaned name, so only a workflow.yaml at the archive's root matches.
        const bool yaml = name == WORKFLOW_FILE;
        // What the header announces is refused before a byte of it is read.
        const la_int64_t announced = la.archive_entry_size(entry);
        // A size that is absent or zero is not judged here; the counting in the data loop covers
        // it.
        if (announced > 0) {
            const auto size = static_cast<std::uint64_t>(announced);
            // Compares with the room left instead of adding, so a huge announced size cannot
            // overflow the sum. With 60 MB read, a member of 50 MB exceeds the remaining 40 MB.
            // The min keeps the subtraction from wrapping.
            if (size > kMaxImportBytes - std::min(total, kMaxImportBytes)) throw too_large_unpacked();
            if (size > ratio_bound - std::min(total, ratio_bound)) throw unusual_ratio();
            if (yaml && size > MAX_WORKFLOW_FILE_BYTES) throw workflow_file_over_bound();
        }
        // Called before the member's data, so the callbacks can switch to the new target first.
        if (on_member) on_member(name, is_folder);
        std::uint64_t member_bytes = 0;
        for (;;) {
            const void* block = nullptr;
            std::size_t size = 0;
            la_int64_t offset = 0;
            const int d = la.archive_read_data_block(a.get(), &block, &size, &offset);
            if (d == ARCHIVE_EOF) break;
            if (d < ARCHIVE_WARN) throw std::invalid_argument(invalid);
            // Blocks must follow each other without gap or overlap, because `on_data` gets no
            // offset and its users simply append.
            if (offset < 0 || static_cast<std::uint64_t>(offset) != member_bytes) throw std::invalid_argument(invalid);
            member_bytes += size;
            total += size;
            // Runs before `on_data`, so a block that passes a bound is never handed on or written.
            count(member_bytes, yaml);
            if (on_data && size > 0) on_data(block, size);
        }
    }
}

}  // namespace

// The workflow.yaml comes from the record in memory, not from the folder's copy, while templates
// and OCR files are taken from disk.
void export_workflow_to_zip(const Workflow& workflow, const fs::path& zip_path) {
    std::error_code ec;
    if (!workflow.workflow_base_dir || workflow.workflow_base_dir->empty() ||
        !fs::is_directory(*workflow.workflow_base_dir, ec))
        throw std::invalid_argument(tr("工作流目录不存在"));
    const fs::path folder(*workflow.workflow_base_dir);

    TempFile yaml;
    std::string pattern = (fs::temp_directory_path() / "korvell-workflow-XXXXXX.yaml").string();
    // Replaces the X's in `pattern` in place and creates the file; 5 is the length of the ".yaml"
    // suffix to keep.
    int fd = mkstemps(pattern.data(), 5);
    if (fd < 0) throw std::runtime_error("无法创建临时文件：" + pattern);
    ::close(fd);
    yaml.path = pattern;
    platform::atomic_write(yaml.path, YamlDocument().dump(workflow_to_json(workflow)));

    // Written beside the target and renamed over it once complete.
    TempFile part;
    // Staying in the target's folder keeps both names on one file system, which the rename needs.
    part.path = zip_path;
    part.path += ".part";
    {
        const ArchiveApi& la = archive_api();
        std::unique_ptr<archive, int (*)(archive*)> zip(la.archive_write_new(), la.archive_write_free);
        la.archive_write_set_format_zip(zip.get());
        la.archive_write_set_options(zip.get(), "zip:compression=deflate");
        if (la.archive_write_open_filename(zip.get(), part.path.c_str()) != ARCHIVE_OK)
            throw archive_error(zip.get(), zip_path.string());
        add_file(zip.get(), yaml.path, WORKFLOW_FILE);
        for (const char* sub : {TEMPLATE_DIR_NAME, OCR_DIR_NAME}) {
            const fs::path dir = folder / sub;
            if (!fs::is_directory(dir, ec)) continue;
            std::vector<fs::path> files;
            // is_regular_file follows links, hence the separate link test. The iterator does not
            // descend into linked folders by default, so files reached through links stay out of
            // the archive.
            for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it)
                if (it->is_regular_file() && !it->is_symlink()) files.push_back(it->path());
            // Directory order is unspecified; sorting gives the members a stable order.
            std::sort(files.begin(), files.end());
            // Relative to the workflow folder, not to `dir`, so the member keeps its subfolder
            // prefix and import puts it back in the same place.
            for (const auto& file : files) add_file(zip.get(), file, file.lexically_relative(folder).generic_string());
        }
        // Closing writes the ZIP's central directory, so an error here means an incomplete archive
        // and must stop the rename.
        if (la.archive_write_close(zip.get()) != ARCHIVE_OK) throw archive_error(zip.get(), zip_path.string());
    }
    fs::rename(part.path, zip_path);
    // Disarms the clean-up: the file now lives under its final name.
    part.path.clear();
}

Workflow import_workflow_from_zip(const fs::path& zip_path) {
    if (!is_zip_file(zip_path)) throw std::invalid_argument(tr("不是有效的 ZIP 文件"));
    std::error_code size_error;
    const std::uint64_t archive_bytes = fs::file_size(zip_path, size_error);
    // Everything is read once without writing: names, kinds and sizes within the bounds, and the
    // workflow.yaml, which must be there and parse.
    std::optional<std::string> yaml_text;
    bool in_yaml = false;
    read_bounded_members(
        zip_path, size_error ? 0 : archive_bytes,
        [&](const std::string& member, bool is_folder) {
            // Set anew at each member, so the data callback keeps only the bytes of the root
            // workflow.yaml.
            in_yaml = !is_folder && member == WORKFLOW_FILE;
            // Marks the file as found even if no data follows; an empty one is then judged by the
            // parser, not reported as missing.
            if (in_yaml) yaml_text.emplace();
        },
        [&](const void* data, std::size_t size) {
            if (in_yaml) yaml_text->append(static_cast<const char*>(data), size);
        });
    if (!yaml_text) throw std::invalid_argument(tr("ZIP 中未找到 workflow.yaml"));
    std::optional<nlohmann::ordered_json> doc;
    try {
        doc = YamlDocument::parse_value(*yaml_text);
        // A document that parses to null counts as an empty object; a list or a scalar is refused
        // by the next line.
        if (doc->is_null()) doc = nlohmann::ordered_json::object();
        if (!doc->is_object()) doc.reset();
    } catch (const std::exception&) {
        doc.reset();
    }
    if (!doc) throw std::invalid_argument(tr("workflow.yaml 格式无效"));

    ensure_workflow_directories();
    const auto& env = workflow_environment();
    // Names are compared in lower case, so the new folder's name should not differ from an
    // existing one by case alone.
    std::set<std::string> taken = lower_case_entry_names(env.user_root);
    const std::string dir_name = new_workflow_folder_name(taken);
    const fs::path folder = env.user_root / dir_name;
    fs::create_directory(folder);
    // Removes the new folder and returns the exception, leaving the throw to the caller.
    auto fail = [&](const std::string& message) {
        std::error_code ec;
        fs::remove_all(folder, ec);
        return std::invalid_argument(message);
    };
    // Declared outside the try block so that the handler can close a file left open. -1 means none
    // is open.
    int fd = -1;
    try {
        // Then written with the same checks: only folders and regular files, each created new
        // inside the fresh folder, so nothing can point outside it.
        const fs::path real_folder = fs::canonical(folder);
        auto close_member = [&] {
            if (fd >= 0 && ::close(fd) != 0) {
                // Reset before throwing, or the handler below would close the same descriptor
                // twice.
                fd = -1;
                throw std::runtime_error("cannot write the workflow's files");
            }
            fd = -1;
        };
        read_bounded_members(
            zip_path, size_error ? 0 : archive_bytes,
            [&](const std::string& member, bool is_folder) {
                // The reader announces no end of a member, so the next one closes the previous
                // file; the last is closed after the reader returns.
                close_member();
                const fs::path target = real_folder / member;
                if (is_folder) {
                    fs::create_directories(target);
                    return;
                }
                // An archive need not list its folders, so missing parents are created here.
                fs::create_directories(target.parent_path());
                // O_EXCL refuses an existing name and O_NOFOLLOW a link as the last part, so no
                // existing file is opened or overwritten.
                fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
                if (fd < 0) throw std::invalid_argument(tr("ZIP 文件包含不安全路径，已拒绝导入"));
            },
            [&](const void* data, std::size_t size) {
                const char* p = static_cast<const char*>(data);
                while (size > 0) {
                    // A write may take only part of the block, so the loop advances by what was
                    // written and retries after a signal.
                    const ssize_t n = ::write(fd, p, size);
                    if (n < 0 && errno == EINTR) continue;
                    if (n <= 0) throw std::runtime_error("cannot write the workflow's files");
                    p += n;
                    size -= static_cast<std::size_t>(n);
                }
            });
        close_member();
    } catch (...) {
        // Covers a failure in the middle of a member; the original exception is rethrown after the
        // folder is gone.
        if (fd >= 0) ::close(fd);
        std::error_code ec;
        fs::remove_all(folder, ec);
        throw;
    }
    const fs::path file = folder / WORKFLOW_FILE;
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) throw fail(tr("ZIP 中未找到 workflow.yaml"));
    // Uses the document parsed in the first pass; the written file is not read again.
    Workflow w = normalize_workflow(*doc);
    // Set after normalising, so these values describe the new folder whatever the imported
    // document says about them.
    w.workflow_source = "user";
    w.workflow_dir_name = dir_name;
    w.workflow_base_dir = folder.string();
    w.workflow_read_only = false;
    return w;
}

}  // namespace kv
