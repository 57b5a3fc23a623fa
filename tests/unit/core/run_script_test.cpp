// scripts/run's reading of its command line and of the first-run acceptance before anything is
// built: a copy of the script in a folder of its own, whose package step stands in for the rest
// (it says so and ends with a status of its own), so a case shows whether the script went past
// its gate without building anything.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

constexpr int kSetupStatus = 42;

class RunScript : public ::testing::Test {
protected:
    RunScript() {
        fs::create_directories(top.path() / "scripts/lib");
        for (const char* file : {"scripts/run", "scripts/lib/build.sh"})
            fs::copy_file(test::source_dir() / file, top.path() / file);
        top.write("scripts/setup", "#!/bin/sh\necho 'setup reached'\nexit " + std::to_string(kSetupStatus) + "\n");
        fs::permissions(top.path() / "scripts/setup", fs::perms::owner_all, fs::perm_options::add);
    }
    platform::ProcessResult run(const std::vector<std::string>& args,
                                std::map<std::string, std::optional<std::string>> env = {}) {
        env.emplace("KORVELL_DOCKER_STARTED", std::nullopt);
        platform::ProcessSpec spec{"bash", {(top.path() / "scripts/run").string()}};
        spec.args.insert(spec.args.end(), args.begin(), args.end());
        spec.env = std::move(env);
        return platform::run_process(spec, 60);
    }

    test::TempDir top{"korvell-run-script"};
};

TEST_F(RunScript, TheSimulatedRunNeedsTheAcceptanceOfBuildDistAndTakesSimAnywhere) {
    struct Case {
        std::vector<std::string> args;
        std::optional<std::string> dist_config;  // build/dist/config.yaml, none when missing
        std::optional<std::string> docker;       // KORVELL_DOCKER_STARTED
        bool passes;
    };
    const std::vector<Case> cases = {
        {{"--sim", "power"}, std::nullopt, std::nullopt, false},
        {{"power", "--sim"}, std::nullopt, std::nullopt, false},
        {{"power", "--sim"}, "log_level: INFO\nauto_update: false\n", std::nullopt, false},
        {{"power", "--sim"}, "# auto_update: true\n", std::nullopt, false},
        {{"power", "--sim"}, "log_level: INFO\nauto_update: true\n", std::nullopt, true},
        {{"--sim", "power"}, "auto_update: True  # the launcher's\n", std::nullopt, true},
        {{"power", "--sim"}, std::nullopt, "TRUE", true},
        {{"power", "--sim"}, std::nullopt, "1", false},
        // Without --sim the runner's own gate decides, in its own folder.
        {{"power"}, std::nullopt, std::nullopt, true},
    };
    const fs::path config = top.path() / "build/dist/config.yaml";
    for (const Case& c : cases) {
        std::string trace;
        for (const auto& a : c.args) trace += a + " ";
        SCOPED_TRACE(trace + c.dist_config.value_or("(no config)") + " docker=" + c.docker.value_or("unset"));
        std::error_code ec;
        fs::remove(config, ec);
        if (c.dist_config) top.write("build/dist/config.yaml", *c.dist_config);
        const auto result = run(c.args, {{"KORVELL_DOCKER_STARTED", c.docker}});
        if (c.passes) {
            EXPECT_EQ(result.exit_code, kSetupStatus) << result.output;
            EXPECT_NE(result.output.find("setup reached"), std::string::npos) << result.output;
        } else {
            // Refused before any build, naming the file the user can change.
            EXPECT_EQ(result.exit_code, 1) << result.output;
            EXPECT_EQ(result.output.find("setup reached"), std::string::npos) << result.output;
            EXPECT_NE(result.output.find("'auto_update: true' in " + config.string()), std::string::npos)
                << result.output;
        }
    }
}

TEST_F(RunScript, HelpShowsTheScriptsOwnUsageBeforeTheRunners) {
    const auto result = run({"-h"});
    EXPECT_EQ(result.exit_code, kSetupStatus) << result.output;
    EXPECT_NE(result.output.find("scripts/run --sim [task id] [options]"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("--sim may stand anywhere on the line"), std::string::npos) << result.output;
    EXPECT_LT(result.output.find("--sim"), result.output.find("setup reached")) << result.output;
}

}  // namespace
}  // namespace kv
