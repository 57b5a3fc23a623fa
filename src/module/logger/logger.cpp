/*
 * Turns log calls and titles into lines on the console and in a dated file. The five level methods
 * lead to write_record, which drops what is below the configured severity, formats a coloured and
 * a plain version, and then writes both under one mutex. hr takes the same mutex for titles built
 * by format_title. The constructor has a fixed order: it opens the day's file, then prunes old
 * ones while sparing that file, then logs warnings about its own arguments, which needs the open
 * file. log() builds the process instance from the configuration on first use.
 */
#include "module/logger/logger.h"

#include "module/config/config.h"
#include "module/localization/localization.h"
#include "platform/clock.h"
#include "utils/project_info.h"

#include <fcntl.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <mutex>
#include <sstream>
#include <stdexcept>

namespace kv {

namespace {

namespace fs = std::filesystem;

// Columns between the two borders of a box. Rules reach the same 117 columns in another way: fill
// and title take 115 and the two spaces around the title take the rest.
constexpr int kInnerWidth = 115;
constexpr const char* kReset = "\x1b[0m";

// One row per level. Names are upper case because find_level compares exactly, and a higher
// severity is more urgent.
struct LevelInfo {
    const char* name;
    int severity;
    const char* color;
};
constexpr LevelInfo kLevels[] = {
    {"DEBUG", 10, "\x1b[94m"}, {"INFO", 20, "\x1b[92m"},     {"WARNING", 30, "\x1b[93m"},
    {"ERROR", 40, "\x1b[91m"}, {"CRITICAL", 50, "\x1b[95m"},
};

// The pointer refers to the static table, so it stays valid for the whole run. An unknown name
// gives nullptr, which callers must handle.
const LevelInfo* find_level(std::string_view name) {
    for (const auto& l : kLevels)
        if (name == l.name) return &l;
    return nullptr;
}

// Writes the whole buffer; O_APPEND keeps each line whole even with other programs appending.
// Returns 0, or the errno of the write that failed (a full disk, a file size limit).
int write_all(int fd, const std::string& data) {
    const char* p = data.data();
    std::size_t left = data.size();
    while (left > 0) {
        // write may accept fewer bytes than asked, so the loop goes on from the first unwritten
        // byte.
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            // A signal arrived before anything was written; the same bytes are tried again.
            if (errno == EINTR) continue;
            return errno;
        }
        // No progress and no errno: returning EIO keeps the loop from spinning forever.
        if (n == 0) return EIO;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return 0;
}

// Rounding before the split also carries into the seconds: 1.9996 s becomes 2000 ms, so it prints
// second 2 and 000, not second 1 and 1000.
std::string timestamp() {
    // Whole milliseconds first, so 0.045 s never prints as 044.
    long long total_ms = std::llround(platform::clock().now() * 1000.0);
    std::time_t secs = static_cast<std::time_t>(total_ms / 1000);
    int ms = static_cast<int>(total_ms % 1000);
    std::tm tm{};
    // localtime_r fills the caller's struct. write_record calls this before it takes the mutex, so
    // a shared static buffer would be a race.
    localtime_r(&secs, &tm);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d,%03d", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
    return buf;
}

std::string today() {
    std::time_t secs = static_cast<std::time_t>(platform::clock().now());
    std::tm tm{};
    localtime_r(&secs, &tm);
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
    return buf;
}

// Text without the key comes back unchanged, so a translation that lacks a placeholder still
// prints.
std::string replace_first(std::string text, std::string_view key, const std::string& value) {
    const auto at = text.find(key);
    if (at != std::string::npos) text.replace(at, key.size(), value);
    return text;
}

// Negative counts are expected: format_title passes them when a title is wider than the box.
std::string repeat(char c, int n) { return n > 0 ? std::string(static_cast<std::size_t>(n), c) : std::string(); }

constexpr int kMinRetentionDays = 1;
constexpr int kMaxRetentionDays = 3650;
constexpr int kDefaultRetentionDays = 30;

// Files older than `retention_days` whole days go; `keep` (the file this process writes) never.
void prune(const fs::path& dir, int retention_days, const fs::path& keep) {
    try {
        if (!fs::exists(dir)) return;
        // Taken from the file clock so that it compares directly with last_write_time. Age is the
        // time of the last change, not the date in the file name.
        const auto cutoff = fs::file_time_type::clock::now() - std::chrono::hours(24) * retention_days;
        // Paths are compared as text below, so both sides are made absolute and normalized first;
        // otherwise logs/x.log and ./logs/x.log would count as different files.
        const fs::path kept = fs::absolute(keep).lexically_normal();
        const fs::path root = fs::absolute(dir).lexically_normal();
        for (const auto& entry : fs::directory_iterator(dir)) {
            const std::string name = entry.path().filename().string();
            // The length test comes first because compare throws when its start position lies past
            // the end, which would end the whole pruning pass.
            if (name.size() < 4 || name.compare(name.size() - 4, 4, ".log") != 0) continue;
            const fs::path abs = fs::absolute(entry.path()).lexically_normal();
            if (abs.parent_path() != root || abs == kept) continue;
            std::error_code ec;
            // Another process may have deleted the file since the listing.
            if (!fs::exists(abs, ec)) continue;
            auto mtime = fs::last_write_time(abs, ec);
            // A file whose time cannot be read is kept.
            if (ec || mtime >= cutoff) continue;
            fs::remove(abs, ec);  // a failed deletion is skipped
        }
    } catch (const std::exception&) {
        // Pruning is housekeeping: a failure must not keep the program from starting.
    }
}

}  // namespace

// The mutex orders the writes and guards file_failing. The other fields are set in the constructor
// and only read afterwards, so they need no lock.
struct Logger::Impl {
    std::string level = "INFO";
    int severity = 20;
    fs::path file_path;
    int fd = -1;
    std::mutex mutex;
    // Set while writes to the file fail, so the loss is reported once on the console, not per line.
    bool file_failing = false;

    // Writes a line to the file; the first failure of a run of failures is said on the console.
    void write_file(const std::string& line);
};

// The caller must hold the mutex, since file_failing is read and changed here. One success clears
// the flag, so a later failure is reported again.
void Logger::Impl::write_file(const std::string& line) {
    const int failure = write_all(fd, line);
    if (failure == 0) {
        file_failing = false;
        return;
    }
    if (file_failing) return;
    file_failing = true;
    std::string text = tr("日志文件 {path} 写入失败（{error}），日志行只显示在控制台");
    text = replace_first(std::move(text), "{path}", fs::absolute(file_path).string());
    text = replace_first(std::move(text), "{error}", std::strerror(failure));
    // Goes straight to the console. Calling warning() here would lock the mutex that this thread
    // already holds.
    write_all(STDERR_FILENO, text + "\n");
}

Logger::Logger(const std::string& level, double retention_days, const fs::path& logs_dir) : impl_(new Impl) {
    std::string upper = level;
    // toupper is undefined for negative values, which a plain char can hold for non-ASCII bytes,
    // hence the cast.
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const LevelInfo* info = find_level(upper);
    if (info) {
        impl_->level = info->name;
        impl_->severity = info->severity;
    }
    std::error_code ec;
    // The error code is not checked: if the folder is missing, the open below fails and reports
    // the reason.
    fs::create_directories(logs_dir, ec);
    // The name is fixed here, so a process that runs past midnight stays with the file of its
    // start day.
    impl_->file_path = logs_dir / (today() + ".log");
    // O_CLOEXEC keeps the descriptor from being inherited by programs this process executes.
    impl_->fd = ::open(impl_->file_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (impl_->fd < 0) {
        // The reason is copied first because the calls that follow may change errno. impl_ is
        // deleted by hand, as the destructor does not run when a constructor throws.
        std::string reason = std::strerror(errno);
        delete impl_;
        throw std::runtime_error("无法打开日志文件 " + (logs_dir / (today() + ".log")).string() + ": " + reason);
    }
    // A retention that is not a whole number of days from 1 to 3650 would prune everything, or
    // overflow the time arithmetic into doing so: it is clamped.
    int days = kDefaultRetentionDays;
    std::optional<std::string> retention_warning;
    // NaN has to be sorted out before the conversion to int, which is undefined for it. log()
    // passes NaN when the configured value is not a number.
    if (std::isnan(retention_days)) {
        retention_warning = "log_retention_days 不是数字，已使用 " + std::to_string(days) + " 天";
    } else {
        // 7.5 becomes 7, 0 becomes 1 and 99999 becomes 3650, each with a warning because the
        // result differs from the input; 30 stays 30 and is silent.
        double clamped = std::clamp(std::floor(retention_days), double(kMinRetentionDays), double(kMaxRetentionDays));
        days = static_cast<int>(clamped);
        if (clamped != retention_days) {
            std::ostringstream value;
            value << retention_days;
            retention_warning = "log_retention_days 的值 " + value.str() + " 不是 " +
                                std::to_string(kMinRetentionDays) + " 到 " + std::to_string(kMaxRetentionDays) +
                                " 之间的整数，已使用 " + std::to_string(days) + " 天";
        }
    }
    prune(logs_dir, days, impl_->file_path);
    // Held back until the file is open. The severity filter applies here too: with level ERROR the
    // retention warning is dropped.
    if (!info) warning("未知的日志级别 " + level + "，已使用 INFO");
    if (retention_warning) warning(*retention_warning);
}

Logger::~Logger() {
    if (impl_->fd >= 0) ::close(impl_->fd);
    delete impl_;
}

const std::string& Logger::level() const { return impl_->level; }
const fs::path& Logger::file_path() const { return impl_->file_path; }

void Logger::write_record(int severity, const char* name, std::string_view message) {
    // Tested before any formatting, so a suppressed message costs almost nothing.
    if (severity < impl_->severity) return;
    const LevelInfo* info = find_level(name);
    const std::string time = timestamp();
    std::string console = time + " | " + (info ? info->color : kReset) + name + kReset + " | ";
    console.append(message);
    console += '\n';
    std::string file = time + " | " + name + " | " + strip_colors(message) + "\n";
    // One lock spans both writes, so console and file show the records in the same order.
    std::lock_guard lock(impl_->mutex);
    write_all(STDERR_FILENO, console);
    impl_->write_file(file);
}

void Logger::debug(std::string_view m) { write_record(10, "DEBUG", m); }
void Logger::info(std::string_view m) { write_record(20, "INFO", m); }
void Logger::warning(std::string_view m) { write_record(30, "WARNING", m); }
void Logger::error(std::string_view m) { write_record(40, "ERROR", m); }
void Logger::critical(std::string_view m) { write_record(50, "CRITICAL", m); }

void Logger::hr(std::string_view title, int level, bool write) {
    try {
        auto text = format_title(title, level);
        if (!text) return;
        std::string line = *text + "\n";
        std::lock_guard lock(impl_->mutex);
        // This branch comes before the severity test, so a console-only title appears at every
        // configured level.
        if (!write) {
            write_all(STDOUT_FILENO, line);
            return;
        }
        // Titles count as INFO: a logger set to WARNING or higher drops them.
        if (20 < impl_->severity) return;
        write_all(STDERR_FILENO, line);
        impl_->write_file(line);
    } catch (const std::exception&) {
        // Titles are decoration; a failure here must never end a task.
    }
}

int Logger::display_width(std::string_view text) {
    int width = 0;
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    int32_t length = static_cast<int32_t>(text.size());
    int32_t i = 0;
    while (i < length) {
        UChar32 c;
        // U8_NEXT moves i past the character and sets c negative for malformed UTF-8, which is
        // then counted as one column.
        U8_NEXT(s, i, length, c);
        if (c < 0) {
            ++width;
            continue;
        }
        int eaw = u_getIntPropertyValue(c, UCHAR_EAST_ASIAN_WIDTH);
        width += (eaw == U_EA_WIDE || eaw == U_EA_FULLWIDTH) ? 2 : 1;
    }
    return width;
}

std::optional<std::string> Logger::format_title(std::string_view title, int level) {
    if (level == 1 || level == 2) {
        const char fill = level == 1 ? '=' : '-';
        int w = display_width(title);
        // A title of width 4 leaves 111: 55 on the left and 56 on the right, so the odd column
        // goes right.
        int left = (kInnerWidth - w) / 2;
        // Integer division rounds toward zero, so the floor is worked out by hand. For width 118
        // the difference is -3, left becomes -2 and right -1, and repeat turns both into nothing.
        if (kInnerWidth - w < 0) left = -((w - kInnerWidth + 1) / 2);  // floor of a negative half
        int right = kInnerWidth - w - left;
        return repeat(fill, left) + " " + std::string(title) + " " + repeat(fill, right);
    }
    if (level != 0) return std::nullopt;
    const std::string edge = "+" + std::string(kInnerWidth, '-') + "+";
    std::string out = edge;
    std::size_t start = 0;
    // One row per line of the title. A title that ends in a line break gets an empty last row, as
    // the welcome box does.
    while (true) {
        std::size_t nl = title.find('\n', start);
        std::string_view line = title.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        int w = display_width(line);
        // A line wider than the box is not cut: at width 120 left is 0 and right is -5, so the row
        // has no padding and sticks out.
        int left = w >= kInnerWidth ? 0 : (kInnerWidth - w) / 2;
        int right = kInnerWidth - w - left;
        out += "\n|" + repeat(' ', left) + std::string(line) + repeat(' ', right) + "|";
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    out += "\n" + edge;
    return out;
}

std::string Logger::strip_colors(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
            std::size_t j = i + 2;
            while (j < text.size() && (std::isdigit(static_cast<unsigned char>(text[j])) || text[j] == ';')) ++j;
            // Needs at least one digit or semicolon and a closing m. Other escape sequences, such
            // as a cursor move, are copied unchanged. Setting i to the m lets the loop step past
            // it.
            if (j > i + 2 && j < text.size() && text[j] == 'm') {
                i = j;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

Logger& log() {
    // Built once and never destroyed, so exit handlers can still log.
    static Logger* instance = [] {
        Config& c = cfg();
        nlohmann::json level = c.get_value("log_level");
        nlohmann::json retention = c.get_value("log_retention_days", 30);
        // A level that is not a string silently becomes INFO, while a retention that is not a
        // number becomes NaN and so draws the constructor's warning.
        auto* logger = new Logger(level.is_string() ? level.get<std::string>() : "INFO",
                                  retention.is_number() ? retention.get<double>() : std::nan(""));
        logger->hr(tr("欢迎使用 Korvell Rurodavir") + "\n" + PROJECT_URL + "\n", 0, false);
        // The sink captures the pointer instead of calling log(), which would enter this static's
        // initialization again if a message came while it is still running. The instance is never
        // deleted, so the pointer stays valid.
        set_localization_debug_sink([logger](const std::string& message) { logger->debug(message); });
        return logger;
    }();
    return *instance;
}

}  // namespace kv
