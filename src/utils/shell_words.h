#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

// Splits a command-line text into arguments by POSIX shell rules: blanks (space, tab, line
// break) separate; single quotes keep everything up to the next single quote; double quotes
// group, and inside them a backslash escapes only $ ` " \ and a line break; outside quotes a
// backslash escapes the next character (a backslash before a line break joins the lines).
// nullopt when the text cannot be split: an unclosed quote or a trailing lone backslash.
std::optional<std::vector<std::string>> shell_split(std::string_view text);

// The arguments a program starts with when given `text`: shell_split, and when that fails the
// whole text as one argument; an empty or blank text gives none.
std::vector<std::string> split_program_args(std::string_view text);

// One argument quoted so that shell_split gives it back unchanged: as it is when it holds only
// safe characters, else in single quotes (a single quote inside becomes '"'"').
std::string shell_quote(std::string_view arg);

// The arguments quoted and joined by single blanks.
std::string shell_join(const std::vector<std::string>& args);

}  // namespace kv
