/*
 * Finds string literals passed as the first argument of named calls by tokenizing C++ text,
 * without a real parser. `scan_call_literals` collects and sorts the source files, turns each into
 * tokens, and looks for a wanted name followed by an opening parenthesis. It then walks that
 * argument, joining neighbouring literals. Comments, preprocessor lines and character literals
 * leave no token, so the matching can rely on direct neighbours in the token list.
 */
#include "support/source_scan.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

namespace kv::test {

namespace {

namespace fs = std::filesystem;

// For literals `text` is the decoded content without quotes, so `kind` must be checked before
// `text` is taken for punctuation: the literal "," has the same text as a comma.
struct Token {
    enum Kind { Ident, Literal, Punct } kind;
    std::string text;
    int line;
};

// Gives 0 to 15, or -1 for a character that is no hex digit, which ends the `\x` loop in `decode`.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes the body of an ordinary string literal (without its quotes).
std::string decode(const std::string& body) {
    std::string out;
    for (std::size_t i = 0; i < body.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept as it is.
        if (body[i] != '\\' || i + 1 == body.size()) {
            out += body[i];
            continue;
        }
        char c = body[++i];
        switch (c) {
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 'r':
                out += '\r';
                break;
            case '0':
                out += '\0';
                break;
            // Takes as many hex digits as follow, as C++ does: `\x41` gives 4 * 16 + 1 = 65, the
            // letter A.
            case 'x': {
                int v = 0;
                while (i + 1 < body.size() && hex_value(body[i + 1]) >= 0) v = v * 16 + hex_value(body[++i]);
                out += static_cast<char>(v);
                break;
            }
            default:
                out += c;  // \" \\ \' \?
        }
    }
    return out;
}

// Splits source text into tokens in one pass. The order of the branches matters: comments come
// before punctuation, and the raw string test comes before identifiers, which would otherwise
// swallow the `R`.
std::vector<Token> tokenize(const std::string& s) {
    std::vector<Token> out;
    int line = 1;
    std::size_t i = 0;
    // For spans skipped in one jump, which would otherwise leave later line numbers too low.
    auto count_lines = [&](std::size_t from, std::size_t to) {
        for (std::size_t k = from; k < to && k < s.size(); ++k)
            if (s[k] == '\n') ++line;
    };
    while (i < s.size()) {
        char c = s[i];
        if (c == '\n') {
            ++line;
            ++i;
        } else if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
        } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '/') {
            while (i < s.size() && s[i] != '\n') ++i;
        } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
            std::size_t end = s.find("*/", i + 2);
            end = end == std::string::npos ? s.size() : end + 2;
            count_lines(i, end);
            i = end;
        } else if (c == '#' && (out.empty() || out.back().line != line)) {
            // A preprocessor line: an #include "..." is no literal of interest.
            while (i < s.size() && s[i] != '\n') {
                // A backslash before the newline continues the directive, so the next line is
                // skipped as well and still counted.
                if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == '\n') ++line, ++i;
                ++i;
            }
        } else if (c == 'R' && i + 1 < s.size() && s[i + 1] == '"') {
            std::size_t open = s.find('(', i + 2);
            // The closing mark repeats the text between the quote and the parenthesis: `R"x(a)x"`
            // ends at `)x"`, so a plain `)"` inside does not end it.
            std::string delim = ")" + s.substr(i + 2, open - i - 2) + "\"";
            std::size_t end = s.find(delim, open);
            end = end == std::string::npos ? s.size() : end + delim.size();
            count_lines(i, end);
            i = end;
            out.push_back({Token::Punct, "R", line});  // raw strings are never taken
        } else if (c == '"') {
            // A backslash skips two characters, so an escaped quote does not end the literal.
            std::size_t j = i + 1;
            while (j < s.size() && s[j] != '"') j += s[j] == '\\' ? 2 : 1;
            out.push_back({Token::Literal, decode(s.substr(i + 1, j - i - 1)), line});
            i = j + 1;
        } else if (c == '\'') {
            // Consumed whole, since a quote character such as '"' would otherwise open a string
            // and shift everything after it.
            std::size_t j = i + 1;
            while (j < s.size() && s[j] != '\'') j += s[j] == '\\' ? 2 : 1;
            i = j + 1;
        } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
            std::size_t j = i;
            while (j < s.size() && (std::isalnum(static_cast<unsigned char>(s[j])) || s[j] == '_')) ++j;
            // Prefixed literals (u8"..", L"..") are read as their literal.
            std::string word = s.substr(i, j - i);
            // Moves to the quote without adding a token, so a prefixed literal still counts as the
            // first token of an argument.
            if (j < s.size() && s[j] == '"' && (word == "u8" || word == "L" || word == "u" || word == "U")) {
                i = j;
                continue;
            }
            out.push_back({Token::Ident, word, line});
            i = j;
        } else {
            // Kept as one token so that the member check needs only the token before the name;
            // `::` stays two.
            if (c == '-' && i + 1 < s.size() && s[i + 1] == '>') {
                out.push_back({Token::Punct, "->", line});
                i += 2;
                continue;
            }
            out.push_back({Token::Punct, std::string(1, c), line});
            ++i;
        }
    }
    return out;
}

}  // namespace

std::vector<SourceLiteral> scan_call_literals(const fs::path& root, const std::string& folder,
                                              const std::set<std::string>& names, bool method_only) {
    std::vector<SourceLiteral> found;
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
        const auto ext = entry.path().extension();
        if (entry.is_regular_file() && (ext == ".cpp" || ext == ".h")) files.push_back(entry.path());
    }
    // Directory iteration has no fixed order; sorting makes the results repeatable.
    std::sort(files.begin(), files.end());
    for (const auto& path : files) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream buffer;
        buffer << in.rdbuf();
        const std::vector<Token> tokens = tokenize(buffer.str());
        const std::string file = fs::relative(path, root).generic_string();
        // Stopping one short keeps `tokens[i + 1]` valid, and writing it as `i + 1 < size` avoids
        // wrapping below zero for an empty file.
        for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
            const Token& t = tokens[i];
            if (t.kind != Token::Ident || !names.count(t.text) || tokens[i + 1].text != "(") continue;
            const bool member = i > 0 && (tokens[i - 1].text == "." || tokens[i - 1].text == "->");
            if (method_only && !member) continue;
            // Walk the first argument: up to a comma or the closing parenthesis at depth 0.
            int depth = 0;
            SourceLiteral current;
            bool first_token = true;
            for (std::size_t k = i + 2; k < tokens.size(); ++k) {
                const Token& a = tokens[k];
                // Commas inside nested brackets do not end the argument: in `f(g(a, "b"), "c")`
                // the walk passes "b" at depth 1 and stops at the comma before "c".
                if (a.kind == Token::Punct && (a.text == "(" || a.text == "[" || a.text == "{")) ++depth;
                if (a.kind == Token::Punct && (a.text == ")" || a.text == "]" || a.text == "}")) {
                    if (depth == 0) break;
                    --depth;
                }
                if (depth == 0 && a.kind == Token::Punct && a.text == ",") break;
                if (a.kind == Token::Literal) {
                    // An empty `file` means no literal is pending. `text` cannot tell, because ""
                    // is a valid literal. The line kept is that of the first piece.
                    if (current.file.empty())
                        current = {a.text, file, a.line};
                    else
                        current.text += a.text;
                } else {
                    // Another token ends a run of adjacent literals. In `tr(on ? "a" : "b")` the
                    // colon stores "a", and "b" is stored after the loop.
                    if (!current.file.empty()) {
                        found.push_back(current);
                        current = {};
                    }
                    if (method_only) break;  // a key is a literal first argument, nothing else
                }
                if (method_only && first_token && a.kind != Token::Literal) break;
                first_token = false;
            }
            if (!current.file.empty()) found.push_back(current);
        }
    }
    return found;
}

}  // namespace kv::test
