#include "app/tools/warp_file.h"

#include "app/tools/warp_formats.h"
#include "platform/files.h"

#include <stdexcept>
#include <system_error>

namespace kv {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

WarpFileRead read_warp_file(const fs::path& path) {
    WarpFileRead result;
    std::error_code ec;
    if (!fs::exists(path, ec)) return result;
    try {
        const ordered_json data = ordered_json::parse(platform::read_file(path));
        result.store.emplace(&data);
        result.status = WarpFileRead::Status::Loaded;
    } catch (const std::exception& e) {
        result.store.reset();
        result.status = WarpFileRead::Status::Damaged;
        result.error = e.what();
    }
    return result;
}

void write_warp_file(const fs::path& path, const WarpExport& store) {
    platform::atomic_write(path, dump_warp_json(store.export_data()));
}

fs::path set_aside_damaged_warp_file(const fs::path& path, std::time_t now) {
    std::tm tm{};
    gmtime_r(&now, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
    const std::string base = path.string() + ".broken-" + stamp;
    fs::path target = base;
    std::error_code ec;
    for (int n = 2; fs::exists(target, ec); ++n) target = base + "-" + std::to_string(n);
    fs::rename(path, target, ec);
    if (ec) throw std::runtime_error("cannot move " + path.string() + " aside: " + ec.message());
    return target;
}

void replace_warp_file(const fs::path& path, const WarpExport& store) {
    const std::string text = dump_warp_json(store.export_data());
    std::error_code ec;
    if (fs::exists(path, ec)) platform::atomic_write(fs::path(path.string() + ".bak"), platform::read_file(path));
    platform::atomic_write(path, text);
}

WarpExport import_warp_text(std::string_view text, std::time_t now, const std::string& app_version) {
    const ordered_json data = ordered_json::parse(text.begin(), text.end());
    const std::string format = detect_format(data);
    ordered_json srgf;
    if (format == "srgf")
        srgf = data;
    else if (format == "uigf")
        srgf = uigf_to_srgf_hkrpg(data);
    else
        throw std::runtime_error("the file is neither SRGF nor UIGF");
    WarpExport store(&srgf);
    store.info["export_timestamp"] = static_cast<long long>(now);
    store.info["export_app"] = "KorvellRurodavir";
    store.info["export_app_version"] = app_version;
    return store;
}

std::string read_app_version(const fs::path& version_file) {
    return platform::try_read_file(version_file).value_or(std::string{});
}

}  // namespace kv
