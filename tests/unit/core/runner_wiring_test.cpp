// The runner's real wiring and the error path's screenshot service.
#include <fstream>

#include <gtest/gtest.h>

#include "main/error_screenshot.h"
#include "main/runner.h"
#include "module/logger/logger.h"
#include "platform/files.h"
#include "support/temp_dir.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

// The slots the error path and the full run's batch use are filled by the program's own wiring,
// not only by the fakes of the runner's tests.
TEST(RunnerWiring, TheErrorPathAndTheBatchHaveTheirServices) {
    // The slots start empty and register_tasks fills them. They are only tested for holding a
    // function, never called, so nothing is captured or sent.
    RunnerActions actions;
    register_tasks(actions);
    EXPECT_TRUE(actions.save_error_screenshot) << "error screenshot";
    EXPECT_TRUE(actions.flush_batch) << "batch flush";
    EXPECT_TRUE(actions.start_batch) << "batch start";
    EXPECT_TRUE(actions.notify_error) << "error notification";
    EXPECT_TRUE(actions.notify_test) << "test notification";
    // Stops the case here, as the loop below would pass over an empty list without checking
    // anything.
    ASSERT_FALSE(actions.exit_steps.empty());
    for (const auto& step : actions.exit_steps) EXPECT_TRUE(step);
    for (const auto& service : actions.services) EXPECT_TRUE(service);
}

TEST(ErrorScreenshot, EachOutcomeHasItsFileAndLogLine) {
    test::TempDir dir;
    Logger logger("DEBUG", 30, dir / "logs");
    const std::time_t now = 1767225600;  // 2026-01-01 00:00 UTC
    std::tm tm{};
    // The expected name uses local time, so it holds in any time zone: the hour is 00 in UTC and
    // 08 in UTC+8.
    localtime_r(&now, &tm);
    char name[64];
    std::strftime(name, sizeof name, "error_%Y-%m-%d_%H-%M-%S.png", &tm);
    const fs::path folder = dir / "logs/screenshots";

    struct Case {
        const char* what;
        // The first member is true only in the cloud case. Its capture would deliver an image, so
        // a saved file would show that the check was passed over.
        ErrorScreenshotSource source;
        fs::path folder;
        bool saved;
        // Searched for in a log that grows from case to case, so each text must differ. The folder
        // case stops at the colon, since the system's message follows.
        std::string line;
    } cases[] = {
        {"cloud browser not running",
         {true, [] { return std::optional<std::string>("png"); }},
         folder,
         false,
         "DEBUG | 云游戏浏览器未运行，跳过错误截图"},
        {"no image",
         {false, [] { return std::optional<std::string>(); }},
         folder,
         false,
         "DEBUG | 截图对象为空，无法保存"},
        {"capture fails",
         {false, []() -> std::optional<std::string> { throw std::runtime_error("截图超时"); }},
         folder,
         false,
         "DEBUG | 捕获游戏窗口截图失败: 截图超时"},
        {"folder cannot be made",
         {false, [] { return std::optional<std::string>("png"); }},
         dir / "a-file/sub",
         false,
         "DEBUG | 保存错误截图失败: "},
        {"saved",
         {false, [] { return std::optional<std::string>("\x89PNG-bytes"); }},
         folder,
         true,
         "INFO | 错误截图已保存: " + (folder / name).string()},
    };
    // A plain file where a parent folder is needed, so "a-file/sub" cannot be created.
    std::ofstream(dir / "a-file") << "x";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto path = save_error_screenshot(logger, c.source, c.folder, now);
        EXPECT_EQ(path.has_value(), c.saved);
        EXPECT_NE(platform::read_file(logger.file_path()).find(c.line), std::string::npos)
            << platform::read_file(logger.file_path());
        if (c.saved) {
            // Ends the case before an empty optional is dereferenced.
            ASSERT_TRUE(path);
            EXPECT_EQ(*path, (folder / name).string());
            EXPECT_EQ(platform::read_file(*path), "\x89PNG-bytes");
        }
    }
}

}  // namespace
}  // namespace kv
