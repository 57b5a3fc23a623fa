#include "platform/xclip_clipboard.h"

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <stdexcept>

#include "platform/files.h"
#include "platform/process.h"

namespace kv::platform {

namespace {

ProcessSpec xclip_spec(const std::string& display, std::vector<std::string> args) {
    ProcessSpec spec;
    spec.program = "xclip";
    spec.args = std::move(args);
    if (!display.empty()) spec.env["DISPLAY"] = display;
    return spec;
}

// Whether `pid` still runs the xclip that was given `file`: a pid may have been reused since.
bool serves(pid_t pid, const std::string& file) {
    const auto info = process_info(pid);
    if (!info) return false;
    for (const auto& arg : info->cmdline)
        if (arg == file) return true;
    return false;
}

}  // namespace

XclipClipboard::XclipClipboard(std::string display_name) : display_(std::move(display_name)) {}

XclipClipboard::~XclipClipboard() {
    for (pid_t pid : serving()) terminate_process(pid);
}

std::vector<pid_t> XclipClipboard::serving() const {
    std::lock_guard lock(mutex_);
    std::vector<pid_t> out;
    for (const auto& [pid, file] : servers_)
        if (serves(pid, file)) out.push_back(pid);
    return out;
}

void XclipClipboard::set_text(const std::string& text) {
    static std::atomic<int> counter{0};
    if (which("xclip").empty()) throw std::runtime_error("xclip is not installed");
    // The text may be a secret: it travels in a user-only file, never on a command line.
    auto file = std::filesystem::temp_directory_path() /
                ("korvell-clip-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    atomic_write(file, text, 0600);
    pid_t pid = -1;
    try {
        pid = start_detached(xclip_spec(display_, {"-selection", "clipboard", "-i", file.string()}));
    } catch (...) {
        std::error_code ec;
        std::filesystem::remove(file, ec);
        throw;
    }
    // xclip reads the file, then forks the process that serves the selection; the first one
    // exits once the selection is owned.
    bool done = wait_pid_exit(pid, 5.0);
    // The forked server carries the file's name on its command line; it is remembered so that it
    // ends with this object. An earlier server exits by itself once the new one owns the selection.
    if (done) {
        std::lock_guard lock(mutex_);
        std::erase_if(servers_, [](const auto& s) { return !serves(s.first, s.second); });
        for (const auto& info : process_table())
            if (info.pid != pid && serves(info.pid, file.string())) servers_.emplace_back(info.pid, file.string());
    }
    std::error_code ec;
    std::filesystem::remove(file, ec);
    if (!done) throw std::runtime_error("xclip did not take the clipboard in time");
}

std::optional<std::string> XclipClipboard::text() {
    if (which("xclip").empty()) return std::nullopt;
    ProcessSpec spec = xclip_spec(display_, {"-selection", "clipboard", "-o"});
    ProcessResult r = run_process(spec, 5.0);
    if (r.timed_out || r.exit_code != 0) return std::nullopt;
    return r.output;
}

Clipboard& clipboard() {
    static XclipClipboard instance;
    return instance;
}

}  // namespace kv::platform
