#include "platform/outside_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

// Only a regular file within its bound is read; everything else is refused unread, at once (a FIFO
// with no writer included), with the path and the reason in the message.
TEST(OutsideFile, OnlyARegularFileWithinItsBoundIsRead) {
    test::TempDir dir;
    const fs::path text = dir.write("ok.txt", "abc");
    EXPECT_EQ(platform::read_regular_file(text, 3), "abc");
    EXPECT_EQ(platform::try_read_regular_file(text, 3), "abc");

    const fs::path fifo = dir / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path sparse = dir / "sparse.bin";
    {
        std::ofstream out(sparse, std::ios::binary);
    }
    fs::resize_file(sparse, platform::kMaxImageFileBytes + 1);  // a hole: takes no disk
    struct Case {
        fs::path path;
        std::uintmax_t bound;
        const char* reason;
    } cases[] = {
        {"/dev/zero", platform::kMaxImageFileBytes, "a character device"},
        {fifo, platform::kMaxImageFileBytes, "a FIFO"},
        {dir.path(), platform::kMaxImageFileBytes, "a folder"},
        {sparse, platform::kMaxImageFileBytes, "larger than 67108864 bytes"},
        {text, 2, "larger than 2 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        for (bool optional : {false, true}) {
            try {
                if (optional) platform::try_read_regular_file(c.path, c.bound);
                else platform::read_regular_file(c.path, c.bound);
                ADD_FAILURE() << "read";
            } catch (const platform::FileRefused& e) {
                EXPECT_EQ(std::string(e.what()), c.path.string() + ": " + c.reason + ", not read");
            }
        }
    }

    // A missing file: none, or an error naming it that is no refusal.
    EXPECT_EQ(platform::try_read_regular_file(dir / "missing", 10), std::nullopt);
    try {
        platform::read_regular_file(dir / "missing", 10);
        ADD_FAILURE() << "read a missing file";
    } catch (const platform::FileRefused&) {
        ADD_FAILURE() << "a missing file counts as refused";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find((dir / "missing").string()), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace kv
