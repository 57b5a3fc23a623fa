// A user's config.yaml of any bytes: loaded or refused, then saved when loaded.
#include <exception>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "fuzz_support.h"
#include "module/config/config.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path& dir = kv::fuzz::work_dir();
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().filename() != "assets") fs::remove_all(entry.path());
    kv::fuzz::write_bytes(dir / "config.yaml", kv::fuzz::view(data, size));
    try {
        kv::Config config("./assets/config/version.txt", "./assets/config/config.example.yaml", "./config.yaml");
        (void)config.config_ordered();
        config.save_config();
        (void)config.read_file_config();
    } catch (const std::exception&) {
    }
    return 0;
}
