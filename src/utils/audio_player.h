#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kv {

// A command-line program that plays a sound file given as its last argument.
struct AudioPlayerProgram {
    std::string program;            // a path, or a name looked up on PATH
    std::vector<std::string> args;  // before the file
};

// Plays sound files to their end through the first player program that is installed. Used by
// the workflow's play_audio step and the game task's finish sound.
class AudioPlayer {
public:
    explicit AudioPlayer(std::vector<AudioPlayerProgram> programs = default_programs(), double timeout_s = 3600);

    // Blocks until the sound has played. Throws std::runtime_error naming the cause: a missing
    // file, no player installed, a player that failed (its exit status and last output) or ran
    // past the time-out.
    void play(const std::filesystem::path& file) const;

    // mpg123, ffplay, mpv, paplay: the first one found plays.
    static std::vector<AudioPlayerProgram> default_programs();

private:
    std::vector<AudioPlayerProgram> programs_;
    double timeout_s_;
};

// The process's player.
const AudioPlayer& audio_player();

}  // namespace kv
