#pragma once

#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace kv {

class Logger;

// Where the error screenshot comes from.
struct ErrorScreenshotSource {
    // The cloud edition is on but its browser is not running: nothing to capture.
    bool cloud_browser_missing = false;
    // A PNG of the game window, or no value when the capture holds no image; throws when the
    // window cannot be captured.
    std::function<std::optional<std::string>()> capture_png;
};

// Saves the game window as "error_YYYY-MM-DD_HH-MM-SS.png" (local time `now`) under `folder` and
// gives its path; no value when there is nothing to save or saving failed. Each outcome has its
// log line; it never raises (an interrupt of the process's work passes through).
std::optional<std::string> save_error_screenshot(Logger& logger, const ErrorScreenshotSource& source,
                                                 const std::filesystem::path& folder, std::time_t now);

// The same for the process: the game front end and facade of the moment, under logs/screenshots.
std::optional<std::string> save_error_screenshot();

}  // namespace kv
