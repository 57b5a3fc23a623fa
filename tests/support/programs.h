#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "support/test_paths.h"

namespace kv::test {

// The programs and windows the end-to-end tests start or look for.

// The game window's title: what the runner looks for, shown by the simulated game and the test window.
inline const std::string kGameTitle = "崩坏：星穹铁道";
// The argument that marks the cloud edition's browser processes.
inline const std::string kCloudTag = "--korvell-assistant-sr-cloud-game";
// A stand-in program (tests/tools/kv_dummy_app.cpp): copied into installations, sleeps on request.
inline const std::filesystem::path kDummyApp = test_bin_dir() / "kv_dummy_app";
// The built updater and the widget kit's gallery.
inline const std::filesystem::path kUpdaterProgram = dist_dir() / "Korvell Updater";
inline const std::filesystem::path kGalleryProgram = test_bin_dir() / "fluent_gallery";

// The environment of a runner that the launcher started, with the local client chosen.
inline const std::map<std::string, std::optional<std::string>> kLauncherLocalEnv = {
    {"KORVELL_GUI_STARTED", "true"}, {"KORVELL_CLOUD_GAME_ENABLE", "false"}};

// Whether the launcher was built (it is only with Qt): the tests that drive it skip without it.
inline bool has_launcher() {
    return std::filesystem::exists(dist_dir() / "Korvell Launcher");
}

}  // namespace kv::test
