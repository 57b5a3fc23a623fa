#pragma once

#include <string_view>

namespace kv {

class Logger;

// Where the notification code writes its log lines; tests record them, the programs forward
// them to the process logger.
class LogSink {
public:
    virtual ~LogSink() = default;
    virtual void debug(std::string_view message) = 0;
    virtual void info(std::string_view message) = 0;
    virtual void warning(std::string_view message) = 0;
    virtual void error(std::string_view message) = 0;
};

// Forwards to a process logger.
class LoggerSink final : public LogSink {
public:
    explicit LoggerSink(Logger& logger) : logger_(logger) {}
    void debug(std::string_view message) override;
    void info(std::string_view message) override;
    void warning(std::string_view message) override;
    void error(std::string_view message) override;

private:
    Logger& logger_;
};

}  // namespace kv
