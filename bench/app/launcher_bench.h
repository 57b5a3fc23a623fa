#pragma once
// What the launcher's benchmarks share: a private X server for all repetitions, a temporary
// installation that starts the built launcher on it, and where each start's pictures go.
// KORVELL_BENCH_LAUNCHER names another build of the launcher to measure in its place (a comparison
// with an earlier build); KORVELL_BENCH_FRAMES names a folder that receives each start's pictures.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "support/runner_folder.h"
#include "support/xvfb_session.h"

namespace kv::bench {

using Clock = std::chrono::steady_clock;

inline double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// One X server for all repetitions, stopped when the program ends.
inline test::XvfbSession* launcher_session() {
    static const std::unique_ptr<test::XvfbSession> s = [] {
        test::XvfbSession::Options options;
        options.width = 1920;
        options.height = 1080;
        return std::make_unique<test::XvfbSession>(options);
    }();
    return s.get();
}

// The folder of this start's pictures (KORVELL_BENCH_FRAMES/start-N, made), or empty when none
// are asked for. Each call is the next start.
inline std::filesystem::path next_frames_folder() {
    static int start_number = 0;
    ++start_number;
    const char* frames_env = std::getenv("KORVELL_BENCH_FRAMES");
    if (!frames_env || !*frames_env) return {};
    const std::filesystem::path folder = std::filesystem::path(frames_env) / ("start-" + std::to_string(start_number));
    std::filesystem::create_directories(folder);
    return folder;
}

// Makes `folder` an installation of the launcher to measure (no release check, the local client,
// a runtime folder of its own) and gives the environment that starts it on the benchmark's X server.
inline std::map<std::string, std::optional<std::string>> prepare_launcher(test::RunnerFolder& folder) {
    folder.cfg().set_value("check_update", false);
    if (const char* other = std::getenv("KORVELL_BENCH_LAUNCHER"); other && *other)
        std::filesystem::copy_file(other, folder.path() / "Korvell Launcher",
                                   std::filesystem::copy_options::overwrite_existing);
    const std::string runtime = (folder.path() / "runtime").string();
    std::filesystem::create_directory(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    return {{"DISPLAY", launcher_session()->display()},
            {"QT_QPA_PLATFORM", "xcb"},
            {"XDG_RUNTIME_DIR", runtime},
            {"KORVELL_CLOUD_GAME_ENABLE", "false"}};
}

}  // namespace kv::bench
