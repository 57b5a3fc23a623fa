// The sound player: the first installed program plays the file to its end; every way it can
// fail reaches the caller.
#include "utils/audio_player.h"

#include <sys/stat.h>

#include <stdexcept>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "support/temp_dir.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

// Each test gets its own directory holding a small sound file and shell scripts that stand in for
// player programs.
class AudioPlayerTest : public ::testing::Test {
protected:
    AudioPlayerTest() { sound = dir.write("pa.mp3", "ID3"); }
    // A player program that records its arguments and exits with `status`.
    std::string player(const std::string& name, int status) {
        // The script writes its arguments to a file named after itself plus ".args", so a test can
        // tell both whether it ran and what it was given. The line on stderr is there to be found
        // in the error text.
        const auto path = dir.write(
            name, "#!/bin/sh\necho \"$@\" > \"$0.args\"\necho 'no device' >&2\nexit " + std::to_string(status) + "\n");
        ::chmod(path.c_str(), 0755);
        return path.string();
    }
    // Returns an empty string when play() succeeds, so a test can compare outcomes as text.
    // Exceptions not derived from std::runtime_error pass through and fail the test.
    std::string error_of(const AudioPlayer& p, const fs::path& file) {
        try {
            p.play(file);
        } catch (const std::runtime_error& e) {
            return e.what();
        }
        return "";
    }
    test::TempDir dir;
    fs::path sound;
};

TEST_F(AudioPlayerTest, FirstInstalledPlayerPlaysTheFile) {
    const std::string ok = player("ok-player", 0);
    AudioPlayer p({{(dir / "absent-player").string(), {}}, {ok, {"-q"}}, {player("later", 0), {}}});
    EXPECT_EQ(error_of(p, sound), "");
    EXPECT_EQ(platform::read_file(ok + ".args"), "-q " + sound.string() + "\n");
    // The third program is installed too, so its missing record shows that the search stops at the
    // first one that works.
    EXPECT_FALSE(fs::exists(dir / "later.args"));
}

TEST_F(AudioPlayerTest, FailuresReachTheCaller) {
    AudioPlayer failing({{player("bad-player", 3), {}}});
    const std::string failed = error_of(failing, sound);
    EXPECT_NE(failed.find("exit=3"), std::string::npos) << failed;
    EXPECT_NE(failed.find("no device"), std::string::npos) << failed;
    EXPECT_NE(error_of(failing, dir / "missing.mp3").find("missing.mp3"), std::string::npos);
    // Covers both ways to name a program, by path and by bare name; with neither found, play()
    // must throw.
    AudioPlayer none({{(dir / "absent").string(), {}}, {"korvell-no-such-player", {}}});
    EXPECT_NE(error_of(none, sound), "");
}

}  // namespace
}  // namespace kv
