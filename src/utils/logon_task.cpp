/*
 * Manages one desktop entry file per task name in the user's autostart folder. Creating, querying
 * and deleting all derive the path from the name in the same way, so the file itself is the whole
 * state and nothing is cached between calls. Creating builds the text with two layers of escaping,
 * first for the Exec command line and then for the entry file. The query also reads the file's
 * content, because an entry can be present and still be switched off.
 */
#include "utils/logon_task.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "platform/files.h"
#include "utils/shell_words.h"

namespace kv {

namespace fs = std::filesystem;

namespace {

// The name becomes a file name directly under the autostart folder. A slash would let it point
// into another folder, so such names throw before any file is touched.
fs::path entry_path(const std::string& task_name) {
    if (task_name.empty() || task_name.find('/') != std::string::npos || task_name == "." || task_name == "..")
        throw std::runtime_error("invalid logon task name: " + task_name);
    return autostart_folder() / (task_name + ".desktop");
}

// A value of the entry file: no line breaks or tabs in the raw.
std::string value_escape(const std::string& s) {
    // The backslash is doubled as well, since it introduces the other escapes. A raw line break
    // would end the value and make the rest a line of its own in the entry.
    std::string out;
    for (char c : s) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += c;
        }
    }
    return out;
}

}  // namespace

fs::path autostart_folder() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored like an unset or empty one, as the XDG base directory
    // rules ask, and HOME is used instead.
    if (xdg && *xdg && fs::path(xdg).is_absolute()) return fs::path(xdg) / "autostart";
    const char* home = std::getenv("HOME");
    if (!home || !*home) throw std::runtime_error("no home folder (HOME is not set)");
    return fs::path(home) / ".config" / "autostart";
}

// The order of the layers matters: the launcher undoes the file escapes first and the quoting
// second. The argument a$b% becomes "a\$b%%" by quoting and "a\\$b%%" in the file, and one literal
// backslash ends up as four.
std::string desktop_exec_quote(const std::string& arg) {
    std::string quoted = "\"";
    for (char c : arg) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        if (c == '%') quoted += '%';
        quoted += c;
    }
    quoted += '"';
    return value_escape(quoted);
}

void create_task(const std::string& task_name, const std::string& program_path, const std::string& program_args,
                 int delay_seconds) {
    // Taken first, so an invalid name throws before the folder is created.
    const fs::path path = entry_path(task_name);
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) throw std::runtime_error("cannot create " + path.parent_path().string() + ": " + ec.message());
    // Session launchers look the program up before they expand field codes, so a program path
    // holding '%' is never found as the first word: such a path is handed to the shell as an
    // argument of a fixed script instead (never as shell text).
    std::string exec = program_path.find('%') == std::string::npos
                           ? desktop_exec_quote(program_path)
                           : desktop_exec_quote("/bin/sh") + " " + desktop_exec_quote("-c") + " " +
                                 desktop_exec_quote("exec \"$0\" \"$@\"") + " " + desktop_exec_quote(program_path);
    // Each argument is quoted as its own word. In the shell form the program path just before them
    // is $0 and these words become "$@", so they have to follow it in this order.
    for (const std::string& arg : split_program_args(program_args)) exec += " " + desktop_exec_quote(arg);
    std::ostringstream entry;
    entry << "[Desktop Entry]\n"
          << "Type=Application\n"
          << "Name=" << value_escape(task_name) << "\n"
          << "Comment=" << value_escape("启动 " + fs::path(program_path).filename().string()) << "\n"
          << "Exec=" << exec << "\n"
          << "X-GNOME-Autostart-Delay=" << delay_seconds << "\n";
    platform::atomic_write(path, entry.str(), 0644);
}

bool is_task_exists(const std::string& task_name) {
    const fs::path path = entry_path(task_name);
    std::error_code ec;
    const auto status = fs::status(path.parent_path(), ec);
    // A missing folder just means there is no entry. Other errors, such as denied access, throw,
    // so that "could not look" is not reported as "not there".
    if (ec && ec != std::errc::no_such_file_or_directory)
        throw std::runtime_error("cannot read " + path.parent_path().string() + ": " + ec.message());
    if (!fs::exists(status)) return false;
    if (!fs::is_regular_file(path, ec)) {
        if (ec && ec != std::errc::no_such_file_or_directory)
            throw std::runtime_error("cannot read " + path.string() + ": " + ec.message());
        return false;
    }
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    bool in_main_group = false;
    for (std::string line; std::getline(in, line);) {
        // Drops the carriage return of files with CRLF line ends, which would otherwise spoil the
        // comparisons with the group header and with "true".
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line.front() == '[') {
            // Entry files may hold further groups, and a Hidden key in one of those says nothing
            // about the entry itself.
            in_main_group = line == "[Desktop Entry]";
            continue;
        }
        if (in_main_group && line.rfind("Hidden", 0) == 0) {
            const auto eq = line.find('=');
            if (eq == std::string::npos) continue;
            std::string key = line.substr(0, eq);
            std::string value = line.substr(eq + 1);
            while (!key.empty() && key.back() == ' ') key.pop_back();
            while (!value.empty() && value.front() == ' ') value.erase(value.begin());
            // The prefix test above also lets longer keys through, so the trimmed key is compared
            // in full here. "Hidden = true" counts, "HiddenX=true" does not.
            if (key == "Hidden" && value == "true") return false;
        }
    }
    return true;
}

void delete_task(const std::string& task_name) {
    const fs::path path = entry_path(task_name);
    std::error_code ec;
    fs::remove(path, ec);
    if (ec && ec != std::errc::no_such_file_or_directory)
        throw std::runtime_error("cannot remove " + path.string() + ": " + ec.message());
}

}  // namespace kv
