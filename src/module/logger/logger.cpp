#include "module/logger/logger.h"

#include <cstdio>
#include <mutex>

namespace kv {

// Interim logger: plain lines on standard error. Replaced by the full logger.
struct Logger::Impl {};

Logger::Logger(const std::string&, double) : impl_(new Impl) {}
Logger::~Logger() { delete impl_; }

namespace {
std::mutex g_mutex;
void emit(void*, const char* level, std::string_view message) {
    std::lock_guard lock(g_mutex);
    std::fprintf(stderr, "%s | %.*s\n", level, static_cast<int>(message.size()), message.data());
}
}  // namespace

void Logger::debug(std::string_view m) { emit(impl_, "DEBUG", m); }
void Logger::info(std::string_view m) { emit(impl_, "INFO", m); }
void Logger::warning(std::string_view m) { emit(impl_, "WARNING", m); }
void Logger::error(std::string_view m) { emit(impl_, "ERROR", m); }
void Logger::critical(std::string_view m) { emit(impl_, "CRITICAL", m); }
void Logger::hr(std::string_view title, int, bool) { emit(impl_, "INFO", title); }

Logger& log() {
    static Logger instance;
    return instance;
}

}  // namespace kv
