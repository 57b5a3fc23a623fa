// Archive listing and extraction (the updater's packages, outside tools' downloads): any bytes
// give a listing, a refusal or an extraction, and nothing extracted is a link.
#include <cstdlib>
#include <filesystem>

#include "fuzz_support.h"
#include "module/update/extractor.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path& dir = kv::fuzz::work_dir();
    const fs::path file = dir / "input.archive";
    const fs::path out = dir / "out";
    kv::fuzz::write_bytes(file, kv::fuzz::view(data, size));
    (void)kv::is_supported_archive(file);
    (void)kv::detect_root_folder(file);
    try {
        (void)kv::list_safe_members(file);
    } catch (const kv::ExtractionError&) {
    }
    fs::remove_all(out);
    fs::create_directories(out);
    try {
        (void)kv::extract(file, out);
    } catch (const kv::ExtractionError&) {
    }
    for (const auto& entry : fs::recursive_directory_iterator(out))
        if (entry.is_symlink()) std::abort();  // the safety check was passed by
    fs::remove_all(out);
    return 0;
}
