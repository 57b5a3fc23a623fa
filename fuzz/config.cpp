// A user's config.yaml of any bytes: loaded or refused, then saved when loaded; the next start
// reads what the first wrote back as the same configuration.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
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
    std::string first;
    try {
        kv::Config config("./assets/config/version.txt", "./assets/config/config.example.yaml", "./config.yaml");
        (void)config.config_ordered();
        config.save_config();
        (void)config.read_file_config();
        if (!config.problem().empty()) return 0;
        first = config.config_ordered().dump();
    } catch (const std::exception&) {
        return 0;
    }
    try {
        kv::Config again("./assets/config/version.txt", "./assets/config/config.example.yaml", "./config.yaml");
        if (!again.problem().empty() || again.config_ordered().dump() != first) {
            std::fprintf(stderr, "the second start read another configuration: %s\n", again.problem().c_str());
            std::abort();
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "the second start failed: %s\n", e.what());
        std::abort();
    }
    return 0;
}
