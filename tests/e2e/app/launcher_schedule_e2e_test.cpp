// The built launcher runs its timetable by itself: a time record due this minute starts the
// runner (the fake one here), the chained outside script follows, its kill list ends a dummy
// process and the completion goes out to a webhook on loopback. The post-run action stays
// "None": the real program never arms a power action in a test.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "module/config/config.h"
#include "platform/process.h"
#include "support/eventually.h"
#include "support/http_server.h"
#include "support/runner_folder.h"
#include "support/test_paths.h"
#include "support/xvfb_session.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

std::string first_line(const fs::path& p) {
    std::ifstream in(p);
    std::string line;
    std::getline(in, line);
    return line;
}

// "HH:MM" of the local time `at`.
std::string hh_mm(std::time_t at) {
    std::tm local{};
    ::localtime_r(&at, &local);
    char text[8];
    std::strftime(text, sizeof text, "%H:%M", &local);
    return text;
}

TEST(LauncherScheduleE2E, TimeRecordDueThisMinuteRunsItsChainKillListAndNotification) {
    if (!fs::exists(kv::test::dist_dir() / "Korvell Launcher")) GTEST_SKIP() << "the launcher is built only with Qt";
    test::XvfbSession session;
    test::RunnerFolder folder("korvell-launcher-schedule");
    // The fake runner is the installation's runner.
    fs::remove(folder.path() / "Korvell Rurodavir");
    fs::copy_file(kv::test::test_bin_dir() / "kv_fake_runner", folder.path() / "Korvell Rurodavir");

    const fs::path ran = folder.path() / "runner_ran.txt";
    const fs::path marker = folder.path() / "script_ran.txt";
    const fs::path script = folder.path() / "tools" / "after run.sh";
    fs::create_directories(script.parent_path());
    std::ofstream(script) << "#!/bin/sh\necho \"$1\" > \"$2\"\n";
    fs::permissions(script, fs::perms::owner_all);
    // A dummy process for the kill list, with a name only this run uses.
    const std::string dummy_name = "kvdummy-" + std::to_string(::getpid());
    fs::copy_file(platform::which("sleep"), folder.path() / dummy_name);
    auto dummy = platform::Process::start({(folder.path() / dummy_name).string(), {"120"}}, false);

    test::LoopbackServer hook;
    hook.on("POST", "/hook", test::ScriptedResponse{200, "ok"});

    // The first check comes 30 s after the start and fires within 60 s after the set time: a
    // start late in a minute sets the next minute, which the second check at the latest sees.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    const std::string due = hh_mm(local.tm_sec <= 20 ? now : now + 60);

    Config& c = folder.cfg();
    c.set_value("notify_webhook_enable", true);
    c.set_value("notify_webhook_url", hook.url("/hook"));
    c.set_value("scheduled_tasks", nlohmann::json::array({
                                       {{"id", "00000000-0000-4000-8000-000000000001"},
                                        {"name", "每日"},
                                        {"trigger_mode", "time"},
                                        {"time", due},
                                        {"program", "self"},
                                        {"args", "record:" + ran.string() + ",say:done,exit:0"},
                                        {"enabled", true}},
                                       {{"id", "00000000-0000-4000-8000-000000000002"},
                                        {"name", "收尾脚本"},
                                        {"trigger_mode", "chain"},
                                        {"program", script.string()},
                                        {"args", "'chained ok' " + marker.string()},
                                        {"notify", true},
                                        {"post_action", "None"},
                                        {"kill_processes", dummy_name},
                                        {"enabled", true}},
                                   }));

    const fs::path runtime = folder.path() / "runtime";
    fs::create_directory(runtime);
    ::chmod(runtime.c_str(), 0700);
    auto launcher = folder.start_program("Korvell Launcher", {},
                                         {{"DISPLAY", session.display()},
                                          {"QT_QPA_PLATFORM", "xcb"},
                                          {"XDG_RUNTIME_DIR", runtime.string()},
                                          {"KORVELL_CLOUD_GAME_ENABLE", "false"}});

    auto notified = [&] {
        for (const auto& r : hook.requests()) {
            std::string text = r.body;
            for (const auto& part : r.parts) text += part.content;
            if (text.find("定时任务完成: 收尾脚本") != std::string::npos) return true;
        }
        return false;
    };
    EXPECT_TRUE(test::eventually(notified, 100.0, 0.2)) << "set time " << due;
    EXPECT_EQ(first_line(ran), "record:" + ran.string() + ",say:done,exit:0") << "the runner got the record's task id";
    EXPECT_EQ(first_line(marker), "chained ok") << "the chained script ran with its arguments";
    EXPECT_TRUE(test::eventually([&] { return !dummy->running(); }, 5.0)) << "the kill list ended the dummy";
    EXPECT_TRUE(launcher->running()) << "the launcher runs on";
    launcher->kill_tree(1.0);
}

}  // namespace
}  // namespace kv
