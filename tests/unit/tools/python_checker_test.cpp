// The interpreter check on stand-in interpreters (and once on the machine's python3), the PATH
// search, and the installer behind the Windows fact with its digest.
#include <filesystem>

#include <gtest/gtest.h>

#include "module/config/config.h"
#include "module/update/downloader.h"
#include "platform/files.h"
#include "platform/process.h"
#include "support/env_guard.h"
#include "support/http_server.h"
#include "tasks/exit_request.h"
#include "tasks/tools/python_checker.h"
#include "unit/tools/tool_fixtures.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

// Gives each test an own configuration, a local package index and a harness that records pauses.
// The index is the only one configured and answers its page with 200, so the pip bootstrap can be
// expected to name it.
class PythonCheck : public ::testing::Test {
protected:
    PythonCheck() {
        // The bootstrap the check runs is the program folder's; the stand-ins answer it themselves.
        env.dir.write("program/assets/config/get-pip.py", "raise SystemExit(3)\n");
        env.config().set_value("pypi_mirror_urls", nlohmann::json::array({mirror.url("/simple")}));
        mirror.on("GET", "/simple", test::ScriptedResponse{200, "", "text/html"});
    }
    // Builds a new checker on each call from the current value of "windows", so a test sets that
    // flag before calling. The callback counts how often the checker reports a switch of
    // interpreter.
    PythonChecker checker() {
        return PythonChecker(tools.services, windows, [this] { ++switched; });
    }
    bool check(const fs::path& python) { return checker().check(python.string()); }

    // Declared before the harness because the harness keeps a reference to it and fills its
    // services from it; members are built in this order and destroyed in reverse.
    test::ScriptedTaskEnv env{
        "python_exe_path: \"\"\npypi_mirror_urls: []\npython_installer_url: \"\"\n"
        "python_installer_sha256: \"\"\n"};
    test::ToolHarness tools{env};
    test::LoopbackServer mirror;
    bool windows = false;
    int switched = 0;
};

TEST_F(PythonCheck, StandInInterpretersAreJudgedByVersionWidthAndPip) {
    struct Case {
        std::string name;
        test::FakePython py;
        bool good;
        std::string line;
    } cases[] = {
        {"good", {}, true, "pip 版本: 23.2.1"},
        {"too old", {.version = "3.6.8"}, false, "Python 版本过低: 3.6.8 < 3.7"},
        {"exactly 3.7", {.version = "3.7.0"}, true, "Python 版本: 3.7.0"},
        {"32-bit", {.arch = "32bit"}, false, "不支持 32 位 Python"},
        {"no pip, bootstrap fails", {.pip = false, .bootstrap_status = 1}, false, "pip 安装失败"},
        {"no pip, bootstrap works", {.pip = false, .bootstrap_status = 0}, true, "pip 安装完成"},
    };
    // The cases share one log, so each expects a line the others do not produce; otherwise an
    // earlier case could satisfy a later one.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One folder per case keeps the recorded calls apart, so the bootstrap file read below
        // holds this case's calls alone.
        const fs::path record = env.dir / ("py-" + c.name);
        const fs::path python = test::write_fake_python(record / "python3", c.py, record);
        EXPECT_EQ(check(python), c.good);
        EXPECT_TRUE(env.logged(c.line)) << c.line;
        if (c.name.rfind("no pip", 0) == 0) {
            // The bootstrap ran with the fastest index.
            const auto calls = test::recorded_lines(record / "bootstrap");
            ASSERT_EQ(calls.size(), 1u);
            // The recorded line begins with the full path of the bootstrap script, so only its
            // end, from the file name to the index address, is searched for.
            EXPECT_NE(calls[0].find("get-pip.py -i " + mirror.url("/simple")), std::string::npos) << calls[0];
        }
    }
    // A path where nothing exists must give false, not an exception.
    EXPECT_FALSE(check(env.dir / "no/such/python"));
}

TEST_F(PythonCheck, TheMachinesPython3AnswersTheVersionAndWidthQueries) {
    const fs::path python = platform::which("python3");
    if (python.empty()) GTEST_SKIP() << "no python3 on PATH";
    check(python);  // pip may be missing here; the two queries are what this test is about
    EXPECT_TRUE(env.logged("Python 版本: 3.")) << env.log_text();
    EXPECT_TRUE(env.logged("Python 架构: 64bit")) << env.log_text();
}

// The search goes folder by folder and tries python3 before python in each. Here the first is too
// old, the second is 32-bit and the third, in the second folder, is the one to be stored.
TEST_F(PythonCheck, ThePathSearchStoresTheFirstGoodInterpreterInPathOrder) {
    const fs::path a = env.dir / "bin-a", b = env.dir / "bin-b";
    test::write_fake_python(a / "python3", {.version = "3.6.8"}, a);
    test::write_fake_python(a / "python", {.arch = "32bit"}, a);
    test::write_fake_python(b / "python3", {}, b);
    test::EnvGuard path;
    path.set("PATH", a.string() + ":" + b.string() + ":/usr/bin:/bin");
    EXPECT_EQ(PythonChecker::find_on_path().front(), (a / "python3").string());
    EXPECT_EQ(PythonChecker::find_on_path()[1], (a / "python").string());

    // Both refusals must be in the log as well, which shows that the earlier candidates were
    // really tried and not skipped.
    checker().run();
    EXPECT_EQ(env.config().get_string("python_exe_path"), (b / "python3").string());
    EXPECT_TRUE(env.logged("Python 版本过低: 3.6.8 < 3.7"));
    EXPECT_TRUE(env.logged("不支持 32 位 Python"));
    EXPECT_TRUE(env.logged("Python 路径更新成功: " + (b / "python3").string()));
}

TEST_F(PythonCheck, OffWindowsAMissingInterpreterEndsInAnErrorAfterTheWarnings) {
    test::EnvGuard path;
    // The single folder on the PATH holds no interpreter, so the search has no candidate at all.
    path.set("PATH", (env.dir / "empty").string());
    try {
        checker().run();
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "没有在环境变量中找到可用的 Python 路径");
    }
    for (const char* line :
         {"如果已经修改了环境变量，请尝试重启程序，包括图形界面", "可以通过在 cmd 中输入 python -V 自行判断是否成功",
          "也可卸载后重新运行或在 config.yaml 中手动修改 python_exe_path"})
        EXPECT_TRUE(env.logged(line)) << line;
    // Off Windows the error is thrown straight away, without waiting for a key press.
    EXPECT_TRUE(tools.pauses.empty());
    EXPECT_TRUE(mirror.requests().empty());  // nothing probed, nothing fetched
}

// Walks install() through four situations in turn: wrong digest, right digest, no interpreter
// afterwards, no digest. The steps share the server, the record folder and the pause list, so
// their order matters.
TEST_F(PythonCheck, TheInstallerRunsOnlyWithTheConfiguredDigestAndExactlyTheseArguments) {
    windows = true;
    test::EnvGuard guard;
    // The download is expected in TMPDIR and the installed interpreter below LocalAppData;
    // pointing both into the test folder keeps the machine's own folders untouched.
    guard.set("TMPDIR", (env.dir / "tmp").string());
    guard.set("LocalAppData", (env.dir / "appdata").string());
    guard.set("PATH", (env.dir / "empty").string() + ":/usr/bin:/bin");
    fs::create_directories(env.dir / "tmp");
    const fs::path record = env.dir / "installer-record";
    // The installer is a shell script that writes its arguments to the record folder and exits
    // with 0. The server hands out the same bytes, so the digest of this file is also that of the
    // download.
    const fs::path built = test::write_recording_tool(env.dir / "built/python-3.11.5-amd64.exe", record, 0);
    const std::string installer = platform::read_file(built);
    test::LoopbackServer host;
    host.on("GET", "/python/3.11.5/python-3.11.5-amd64.exe",
            test::ScriptedResponse{200, installer, "application/octet-stream"});
    env.config().set_value("python_installer_url", host.url("/python/3.11.5/python-3.11.5-amd64.exe"));
    const fs::path downloaded = env.dir / "tmp/python-3.11.5-amd64.exe";

    // A digest that does not match: deleted, never run; the retry pause ends the loop here.
    env.config().set_value("python_installer_sha256", std::string(64, 'a'));
    // The harness throws once the number of retry pauses exceeds this value: with 0 the first
    // pause already gives 1 > 0 and ends the loop.
    tools.retry_throws_after = 0;
    { EXPECT_THROW(checker().install(), test::PauseReached); }
    EXPECT_FALSE(fs::exists(downloaded));
    // The script creates this file as soon as it runs, so its absence proves that the rejected
    // download was not executed.
    EXPECT_FALSE(fs::exists(record / "args"));
    EXPECT_TRUE(env.logged("下载文件校验失败"));

    // The right digest: run with the installer's arguments; the interpreter it installed is stored.
    test::write_fake_python(env.dir / "appdata/Programs/Python/Python311/python.exe", {}, env.dir / "appdata-record");
    // The configured digest may carry the "sha256:" prefix; the comparison has to work with it.
    env.config().set_value("python_installer_sha256", "sha256:" + file_sha256(built));
    tools.retry_throws_after = -1;
    // The pause from the first step is dropped, because the check for an empty list further down
    // must cover this installation alone.
    tools.pauses.clear();
    checker().install();
    EXPECT_EQ(test::recorded_lines(record / "args"),
              (std::vector<std::string>{"/passive", "InstallAllUsers=0", "PrependPath=1", "Include_launcher=0",
                                        "Include_test=0"}));
    // The download is removed after a successful run too, not just after a mismatch.
    EXPECT_FALSE(fs::exists(downloaded));
    EXPECT_EQ(env.config().get_string("python_exe_path"),
              (env.dir / "appdata/Programs/Python/Python311/python.exe").string());
    // One call in total: the rejected download must not have reported a switch, and the successful
    // installation reports exactly one.
    EXPECT_EQ(switched, 1);
    EXPECT_TRUE(tools.pauses.empty());
    EXPECT_TRUE(env.logged("安装完成"));

    // Without an interpreter where the installer puts it: restart asked for, status 0.
    fs::remove(env.dir / "appdata/Programs/Python/Python311/python.exe");
    // The installer itself succeeds again, but the expected interpreter is gone, so install() has
    // to pause once for the user and then leave through ExitRequest.
    try {
        checker().install();
        FAIL() << "no exit";
    } catch (const ExitRequest& exit) {
        EXPECT_EQ(exit.status, 0);
    }
    EXPECT_TRUE(env.logged("安装完成，请重启程序，包括图形界面"));
    EXPECT_EQ(tools.pauses, std::vector<std::string>{"always"});

    // No digest configured: refused before anything is fetched.
    env.config().set_value("python_installer_sha256", "");
    // The earlier steps fetched from this server, so its record is cleared first; the empty
    // request list then speaks for the last call only.
    host.clear();
    EXPECT_THROW(checker().install(), std::runtime_error);
    EXPECT_TRUE(host.requests().empty());
}

}  // namespace
}  // namespace kv
