// "app_update" as the program runs it: a loopback release API, a stand-in updater (a script
// recording its arguments and its session) in the program folder.
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "module/config/config.h"
#include "platform/files.h"
#include "support/eventually.h"
#include "support/http_server.h"
#include "support/programs.h"
#include "support/runner_folder.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Field 6 of /proc/PID/stat: the session id; empty when the process is gone.
std::string session_of(const std::string& pid) {
    std::ifstream in("/proc/" + pid + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    const auto close = text.rfind(')');
    if (close == std::string::npos) return {};
    std::istringstream rest(text.substr(close + 2));
    std::string state, ppid, pgrp, session;
    rest >> state >> ppid >> pgrp >> session;
    return session;
}

class AppUpdateE2E : public ::testing::Test {
protected:
    AppUpdateE2E() {
        Config& c = folder.cfg();
        c.set_value("update_github_api_base", server.url());
        c.set_value("update_github_relay_base", "");
        c.set_value("update_mirrorchyan_base", server.url("/mirror"));
        server.on("GET", "/repos/.*/releases/latest", [this](const test::RecordedRequest&) {
            json asset = {{"name", "Korvell_v9.9.9_full.7z"},
                          {"browser_download_url", server.url("/dl/Korvell_v9.9.9_full.7z")}};
            if (!digest.empty()) asset["digest"] = "sha256:" + digest;
            return test::ScriptedResponse{200, json{{"tag_name", "v9.9.9"}, {"assets", {asset}}}.dump(),
                                          "application/json"};
        });
    }
    ~AppUpdateE2E() override {
        // The stand-in waits a while to show it outlives the runner; it is ended here.
        if (!updater_pid.empty()) ::kill(std::stoi(updater_pid), SIGKILL);
    }
    void stand_in_updater() {
        const fs::path script = folder.path() / "Korvell Updater";
        std::ofstream(script) << "#!/bin/sh\n"
                                 "printf '%s\\n' \"$@\" > args.txt.part && mv args.txt.part args.txt\n"
                                 "echo $$ > pid.txt\n"
                                 "exec sleep 30\n";
        fs::permissions(script, fs::perms::owner_all);
    }
    std::vector<std::string> recorded_args() {
        std::vector<std::string> lines;
        std::istringstream in(platform::read_file(folder.path() / "args.txt"));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    test::RunnerFolder folder{"korvell-app-update-e2e"};
    test::LoopbackServer server;
    std::string digest;
    std::string updater_pid;
};

TEST_F(AppUpdateE2E, StartsTheUpdaterInItsOwnSessionOrNothingWithoutIt) {
    // Without the updater program: nothing started, status 0.
    auto run = folder.run({"app_update"}, test::kLauncherLocalEnv, 60);
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_NE(folder.log_text().find("未找到更新程序 Korvell Updater.exe"), std::string::npos);

    // With it and a digest: the address, the file name, "--sha256" and the digest.
    stand_in_updater();
    digest = std::string(64, 'c');
    run = folder.run({"app_update"}, test::kLauncherLocalEnv, 60);
    EXPECT_EQ(run.exit_code, 0) << run.output;
    ASSERT_TRUE(test::eventually([&] { return fs::exists(folder.path() / "pid.txt"); }, 10));
    updater_pid = platform::read_file(folder.path() / "pid.txt");
    updater_pid.erase(updater_pid.find_last_not_of("\n") + 1);
    // The runner has ended; the updater still runs, in a session other than the test's (the
    // runner's).
    const std::string session = session_of(updater_pid);
    EXPECT_FALSE(session.empty());
    EXPECT_NE(session, session_of(std::to_string(::getpid())));
    EXPECT_EQ(recorded_args(), (std::vector<std::string>{server.url("/dl/Korvell_v9.9.9_full.7z"),
                                                         "Korvell_v9.9.9_full.7z", "--sha256", digest}));
    EXPECT_NE(folder.log_text().find("启动更新器"), std::string::npos);
    ::kill(std::stoi(updater_pid), SIGKILL);
    updater_pid.clear();

    // Without a digest: two arguments.
    fs::remove(folder.path() / "pid.txt");
    digest.clear();
    run = folder.run({"app_update"}, test::kLauncherLocalEnv, 60);
    EXPECT_EQ(run.exit_code, 0) << run.output;
    ASSERT_TRUE(test::eventually([&] { return fs::exists(folder.path() / "pid.txt"); }, 10));
    updater_pid = platform::read_file(folder.path() / "pid.txt");
    updater_pid.erase(updater_pid.find_last_not_of("\n") + 1);
    EXPECT_EQ(recorded_args(),
              (std::vector<std::string>{server.url("/dl/Korvell_v9.9.9_full.7z"), "Korvell_v9.9.9_full.7z"}));
}

}  // namespace
}  // namespace kv
