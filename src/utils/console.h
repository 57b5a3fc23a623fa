#pragma once

#include <iosfwd>

namespace kv {

class Config;

// Start markers: set only when the variable's value, lower-cased, is "true".
bool is_gui_started();
bool is_docker_started();
bool should_skip_pause();

// Console pauses: print the prompt and wait for one line of input, unless a start marker says
// nobody is at the console. The overloads with streams and a store serve tests. A wait on the
// process's standard input ends with platform::Cancelled when the work is cancelled (Ctrl+C).
void pause_on_error();
void pause_on_success();
void pause_always();
// Without a console user the process exits with status 1 at once.
void pause_and_retry();
void pause_and_continue();

void pause_on_error(const Config& config, std::istream& in, std::ostream& out);
void pause_on_success(const Config& config, std::istream& in, std::ostream& out);
void pause_always(std::istream& in, std::ostream& out);
void pause_and_continue(std::istream& in, std::ostream& out);

}  // namespace kv
