#include "module/automation/frame_memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>

namespace kv {
namespace {

// The kernel's THP setting, e.g. "always [madvise] never": advised memory can get huge pages
// unless "never" is the one chosen.
bool huge_pages_possible() {
    std::ifstream f("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string line;
    return std::getline(f, line) && line.find("[never]") == std::string::npos;
}

// "THPeligible" of the mapping that holds `address`, from /proc/self/smaps.
std::optional<bool> huge_page_eligible(const void* address) {
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        unsigned long begin = 0, end = 0;
        if (std::sscanf(line.c_str(), "%lx-%lx ", &begin, &end) == 2 && line.find(':') > line.find('-')) {
            inside = begin <= at && at < end;
            continue;
        }
        if (inside && line.rfind("THPeligible:", 0) == 0) return line.find('1') != std::string::npos;
    }
    return std::nullopt;
}

TEST(HugePageFrame, IsAnOrdinaryFrameInMemoryAdvisedForHugePages) {
    struct Case {
        const char* name;
        int rows;
        int cols;
        int type;
    };
    const Case cases[] = {
        {"a full client", 1080, 1920, CV_8UC3},
        {"a wide client", 1440, 2560, CV_8UC3},
        {"not a whole number of huge pages", 701, 1001, CV_8UC4},
        {"one pixel", 1, 1, CV_8UC1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cv::Mat frame = huge_page_frame(c.rows, c.cols, c.type);
        ASSERT_EQ(frame.rows, c.rows);
        ASSERT_EQ(frame.cols, c.cols);
        ASSERT_EQ(frame.type(), c.type);
        EXPECT_TRUE(frame.isContinuous());
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(frame.data) % (std::uintptr_t{2} << 20), 0u);
        // Every byte is the frame's own: written whole and read back.
        frame.setTo(cv::Scalar::all(201));
        EXPECT_EQ(cv::countNonZero(frame.reshape(1) != 201), 0);
        if (huge_pages_possible()) {
            EXPECT_EQ(huge_page_eligible(frame.data), std::optional<bool>(true));
        }

        // Copies share the pixels, as the frame pool counts on to know a frame is still held.
        const cv::Mat held = frame;
        EXPECT_EQ(held.data, frame.data);
        EXPECT_EQ(frame.u->refcount, 2);
    }
}

}  // namespace
}  // namespace kv
