/*
 * Formats help rows and usage errors. Two functions write to a stream, while the other two return
 * text that fits usage_error()'s message.
 */
#include "utils/command_line_help.h"

#include <ostream>

namespace kv::cli {

void help_row(std::ostream& out, const std::string& names, const std::string& help) {
    constexpr std::size_t kColumn = 24;
    // The 2 is the leading indent. A name of 21 characters leaves one space before the help text;
    // 22 would leave none. The test also keeps the unsigned padding below from wrapping round.
    if (names.size() + 2 >= kColumn) {
        out << "  " << names << "\n" << std::string(kColumn, ' ') << help << "\n";
        return;
    }
    out << "  " << names << std::string(kColumn - 2 - names.size(), ' ') << help << "\n";
}

int usage_error(std::ostream& err, const std::string& usage, const std::string& program, const std::string& message) {
    err << usage;
    // back() needs a non-empty string, hence the order of the tests.
    if (usage.empty() || usage.back() != '\n') err << "\n";
    err << program << ": error: " << message << "\n";
    return 2;
}

std::string invalid_choice(const std::string& name, const std::string& value, const std::vector<std::string>& choices) {
    std::string listed;
    for (const auto& c : choices) listed += (listed.empty() ? "'" : ", '") + c + "'";
    return "argument " + name + ": invalid choice: '" + value + "' (choose from " + listed + ")";
}

std::string unrecognized_arguments(const std::vector<std::string>& extra) {
    std::string joined;
    for (const auto& e : extra) joined += (joined.empty() ? "" : " ") + e;
    return "unrecognized arguments: " + joined;
}

}  // namespace kv::cli
