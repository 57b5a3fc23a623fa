/*
 * Reads configuration literals into JSON values and writes them back in the same notation. Reading
 * is recursive descent over one shared position: the first character of a value picks the method
 * that consumes it, and lists and maps call back for their items with a depth one higher. A
 * failure anywhere returns nullopt through every level, and the position is not rewound. Writing
 * walks the value recursively and appends to one string, choosing escapes and number forms that
 * the reader turns back into the same value.
 */
#include "utils/literal.h"

#include "utils/code_points.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include <nlohmann/json.hpp>

namespace kv {

namespace {

using nlohmann::json;

// The outermost value has depth 0 and a value at depth 64 is refused, so 64 nested empty lists are
// read and 65 are not. This bounds the reader's recursion on the stack.
constexpr int kMaxDepth = 64;
// Applies to the decoded bytes of one quoted text, not to the length of the whole input.
constexpr std::size_t kMaxText = 64 * 1024;

// For bases up to 10 the last digit allowed follows from the base: base 8 gives the range '0' to
// '7'.
bool is_digit_in(char c, int base) {
    if (base == 16) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    return c >= '0' && c < static_cast<char>('0' + base);
}

// Bytes from 0x80 up, the parts of non-ASCII UTF-8 characters, count as word characters, so a
// number with such a letter directly behind it is refused.
bool is_word_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           static_cast<unsigned char>(c) >= 0x80;
}

// Good for one read, since the position moves forward and is not reset. It holds a view, so the
// text must outlive the reader.
class Reader {
public:
    explicit Reader(std::string_view text) : s_(text) {}

    std::optional<json> read_all() {
        auto value = read_value(0);
        if (!value) return std::nullopt;
        skip_blanks();
        // Whatever follows the first complete value makes the whole text invalid: "1 2" gives
        // nullopt, not 1.
        if (pos_ != s_.size()) return std::nullopt;
        return value;
    }

private:
    void skip_blanks() {
        while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r' ||
                                    s_[pos_] == '\f' || s_[pos_] == '\v'))
            ++pos_;
    }
    bool at_end() const { return pos_ >= s_.size(); }
    // The '\0' at the end matches no token, so callers can compare the result without a bounds
    // check of their own. Where a real NUL byte must be told from the end, at_end() decides.
    char peek() const { return at_end() ? '\0' : s_[pos_]; }

    // Skips leading blanks itself, so callers need to skip only those before a separator or
    // closer. Lists and maps pass depth + 1 for what they hold, keys included.
    std::optional<json> read_value(int depth) {
        if (depth >= kMaxDepth) return std::nullopt;  // 64 levels at most
        skip_blanks();
        if (at_end()) return std::nullopt;
        const char c = peek();
        if (c == '[') return read_list(depth);
        if (c == '{') return read_map(depth);
        if (c == '\'' || c == '"') return read_text();
        if (c == '+' || c == '-' || c == '.' || (c >= '0' && c <= '9')) return read_number();
        return read_word();
    }

    // Also the catch-all for characters that start no other value: with "(" or "," the word is
    // empty and the result is nullopt.
    std::optional<json> read_word() {
        const std::size_t start = pos_;
        while (!at_end() && is_word_char(peek())) ++pos_;
        const std::string_view word = s_.substr(start, pos_ - start);
        if (word == "True") return json(true);
        if (word == "False") return json(false);
        if (word == "None") return json(nullptr);
        return std::nullopt;
    }

    std::optional<json> read_list(int depth) {
        ++pos_;  // [
        json list = json::array();
        skip_blanks();
        if (peek() == ']') {
            ++pos_;
            return list;
        }
        while (true) {
            auto item = read_value(depth + 1);
            if (!item) return std::nullopt;
            list.push_back(std::move(*item));
            skip_blanks();
            if (peek() == ',') {
                ++pos_;
                skip_blanks();
                // A closer right after a comma ends the list, so [1,] holds one item. [,] and
                // [1,,2] fail, because there the comma reaches read_value in the place of an item.
                if (peek() == ']') {
                    ++pos_;
                    return list;
                }
                continue;
            }
            if (peek() == ']') {
                ++pos_;
                return list;
            }
            return std::nullopt;
        }
    }

    std::optional<json> read_map(int depth) {
        ++pos_;  // {
        json map = json::object();
        skip_blanks();
        if (peek() == '}') {
            ++pos_;
            return map;
        }
        while (true) {
            auto key = read_value(depth + 1);
            // The key is read as a full value first, so {1: 2} parses its key and is then refused
            // for not being a text.
            if (!key || !key->is_string()) return std::nullopt;
            skip_blanks();
            if (peek() != ':') return std::nullopt;
            ++pos_;
            auto value = read_value(depth + 1);
            if (!value) return std::nullopt;
            // Assignment through the key means a repeated key keeps its last value: {'a': 1, 'a':
            // 2} gives a = 2.
            map[key->get<std::string>()] = std::move(*value);
            skip_blanks();
            if (peek() == ',') {
                ++pos_;
                skip_blanks();
                if (peek() == '}') {
                    ++pos_;
                    return map;
                }
                continue;
            }
            if (peek() == '}') {
                ++pos_;
                return map;
            }
            return std::nullopt;
        }
    }

    // Reads `count` hex digits as one code point.
    std::optional<std::uint32_t> read_hex(int count) {
        // Checked once up front, so the loop can index without testing for the end.
        if (pos_ + static_cast<std::size_t>(count) > s_.size()) return std::nullopt;
        std::uint32_t cp = 0;
        for (int i = 0; i < count; ++i) {
            const char c = s_[pos_++];
            if (!is_digit_in(c, 16)) return std::nullopt;
            // By now c is a hex digit, so c <= '9' separates digits from letters, and | 0x20 folds
            // 'A' to 'a'. For \x41 the steps are 4, then 4 * 16 + 1 = 65. Eight digits just fill
            // the 32 bits, so nothing overflows before the range check.
            cp = cp * 16 + static_cast<std::uint32_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
        }
        // Surrogate halves are refused one by one, and pairs are not joined: a character above
        // U+FFFF has to be written with its eight-digit \U form or as raw UTF-8.
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
        return cp;
    }

    // Decodes escapes while scanning for the same quote character that opened the text, so the
    // other kind of quote may stand inside unescaped.
    std::optional<json> read_text() {
        const char quote = s_[pos_++];
        std::string out;
        while (true) {
            if (at_end()) return std::nullopt;
            const char c = s_[pos_++];
            if (c == quote) break;
            if (c == '\n') return std::nullopt;  // a quoted text ends on its line
            if (c != '\\') {
                out += c;
            } else {
                // A backslash as the last character has nothing to escape, and the text is
                // unterminated anyway.
                if (at_end()) return std::nullopt;
                const char e = s_[pos_++];
                switch (e) {
                    case '\n':
                        break;  // line continuation
                    case '\\':
                        out += '\\';
                        break;
                    case '\'':
                        out += '\'';
                        break;
                    case '"':
                        out += '"';
                        break;
                    case 'a':
                        out += '\a';
                        break;
                    case 'b':
                        out += '\b';
                        break;
                    case 'f':
                        out += '\f';
                        break;
                    case 'n':
                        out += '\n';
                        break;
                    case 'r':
                        out += '\r';
                        break;
                    case 't':
                        out += '\t';
                        break;
                    case 'v':
                        out += '\v';
                        break;
                    case 'x':
                    case 'u':
                    case 'U': {
                        auto cp = read_hex(e == 'x' ? 2 : e == 'u' ? 4 : 8);
                        if (!cp) return std::nullopt;
                        append_utf8(out, *cp);
                        break;
                    }
                    default:
                        // Takes at most three octal digits in all: \101 runs 1, 8, 65 and gives
                        // 'A'. The value is a code point, not a raw byte, and the largest one,
                        // \777, is 511.
                        if (e >= '0' && e <= '7') {
                            std::uint32_t cp = static_cast<std::uint32_t>(e - '0');
                            for (int i = 0; i < 2 && !at_end() && peek() >= '0' && peek() <= '7'; ++i)
                                cp = cp * 8 + static_cast<std::uint32_t>(s_[pos_++] - '0');
                            append_utf8(out, cp);
                        } else {
                            // An unknown escape keeps its backslash.
                            out += '\\';
                            out += e;
                        }
                }
            }
            // Tested after each character or escape, so an overlong text is given up early instead
            // of being collected whole.
            if (out.size() > kMaxText) return std::nullopt;
        }
        // The value must be valid UTF-8 to be stored.
        try {
            (void)json(out).dump();
        } catch (const json::exception&) {
            // Raw bytes of the input are copied unchecked above. dump() throws on invalid UTF-8,
            // so the trial dump turns bad bytes into a refusal here instead of an exception when
            // the value is written later.
            return std::nullopt;
        }
        return json(std::move(out));
    }

    // Collects digits of `base` with single underscores between them; false on a misplaced '_'.
    bool read_digits(int base, std::string& digits, bool underscore_first_ok) {
        bool last_underscore = underscore_first_ok;
        bool any = false;
        bool first = true;
        while (!at_end()) {
            const char c = peek();
            if (c == '_') {
                // A leading underscore is accepted just after a base prefix (0x_ff), and two in a
                // row are refused everywhere. A trailing one, as in "1_", is caught by the return
                // value.
                if ((first && !underscore_first_ok) || (!first && last_underscore)) return false;
                last_underscore = true;
                ++pos_;
                first = false;
                continue;
            }
            // Stops in front of the first foreign character without consuming it, and the caller
            // decides whether it may follow.
            if (!is_digit_in(c, base)) break;
            digits += c;
            any = true;
            last_underscore = false;
            first = false;
            ++pos_;
        }
        return any && !last_underscore;
    }

    // Tries a base prefix first, then collects the whole part, fraction and exponent separately.
    // Without a point or exponent the result is an integer, otherwise a double, so 1e3 is stored
    // as 1000.0.
    std::optional<json> read_number() {
        bool negative = false;
        if (peek() == '+' || peek() == '-') {
            negative = peek() == '-';
            ++pos_;
            // Blanks may stand between sign and digits, so "- 5" is -5. A second sign is refused,
            // because read_digits finds no digit there.
            skip_blanks();
        }
        if (peek() == '0' && pos_ + 1 < s_.size()) {
            // | 0x20 folds the letter to lower case, so 0X, 0O and 0B work too.
            const char p = static_cast<char>(s_[pos_ + 1] | 0x20);
            const int base = p == 'x' ? 16 : p == 'o' ? 8 : p == 'b' ? 2 : 0;
            if (base != 0) {
                pos_ += 2;
                std::string digits;
                if (!read_digits(base, digits, true)) return std::nullopt;
                // Catches digits outside the base: in 0b12 the digit reader stops at '2', which is
                // a word character, and the number is refused.
                if (!at_end() && is_word_char(peek())) return std::nullopt;
                return make_integer(digits, base, negative);
            }
        }
        std::string intpart;
        std::string frac;
        std::string exp;
        bool has_point = false;
        bool has_exp = false;
        if (peek() != '.') {
            if (!read_digits(10, intpart, false)) return std::nullopt;
        }
        if (peek() == '.') {
            has_point = true;
            ++pos_;
            if (!at_end() && is_digit_in(peek(), 10)) {
                if (!read_digits(10, frac, false)) return std::nullopt;
            }
            // One side of the point may be missing, as in "5." or ".5", but a lone "." is not a
            // number.
            if (intpart.empty() && frac.empty()) return std::nullopt;
        }
        if (peek() == 'e' || peek() == 'E') {
            has_exp = true;
            ++pos_;
            if (peek() == '+' || peek() == '-') exp += s_[pos_++];
            std::string digits;
            if (!read_digits(10, digits, false)) return std::nullopt;
            exp += digits;
        }
        if (!at_end() && is_word_char(peek())) return std::nullopt;
        if (!has_point && !has_exp) {
            // Leading zeros are refused for whole numbers unless all digits are zero: "0123" fails
            // and "00" is 0. Numbers with a point or exponent skip this test, so "01.5" is 1.5.
            if (intpart.size() > 1 && intpart[0] == '0' && intpart.find_first_not_of('0') != std::string::npos)
                return std::nullopt;
            return make_integer(intpart, 10, negative);
        }
        // Rebuilt in a full form without underscores and with both sides of the point filled:
        // ".5e3" becomes "0.5e3" and "1_000." becomes "1000.0". The sign goes into the text, so
        // "-0.0" keeps its negative zero.
        std::string number = (negative ? "-" : "") + (intpart.empty() ? "0" : intpart) + "." +
                             (frac.empty() ? "0" : frac) + (has_exp ? "e" + exp : "");
        errno = 0;
        char* end = nullptr;
        const double value = std::strtod(number.c_str(), &end);
        // strtod must consume the whole text. It follows the locale's decimal point, so a locale
        // with a comma would make it stop early, which is refused here and not taken as a
        // shortened number. A result too large for a double, as from 1e999, comes back infinite
        // and is refused too.
        if (end != number.c_str() + number.size() || !std::isfinite(value)) return std::nullopt;
        return json(value);
    }

    static std::optional<json> make_integer(const std::string& digits, int base, bool negative) {
        std::uint64_t magnitude = 0;
        const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
        // from_chars reports a magnitude beyond 64 unsigned bits as an error, so long digit runs
        // are refused and do not wrap.
        if (ec != std::errc() || ptr != digits.data() + digits.size()) return std::nullopt;
        if (negative) {
            // The limit is 2^63, one more than the largest int64_t. That magnitude is valid as a
            // negative number but cannot be cast and then negated, so it is answered with the
            // minimum directly.
            constexpr std::uint64_t limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
            if (magnitude > limit) return std::nullopt;
            if (magnitude == limit) return json(std::numeric_limits<std::int64_t>::min());
            return json(-static_cast<std::int64_t>(magnitude));
        }
        // Positive values stop at 2^63 - 1 although the unsigned magnitude could hold more, so the
        // reader produces signed integers throughout.
        if (magnitude > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return json(static_cast<std::int64_t>(magnitude));
    }

    std::string_view s_;
    std::size_t pos_ = 0;
};

// Bytes from 0x80 up pass through unchanged, which leaves UTF-8 text readable.
void write_text(std::string& out, const std::string& text) {
    static const char* hex = "0123456789abcdef";
    out += '\'';
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\'':
                out += "\\'";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (u < 0x20 || u == 0x7F) {
                    // Exactly two hex digits, the number the reader takes after \x, so a hex digit
                    // following in the text is not swallowed. Byte 0x1B becomes \x1b: the high
                    // half is 1, the low half 11.
                    out += "\\x";
                    out += hex[u >> 4];
                    out += hex[u & 0xF];
                } else {
                    out += c;
                }
        }
    }
    out += '\'';
}

// Recurses once per level and sets no bound of its own, so stack use follows the nesting of the
// value passed in.
void write_value(std::string& out, const json& value) {
    switch (value.type()) {
        case json::value_t::null:
            out += "None";
            break;
        case json::value_t::boolean:
            out += value.get<bool>() ? "True" : "False";
            break;
        case json::value_t::number_integer:
            out += std::to_string(value.get<std::int64_t>());
            break;
        case json::value_t::number_unsigned:
            out += std::to_string(value.get<std::uint64_t>());
            break;
        case json::value_t::number_float: {
            const double d = value.get<double>();
            char buf[64];
            // Without a format argument to_chars gives the shortest digits that read back as the
            // same double, independent of the locale.
            const auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, d);
            std::string number = ec == std::errc() ? std::string(buf, ptr) : std::to_string(d);
            // A whole double such as 5.0 comes out as "5", which would read back as an integer, so
            // ".0" is added. The 'e' covers forms such as 1e+20, and the 'n' leaves "inf" and
            // "nan" as they are.
            if (number.find_first_of(".en") == std::string::npos) number += ".0";
            out += number;
            break;
        }
        case json::value_t::string:
            write_text(out, value.get_ref<const std::string&>());
            break;
        case json::value_t::array: {
            out += '[';
            bool first = true;
            for (const auto& item : value) {
                if (!first) out += ", ";
                first = false;
                write_value(out, item);
            }
            out += ']';
            break;
        }
        case json::value_t::object: {
            out += '{';
            bool first = true;
            // The default JSON object keeps its keys sorted, so entries are written in key order,
            // not in the order they were typed.
            for (const auto& [key, item] : value.items()) {
                if (!first) out += ", ";
                first = false;
                write_text(out, key);
                out += ": ";
                write_value(out, item);
            }
            out += '}';
            break;
        }
        default:
            // Reached for the kinds the notation cannot express, binary and discarded values.
            out += "None";
            break;
    }
}

}  // namespace

std::optional<nlohmann::json> parse_literal(std::string_view text) {
    return Reader(text).read_all();
}

std::string format_literal(const nlohmann::json& value) {
    std::string out;
    write_value(out, value);
    return out;
}

// The result is meant for showing and does not tell types apart: the text "True" and the boolean
// true both give True. Use format_literal where the value must be read back.
std::string literal_edit_text(const nlohmann::json& value) {
    return value.is_string() ? value.get<std::string>() : format_literal(value);
}

}  // namespace kv
