/*
 * Checks how the stamina counter is read, without a running game. One test feeds counter strings
 * straight to the parser; the other gives `Power::get` a reader made of two callbacks and a
 * logger, so it can see which page was walked to and which crop was asked for. The callbacks
 * capture locals by reference, so changing `line` between calls changes what the next reading
 * sees.
 */
#include "tasks/power/power.h"

#include <gtest/gtest.h>

#include "module/automation/crop.h"
#include "module/logger/logger.h"
#include "platform/files.h"
#include "support/temp_dir.h"

namespace kv {
namespace {

TEST(PowerReading, CounterTextToStamina) {
    struct Case {
        const char* text;
        std::optional<int> stamina;
    } cases[] = {
        {"180/300", 180}, {"1801300", 180},  // the slash read as "1"
        {"?95/300", 95},  {"240", 240},      {"999/300", 999},
        {"1000/300", std::nullopt},          {"/300", std::nullopt}, {"abc/300", std::nullopt},
        {"", std::nullopt},
    };
    // The number is not held to the 300 behind the slash: 999 passes, 1000 does not.
    for (const Case& c : cases) EXPECT_EQ(Power::parse_stamina(c.text), c.stamina) << c.text;
}

TEST(PowerReading, GoesToTheMapAndReadsTheCounterOrGivesZero) {
    test::TempDir dir{"korvell-power"};
    Logger logger{"DEBUG", 30, dir / "logs"};
    std::vector<std::string> walked;
    std::optional<std::string> line = "212/300";
    Crop asked{};
    std::vector<std::string> skipped;
    StaminaReader reader{[&](const std::string& id) { walked.push_back(id); },
                         [&](const Crop& crop, const std::vector<std::string>& blacklist) {
                             asked = crop;
                             skipped = blacklist;
                             return line;
                         },
                         logger};
    EXPECT_EQ(Power::get(reader), 212);
    EXPECT_EQ(walked, std::vector<std::string>{"map"});
    // A crop holds fractions of a 1920x1080 frame, so it is scaled back and compared with a
    // tolerance.
    EXPECT_NEAR(asked.x * 1920, 1588, 0.01);
    EXPECT_NEAR(asked.h * 1080, 56, 0.01);
    EXPECT_EQ(skipped, (std::vector<std::string>{"+", "米", "*"}));

    line = "开拓力";
    EXPECT_EQ(Power::get(reader), 0);
    line.reset();
    EXPECT_EQ(Power::get(reader), 0);
    const std::string log = platform::read_file(logger.file_path());
    EXPECT_NE(log.find("识别开拓力失败: 开拓力"), std::string::npos);
    EXPECT_NE(log.find("开拓力: 0/300"), std::string::npos);
}

}  // namespace
}  // namespace kv
