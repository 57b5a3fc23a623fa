#include "utils/yaml_document.h"

#include "utils/code_points.h"

#include <yaml-cpp/yaml.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <unordered_map>
#include <utility>

namespace kv {

namespace {

using ojson = nlohmann::ordered_json;

constexpr char kPathSep = '\x1f';
// Paths of mappings inside lists start with this, so they never match a remembered comment.
constexpr char kNoComments = '\x1e';

bool all_digits(std::string_view s, bool hex = false, bool octal = false) {
    if (s.empty()) return false;
    for (char c : s) {
        bool ok = octal ? (c >= '0' && c <= '7') : hex ? std::isxdigit(static_cast<unsigned char>(c)) != 0
                                                       : (c >= '0' && c <= '9');
        if (!ok) return false;
    }
    return true;
}

// YAML 1.2 core-schema float: [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
bool looks_float(std::string_view s) {
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t int_digits = 0, frac_digits = 0;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++int_digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++frac_digits;
    }
    if (int_digits == 0 && frac_digits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        std::size_t exp_digits = 0;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++exp_digits;
        if (exp_digits == 0) return false;
    }
    return i == s.size();
}

// Types a plain (unquoted) scalar by the YAML 1.2 core schema.
ojson type_plain(const std::string& s) {
    if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL") return nullptr;
    if (s == "true" || s == "True" || s == "TRUE") return true;
    if (s == "false" || s == "False" || s == "FALSE") return false;
    std::string_view body = s;
    bool neg = false;
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
        neg = body[0] == '-';
        body.remove_prefix(1);
    }
    if (all_digits(body)) {
        errno = 0;
        long long v = std::strtoll(s.c_str(), nullptr, 10);
        if (errno == 0) return v;
        return std::strtod(s.c_str(), nullptr);
    }
    if (body.size() > 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'o')) {
        bool hex = body[1] == 'x';
        std::string digits(body.substr(2));
        if (all_digits(digits, hex, !hex)) {
            errno = 0;
            long long v = std::strtoll(digits.c_str(), nullptr, hex ? 16 : 8);
            if (errno == 0) return neg ? -v : v;
        }
    }
    if (looks_float(s)) return std::strtod(s.c_str(), nullptr);
    if (body == ".inf" || body == ".Inf" || body == ".INF")
        return neg ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    if (s == ".nan" || s == ".NaN" || s == ".NAN") return std::numeric_limits<double>::quiet_NaN();
    return s;
}

// Converting a parsed tree expands its aliases: the budget bounds that work and memory in bytes
// (each value costs kValueCost plus its text and its key), so a small text whose aliases nest
// into billions of values, or copy one long anchored text a million times, is refused early.
constexpr std::size_t kValueCost = 16;
// The conversion recurses once per level: an alias inside the node it names (a cycle) or
// aliases stacking deep nodes on each other would otherwise exhaust the stack long before the
// budget. No real document comes near this depth.
constexpr std::size_t kMaxDepth = 256;
struct Conversion {
    std::size_t budget;
    YamlScalarTexts* texts;
    std::string_view source;  // the parsed text, for the checks on its quoted scalars
    std::size_t depth = 0;
};

// Counts one level of nesting for the lifetime of a conversion call.
class DepthStep {
public:
    DepthStep(Conversion& conv, const YAML::Node& node) : conv_(conv) {
        if (conv_.depth >= kMaxDepth) {
            const YAML::Mark mark = node.Mark();
            throw YamlError("嵌套层数超过 " + std::to_string(kMaxDepth) + " 层（或别名引用了包含它的节点），已拒绝",
                            mark.is_null() ? 0 : mark.line + 1, mark.is_null() ? 0 : mark.column + 1);
        }
        ++conv_.depth;
    }
    ~DepthStep() { --conv_.depth; }
    DepthStep(const DepthStep&) = delete;
    DepthStep& operator=(const DepthStep&) = delete;

private:
    Conversion& conv_;
};

[[noreturn]] void alias_bomb(const YAML::Mark& mark) {
    throw YamlError("别名展开后的内容过大（疑似别名炸弹），已拒绝", mark.is_null() ? 0 : mark.line + 1,
                    mark.is_null() ? 0 : mark.column + 1);
}

void spend(Conversion& conv, std::size_t bytes, const YAML::Node& node) {
    if (bytes > conv.budget) alias_bomb(node.Mark());
    conv.budget -= bytes;
}

// yaml-cpp reads the escapes "\N" and "\_" as the single bytes 0x85 and 0xA0 instead of the
// UTF-8 of U+0085 and U+00A0. In a text read from valid UTF-8 those are the only stray bytes a
// quoted scalar can hold, so they are encoded here; anything else stray is refused.
std::string checked_text(const YAML::Node& node, bool quoted) {
    const std::string& raw = node.Scalar();
    if (utf8_invalid_at(raw) == std::string::npos) return raw;
    std::string out;
    out.reserve(raw.size() + 8);
    for (std::size_t i = 0; i < raw.size();) {
        const std::size_t len = utf8_sequence_length(raw, i);
        if (len > 0) {
            out.append(raw, i, len);
            i += len;
            continue;
        }
        const auto byte = static_cast<unsigned char>(raw[i]);
        if (!quoted || (byte != 0x85 && byte != 0xA0)) {
            const YAML::Mark mark = node.Mark();
            throw YamlError("文本不是有效的 UTF-8", mark.is_null() ? 0 : mark.line + 1,
                            mark.is_null() ? 0 : mark.column + 1);
        }
        append_utf8(out, byte);
        ++i;
    }
    return out;
}

// yaml-cpp takes a quoted scalar that is never closed as running to the end of the text: one
// forgotten quote would swallow the rest of a user's file into one value. Such a scalar is a
// syntax error here, reported where its quote opens.
void require_closed_quote(const YAML::Node& node, const Conversion& conv) {
    const YAML::Mark mark = node.Mark();
    if (mark.is_null() || mark.pos < 0 || static_cast<std::size_t>(mark.pos) >= conv.source.size()) return;
    const std::string_view text = conv.source;
    const char quote = text[static_cast<std::size_t>(mark.pos)];
    if (quote != '"' && quote != '\'') return;
    for (std::size_t i = static_cast<std::size_t>(mark.pos) + 1; i < text.size(); ++i) {
        if (quote == '"' && text[i] == '\\') {
            ++i;
        } else if (text[i] == quote) {
            if (quote == '\'' && i + 1 < text.size() && text[i + 1] == '\'') {
                ++i;
                continue;
            }
            return;
        }
    }
    throw YamlError(quote == '"' ? "双引号未闭合" : "单引号未闭合", mark.line + 1, mark.column + 1);
}

ojson to_json(const YAML::Node& node, Conversion& conv, const std::string* path) {
    spend(conv, kValueCost, node);
    const DepthStep step(conv, node);
    switch (node.Type()) {
    case YAML::NodeType::Null:
    case YAML::NodeType::Undefined:
        return nullptr;
    case YAML::NodeType::Scalar: {
        spend(conv, node.Scalar().size(), node);
        const std::string& tag = node.Tag();
        // "!" marks a quoted or block scalar: always text, whatever it looks like.
        if (tag == "!" || tag == "tag:yaml.org,2002:str") {
            require_closed_quote(node, conv);
            return checked_text(node, true);
        }
        const std::string text = checked_text(node, false);
        ojson typed = type_plain(text);
        if (conv.texts && path) (*conv.texts)[*path] = text;
        return typed;
    }
    case YAML::NodeType::Sequence: {
        ojson arr = ojson::array();
        for (const auto& item : node) arr.push_back(to_json(item, conv, nullptr));
        return arr;
    }
    case YAML::NodeType::Map: {
        // Built straight into the ordered container with an index: inserting through the
        // ordered mapping searches it linearly, which made many keys quadratic.
        ojson obj = ojson::object();
        auto& items = obj.get_ref<ojson::object_t&>();
        std::unordered_map<std::string, std::size_t> index;
        std::vector<std::pair<std::string, ojson>> entries;
        for (const auto& kv : node) {
            std::string key;
            if (kv.first.IsScalar()) {
                require_closed_quote(kv.first, conv);
                spend(conv, kv.first.Scalar().size(), kv.first);
                key = checked_text(kv.first, kv.first.Tag() == "!");
            } else {
                key = kv.first.as<std::string>();
            }
            std::string child;
            if (path) child = path->empty() ? key : *path + kPathSep + key;
            ojson value = to_json(kv.second, conv, path ? &child : nullptr);
            auto [it, fresh] = index.emplace(key, entries.size());
            if (fresh)
                entries.emplace_back(std::move(key), std::move(value));
            else
                entries[it->second].second = std::move(value);  // a repeated key: the last wins
        }
        items.reserve(entries.size());
        for (auto& e : entries) items.Container::emplace_back(std::move(e.first), std::move(e.second));
        return obj;
    }
    }
    return nullptr;
}

// Whether a YAML 1.1 reader takes code point `cp` as it is inside a double-quoted scalar on one
// line: printable, and not one of the line breaks that YAML 1.1 counts (NEL, LS, PS).
bool printable_in_yaml(char32_t cp) {
    if (cp == 0x09) return true;
    if (cp < 0x20 || cp == 0x7F) return false;
    if (cp >= 0x80 && cp <= 0x9F) return false;
    if (cp == 0x2028 || cp == 0x2029 || cp == 0xFEFF) return false;
    if (cp >= 0xD800 && cp <= 0xDFFF) return false;
    if (cp == 0xFFFE || cp == 0xFFFF) return false;
    return cp <= 0x10FFFF;
}

// The code point of the well-formed sequence of `len` bytes at `i`.
char32_t decoded(std::string_view s, std::size_t i, std::size_t len) {
    const auto c = static_cast<unsigned char>(s[i]);
    char32_t cp = len == 1 ? c : c & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    return cp;
}

// Whether every byte of `s` is well-formed UTF-8 of printable code points (tab excluded).
bool all_printable(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            if (c < 0x20 || c == 0x7F) return false;
            ++i;
            continue;
        }
        const std::size_t len = utf8_sequence_length(s, i);
        if (len == 0) return false;
        if (!printable_in_yaml(decoded(s, i, len))) return false;
        i += len;
    }
    return true;
}

// `s` as a double-quoted scalar that every YAML reader takes back as the same text: line breaks,
// controls, DEL, C1 controls, LS, PS and BOM escaped; bytes that are not UTF-8 become U+FFFD, so
// nothing but UTF-8 is ever written.
std::string double_quoted(std::string_view s) {
    static const char* kHex = "0123456789ABCDEF";
    std::string out = "\"";
    out.reserve(s.size() + 2);
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        char32_t cp = c;
        std::size_t len = 1;
        if (c >= 0x80) {
            len = utf8_sequence_length(s, i);
            if (len == 0) {
                out += "\xEF\xBF\xBD";
                ++i;
                continue;
            }
            cp = decoded(s, i, len);
        }
        switch (cp) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\0': out += "\\0"; break;
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\v': out += "\\v"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        case 0x1B: out += "\\e"; break;
        case 0x2028: out += "\\L"; break;
        case 0x2029: out += "\\P"; break;
        default:
            if (cp < 0x100 && !printable_in_yaml(cp)) {
                out += "\\x";
                out += kHex[cp >> 4];
                out += kHex[cp & 0xF];
            } else if (!printable_in_yaml(cp)) {
                out += "\\u";
                for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(cp >> shift) & 0xF];
            } else {
                out.append(s.substr(i, len));
            }
        }
        i += len;
    }
    out += '"';
    return out;
}

// Text that plain style cannot hold at all: the structure of the line would change, or a reader
// would not take a character back as it is.
bool breaks_plain_style(const std::string& s) {
    if (s.empty()) return true;
    if (!all_printable(s)) return true;
    unsigned char first = static_cast<unsigned char>(s.front());
    if (std::string_view("-?:,[]{}#&*!|>'\"%@` \t").find(static_cast<char>(first)) != std::string_view::npos)
        return true;
    char last = s.back();
    if (last == ' ' || last == '\t' || last == ':') return true;
    return s.find(": ") != std::string::npos || s.find(" #") != std::string::npos;
}

bool needs_quotes(const std::string& s) {
    if (breaks_plain_style(s)) return true;
    if (!type_plain(s).is_string()) return true;
    static const char* kOneOne[] = {"yes", "no",  "on",  "off", "y",  "n",   "Yes", "No",
                                    "On",  "Off", "YES", "NO",  "ON", "OFF", "Y",   "N"};
    for (const char* w : kOneOne)
        if (s == w) return true;
    if (s == "<<" || s == "=") return true;  // merge key and value key of YAML 1.1
    // YAML 1.1 readers take much that starts like a number as one: sexagesimal "1:20", dates
    // "2024-05-01", "0b101", "1_000", "+.5", ".inf", "0777". Such text is always quoted.
    unsigned char first = static_cast<unsigned char>(s.front());
    return std::isdigit(first) || first == '+' || first == '.';
}

std::string scalar_text(const ojson& v) {
    if (v.is_null()) return "null";
    if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
    if (v.is_number_float()) {
        double d = v.get<double>();
        if (std::isnan(d)) return ".nan";
        if (std::isinf(d)) return d > 0 ? ".inf" : "-.inf";
        return v.dump();
    }
    if (v.is_number()) return v.dump();
    if (v.is_string()) {
        const auto& s = v.get_ref<const std::string&>();
        return needs_quotes(s) ? double_quoted(s) : s;
    }
    if (v.is_array()) return "[]";
    return "{}";
}

// The text a value was read from, while it still reads as the same value; else the writer's own.
std::string remembered_or_scalar_text(const ojson& v, const YamlScalarTexts* texts, const std::string& path) {
    if (texts && !v.is_array() && !v.is_object()) {
        auto it = texts->find(path);
        if (it != texts->end() && !breaks_plain_style(it->second)) {
            const ojson again = type_plain(it->second);
            if (again.type() == v.type() && again == v) return it->second;
        }
    }
    return scalar_text(v);
}

// The longest key text written in the implicit "key: value" form (YAML readers refuse one past 1024
// characters; bytes count at least as many).
constexpr std::size_t kMaxImplicitKey = 1000;

bool is_block(const ojson& v) { return (v.is_object() || v.is_array()) && !v.empty(); }

std::string key_text(const std::string& key) {
    // Keys that a reader would type as numbers, booleans or null are quoted too.
    return needs_quotes(key) ? double_quoted(key) : key;
}

// A mapping key at `pad` up to its colon. A reader takes a key written before its colon only up to
// 1024 characters: a longer one (a long text, or a short one whose escapes lengthen it) goes in the
// explicit form, "? key" with the colon on the next line, which has no such limit.
std::string key_entry(const std::string& pad, const std::string& key) {
    const std::string text = key_text(key);
    if (text.size() > kMaxImplicitKey) return pad + "? " + text + "\n" + pad + ":";
    return pad + text + ":";
}

std::string_view trim_yaml_text(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// Position of a " #" comment start outside quotes in `s`, or npos.
std::size_t comment_pos(std::string_view s) {
    char quote = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (quote) {
            if (c == '\\' && quote == '"') ++i;
            else if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            if (i == 0 || s[i - 1] == ' ' || s[i - 1] == ':') quote = c;
        } else if (c == '#' && (i == 0 || s[i - 1] == ' ' || s[i - 1] == '\t')) {
            return i;
        }
    }
    return std::string_view::npos;
}

// Splits "key: value" at the key's colon; false when the line is not a mapping entry.
bool split_key(std::string_view line, std::string& key, std::string_view& rest) {
    std::size_t end = std::string_view::npos;
    if (!line.empty() && (line[0] == '"' || line[0] == '\'')) {
        char q = line[0];
        for (std::size_t i = 1; i < line.size(); ++i) {
            if (q == '"' && line[i] == '\\') { ++i; continue; }
            if (line[i] == q) {
                if (q == '\'' && i + 1 < line.size() && line[i + 1] == '\'') { ++i; continue; }
                end = i + 1;
                break;
            }
        }
        if (end == std::string_view::npos || end >= line.size() || line[end] != ':') return false;
    } else {
        for (std::size_t i = 0; i < line.size(); ++i) {
            if (line[i] == ':' && (i + 1 == line.size() || line[i + 1] == ' ' || line[i + 1] == '\t')) {
                end = i;
                break;
            }
            if (line[i] == '#' && i > 0 && line[i - 1] == ' ') return false;
        }
        if (end == std::string_view::npos || end == 0) return false;
    }
    std::string raw(trim_yaml_text(line.substr(0, end)));
    try {
        YAML::Node k = YAML::Load(raw);
        key = k.IsScalar() ? k.Scalar() : raw;
    } catch (const std::exception&) {
        key = raw;
    }
    rest = line.substr(end + 1);
    return true;
}

}  // namespace

namespace {

// Line and column (from 1, counting characters) of the byte at `at`; the text before it is UTF-8.
std::pair<int, int> place_of(std::string_view text, std::size_t at) {
    int line = 1, column = 1;
    for (std::size_t i = 0; i < at;) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
            ++i;
            continue;
        }
        const std::size_t len = utf8_sequence_length(text, i);
        i += len == 0 ? 1 : len;
        ++column;
    }
    return {line, column};
}

// yaml-cpp takes a NUL byte for the end of the text and drops what follows without a word (a
// value after it would be lost, and the next save would write it away): such a text is refused.
void require_no_nul(std::string_view text) {
    const std::size_t nul = text.find('\0');
    if (nul == std::string_view::npos) return;
    const auto [line, column] = place_of(text, nul);
    throw YamlError("文本中含有空字节（0x00），无法读取", line, column);
}

}  // namespace

void YamlDocument::require_utf8(std::string_view text) {
    const std::size_t bad = utf8_invalid_at(text);
    if (bad == std::string_view::npos) return;
    const auto [line, column] = place_of(text, bad);
    static const char* kHex = "0123456789ABCDEF";
    const auto byte = static_cast<unsigned char>(text[bad]);
    const std::string shown{'0', 'x', kHex[byte >> 4], kHex[byte & 0xF]};
    throw YamlError("不是 UTF-8 编码的文本（字节 " + shown + "），请用 UTF-8 编码保存该文件", line, column);
}

nlohmann::ordered_json YamlDocument::parse_value(std::string_view text, YamlScalarTexts* plain_texts) {
    require_utf8(text);
    require_no_nul(text);
    YAML::Node root;
    try {
        root = YAML::Load(std::string(text));
    } catch (const YAML::Exception& e) {
        throw YamlError(e.msg, e.mark.is_null() ? 0 : e.mark.line + 1, e.mark.is_null() ? 0 : e.mark.column + 1);
    }
    // Without aliases a document costs a few times its text; the margin lets honest reuse of
    // anchors through while an exponential expansion stops early.
    Conversion conv{text.size() * 16 + (std::size_t{4} << 20), plain_texts, text};
    const std::string root_path;
    try {
        return to_json(root, conv, &root_path);
    } catch (const YamlError&) {
        throw;
    } catch (const YAML::Exception& e) {
        throw YamlError(e.msg, e.mark.is_null() ? 0 : e.mark.line + 1, e.mark.is_null() ? 0 : e.mark.column + 1);
    }
}

YamlDocument YamlDocument::parse(std::string_view text) {
    YamlDocument doc;
    doc.value_ = parse_value(text);
    doc.scan_comments(text);
    return doc;
}

void YamlDocument::scan_comments(std::string_view text) {
    struct Level {
        int indent;
        std::string key;
    };
    std::vector<Level> stack;
    std::vector<std::string> pending;
    int list_indent = -1;    // >= 0 while inside a block list
    int block_indent = -1;   // >= 0 while inside a block scalar opened by a key at this indent

    std::size_t pos = 0;
    while (pos <= text.size()) {
        std::size_t nl = text.find('\n', pos);
        std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        pos = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

        std::size_t first = line.find_first_not_of(' ');
        int indent = first == std::string_view::npos ? -1 : static_cast<int>(first);
        std::string_view body = trim_yaml_text(line);

        if (block_indent >= 0) {
            if (indent < 0 || indent > block_indent) continue;
            block_indent = -1;
        }
        if (body.empty()) {
            if (nl == std::string_view::npos) break;  // the text's final newline
            pending.emplace_back();
            continue;
        }
        if (body.front() == '#') {
            pending.emplace_back(body);
            continue;
        }
        if (body == "---" || body == "...") continue;

        bool list_item = body.front() == '-' && (body.size() == 1 || body[1] == ' ');
        if (list_item) {
            if (list_indent < 0 || indent < list_indent) list_indent = indent;
            pending.clear();
            continue;
        }
        if (list_indent >= 0) {
            if (indent > list_indent) {
                pending.clear();
                continue;
            }
            list_indent = -1;
        }
        std::string key;
        std::string_view rest;
        if (!split_key(body, key, rest)) {
            pending.clear();
            continue;
        }
        while (!stack.empty() && stack.back().indent >= indent) stack.pop_back();
        stack.push_back({indent, key});
        std::string path;
        for (const auto& level : stack) {
            if (!path.empty()) path += kPathSep;
            path += level.key;
        }
        Comments& c = comments_[path];
        c.before = std::move(pending);
        pending.clear();
        std::size_t hash = comment_pos(rest);
        c.inline_comment =
            hash == std::string_view::npos ? std::string() : std::string(trim_yaml_text(rest.substr(hash)));
        std::string_view value = trim_yaml_text(hash == std::string_view::npos ? rest : rest.substr(0, hash));
        if (!value.empty() && (value.front() == '|' || value.front() == '>')) block_indent = indent;
    }
    // Blank lines before the end of the text are layout, not content worth keeping.
    while (!pending.empty() && pending.back().empty()) pending.pop_back();
    trailing_ = std::move(pending);
}

void YamlDocument::dump_node(std::string& out, const ojson& node, const std::string& path, int indent,
                             const YamlScalarTexts* texts) const {
    const std::string pad(static_cast<std::size_t>(indent), ' ');
    if (node.is_object()) {
        for (auto it = node.begin(); it != node.end(); ++it) {
            std::string child = path.empty() ? it.key() : path + kPathSep + it.key();
            const Comments* c = nullptr;
            if (auto found = comments_.find(child); found != comments_.end()) c = &found->second;
            if (c) {
                for (const auto& line : c->before) out += line.empty() ? "\n" : pad + line + "\n";
            }
            out += key_entry(pad, it.key());
            if (!is_block(*it)) out += " " + remembered_or_scalar_text(*it, texts, child);
            if (c && !c->inline_comment.empty()) out += "  " + c->inline_comment;
            out += "\n";
            if (is_block(*it)) dump_node(out, *it, child, indent + 2, texts);
        }
        return;
    }
    if (node.is_array()) {
        const std::string nested_path(1, kNoComments);
        for (const auto& item : node) {
            if (!is_block(item)) {
                out += pad + "- " + scalar_text(item) + "\n";
                continue;
            }
            // Write the item one level deeper, then put the dash into its first line's indent.
            std::string inner;
            dump_node(inner, item, nested_path, indent + 2, nullptr);
            inner.replace(0, static_cast<std::size_t>(indent + 2), pad + "- ");
            out += inner;
        }
        return;
    }
    out += pad + scalar_text(node) + "\n";
}

std::string YamlDocument::dump(const ojson& value, const YamlScalarTexts* texts) const {
    std::string out;
    if (is_block(value))
        dump_node(out, value, "", 0, texts);
    else if (!value.is_object()) out = scalar_text(value) + "\n";
    else out = "{}\n";
    for (const auto& line : trailing_) out += line.empty() ? "\n" : line + "\n";
    return out;
}

}  // namespace kv
