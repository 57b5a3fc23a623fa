// The layers point one way: no source file includes a header of a layer above its own.
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_paths.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

// Every `#include "..."` of the sources under `folder` whose path starts with `forbidden`.
std::vector<std::string> includes_of(const fs::path& folder, const std::string& forbidden) {
    static const std::regex include(R"(^\s*#\s*include\s*"([^"]+)\")");
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        const auto ext = entry.path().extension();
        if (ext != ".h" && ext != ".cpp") continue;
        std::ifstream in(entry.path());
        std::smatch m;
        for (std::string line; std::getline(in, line);)
            if (std::regex_search(line, m, include) && m[1].str().rfind(forbidden, 0) == 0)
                found.push_back(entry.path().lexically_relative(folder).string() + ": " + m[1].str());
    }
    return found;
}

TEST(Layers, NoIncludeReachesALayerAbove) {
    const fs::path src = kv::test::source_dir() / "src";
    struct Rule {
        std::string folder;
        std::string forbidden;
    };
    std::vector<Rule> rules = {
        {"platform", "utils/"},
        {"platform", "module/"},
        {"platform", "tasks/"},
        {"platform", "main/"},
        {"utils", "tasks/"},
        {"utils", "main/"},
        {"module/automation", "module/game/"},
    };
    // The modules below the tasks layer (module/workflow belongs to it) see neither the tasks
    // nor the runner's entry.
    for (const char* module :
         {"config", "logger", "localization", "notification", "update", "automation", "ocr", "screen", "game"})
        for (const char* above : {"tasks/", "main/", "module/workflow/"})
            rules.push_back({std::string("module/") + module, above});
    rules.push_back({"tasks", "main/"});
    rules.push_back({"module/workflow", "main/"});
    for (const auto& r : rules) {
        SCOPED_TRACE(r.folder + " must not include " + r.forbidden);
        ASSERT_TRUE(fs::is_directory(src / r.folder));
        EXPECT_EQ(includes_of(src / r.folder, r.forbidden), std::vector<std::string>{});
    }
}

}  // namespace
}  // namespace kv
