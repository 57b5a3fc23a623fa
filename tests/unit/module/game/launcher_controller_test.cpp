// The maker's launcher as a front end on a fake desktop: how it is started (arguments, folder,
// the second try), which window is its own, stopping it, and where its path comes from.
#include "module/game/launcher_controller.h"

#include <unistd.h>

#include <fstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "module/automation/input_base.h"
#include "module/config/config.h"
#include "module/logger/logger.h"
#include "platform/fake_clipboard.h"
#include "platform/fake_clock.h"
#include "platform/fake_desktop_input.h"
#include "platform/fake_power_actions.h"
#include "platform/fake_window_system.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/registry_store.h"
#include "support/scratch_config.h"
#include "support/temp_dir.h"
#include "utils/registry/game_path_detector.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

// The title given to the controller as its window name. The window test builds its near misses
// from it, so the string must stay identical in both places.
const std::string kTitle = "米哈游启动器";

// Records what would be started; fails the first `failures` starts.
class RecordingLauncher final : public LauncherController {
public:
    using LauncherController::LauncherController;
    std::vector<platform::ProcessSpec> starts;
    // Read before it is decremented: with 1, the first launch throws and the second succeeds. Once
    // it has passed zero it only goes further negative, so later launches keep succeeding.
    int failures = 0;

protected:
    pid_t launch(const platform::ProcessSpec& spec) override {
        // Recorded before the possible throw, so `starts` holds the failed attempts too. The retry
        // test relies on this to compare its first and second attempts.
        starts.push_back(spec);
        if (failures-- > 0) throw std::runtime_error("boom");
        // No process is created here; the override only has to hand back some pid for the start to
        // count as successful.
        return 4242;
    }
};

platform::WindowInfo window(platform::WindowId id, const std::string& title, bool visible = true) {
    platform::WindowInfo w;
    w.id = id;
    w.title = title;
    w.visible = visible;
    w.client = {10, 20, 1280, 720};
    return w;
}

// Gives each test an install folder holding a launcher file, a log in a temporary directory and
// one set of fakes. A test builds its controller with `launcher()`, acts on it, then checks the
// recorded starts, the fakes or the log text. The controllers hold a pointer to the fixture's
// logger and callbacks into its fakes, so they must not outlive it.
class LauncherControllerTest : public ::testing::Test {
protected:
    LauncherControllerTest() {
        fs::create_directories(folder);
        // The file only has to exist. Its content doesn't matter because `launch` is overridden,
        // but a start with a path that isn't there ends before `launch` is reached.
        std::ofstream(exe).put('\n');
    }
    // Every entry is a callback returning a reference to the fixture's own fake, not a copy. A
    // test can therefore change `windows` after building a controller and the controller sees the
    // change at its next call.
    GameDesktop desktop() {
        GameDesktop d;
        d.windows = [this]() -> platform::WindowSystem& { return windows; };
        d.clipboard = [this]() -> platform::Clipboard& { return clipboard; };
        d.input = [this]() -> platform::DesktopInput& { return input; };
        d.clock = [this]() -> platform::Clock& { return clock; };
        d.power = [this]() -> platform::PowerActions& { return power; };
        return d;
    }
    RecordingLauncher launcher(const std::string& path, const std::string& process = "HYP.exe") {
        return RecordingLauncher(path, process, kTitle, &logger, desktop());
    }
    // Searches the whole log file, which grows throughout a test, so a text matches whichever
    // earlier step wrote it.
    bool logged(const std::string& text) {
        return platform::read_file(logger.file_path()).find(text) != std::string::npos;
    }

    // Declaration order matters: `folder`, `exe` and `logger` are built from `dir`, and members
    // are initialised from top to bottom. Moving `dir` below them would make them read an object
    // that doesn't exist yet.
    test::TempDir dir{"korvell-launcher"};
    fs::path folder = dir / "HYP" / "1_1";
    fs::path exe = folder / "launcher.exe";
    Logger logger{"DEBUG", 30, dir / "logs"};
    platform::FakeWindowSystem windows;
    platform::FakeClipboard clipboard;
    platform::FakeDesktopInput input;
    platform::FakeClock clock;
    platform::RecordingPowerActions power;
};

TEST_F(LauncherControllerTest, StartsWithTheGameArgumentInItsOwnFolder) {
    // The extra "." component gives the path a non-normal spelling, so comparing with `exe` shows
    // that the controller tidies it.
    auto l = launcher((folder / "." / "launcher.exe").string());
    EXPECT_EQ(l.game_path(), exe.string());  // normalised
    // The blanks around the argument must vanish both from the argument list and from the logged
    // command line.
    ASSERT_TRUE(l.start_game_process("  --game=hkrpg_cn "));
    ASSERT_EQ(l.starts.size(), 1u);
    EXPECT_EQ(l.starts[0].program, fs::absolute(exe).string());
    EXPECT_EQ(l.starts[0].args, std::vector<std::string>{"--game=hkrpg_cn"});
    EXPECT_EQ(l.starts[0].cwd, fs::absolute(folder));
    EXPECT_TRUE(logged("启动器启动：" + exe.string() + " --game=hkrpg_cn"));

    // Without arguments the line ends at the path.
    auto plain = launcher(exe.string());
    ASSERT_TRUE(plain.start_game_process());
    EXPECT_TRUE(plain.starts[0].args.empty());
}

TEST_F(LauncherControllerTest, FailedStartTriesOnceMoreFromTheCallersFolderThenReports) {
    auto second = launcher(exe.string());
    // One failure leaves the second attempt to succeed, so the overall result is true although an
    // error was logged.
    second.failures = 1;
    EXPECT_TRUE(second.start_game_process("--game=hkrpg_cn"));
    ASSERT_EQ(second.starts.size(), 2u);
    // An empty `cwd` stands for the caller's folder; only the folder changes between attempts, the
    // arguments stay the same.
    EXPECT_TRUE(second.starts[1].cwd.empty());
    EXPECT_EQ(second.starts[1].args, second.starts[0].args);
    EXPECT_TRUE(logged("启动启动器时发生错误"));

    auto never = launcher(exe.string());
    // Two failures use up both attempts, and the exception's own text has to end up in the log.
    never.failures = 2;
    EXPECT_FALSE(never.start_game_process("--game=hkrpg_cn"));
    EXPECT_TRUE(logged("启动启动器时发生错误：boom"));

    auto missing = launcher((dir / "nowhere" / "launcher.exe").string());
    EXPECT_FALSE(missing.start_game_process("--game=hkrpg_cn"));
    // The path is checked first, so a missing file causes no attempt at all, not even the retry.
    EXPECT_TRUE(missing.starts.empty());
    EXPECT_TRUE(logged("启动器路径不存在：" + (dir / "nowhere" / "launcher.exe").string()));
}

TEST_F(LauncherControllerTest, ArgumentTextSplitsLikeACommandLine) {
    // Blank runs and tabs separate arguments, while quotes group text and are dropped. A backslash
    // before an ordinary character stays, as in C:\Program Files\x, but before a quote it makes
    // that quote literal. An empty pair of quotes still yields an empty argument, so `"" x` gives
    // two entries, not one.
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"", {}},
        {"   ", {}},
        {"--game=hkrpg_cn", {"--game=hkrpg_cn"}},
        {"-a  -b\t-c", {"-a", "-b", "-c"}},
        {"--dir=\"C:\\Program Files\\x\" next", {"--dir=C:\\Program Files\\x", "next"}},
        {"\"\" x", {"", "x"}},
        {"say \\\"hi\\\"", {"say", "\"hi\""}},
    };
    for (const auto& [text, args] : cases) EXPECT_EQ(LauncherController::split_arguments(text), args) << text;
}

TEST_F(LauncherControllerTest, OnlyAVisibleWindowWithTheExactTitleIsTheLauncher) {
    auto l = launcher(exe.string());
    // Three near misses: a longer title that starts with the right one, the right title on a
    // hidden window, and another title altogether.
    windows.windows = {window(1, kTitle + " - 下载中"), window(2, kTitle, false), window(3, "崩坏：星穹铁道")};
    EXPECT_EQ(l.get_window_handle(), 0u);
    EXPECT_FALSE(l.is_game_running());
    EXPECT_FALSE(l.switch_to_game());
    EXPECT_TRUE(windows.activated.empty());

    // The same controller finds the window added after it was built, so the lookup can't be cached
    // from the earlier miss.
    windows.windows.push_back(window(4, kTitle));
    EXPECT_EQ(l.get_window_handle(), 4u);
    EXPECT_TRUE(l.switch_to_game());
    EXPECT_EQ(windows.active, 4u);
    // The size comes from the client rectangle {10, 20, 1280, 720}; its position plays no part.
    EXPECT_EQ(l.get_resolution(), (GameControllerBase::Size{1280, 720}));
    // No input back end of its own.
    EXPECT_EQ(l.get_input_handler(), nullptr);
}

TEST_F(LauncherControllerTest, StopReportsTheProcessNameEvenWhenNothingRuns) {
    // The pid makes the name practically unique, so a stop by name has no real process to hit on
    // the machine running the tests.
    const std::string absent = "kv-absent-launcher-" + std::to_string(::getpid());
    auto l = launcher(exe.string(), absent);
    EXPECT_TRUE(l.stop_game());
    EXPECT_TRUE(logged("启动器终止：" + absent));
}

TEST_F(LauncherControllerTest, PathComesFromTheSettingWhenItExistsElseFromTheInstallKeys) {
    // Both sources start out empty: a blank setting and a registry store on a file in the
    // temporary folder. The first lookup must therefore give no path rather than an empty string.
    test::ScratchConfig config(dir / "config", "launcher_path: \"\"\n");
    platform::RegistryStore store(dir / "registry.json");
    GamePathDetector detector(config.get(), store);
    EXPECT_EQ(find_launcher_path(config.get(), detector), std::nullopt);

    const fs::path installed = dir / "installed";
    fs::create_directories(installed);
    std::ofstream(installed / "launcher.exe").put('\n');
    // The key holds only the folder; the path expected from it is that folder plus launcher.exe,
    // which is why the file is created above.
    store.set("HKEY_CURRENT_USER\\Software\\miHoYo\\HYP\\1_1", "InstallPath",
              platform::RegValue::string(installed.string()));
    EXPECT_EQ(find_launcher_path(config.get(), detector), (installed / "launcher.exe").string());

    config.get().set_value("launcher_path", (dir / "gone.exe").string());
    EXPECT_EQ(find_launcher_path(config.get(), detector), (installed / "launcher.exe").string());
    // The registry entry is still there, so this shows that a setting naming an existing file wins
    // over the installed copy.
    config.get().set_value("launcher_path", exe.string());
    EXPECT_EQ(find_launcher_path(config.get(), detector), exe.string());
}

}  // namespace
}  // namespace kv
