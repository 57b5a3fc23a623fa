/*
 * Plays a sound by running an external player and waiting for it to end. play() goes through
 * programs_ in order and skips those not installed; the first one found settles the outcome, and
 * if it fails or times out, an exception is thrown and no further program is tried.
 */
#include "utils/audio_player.h"

#include <stdexcept>

#include "module/localization/localization.h"
#include "platform/process.h"

namespace fs = std::filesystem;

namespace kv {

AudioPlayer::AudioPlayer(std::vector<AudioPlayerProgram> programs, double timeout_s)
    : programs_(std::move(programs)), timeout_s_(timeout_s) {}

std::vector<AudioPlayerProgram> AudioPlayer::default_programs() {
    // In order of preference. The options suppress video windows and chatter; without -autoexit,
    // ffplay would stay open after the sound ends and run into the time-out.
    return {{"mpg123", {"-q"}},
            {"ffplay", {"-nodisp", "-autoexit", "-loglevel", "error"}},
            {"mpv", {"--no-video", "--really-quiet"}},
            {"paplay", {}}};
}

void AudioPlayer::play(const fs::path& file) const {
    // With an error code the file checks do not throw; a path that cannot be examined counts as
    // missing.
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) throw std::runtime_error(tr("音频文件不存在") + ": " + file.string());
    for (const auto& player : programs_) {
        fs::path path =
            player.program.find('/') != std::string::npos ? fs::path(player.program) : platform::which(player.program);
        if (path.empty() || !fs::exists(path, ec)) continue;
        platform::ProcessSpec spec;
        spec.program = path.string();
        spec.args = player.args;
        spec.args.push_back(file.string());
        const auto result = platform::run_process(spec, timeout_s_);
        if (result.timed_out) throw std::runtime_error(path.filename().string() + ": timed out");
        if (result.exit_code != 0) {
            // Keeps the last 300 bytes of output at most, without trailing line breaks. With no
            // output the message is just "mpv exit=2".
            std::string tail =
                result.output.size() > 300 ? result.output.substr(result.output.size() - 300) : result.output;
            while (!tail.empty() && (tail.back() == '\n' || tail.back() == '\r')) tail.pop_back();
            throw std::runtime_error(path.filename().string() + " exit=" + std::to_string(result.exit_code) +
                                     (tail.empty() ? "" : ": " + tail));
        }
        return;
    }
    throw std::runtime_error(tr("未找到音频播放程序"));
}

const AudioPlayer& audio_player() {
    static const AudioPlayer player;
    return player;
}

}  // namespace kv
