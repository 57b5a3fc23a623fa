#pragma once

#include <iosfwd>
#include <string>
#include <vector>

// Pieces of help and usage-error output shared by the programs' command lines, laid out the way
// users of the usual command-line parsers know them.
namespace kv::cli {

// One line of a help group: two spaces, the option's spellings padded to 22 columns, the help
// text. Spellings of 22 columns or more put the help text on the next line, indented to 24.
void help_row(std::ostream& out, const std::string& names, const std::string& help);

// Writes the usage line and "PROGRAM: error: MESSAGE" and returns the usage-error status 2.
// `usage` may end with a newline or not.
int usage_error(std::ostream& err, const std::string& usage, const std::string& program, const std::string& message);

// "argument NAME: invalid choice: 'VALUE' (choose from 'a', 'b')".
std::string invalid_choice(const std::string& name, const std::string& value, const std::vector<std::string>& choices);

// "unrecognized arguments: A B".
std::string unrecognized_arguments(const std::vector<std::string>& extra);

}  // namespace kv::cli
