/*
 * Turns command-line text into argument lists and back. A left-to-right scan in shell_split
 * gathers one argument at a time and gives up on malformed text, for which split_program_args adds
 * a fallback. In the other direction shell_join passes each argument through shell_quote, whose
 * output the scan reads back as the same argument. The functions share no state.
 */
#include "utils/shell_words.h"

namespace kv {

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n';
}

}  // namespace

std::optional<std::vector<std::string>> shell_split(std::string_view text) {
    std::vector<std::string> args;
    std::string current;
    bool in_word = false;  // an empty pair of quotes still makes an argument
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        const char c = text[i];
        // Only the first blank of a run ends an argument; after it in_word is false, so further
        // blanks add no empty ones.
        if (is_blank(c)) {
            if (in_word) {
                args.push_back(std::move(current));
                // A moved-from string has unspecified contents, so it is cleared before reuse.
                current.clear();
                in_word = false;
            }
            ++i;
        } else if (c == '\\') {
            if (i + 1 >= n) return std::nullopt;
            // A joined line leaves in_word as it was, so a backslash and line break standing alone
            // make no argument.
            if (text[i + 1] != '\n') {
                current += text[i + 1];
                in_word = true;
            }
            i += 2;
        } else if (c == '\'') {
            const std::size_t close = text.find('\'', i + 1);
            if (close == std::string_view::npos) return std::nullopt;
            // Appending to the current argument lets quoted and bare parts join: a'b c'd gives the
            // single argument ab cd.
            current.append(text.substr(i + 1, close - i - 1));
            in_word = true;
            i = close + 1;
        } else if (c == '"') {
            ++i;
            bool closed = false;
            while (i < n) {
                const char d = text[i];
                if (d == '"') {
                    closed = true;
                    ++i;
                    break;
                }
                if (d == '\\' && i + 1 < n) {
                    const char e = text[i + 1];
                    if (e == '$' || e == '`' || e == '"' || e == '\\') {
                        current += e;
                        i += 2;
                        continue;
                    }
                    if (e == '\n') {
                        i += 2;
                        continue;
                    }
                }
                // A backslash before any other character is kept along with it.
                current += d;
                ++i;
            }
            if (!closed) return std::nullopt;
            in_word = true;
        } else {
            current += c;
            in_word = true;
            ++i;
        }
    }
    if (in_word) args.push_back(std::move(current));
    return args;
}

std::vector<std::string> split_program_args(std::string_view text) {
    if (auto args = shell_split(text)) return *args;
    return {std::string(text)};
}

std::string shell_quote(std::string_view arg) {
    // Without the quotes an empty argument would vanish on splitting.
    if (arg.empty()) return "''";
    bool safe = true;
    for (const unsigned char c : arg) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '@' ||
                        c == '%' || c == '+' || c == '=' || c == ':' || c == ',' || c == '.' || c == '/' || c == '-' ||
                        c == '_';
        if (!ok) {
            safe = false;
            break;
        }
    }
    if (safe) return std::string(arg);
    std::string out = "'";
    for (const char c : arg) {
        // Closes the quotes, adds a double-quoted single quote and reopens them: it's becomes
        // 'it'"'"'s'.
        if (c == '\'')
            out += "'\"'\"'";
        else
            out += c;
    }
    out += '\'';
    return out;
}

std::string shell_join(const std::vector<std::string>& args) {
    std::string out;
    for (const auto& a : args) {
        // Even an empty first argument leaves out non-empty, since it is quoted as two characters.
        if (!out.empty()) out += ' ';
        out += shell_quote(a);
    }
    return out;
}

}  // namespace kv
