// Linked into every test binary: the tests start in a fresh run folder of their own, so the
// process-wide configuration and logger (built from ./assets and writing ./config.yaml and
// ./logs) never touch the source tree or the build's run folder.
#include <gtest/gtest.h>

#include "module/config/config.h"
#include "module/logger/logger.h"
#include "utils/pac_proxy.h"
#include "support/test_paths.h"
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

class RunFolderEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "korvell-run-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) return;
        folder_ = pattern;
        fs::create_directory_symlink(kv::test::source_dir() / "assets", folder_ / "assets");
        previous_ = fs::current_path();
        fs::current_path(folder_);
        // Built here, once, so a test that moves into a folder of its own still has them.
        kv::cfg();
        kv::log();
        // The programs a test process starts live in the build's run folder, not beside it.
        kv::set_pac_evaluator(kv::test::dist_dir() / kv::PAC_EVALUATOR_NAME);
        // Building the store turns the cloud edition on for the whole process (the default off
        // Windows); tests choose the edition themselves.
        ::unsetenv("KORVELL_CLOUD_GAME_ENABLE");
    }
    void TearDown() override {
        if (folder_.empty()) return;
        std::error_code ec;
        fs::current_path(previous_, ec);
        fs::remove_all(folder_, ec);
    }

private:
    fs::path folder_;
    fs::path previous_;
};

const auto* const kRegistered = ::testing::AddGlobalTestEnvironment(new RunFolderEnvironment);

}  // namespace
