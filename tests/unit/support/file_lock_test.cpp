// The advisory file lock the tests take turns with: shared holders go together, an exclusive one
// excludes every other holder.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "support/file_lock.h"
#include "support/temp_dir.h"

namespace kv::test {
namespace {

TEST(FileLock, SharedHoldersGoTogetherAndAnExclusiveOneExcludesTheRest) {
    struct Case {
        bool first_shared;
        bool second_shared;
        bool second_gets_it;
    };
    const Case cases[] = {
        {true, true, true},
        {true, false, false},
        {false, true, false},
        {false, false, false},
    };
    TempDir dir("korvell-file-lock");
    const std::string path = (dir.path() / "turn.lock").string();
    for (const Case& c : cases) {
        // Separate opens: the lock belongs to each open file, as it does between processes.
        const int first = lock_file(path, false, c.first_shared);
        ASSERT_GE(first, 0);
        const int second = lock_file(path, false, c.second_shared);
        EXPECT_EQ(second >= 0, c.second_gets_it) << "first shared " << c.first_shared << ", second shared "
                                                 << c.second_shared;
        if (second >= 0) ::close(second);
        ::close(first);
        // Once both are gone, an exclusive holder gets it at once.
        const int after = lock_file(path, false, false);
        EXPECT_GE(after, 0);
        if (after >= 0) ::close(after);
    }
}

}  // namespace
}  // namespace kv::test
