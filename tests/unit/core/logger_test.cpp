/*
 * Checks how Logger lays out titles, writes each message to the console and to a file named by
 * day, and deletes old files. The fixture pins the time zone and installs a fake clock, so time
 * stamps and the name 2026-03-05.log are known in advance. File ages are a separate matter: the
 * tests set them against the file system's own clock. Console output is captured from stderr
 * around the calls and compared with what the file holds.
 */
#include "module/logger/logger.h"
#include "platform/fake_clock.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"
#include "utils/color.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

namespace kv {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, without an error.
std::string read(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Keeps empty parts, so a text ending in a newline yields a last empty line: "a\n" gives "a" and
// "".
std::vector<std::string> split_lines(const std::string& s) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        std::size_t nl = s.find('\n', start);
        out.push_back(s.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
    return out;
}

// The fill is 115 columns less the title's width, with the odd column on the right: 每日实训 is 8
// wide, which leaves 107, so 53 and 54. The two blanks around the title bring the line to 117.
TEST(LoggerTitle, WidthsByEastAsianWidth) {
    struct Case {
        std::string title;
        int level;
        int left, right;  // fill counts
        char fill;
    } cases[] = {
        {"每日实训", 1, 53, 54, '='},          // width 8
        {"abc", 2, 56, 56, '-'},               // width 3: 112 even
        {"日常 daily", 1, 53, 54, '='},         // 4 + 1 + 5 = 10 → 105: 52/53? computed below
        {"ＡＢ½", 2, 55, 55, '-'},              // fullwidth 2+2, ½ ambiguous 1: width 5
        {std::string(120, 'x'), 1, 0, 0, '='}, // wider than the frame: no fill
    };
    // Replaces the counts in the table for the mixed title: 115 - 10 = 105, so 52 left and 53
    // right.
    cases[2].left = (115 - 10) / 2;
    cases[2].right = 115 - 10 - cases[2].left;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        auto text = Logger::format_title(c.title, c.level);
        ASSERT_TRUE(text);
        std::string expected = std::string(c.left, c.fill) + " " + c.title + " " + std::string(c.right, c.fill);
        EXPECT_EQ(*text, expected);
        // The title of 120 letters keeps its two blanks and comes to 122 columns, so only titles
        // that fit are held to 117.
        if (Logger::display_width(c.title) <= 115) {
            EXPECT_EQ(Logger::display_width(*text), 117);
        }
    }
    // Levels outside 0 to 2 give an empty result, not a default style.
    EXPECT_FALSE(Logger::format_title("x", 3));
    EXPECT_FALSE(Logger::format_title("x", -1));
}

TEST(LoggerTitle, BoxCentresEachLineOnItsOwnWidth) {
    auto text = Logger::format_title("欢迎使用 Korvell\nhttps://x.example\n", 0);
    ASSERT_TRUE(text);
    auto lines = split_lines(*text);
    ASSERT_EQ(lines.size(), 5u);  // edge, three title lines (the last empty), edge
    EXPECT_EQ(lines[0], "+" + std::string(115, '-') + "+");
    EXPECT_EQ(lines[4], lines[0]);
    // Measured in columns, not bytes, because a Chinese character takes two columns but three
    // bytes in UTF-8.
    for (const auto& l : lines) EXPECT_EQ(Logger::display_width(l), 117) << l;
    // "欢迎使用 Korvell" is 16 wide: 49 blanks left, 50 right.
    EXPECT_EQ(lines[1], "|" + std::string(49, ' ') + "欢迎使用 Korvell" + std::string(50, ' ') + "|");
    EXPECT_EQ(lines[3], "|" + std::string(115, ' ') + "|");
}

class LoggerFileTest : public ::testing::Test {
protected:
    // In a POSIX TZ value the sign is reversed: "CST-8" lies eight hours east of UTC. tzset makes
    // the C library take up the new value.
    void SetUp() override {
        env.emplace();
        env->set("TZ", "CST-8");
        tzset();
        // 2026-03-05 09:08:07.045 in UTC+8.
        clock.set_now(1772672887.045);
        platform::set_clock(&clock);
    }
    // The order matters. The global clock pointer is cleared while the fixture's clock still
    // exists, and the environment guard ends before tzset, so that the C library reads the zone
    // left after the guard.
    void TearDown() override {
        platform::set_clock(nullptr);
        env.reset();
        tzset();
    }
    test::TempDir dir;
    // Optional so that TearDown can end it early; a plain member would live on past the last
    // tzset.
    std::optional<test::EnvGuard> env;
    platform::FakeClock clock;
};

// The console keeps the colours and the file drops them. A title goes to the file without time
// stamp or level.
TEST_F(LoggerFileTest, FileLinesHaveTheFormatWithoutColours) {
    Logger logger("INFO", 30, dir / "logs");
    EXPECT_EQ(logger.file_path(), dir / "logs" / "2026-03-05.log");
    testing::internal::CaptureStderr();
    logger.info("任务 " + green("完成"));
    logger.debug("hidden");
    logger.error("boom");
    logger.hr("标题", 2);
    std::string console = testing::internal::GetCapturedStderr();
    EXPECT_NE(console.find("2026-03-05 09:08:07,045 | \x1b[92mINFO\x1b[0m | 任务 \x1b[92m完成\x1b[0m\n"),
              std::string::npos)
        << console;
    std::string file = read(logger.file_path());
    auto title = *Logger::format_title("标题", 2);
    // Compares the whole file, so this also proves that the debug line was left out.
    EXPECT_EQ(file, "2026-03-05 09:08:07,045 | INFO | 任务 完成\n"
                    "2026-03-05 09:08:07,045 | ERROR | boom\n" +
                        title + "\n");
}

// A level name in lower case is accepted and reported in capitals. The third argument of hr
// chooses the way out: with true the title obeys the level and is hidden here, with false it goes
// to stdout whatever the level and stays out of the file.
TEST_F(LoggerFileTest, WarningLevelHidesInfoAndTitles) {
    Logger logger("warning", 30, dir / "logs");
    EXPECT_EQ(logger.level(), "WARNING");
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    logger.info("quiet");
    logger.hr("title", 1, true);
    logger.hr("shown anyway", 0, false);
    logger.warning("loud");
    std::string err = testing::internal::GetCapturedStderr();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(err.find("quiet"), std::string::npos);
    EXPECT_EQ(err.find("title"), std::string::npos);
    EXPECT_NE(err.find("loud"), std::string::npos);
    EXPECT_NE(out.find("shown anyway"), std::string::npos);
    EXPECT_EQ(read(logger.file_path()).find("shown anyway"), std::string::npos);
}

TEST_F(LoggerFileTest, AFailedFileWriteIsSaidOnceAndTheConsoleKeepsEveryLine) {
    // The day's file on a full device: every write to it fails with "no space left".
    fs::create_directories(dir / "logs");
    // The link must bear the exact name the fake clock gives the day's file, or the logger would
    // open an ordinary file and no write would fail.
    fs::create_symlink("/dev/full", dir / "logs" / "2026-03-05.log");
    Logger logger("INFO", 30, dir / "logs");
    testing::internal::CaptureStderr();
    logger.info("first line");
    logger.hr("a title", 1);
    logger.error("second line");
    const std::string console = testing::internal::GetCapturedStderr();
    EXPECT_NE(console.find("first line"), std::string::npos) << console;
    EXPECT_NE(console.find("a title"), std::string::npos) << console;
    EXPECT_NE(console.find("second line"), std::string::npos) << console;
    // The notice carries the system's own error text, so the errno of the failed write has to
    // survive until the message is built.
    const std::string said = (dir / "logs" / "2026-03-05.log").string() + " 写入失败（" + std::strerror(ENOSPC) + "）";
    const auto first = console.find(said);
    ASSERT_NE(first, std::string::npos) << console;
    // Searches again from one past the first hit: three failed writes may produce only one notice.
    EXPECT_EQ(console.find(said, first + 1), std::string::npos) << "said more than once:\n" << console;
}

// With 30 days kept, a log of 31 days goes and one of 29 stays. Other file types and files in
// subfolders stay however old they are.
TEST_F(LoggerFileTest, PrunesOldLogFilesOnly) {
    auto age = [&](const fs::path& p, int days) {
        fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::hours(24 * days));
    };
    auto old_log = dir.write("logs/2020-01-01.log", "x");
    auto old_txt = dir.write("logs/notes.txt", "x");
    auto young_log = dir.write("logs/2026-03-01.log", "x");
    auto nested = dir.write("logs/sub/old.log", "x");
    age(old_log, 31);
    age(old_txt, 31);
    age(young_log, 29);
    age(nested, 40);
    Logger logger("INFO", 30, dir / "logs");
    EXPECT_FALSE(fs::exists(old_log));
    EXPECT_TRUE(fs::exists(old_txt));
    EXPECT_TRUE(fs::exists(young_log));
    EXPECT_TRUE(fs::exists(nested));
    EXPECT_TRUE(fs::exists(logger.file_path()));
}

// Days are held between 1 and 3650, a value that is not a number becomes 30, and a fraction is
// dropped with a warning, so 7.5 acts as 7. The huge values do not fit a 64-bit integer:
// 9223372036854775807.0 rounds to 2^63, one past the largest.
TEST_F(LoggerFileTest, RetentionOutsideOneToTenYearsIsClampedAndTodaySurvives) {
    const double nan = std::nan("");
    struct Case {
        double days;
        bool warns;
        int effective;  // days after clamping
    } cases[] = {
        {0, true, 1},        {-1, true, 1},   {1e6, true, 3650}, {9223372036854775807.0, true, 3650},
        {1e308, true, 3650}, {nan, true, 30}, {7, false, 7},     {7.5, true, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.days);
        // A new directory for each case, so files from one retention cannot affect the next.
        test::TempDir logs;
        auto age = [&](const fs::path& p, double days) {
            // The cast is needed because a duration in floating-point seconds does not convert by
            // itself to the file clock's ticks.
            fs::last_write_time(
                p, fs::file_time_type::clock::now() - std::chrono::duration_cast<fs::file_time_type::duration>(
                                                          std::chrono::duration<double>(days * 86400)));
        };
        // The file of today (named by the fake clock) was last written a moment ago by another program.
        auto today = logs.write("2026-03-05.log", "earlier line\n");
        auto fresh = logs.write("2026-03-04.log", "x");
        auto inside = logs.write("2026-02-01.log", "x");
        auto outside = logs.write("2010-01-01.log", "x");
        age(fresh, 0.5);
        // The time of last writing decides, not the date in the name: at one day kept,
        // 2026-02-01.log is half a day old and stays. The margins keep the test's own running time
        // from tipping a case.
        age(inside, c.effective - 0.5);
        age(outside, c.effective + 1);
        // Capture starts before the constructor, so a warning given while it runs is caught too.
        testing::internal::CaptureStderr();
        Logger logger("INFO", c.days, logs.path());
        logger.info("running");
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.find("log_retention_days") != std::string::npos, c.warns) << err;
        EXPECT_TRUE(fs::exists(fresh));
        EXPECT_TRUE(fs::exists(inside));
        EXPECT_FALSE(fs::exists(outside));
        // The day's file is appended to: the earlier program's line stays and the new one joins
        // it.
        EXPECT_NE(read(today).find("earlier line\n"), std::string::npos);
        EXPECT_NE(read(today).find("running"), std::string::npos);
    }
}

TEST_F(LoggerFileTest, OwnFileSurvivesTheShortestRetention) {
    // The running program's own file, even when its time stamp is old (a clock set back).
    auto own = dir.write("logs/2026-03-05.log", "first\n");
    fs::last_write_time(own, fs::file_time_type::clock::now() - std::chrono::hours(24 * 40));
    Logger logger("INFO", 1, dir / "logs");
    EXPECT_EQ(logger.file_path(), own);
    // The text is unchanged, so opening the logger neither empties its file nor writes to it.
    EXPECT_EQ(read(own), "first\n");
}

// Only sequences with digits that end in m are removed, such as "1;31". The bare "\x1b[m" and the
// screen command "\x1b[2J" stay. The colour helpers also take numbers; for 1.5 only the colour
// prefix is pinned, not how the number is written.
TEST(LoggerColors, StripRemovesOnlyColourCodes) {
    EXPECT_EQ(Logger::strip_colors(red("a") + "b" + "\x1b[1;31mc\x1b[0m"), "abc");
    EXPECT_EQ(Logger::strip_colors("\x1b[m keep \x1b[2J"), "\x1b[m keep \x1b[2J");
    EXPECT_EQ(default_color(5), "\x1b[39m5\x1b[0m");
    EXPECT_EQ(grey(1.5).substr(0, 5), "\x1b[90m");
}

}  // namespace
}  // namespace kv
