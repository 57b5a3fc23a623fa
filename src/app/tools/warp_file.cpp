/*
 * Reads, writes, imports and renders the record file under fixed limits on bytes and records.
 * Reading turns each load failure into a Damaged status with its error text, while writing and
 * importing throw. Text passes a size and a nesting check before it is parsed, then a count check
 * before a WarpExport is built from it. Both writers create the complete text first, so a store
 * that is too large is refused before any file is touched.
 */
#include "app/tools/warp_file.h"
#include "utils/json_depth.h"
#include "platform/outside_file.h"

#include "app/tools/warp_formats.h"
#include "module/localization/localization.h"
#include "platform/files.h"

#include <fstream>
#include <stdexcept>
#include <system_error>

namespace kv {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

// Replaces the first occurrence of the placeholder only. A translated text that lacks the
// placeholder is returned unchanged, so the message still appears, just without the number.
std::string with_number(std::string text, const char* field, std::uint64_t n) {
    const auto at = text.find(field);
    if (at != std::string::npos) text.replace(at, std::string_view(field).size(), std::to_string(n));
    return text;
}

void check_file_size(const fs::path& path) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(path, ec);
    // When the size cannot be determined the check passes, and the limit given to the read itself
    // takes over. The shift by 20 turns bytes into megabytes: 32 * 1024 * 1024 is shown as 32.
    if (!ec && size > MAX_WARP_FILE_BYTES)
        throw WarpFileTooLarge(with_number(tr("文件过大（上限 {size} MB）"), "{size}", MAX_WARP_FILE_BYTES >> 20));
}

// The file's bytes: a regular file within the bound only (a pipe or a device is refused unread).
std::string read_bounded(const fs::path& path) {
    // This check comes first for its message that names the limit. The same limit goes to the read
    // as well, since a file can grow between the two calls.
    check_file_size(path);
    return platform::read_regular_file(path, MAX_WARP_FILE_BYTES);
}

// Judges the number alone: a document without a list array passes here. Exactly MAX_WARP_RECORDS
// records are accepted, one more is refused.
void check_record_count(const ordered_json& srgf) {
    const auto list = srgf.is_object() ? srgf.find("list") : srgf.end();
    if (list != srgf.end() && list->is_array() && list->size() > MAX_WARP_RECORDS)
        throw WarpFileTooLarge(with_number(tr("抽卡记录过多（上限 {count} 条）"), "{count}", MAX_WARP_RECORDS));
}

}  // namespace

WarpFileRead read_warp_file(const fs::path& path) {
    WarpFileRead result;
    std::error_code ec;
    // With the error code overload a path that cannot be examined also gives false, so it is
    // reported as Missing and not as an exception.
    if (!fs::exists(path, ec)) return result;
    try {
        const std::string text = read_bounded(path);
        require_json_depth(text);
        const ordered_json data = ordered_json::parse(text);
        check_record_count(data);
        result.store.emplace(&data);
        // Set only after the store has been built, so Loaded guarantees that store holds a value.
        result.status = WarpFileRead::Status::Loaded;
    } catch (const std::exception& e) {
        result.store.reset();
        result.status = WarpFileRead::Status::Damaged;
        result.error = e.what();
    }
    return result;
}

// The text of a record file, refused when the next read would refuse it.
static std::string bounded_warp_text(const WarpExport& store) {
    std::string text = dump_warp_json(store.export_data());
    if (text.size() > MAX_WARP_FILE_BYTES)
        throw WarpFileTooLarge(with_number(tr("文件过大（上限 {size} MB）"), "{size}", MAX_WARP_FILE_BYTES >> 20));
    return text;
}

void write_warp_file(const fs::path& path, const WarpExport& store) {
    platform::atomic_write(path, bounded_warp_text(store));
}

fs::path set_aside_damaged_warp_file(const fs::path& path, std::time_t now) {
    std::tm tm{};
    gmtime_r(&now, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
    const std::string base = path.string() + ".broken-" + stamp;
    fs::path target = base;
    // The first name tried has no number, so the second file within the same second gets "-2". The
    // target stays in the same folder, which keeps the move a plain rename.
    std::error_code ec;
    for (int n = 2; fs::exists(target, ec); ++n) target = base + "-" + std::to_string(n);
    fs::rename(path, target, ec);
    if (ec) throw std::runtime_error("cannot move " + path.string() + " aside: " + ec.message());
    return target;
}

void replace_warp_file(const fs::path& path, const WarpExport& store) {
    // Built before the backup is made, so a store that is refused for its size leaves the previous
    // backup intact as well.
    const std::string text = bounded_warp_text(store);
    std::error_code ec;
    if (fs::exists(path, ec)) platform::atomic_write(fs::path(path.string() + ".bak"), platform::read_file(path));
    platform::atomic_write(path, text);
}

WarpExport import_warp_text(std::string_view text, std::time_t now, const std::string& app_version) {
    require_json_depth(text);
    const ordered_json data = ordered_json::parse(text.begin(), text.end());
    const std::string format = detect_format(data);
    ordered_json srgf;
    if (format == "srgf")
        srgf = data;
    else if (format == "uigf")
        srgf = uigf_to_srgf_hkrpg(data);
    else
        throw std::runtime_error("the file is neither SRGF nor UIGF");
    // Checked after the conversion because a UIGF document keeps its list inside the account,
    // whereas here both formats have it at the top level.
    check_record_count(srgf);
    WarpExport store(&srgf);
    // Overwrites the export details that came with the imported document, so they name this import
    // and not the program that made the file.
    store.info["export_timestamp"] = static_cast<long long>(now);
    store.info["export_app"] = "KorvellRurodavir";
    store.info["export_app_version"] = app_version;
    return store;
}

WarpExport import_warp_file(const fs::path& file, std::time_t now, const std::string& app_version) {
    return import_warp_text(read_bounded(file), now, app_version);
}

WarpRendering render_warp_file(const fs::path& path, std::string_view theme) {
    WarpRendering rendering;
    WarpFileRead read = read_warp_file(path);
    if (read.status != WarpFileRead::Status::Loaded) return rendering;
    try {
        rendering.html = read.store->data_to_html(theme);
        // Reached only when the page was built completely. A store that loads but fails to render
        // therefore gives the same empty result as an unreadable file.
        rendering.loads = true;
    } catch (const std::exception&) {
        rendering.html.clear();
    }
    return rendering;
}

std::string read_app_version(const fs::path& version_file) {
    return platform::try_read_file(version_file).value_or(std::string{});
}

}  // namespace kv
