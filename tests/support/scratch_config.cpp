/*
 * Writes a version file and a defaults document into a folder and opens a Config on them.
 */
#include "support/scratch_config.h"

#include <fstream>

namespace kv::test {

ScratchConfig::ScratchConfig(const std::filesystem::path& dir, const std::string& defaults_yaml,
                             const std::string& version) {
    std::filesystem::create_directories(dir);
    // Each stream is a temporary, closed at the end of its statement, so both files are complete
    // before Config gets their paths.
    std::ofstream(dir / "version.txt") << version << "\n";
    std::ofstream(dir / "example.yaml") << defaults_yaml;
    config_ = std::make_unique<Config>((dir / "version.txt").string(), (dir / "example.yaml").string(),
                                       (dir / "config.yaml").string());
}

}  // namespace kv::test
