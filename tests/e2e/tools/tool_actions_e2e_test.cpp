// The runner's outside-tool actions as the launcher starts them ("KORVELL_GUI_STARTED" true, so
// the pauses pass): the updates against loopback release, mirror and web hosts, the unlocker, and
// a tool's own window started detached.
#include <sys/stat.h>

#include <filesystem>
#include <regex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "module/config/config.h"
#include "module/update/downloader.h"
#include "platform/files.h"
#include "platform/process.h"
#include "sim/sim_browser.h"
#include "sim/sim_cloud_page.h"
#include "sim/sim_server.h"
#include "support/archive_builder.h"
#include "support/eventually.h"
#include "support/http_server.h"
#include "support/programs.h"
#include "support/runner_folder.h"
#include "support/temp_dir.h"
#include "support/text_search.h"
#include "utils/webdriver.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Each test scripts answers on one loopback server, starts the runner through `folder.run`, then
// checks its exit code, its log, the requests the server recorded and the files left in the tool
// folders. The constructor points the runner's update addresses and tool paths at that server and
// at `work`, so a test only has to publish content with `serve_file` and `release` first. Both
// helpers keep their answers in maps that the routes read at request time, which lets a test
// change an answer between two runs.
class ToolActions : public ::testing::Test {
protected:
    ToolActions() {
        // The body runs after the members are initialised, so `server` already has its address and
        // the three tool paths are already built from `work`.
        Config& c = folder.cfg();
        c.set_value("update_github_api_base", server.url());
        c.set_value("update_github_relay_base", server.url("/relay/"));
        c.set_value("update_mirrorchyan_base", server.url("/mirror"));
        c.set_value("tool_source_host", server.url("/web"));
        c.set_value("fight_path", fight.string());
        c.set_value("universe_path", universe.string());
        c.set_value("genshin_starRail_fps_unlocker_path", unlocker.string());
    }
    // The latest release of `repo` answers `status` with `assets` (name, address path, digest or
    // empty); a later call replaces the answer.
    void release(const std::string& repo, const std::vector<std::tuple<std::string, std::string, std::string>>& assets,
                 int status = 200) {
        json list = json::array();
        for (const auto& [name, path, digest] : assets) {
            json a = {{"name", name}, {"browser_download_url", server.url(path)}};
            // An asset published with an empty digest carries no "digest" key at all, rather than
            // an empty value.
            if (!digest.empty()) a["digest"] = "sha256:" + digest;
            list.push_back(a);
        }
        // Must be read before the assignment below, since `answers[repo]` inserts the key and
        // would make each repo look known.
        const bool known = answers.count(repo) > 0;
        answers[repo] =
            test::ScriptedResponse{status, json{{"tag_name", "v9"}, {"assets", list}}.dump(), "application/json"};
        // The route is registered once per repo and looks up `answers` when a request arrives.
        // Later calls therefore only replace the map entry and need no second route.
        if (!known)
            server.on("GET", "/relay/.*/repos/[^/]+/" + repo + "/releases/latest",
                      [this, repo](const test::RecordedRequest&) { return answers.at(repo); });
    }
    // Serves `content` at `path` (a later call replaces it) and gives its digest.
    std::string serve_file(const std::string& path, const std::string& content) {
        // Same order as in `release`: the lookup comes before the insert, so the route for `path`
        // is added on the first call only.
        const bool known = file_bodies.count(path) > 0;
        file_bodies[path] = content;
        if (!known)
            server.on("GET", path, [this, path](const test::RecordedRequest&) {
                return test::ScriptedResponse{200, file_bodies.at(path), "application/octet-stream"};
            });
        // `file_sha256` works on a file, so the content is written out first. The counter gives
        // each call its own name (digest1, digest2, …), and an earlier file is not overwritten.
        const fs::path tmp = work.write("digest" + std::to_string(++files), content);
        return file_sha256(tmp);
    }

    test::RunnerFolder folder{"korvell-tools-e2e"};
    test::TempDir work{"korvell-tools-work"};
    test::LoopbackServer server;
    // These three paths are built from `work`, so they have to stay declared after it: members are
    // initialised in declaration order.
    fs::path fight = work / "Fhoe-Rail";
    fs::path universe = work / "Auto_Simulated_Universe";
    fs::path unlocker = work / "unlocker";
    int files = 0;
    std::map<std::string, test::ScriptedResponse> answers;
    std::map<std::string, std::string> file_bodies;
};

TEST_F(ToolActions, FightUpdateInstallsTheReleaseOverTheToolFolderAndRefusesAClimbingArchive) {
    // Neither file is in the release. One sits inside `map`, which the archive also carries, and
    // the other beside it, so together they show what an update replaces and what it keeps.
    work.write("Fhoe-Rail/map/old_route.json", "old");
    work.write("Fhoe-Rail/my_settings.txt", "the user's");
    test::write_archive(work / "release.zip", {{"Fhoe-Rail/", "", test::ArchiveMember::Kind::Dir},
                                               {"Fhoe-Rail/Fhoe-Rail.exe", "program v9"},
                                               {"Fhoe-Rail/map/new_route.json", "new"}});
    const std::string digest = serve_file("/dl/Fhoe-Rail.zip", platform::read_file(work / "release.zip"));
    release("Fhoe-Rail", {{"Fhoe-Rail.zip", "/dl/Fhoe-Rail.zip", digest}});

    auto run = folder.run({"fight_update"}, test::kLauncherLocalEnv, 60);
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_EQ(platform::read_file(fight / "Fhoe-Rail.exe"), "program v9");
    EXPECT_EQ(platform::read_file(fight / "map/new_route.json"), "new");
    // The `map` folder is replaced as a whole, not merged: the old route is gone although the
    // archive holds no file of that name, while the settings file outside `map` survives.
    EXPECT_FALSE(fs::exists(fight / "map/old_route.json"));
    EXPECT_EQ(platform::read_file(fight / "my_settings.txt"), "the user's");
    // Neither the downloaded archive nor its unpacked folder may stay behind in the runner's temp
    // folder.
    EXPECT_FALSE(fs::exists(folder.path() / "temp/Fhoe-Rail.zip"));
    EXPECT_FALSE(fs::exists(folder.path() / "temp/Fhoe-Rail"));
    const auto requests = server.requests();
    ASSERT_FALSE(requests.empty());
    // The first request is the release query, sent through the relay with the full loopback
    // address behind the prefix.
    EXPECT_TRUE(test::contains(requests.front().path, "/relay/http://127.0.0.1:")) << requests.front().path;
    EXPECT_FALSE(requests.front().header("User-Agent").empty());

    // A release whose archive climbs out of its folder: nothing written, the retry pause ends the run.
    test::write_archive(work / "evil.zip", {{"Fhoe-Rail/Fhoe-Rail.exe", "evil"}, {"Fhoe-Rail/../../escaped", "x"}});
    // The digest is taken from this very archive, so a mismatch cannot be what stops the run; the
    // failure has to come from unpacking, as the log check below confirms.
    const std::string evil = serve_file("/dl/Fhoe-Rail.zip", platform::read_file(work / "evil.zip"));
    release("Fhoe-Rail", {{"Fhoe-Rail.zip", "/dl/Fhoe-Rail.zip", evil}});
    run = folder.run({"fight_update"}, test::kLauncherLocalEnv, 60);
    EXPECT_EQ(run.exit_code, 1) << run.output;
    EXPECT_TRUE(test::contains(folder.log_text(), "解压失败"));
    // The archive's first member is a harmless-looking path with new content. The old program
    // still being there shows that the good members of a refused archive are not installed either.
    EXPECT_EQ(platform::read_file(fight / "Fhoe-Rail.exe"), "program v9");
    // Unpacked under temp, "Fhoe-Rail/../../escaped" would resolve to this path: the first ".."
    // leaves Fhoe-Rail, the second leaves temp.
    EXPECT_FALSE(fs::exists(folder.path() / "escaped"));
}

TEST_F(ToolActions, UniverseUpdateFromTheReleaseKeepsTheToolsOtherFiles) {
    // The archive has no info.yml, so this content can only be found afterwards if the update
    // leaves the user's file alone.
    work.write("Auto_Simulated_Universe/info.yml", "config:\n  team: mine\n");
    test::write_archive(work / "asu.zip", {{"Auto_Simulated_Universe/diver.exe", "diver v9"},
                                           {"Auto_Simulated_Universe/gui.exe", "gui v9"}});
    const std::string digest = serve_file("/dl/asu.zip", platform::read_file(work / "asu.zip"));
    release("Auto_Simulated_Universe", {{"asu.zip", "/dl/asu.zip", digest}});
    const auto run = folder.run({"universe_update"}, test::kLauncherLocalEnv, 60);
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_EQ(platform::read_file(universe / "diver.exe"), "diver v9");
    EXPECT_EQ(platform::read_file(universe / "info.yml"), "config:\n  team: mine\n");
    // The temp file is looked for under the tool's name, not under the asset name asu.zip.
    EXPECT_FALSE(fs::exists(folder.path() / "temp/Auto_Simulated_Universe.zip"));
}

TEST_F(ToolActions, UniverseUpdateAsksTheMirrorWithTheKeyThatNoLogShows) {
    // A distinctive text, so that finding it in the log or the output can only mean the key itself
    // was written there.
    const std::string key = "KEY-7f3a9c-do-not-log";
    folder.cfg().set_value("update_source", "MirrorChyan");
    folder.cfg().set_value("mirrorchyan_cdk", key);
    server.on("GET", "/mirror/api/resources/.*/latest",
              test::ScriptedResponse{403, json{{"code", 7001}, {"msg", "expired"}}.dump(), "application/json"});
    auto run = folder.run({"universe_update"}, test::kLauncherLocalEnv, 60);
    // A refusal by the mirror is reported in the log, yet the action still ends with exit code 0.
    EXPECT_EQ(run.exit_code, 0) << run.output;
    // Stops the test here if the count is off, because the next lines index the first request.
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].param("cdk"), key);
    EXPECT_EQ(server.requests()[0].param("user_agent"), "kvl_app");
    std::string log = folder.log_text();
    EXPECT_TRUE(test::contains(log, "Mirror酱 API 请求失败"));
    EXPECT_TRUE(test::contains(log, "Mirror酱 CDK 已过期"));
    EXPECT_FALSE(test::contains(log, key));
    EXPECT_FALSE(test::contains(run.output, key));

    folder.cfg().set_value("mirrorchyan_cdk", "");
    server.clear();
    run = folder.run({"universe_update"}, test::kLauncherLocalEnv, 60);
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_TRUE(test::contains(folder.log_text(), "未设置 Mirror酱 CDK"));
    // With no key set the run gives up before any request; the `clear` above dropped those of the
    // first run, so an empty list proves it.
    EXPECT_TRUE(server.requests().empty());

    // Source mode: the default branch's archive from the web host; the packages are due again.
    folder.cfg().set_value("update_source", "GitHub");
    folder.cfg().set_value("universe_operation_mode", "source");
    // Set to true beforehand, so reading false after the run shows that the update changed it.
    folder.cfg().set_value("universe_requirements", true);
    // The archive's top folder is named after the branch, yet diver.py is expected directly in the
    // tool folder, so that top level has to be dropped on install.
    test::write_archive(work / "main.zip", {{"Auto_Simulated_Universe-main/diver.py", "print('run')\n"},
                                            {"Auto_Simulated_Universe-main/requirements.txt", "numpy\n"}});
    serve_file("/web/CHNZYX/Auto_Simulated_Universe/archive/refs/heads/main.zip",
               platform::read_file(work / "main.zip"));
    run = folder.run({"universe_update"}, test::kLauncherLocalEnv, 60);
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_EQ(platform::read_file(universe / "diver.py"), "print('run')\n");
    // The runner is a separate process that saves its own config, so the file is loaded afresh
    // instead of asking `folder.cfg()`. The fallback is true, hence a missing entry would fail the
    // check too.
    Config after((folder.path() / "assets/config/version.txt").string(),
                 (folder.path() / "assets/config/config.example.yaml").string(),
                 (folder.path() / "config.yaml").string());
    EXPECT_FALSE(after.get_bool("universe_requirements", true));
}

TEST_F(ToolActions, MobileuiUpdateFetchesTheUnlockerProgramWithItsDigest) {
    const std::string program = "unlocker program v9";
    const std::string digest = serve_file("/dl/Unlocker-1.2.exe", program);
    serve_file("/dl/source.zip", "source");
    // The source archive comes first in the list, so taking the first asset would install the
    // wrong file; the program has to be picked by its name.
    release("Genshin_StarRail_fps_unlocker",
            {{"source.zip", "/dl/source.zip", ""}, {"Unlocker-1.2.exe", "/dl/Unlocker-1.2.exe", digest}});
    auto run = folder.run({"mobileui_update"}, test::kLauncherLocalEnv, 60);
    EXPECT_EQ(run.exit_code, 0) << run.output;
    // The versioned asset name is not kept: Unlocker-1.2.exe is stored as unlocker.exe.
    EXPECT_EQ(platform::read_file(unlocker / "unlocker.exe"), program);

    // Clearing has to leave the routes in place, because `release` does not register a known repo
    // again and only swaps the stored answer.
    server.clear();
    release("Genshin_StarRail_fps_unlocker", {{"source.zip", "/dl/source.zip", ""}});
    run = folder.run({"mobileui_update"}, test::kLauncherLocalEnv, 60);
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_TRUE(test::contains(folder.log_text(), "没有找到可用更新，请稍后再试"));

    server.clear();
    release("Genshin_StarRail_fps_unlocker", {}, 500);
    run = folder.run({"mobileui_update"}, test::kLauncherLocalEnv, 60);
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_TRUE(test::contains(folder.log_text(), "获取更新信息失败：500"));
    // Neither the release without a program nor the failed query has touched the program installed
    // by the first run.
    EXPECT_EQ(platform::read_file(unlocker / "unlocker.exe"), program);
}

TEST_F(ToolActions, TheToolsWindowsStartDetachedAndOutliveTheRunner) {
    const fs::path record = work / "record";
    fs::create_directories(record);
    // A shell script stands in for the window program. It records its process id, arguments and
    // working folder, one after the other, then uses `exec`, so the sleep keeps the recorded id
    // and can be checked and ended through it.
    work.write("Fhoe-Rail/Fhoe-Rail.exe", "#!/bin/sh\necho $$ > '" + (record / "pid").string() +
                                              "'\nfor a; do echo \"$a\"; done > '" + (record / "args").string() +
                                              "'\npwd > '" + (record / "cwd").string() + "'\nexec sleep 30\n");
    ::chmod((fight / "Fhoe-Rail.exe").c_str(), 0755);
    const auto run = folder.run({"fight_gui"}, test::kLauncherLocalEnv, 60);
    EXPECT_EQ(run.exit_code, 0) << run.output;
    // The runner does not wait for the tool, so the records may appear after it has ended. The
    // script opens cwd last, which means pid and args are complete once cwd exists.
    ASSERT_TRUE(test::eventually([&] { return fs::exists(record / "cwd") && fs::exists(record / "pid"); }, 10));
    const pid_t tool = std::stoi(platform::read_file(record / "pid"));
    EXPECT_TRUE(platform::pid_alive(tool)) << "the window program ended with the runner";
    EXPECT_EQ(platform::read_file(record / "args"), "--debug\n");
    std::string cwd = platform::read_file(record / "cwd");
    // Strips the newline that `pwd` adds: for "/tmp/x\n" the last other character is at index 5,
    // so everything from index 6 is erased.
    cwd.erase(cwd.find_last_not_of('\n') + 1);
    // Both sides are made canonical because the temporary folder may be reached through a symbolic
    // link, which `pwd` can spell differently.
    EXPECT_EQ(fs::canonical(cwd), fs::canonical(fight));
    // Nothing else ends the detached process before its sleep runs out, so the test does it.
    platform::terminate_process(tool);

    // The universe tool's window program: "gui.exe" in its folder, with the store's environment.
    work.write("Auto_Simulated_Universe/diver.exe", "");
    work.write("Auto_Simulated_Universe/gui.exe", "#!/bin/sh\necho $$ > '" + (record / "universe_pid").string() +
                                                      "'\npwd > '" + (record / "universe_cwd").string() +
                                                      "'\nexec sleep 30\n");
    ::chmod((universe / "gui.exe").c_str(), 0755);
    const auto universe_run = folder.run({"universe_gui"}, test::kLauncherLocalEnv, 60);
    EXPECT_EQ(universe_run.exit_code, 0) << universe_run.output;
    ASSERT_TRUE(test::eventually([&] { return fs::exists(record / "universe_pid"); }, 10));
    const pid_t window = std::stoi(platform::read_file(record / "universe_pid"));
    EXPECT_TRUE(platform::pid_alive(window));
    // A second wait is needed here: the script writes its working folder after its process id, so
    // the first wait does not cover this file.
    ASSERT_TRUE(test::eventually([&] { return fs::exists(record / "universe_cwd"); }, 10));
    std::string universe_cwd = platform::read_file(record / "universe_cwd");
    universe_cwd.erase(universe_cwd.find_last_not_of('\n') + 1);
    EXPECT_EQ(fs::canonical(universe_cwd), fs::canonical(universe));
    platform::terminate_process(window);
}

// "fight" in the cloud edition, headless: the farming tool is a Windows program driving the
// installed client, so the run refuses before the game is started (no browser, no login) and its
// status says the action did not run.
TEST(ToolActionsCloud, FightRefusesOffWindowsBeforeTheGameStarts) {
    // The webhook has a server of its own, so its recorded requests are notifications only and do
    // not mix with the simulated game's traffic.
    test::LoopbackServer hook;
    hook.on("POST", "/hook", test::ScriptedResponse{200, "ok"});
    test::SimServer server{test::SimServer::default_scene()};
    server.cloud().set(
        {.paid = 100, .free = 25, .choose_queue = false, .queue_seconds = 1, .auto_scan = true, .game_start = "enter"});
    test::RunnerFolder folder("korvell-fight-cloud");
    Config& c = folder.cfg();
    c.set_value("cloud_game_enable", true);
    test::use_sim_cloud(c, server.cloud_url(), free_loopback_port());
    c.set_value("notify_webhook_enable", true);
    c.set_value("notify_webhook_url", hook.url("/hook"));

    const auto run = folder.run({"fight"}, {}, 120);
    const std::string log = folder.log_text();
    EXPECT_EQ(run.exit_code, 1) << run.output;
    const auto refusal = log.find("锄大地功能仅支持 Windows 平台");
    // Must stop on a miss, since `refusal` is the start position of the next search.
    ASSERT_NE(refusal, std::string::npos) << log;
    // Searching from the refusal onward also checks the order: the status line has to come after
    // the reason.
    EXPECT_NE(log.find("任务 fight 未执行", refusal), std::string::npos) << log;
    EXPECT_FALSE(test::contains(log, "开始锄大地")) << log;
    EXPECT_FALSE(test::contains(log, "进入云游戏成功")) << log;
    // Nothing of the farming run reached the webhook (the game's own start and stop may send).
    for (const auto& request : hook.requests()) {
        // The text may arrive in the plain body or in the parts of a multipart request, so both
        // are joined before the search. With no requests at all the loop passes, which is fine
        // because silence is allowed.
        std::string text = request.body;
        for (const auto& part : request.parts) text += part.content;
        EXPECT_FALSE(test::contains(text, "锄大地")) << text;
    }
}

}  // namespace
}  // namespace kv
