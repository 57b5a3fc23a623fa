#pragma once

#include <string>
#include <string_view>

namespace kv {

// The logger of a process: coloured lines on the console, plain lines in logs/YYYY-MM-DD.log.
// Callable from any thread; never throws.
class Logger {
public:
    Logger(const std::string& level = "INFO", double retention_days = 30);
    ~Logger();
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    void debug(std::string_view message);
    void info(std::string_view message);
    void warning(std::string_view message);
    void error(std::string_view message);
    void critical(std::string_view message);
    // Title box (level 0) or rule (1 "=", 2 "-"), 117 columns.
    void hr(std::string_view title, int level = 0, bool write = true);

private:
    struct Impl;
    Impl* impl_;
};

// The process-wide logger, built on first use from cfg's log_level and log_retention_days.
Logger& log();

}  // namespace kv
