// The version notice of the full run and the hand-over of a release to the updater.
#include "tasks/version/version.h"

#include <stdexcept>

#include <gtest/gtest.h>

#include "module/update/version_check.h"
#include "platform/process.h"
#include "support/scratch_config.h"
#include "support/scripted_task_env.h"
#include "tasks/exit_request.h"
#include "tasks/version/app_update.h"

namespace kv {
namespace {

// The cases append their settings to this text, so a key can occur twice; their expectations rely
// on the later value taking effect, as when "check_update: false" follows the true given here.
const char* kVersionDefaults = R"(check_update: true
update_source: GitHub
mirrorchyan_cdk: ""
update_prerelease_enable: false
notify_template:
  NewVersion: "发现新版本: {version}"
)";

UpdateInfo release(const std::string& version, const std::string& sha256 = "") {
    UpdateInfo info;
    info.source = "GitHub";
    info.version = version;
    info.url = "http://127.0.0.1:1/download/Korvell_" + version + ".7z";
    info.file_name = "Korvell_" + version + ".7z";
    info.sha256 = sha256;
    return info;
}

// Records what the code under test asks of the update check and replies with a canned answer. The
// answer must be set before the check is called, since an empty std::function throws when invoked.
struct Checks {
    int count = 0;
    std::string source, cdk;
    bool prerelease = false;
    std::function<std::optional<UpdateInfo>()> answer;
    UpdateCheck check() {
        // The closure holds a pointer to this object, so the Checks must outlive whatever received
        // the function. The arguments are noted before answer() runs, so a check that throws is
        // still counted, as the failed check case expects with one request.
        return [this](const std::string& s, const std::string& c, bool p) {
            ++count;
            source = s;
            cdk = c;
            prerelease = p;
            return answer();
        };
    }
};

// Only a newer release may produce a notification. A failed check stays at DEBUG, and so does a
// missing template entry: there the request is made, but neither the version line nor the
// notification follows.
TEST(VersionNotice, TellsAboutANewerReleaseAndNothingElse) {
    struct Case {
        const char* name;
        std::string settings;
        std::function<std::optional<UpdateInfo>()> answer;
        int requests;
        std::vector<std::string> lines;      // in the log
        // The full-width colon matters in these texts: the log line about a new version uses it,
        // while the notification template uses an ASCII colon and a space.
        std::vector<std::string> not_lines;  // not in the log
        int notifications;
    } cases[] = {
        {"switched off",
         "check_update: false\n",
         [] { return std::optional<UpdateInfo>(release("v2.7.0")); },
         0,
         {},
         {"开始检测更新", "发现新版本"},
         0},
        {"newer release",
         "",
         [] { return std::optional<UpdateInfo>(release("v2.7.0")); },
         1,
         {"发现新版本：v2.6.0  ——→  v2.7.0", "开始检测更新"},
         {},
         1},
        {"up to date",
         "",
         [] { return std::optional<UpdateInfo>(); },
         1,
         {"已经是最新版本：v2.6.0"},
         {"发现新版本"},
         0},
        {"failed check",
         "",
         []() -> std::optional<UpdateInfo> { throw VersionCheckError("网络不可用"); },
         1,
         {"DEBUG | 检测更新失败: 网络不可用"},
         {"INFO | 检测更新失败", "已经是最新版本", "发现新版本："},
         0},
        {"template entry missing",
         "notify_template: {}\n",
         [] { return std::optional<UpdateInfo>(release("v2.7.0")); },
         1,
         {"DEBUG | 检测更新失败"},
         {"发现新版本："},
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScriptedTaskEnv env;
        // The last argument is the running version, the one the log lines show on the left of the
        // arrow.
        test::ScratchConfig config(env.dir.path() / "version", std::string(kVersionDefaults) + c.settings, "v2.6.0");
        Checks checks;
        checks.answer = c.answer;
        Version(config.get(), env.logger, env.hub, checks.check()).start();
        EXPECT_EQ(checks.count, c.requests);
        for (const auto& l : c.lines) EXPECT_TRUE(env.logged(l)) << l << "\n" << env.log_text();
        for (const auto& l : c.not_lines) EXPECT_FALSE(env.logged(l)) << l;
        const auto sent = env.sent();
        // An assertion rather than an expectation, because sent[0] is read below and must exist.
        ASSERT_EQ(sent.size(), static_cast<std::size_t>(c.notifications));
        if (c.notifications) {
            // The text comes from the configured template with {version} filled in, not from the
            // log line.
            EXPECT_EQ(sent[0].content, "发现新版本: v2.7.0");
            EXPECT_EQ(sent[0].level, "error");
            EXPECT_FALSE(sent[0].image);
        }
    }
}

TEST(VersionNotice, PassesTheSourceKeyAndPrereleaseSwitch) {
    test::ScriptedTaskEnv env;
    // Source and prerelease switch differ from the defaults, so reading them back shows that the
    // configured values were passed on. The key is empty in both places and must arrive as an
    // empty string.
    test::ScratchConfig config(env.dir.path() / "version",
                               std::string(kVersionDefaults) +
                                   "update_source: MirrorChyan\nmirrorchyan_cdk: \"\"\n"
                                   "update_prerelease_enable: true\n",
                               "v2.6.0");
    Checks checks;
    checks.answer = [] { return std::optional<UpdateInfo>(); };
    Version(config.get(), env.logger, env.hub, checks.check()).start();
    EXPECT_EQ(checks.source, "MirrorChyan");
    EXPECT_EQ(checks.cdk, "");
    EXPECT_TRUE(checks.prerelease);
}

// A successful hand-over ends in ExitRequest with status 0, so that the program leaves once the
// updater is running. In the other cases start() must return normally after logging the reason,
// and no process may have been recorded.
TEST(AppUpdate, HandsTheReleaseToTheUpdaterOrLogsWhyNot) {
    struct Case {
        const char* name;
        std::function<std::optional<UpdateInfo>()> answer;
        bool updater_present;
        bool start_fails;
        // With a digest the list has four entries, address, file name, "--sha256" and the digest;
        // without one the option is left out altogether rather than passed empty.
        std::vector<std::string> args;  // of the start; empty: no start
        bool ends;                      // ExitRequest{0}
        std::string line;
    } cases[] = {
        {"release with a digest",
         [] { return std::optional<UpdateInfo>(release("v2.7.0", std::string(64, 'a'))); },
         true,
         false,
         {"http://127.0.0.1:1/download/Korvell_v2.7.0.7z", "Korvell_v2.7.0.7z", "--sha256", std::string(64, 'a')},
         true,
         "启动更新器"},
        {"release without a digest",
         [] { return std::optional<UpdateInfo>(release("v2.7.0")); },
         true,
         false,
         {"http://127.0.0.1:1/download/Korvell_v2.7.0.7z", "Korvell_v2.7.0.7z"},
         true,
         "发现新版本: v2.7.0 (GitHub)"},
        {"no updater program",
         [] { return std::optional<UpdateInfo>(release("v2.7.0")); },
         false,
         false,
         {},
         false,
         "ERROR | 未找到更新程序 Korvell Updater.exe"},
        {"up to date", [] { return std::optional<UpdateInfo>(); }, true, false, {}, false, "当前已是最新版本"},
        {"failed check",
         []() -> std::optional<UpdateInfo> { throw VersionCheckError("无法连接"); },
         true,
         false,
         {},
         false,
         "ERROR | 更新失败: 无法连接"},
        {"failed start",
         [] { return std::optional<UpdateInfo>(release("v2.7.0")); },
         true,
         true,
         {},
         false,
         "ERROR | 更新失败: cannot start"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScriptedTaskEnv env;
        test::ScratchConfig config(env.dir.path() / "version", kVersionDefaults, "v2.6.0");
        const auto updater = env.dir.path() / "Korvell Updater";
        // The file only has to exist. The launcher below is replaced, so its content is not
        // executed.
        if (c.updater_present) env.dir.write("Korvell Updater", "#!/bin/sh\n");
        Checks checks;
        checks.answer = c.answer;
        std::vector<platform::ProcessSpec> started;
        // The launcher stands in for the real process start. It throws before recording, so a
        // failed start leaves the list empty, and the returned number merely signals that a
        // process was started.
        AppUpdate task(config.get(), env.logger, checks.check(), updater, [&](const platform::ProcessSpec& spec) {
            if (c.start_fails) throw std::runtime_error("cannot start");
            started.push_back(spec);
            return pid_t{4242};
        });
        bool ended = false;
        // Only ExitRequest is caught here. Any other exception leaving start() fails the test, so
        // the errors of the check and of the launcher must be handled and logged inside the task.
        try {
            task.start();
        } catch (const ExitRequest& exit) {
            ended = true;
            EXPECT_EQ(exit.status, 0);
        }
        EXPECT_EQ(ended, c.ends);
        EXPECT_TRUE(env.logged(c.line)) << env.log_text();
        // An empty argument list in the table means no start at all, so the expected size is 0 or
        // 1. It is asserted because the first entry is inspected next.
        ASSERT_EQ(started.size(), c.args.empty() ? 0u : 1u);
        if (!started.empty()) {
            EXPECT_EQ(started[0].program, updater.string());
            EXPECT_EQ(started[0].args, c.args);
            // The updater gets the process's environment and nothing it did not ask for.
            EXPECT_TRUE(started[0].clear_env);
            // Since the inherited environment is cleared, PATH has to be handed over explicitly in
            // the spec.
            EXPECT_TRUE(started[0].env.count("PATH"));
        }
    }
}

TEST(AppUpdate, TheMirrorKeyAndADownloadTokenNeverReachTheLog) {
    test::ScriptedTaskEnv env;
    test::ScratchConfig config(
        env.dir.path() / "version",
        std::string(kVersionDefaults) + "update_source: MirrorChyan\nmirrorchyan_cdk: SECRETKEY42\n", "v2.6.0");
    Checks checks;
    // The token sits in the query of the address, the part that the log must cut off.
    checks.answer = [] {
        UpdateInfo info = release("v2.7.0");
        info.source = "MirrorChyan";
        info.url = "https://mirror.example/d/pkg.7z?token=SECRETTOKEN";
        return std::optional<UpdateInfo>(info);
    };
    // The updater path does not exist and the launcher is an empty function, so the task has to
    // log the configuration and the address and then stop before any start. Calling the empty
    // function would throw.
    AppUpdate(config.get(), env.logger, checks.check(), env.dir.path() / "none", {}).start();
    // Masking applies to the log only: the check itself must receive the real key, or the mirror
    // could not be asked with it.
    EXPECT_EQ(checks.cdk, "SECRETKEY42");
    EXPECT_TRUE(env.logged("更新配置: source=MirrorChyan, cdk=***, prerelease=false"));
    // The address stays readable up to the question mark and everything after it becomes a mask,
    // so the log still tells which file was offered.
    EXPECT_TRUE(env.logged("下载URL: https://mirror.example/d/pkg.7z?***..., 文件名: Korvell_v2.7.0.7z"));
    EXPECT_FALSE(env.logged("SECRETKEY42"));
    EXPECT_FALSE(env.logged("SECRETTOKEN"));
}

}  // namespace
}  // namespace kv
