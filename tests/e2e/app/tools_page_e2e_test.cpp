// The built launcher's tools page under Xvfb: reached through the navigation, its five cards
// shown, the Windows-only ones disabled with their reason and the game's setting left alone.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "module/config/config.h"
#include "module/ocr/ocr.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "platform/registry_store.h"
#include "support/eventually.h"
#include "support/run_folder_ocr.h"
#include "support/runner_folder.h"
#include "support/test_paths.h"
#include "support/text_search.h"
#include "support/x11_desk.h"
#include "support/xvfb_session.h"
#include "utils/registry/game_registry.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

// Seeds a run folder with a stored 60 frames setting, starts the launcher on its own X display and
// then works only through OCR of screenshots and a click at the place where a text was read. The
// registry file has to be written before the launcher starts, because the last check reopens it to
// see what the page left there. `lines` holds the newest OCR result: each poll replaces it, and
// the click position, the later checks and the failure messages all read it.
TEST(ToolsPageE2E, NavigationShowsTheCardsAndTheWindowsOnlyCardsSayWhy) {
    if (!fs::exists(kv::test::dist_dir() / "Korvell Launcher")) GTEST_SKIP() << "the launcher is built only with Qt";
    test::XvfbSession::Options options;
    options.width = 1920;
    options.height = 1080;
    test::XvfbSession session(options);
    test::RunnerFolder folder("korvell-tools-page");
    folder.cfg().set_value("announcement_url", "");
    folder.cfg().set_value("window_width", 1280);
    folder.cfg().set_value("window_height", 800);
    // The mainland client with its graphics settings at 60 frames.
    const std::string key = std::string(GameRegistry::kRoot) + "\\" + GameRegistry::kMainlandKey;
    const fs::path store_file = folder.path() / "settings/registry.json";
    {
        const std::string graphics = R"({"FPS": 60})";
        std::vector<std::uint8_t> bytes(graphics.begin(), graphics.end());
        // The value is the JSON text plus one closing zero byte: 11 characters here, so 12 bytes
        // are stored.
        bytes.push_back(0);
        platform::RegistryStore(store_file)
            .set(key, "GraphicsSettings_Model_h2986158309", platform::RegValue::binary(bytes));
    }
    const fs::path runtime = folder.path() / "runtime";
    // XDG_RUNTIME_DIR is expected to be open to its owner alone, while the mode of a newly made
    // directory depends on the umask, hence the explicit 0700.
    fs::create_directory(runtime);
    ::chmod(runtime.c_str(), 0700);
    test::RunFolderOcrHost host;
    OCR ocr(host, platform::clock(), OcrReplacements{});
    test::X11Desk desk(session.display(), kv::test::test_bin_dir() / "launcher_captures");
    auto launcher = folder.start_program("Korvell Launcher", {},
                                         {{"DISPLAY", session.display()},
                                          {"QT_QPA_PLATFORM", "xcb"},
                                          {"XDG_RUNTIME_DIR", runtime.string()},
                                          {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
                                          {"KORVELL_CLOUD_GAME_ENABLE", "false"}});

    std::optional<platform::WindowInfo> w;
    // The lambda assigns `w` on each poll, so once the assertion has passed `*w` is the window
    // that was found.
    ASSERT_TRUE(test::eventually([&] { return (w = desk.window("Korvell Rurodavir", 400)).has_value(); }, 30))
        << desk.listed();
    std::vector<OcrLine> lines;
    ASSERT_TRUE(test::eventually(
        [&] { return test::find_line(lines = test::read_lines(ocr, desk.shot(*w, "")), "工具箱") != nullptr; }, 30,
        0.2))
        << test::joined(lines);
    // The result can be dereferenced without a null check because the wait above ended on these
    // same `lines` holding the label.
    const cv::Point nav = test::centre(*test::find_line(lines, "工具箱"));
    desk.click(*w, nav.x, nav.y);

    const std::vector<std::string> titles = {"自动对话", "游戏截图", "解锁帧率", "兑换码", "触屏模式"};
    // The frame-rate and touch-mode cards act on the Windows client only: shown disabled with the
    // reason in place of their description.
    ASSERT_TRUE(test::eventually(
        [&] {
            // Titles and reasons are judged on one screenshot, so a page that is still being drawn
            // is simply read again.
            lines = test::read_lines(ocr, desk.shot(*w, "tools_page"));
            for (const auto& t : titles)
                if (!test::find_line(lines, t)) return false;
            int reasons = 0;
            // A line counts only if it holds both fragments, so a reason that OCR splits over two
            // lines adds nothing. The total must be exactly 2: a third card showing such a reason
            // fails the wait too.
            for (const auto& l : lines) reasons += test::contains(l.text, "仅在") && test::contains(l.text, "可用");
            return reasons == 2;
        },
        20, 0.2))
        << test::joined(lines);
    // Reads the lines of the poll that succeeded, so the description is looked for in the same
    // picture that showed both reasons.
    EXPECT_EQ(test::find_line(lines, "通过修改注册表解锁120帧率", false), nullptr) << test::joined(lines);
    // A fresh store on the same file reads what is on disk now, not the object that seeded it.
    platform::RegistryStore store(store_file);
    EXPECT_EQ(GameRegistry(store).get_game_fps(), 60);
}

}  // namespace
}  // namespace kv
