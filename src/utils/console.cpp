/*
 * Waits for Enter at the console, unless a start marker says nobody is there. The versions without
 * parameters pass the process's own configuration and streams to the overloads, which check the
 * settings and markers before wait_enter() prints the prompt and reads a line.
 */
#include "utils/console.h"

#include "module/config/config.h"
#include "platform/cancellation.h"

#include <poll.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <string>

namespace kv {

namespace {

bool marker_set(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return false;
    std::string s(v);
    // tolower() is undefined for negative values, hence the unsigned char.
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s == "true";
}

// The prompts stay Chinese in every UI language.
constexpr const char* kClosePrompt = "按回车键关闭窗口. . .";

// Blocks until standard input has something to read (or is closed); a cancel of the process's
// work (Ctrl+C) ends the wait with platform::Cancelled.
void wait_for_stdin() {
    for (;;) {
        platform::throw_if_cancelled();
        // Characters std::cin has already buffered are invisible to poll(), so they are looked for
        // first.
        if (std::cin.rdbuf()->in_avail() > 0) return;
        pollfd pfd{STDIN_FILENO, POLLIN, 0};
        // The 100 ms limit lets the loop notice a cancel soon even when no input comes.
        const int r = ::poll(&pfd, 1, 100);
        // Closed input also makes poll() return, and getline() then meets the end. An interrupted
        // call goes round again to check for a cancel.
        if (r > 0 || (r < 0 && errno != EINTR)) return;
    }
}

void wait_enter(const char* prompt, std::istream& in, std::ostream& out) {
    out << prompt << std::flush;
    if (&in == &std::cin) wait_for_stdin();
    std::string line;
    std::getline(in, line);
}

}  // namespace

bool is_gui_started() { return marker_set("KORVELL_GUI_STARTED"); }
bool is_docker_started() { return marker_set("KORVELL_DOCKER_STARTED"); }
bool should_skip_pause() { return is_gui_started() || is_docker_started(); }

void pause_on_error(const Config& config, std::istream& in, std::ostream& out) {
    // The defaults differ: with nothing configured, a failure pauses and a success does not.
    if (!config.get_bool("exit_after_failure", false) && !should_skip_pause()) wait_enter(kClosePrompt, in, out);
}
void pause_on_success(const Config& config, std::istream& in, std::ostream& out) {
    if (config.get_bool("pause_after_success", false) && !should_skip_pause()) wait_enter(kClosePrompt, in, out);
}
void pause_always(std::istream& in, std::ostream& out) {
    if (!should_skip_pause()) wait_enter(kClosePrompt, in, out);
}
void pause_and_continue(std::istream& in, std::ostream& out) {
    if (!should_skip_pause()) wait_enter("按回车键继续. . .", in, out);
}

void pause_on_error() { pause_on_error(cfg(), std::cin, std::cout); }
void pause_on_success() { pause_on_success(cfg(), std::cin, std::cout); }
void pause_always() { pause_always(std::cin, std::cout); }
void pause_and_continue() { pause_and_continue(std::cin, std::cout); }
void pause_and_retry() {
    // Returning tells the caller to try again, which could repeat without end when nobody is there
    // to press Enter.
    if (should_skip_pause()) std::exit(1);
    wait_enter("按回车键重试. . .", std::cin, std::cout);
}

}  // namespace kv
