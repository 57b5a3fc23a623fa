#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "module/config/config.h"

namespace kv::test {

// A configuration store on files of its own: the version text and a defaults document are
// written into `dir` first, and config.yaml lives there too.
class ScratchConfig {
public:
    explicit ScratchConfig(const std::filesystem::path& dir, const std::string& defaults_yaml = "{}\n",
                           const std::string& version = "v0.0.0");
    Config& get() { return *config_; }

private:
    std::unique_ptr<Config> config_;
};

}  // namespace kv::test
