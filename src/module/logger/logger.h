#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kv {

// The logger of a process: coloured lines on the console, plain lines in logs/YYYY-MM-DD.log.
// Callable from any thread; never throws after construction.
class Logger {
public:
    // Opens (creating the folder) the day's file under `logs_dir` and prunes files older than
    // `retention_days`. Throws when the folder or the file cannot be opened. An unknown level
    // name falls back to INFO with a warning.
    Logger(const std::string& level = "INFO", double retention_days = 30,
           const std::filesystem::path& logs_dir = "logs");
    ~Logger();
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    void debug(std::string_view message);
    void info(std::string_view message);
    void warning(std::string_view message);
    void error(std::string_view message);
    void critical(std::string_view message);
    // Title box (level 0) or rule (1 "=", 2 "-"), 117 columns. With `write` false the title goes
    // to standard output only, whatever the level.
    void hr(std::string_view title, int level = 0, bool write = true);

    const std::string& level() const;
    const std::filesystem::path& file_path() const;

    // The text of a title: nullopt for a level other than 0, 1 or 2. No trailing line break.
    static std::optional<std::string> format_title(std::string_view title, int level);
    // Display width by East Asian Width: Wide and Fullwidth count 2, everything else 1.
    static int display_width(std::string_view text);
    // Removes ESC[...m colour codes.
    static std::string strip_colors(std::string_view text);

private:
    void write_record(int severity, const char* name, std::string_view message);
    struct Impl;
    Impl* impl_;
};

// The process-wide logger, built on first use from cfg's log_level and log_retention_days; it
// prints the welcome box when built.
Logger& log();

}  // namespace kv
