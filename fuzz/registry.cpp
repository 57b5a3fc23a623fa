// The registry store's file and its export text: any bytes load or are refused, and what loads
// exports and imports again.
#include <exception>
#include <filesystem>

#include "fuzz_support.h"
#include "platform/registry_store.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path& dir = kv::fuzz::work_dir();
    fs::remove_all(dir / "settings");
    fs::create_directories(dir / "settings");
    const fs::path file = dir / "settings/registry.json";
    kv::fuzz::write_bytes(file, kv::fuzz::view(data, size));
    try {
        kv::platform::RegistryStore store(file);
        (void)store.subkeys("HKEY_CURRENT_USER");
        const std::string text = store.export_text("HKEY_CURRENT_USER");
        kv::platform::RegistryStore other(dir / "settings/other.json");
        other.import_text(text);
    } catch (const std::exception&) {
    }
    try {
        kv::platform::RegistryStore imported(dir / "settings/imported.json");
        imported.import_text(std::string(kv::fuzz::view(data, size)));
    } catch (const std::exception&) {
    }
    return 0;
}
