/*
 * Keeps a Windows-style registry as a tree of keys in one JSON file and converts its keys to and
 * from the text of a .reg export. A read takes mutex_, reloads the tree if the file's stamp has
 * changed, then walks the nodes. A change also takes the lock file, reads the store again whatever
 * the stamp says, edits the tree and writes it back before the lock goes. Functions ending in
 * _locked expect the caller to hold mutex_. Names are compared without regard to case, but the
 * spelling stored first is kept.
 */
#include "platform/registry_store.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "platform/files.h"
#include "platform/hex.h"

namespace kv::platform {

namespace fs = std::filesystem;
using nlohmann::json;

// One key. The node in root_ stands above the HKEY_ roots, which are its children. Values and
// children keep their insertion order and are searched one by one; a value with an empty name is
// the key's default, written as @ in export text.
struct RegistryStore::Node {
    std::string name;
    std::vector<std::pair<std::string, RegValue>> values;
    std::vector<std::shared_ptr<Node>> children;
};

namespace {

// The Windows registry's own bound on key nesting; it also bounds every walk of the tree.
constexpr std::size_t kMaxKeyDepth = 512;

// Makes the form used for comparing names; it is not what gets stored. The unsigned char parameter
// matters, since tolower is undefined for the negative values a plain char may give for bytes
// above 0x7f.
std::string fold(const std::string& s) {
    std::string out = s;
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// Cuts a path at either slash and replaces the root's alias with its full name, so
// "hkcu/Software//App" gives HKEY_CURRENT_USER, Software, App. Empty parts vanish, wherever they
// stand. The result has at least one part and at most 512, the root included; anything else
// throws, as does an unknown root. The tree lookups go through here, so both spellings of a root
// reach the same node.
std::vector<std::string> split_key(const std::string& key) {
    std::vector<std::string> parts;
    std::string cur;
    for (char c : key) {
        if (c == '\\' || c == '/') {
            if (!cur.empty()) parts.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) parts.push_back(cur);
    if (parts.empty()) throw std::invalid_argument("empty registry key path");
    if (parts.size() > kMaxKeyDepth) throw std::invalid_argument("registry key path deeper than 512 levels");
    // Aliases are listed in lower case because they are compared with the folded root; an entry
    // with a capital letter would never match.
    static const std::vector<std::pair<std::string, std::string>> roots = {
        {"hkcu", "HKEY_CURRENT_USER"},   {"hkey_current_user", "HKEY_CURRENT_USER"},
        {"hklm", "HKEY_LOCAL_MACHINE"},  {"hkey_local_machine", "HKEY_LOCAL_MACHINE"},
        {"hkcr", "HKEY_CLASSES_ROOT"},   {"hkey_classes_root", "HKEY_CLASSES_ROOT"},
        {"hku", "HKEY_USERS"},           {"hkey_users", "HKEY_USERS"},
        {"hkcc", "HKEY_CURRENT_CONFIG"}, {"hkey_current_config", "HKEY_CURRENT_CONFIG"}};
    std::string root = fold(parts[0]);
    bool known = false;
    for (const auto& [alias, full] : roots) {
        if (root == alias) {
            parts[0] = full;
            known = true;
        }
    }
    if (!known) throw std::invalid_argument("unknown registry root: " + parts[0]);
    return parts;
}

// These names are written to the JSON file and read back by type_from_name, so changing one makes
// existing stores unreadable.
const char* type_name(RegType t) {
    switch (t) {
        case RegType::String: return "REG_SZ";
        case RegType::ExpandString: return "REG_EXPAND_SZ";
        case RegType::MultiString: return "REG_MULTI_SZ";
        case RegType::Binary: return "REG_BINARY";
        case RegType::Dword: return "REG_DWORD";
        case RegType::Qword: return "REG_QWORD";
    }
    return "REG_SZ";
}

// Searches through type_name, so each name is spelled in one place. A new RegType must be added to
// this list as well, or values of that type can be saved but not loaded. An unknown name throws,
// which makes the whole load fail.
RegType type_from_name(const std::string& n) {
    for (RegType t : {RegType::String, RegType::ExpandString, RegType::MultiString, RegType::Binary,
                      RegType::Dword, RegType::Qword})
        if (n == type_name(t)) return t;
    throw std::runtime_error("unknown registry value type " + n);
}

// Each accessor is dereferenced unchecked, so the type tag must agree with the alternative held in
// the data; the RegValue factories set both together. Bytes are stored as hex text and both number
// types as JSON numbers. The caller adds the value's name.
json value_to_json(const RegValue& v) {
    json j;
    j["type"] = type_name(v.type);
    switch (v.type) {
        case RegType::String:
        case RegType::ExpandString: j["data"] = *v.as_string(); break;
        case RegType::MultiString: j["data"] = *v.as_multi(); break;
        case RegType::Binary: j["data"] = to_hex(v.as_binary()->data(), v.as_binary()->size()); break;
        case RegType::Dword:
        case RegType::Qword: j["data"] = *v.as_number(); break;
    }
    return j;
}

// A stored number as an unsigned integer no larger than `max`: a float, a negative number or one
// out of range is refused (a cast would be undefined behaviour).
std::uint64_t stored_number(const json& data, std::uint64_t max) {
    // Tested first because an unsigned value above the int64 range would not survive the signed
    // reading below. The second test accepts a number that is held as signed but is not negative.
    if (data.is_number_unsigned() && data.get<std::uint64_t>() <= max) return data.get<std::uint64_t>();
    if (data.is_number_integer() && data.get<std::int64_t>() >= 0 &&
        static_cast<std::uint64_t>(data.get<std::int64_t>()) <= max)
        return static_cast<std::uint64_t>(data.get<std::int64_t>());
    throw std::runtime_error("number out of range: " + data.dump(-1, ' ', false, json::error_handler_t::replace));
}

// Returns -1 for a character that is no hex digit, which value_from_json turns into an error.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reverses value_to_json. A missing field or data of the wrong JSON type throws, and load_locked
// reports it with the file's name, so a damaged value stops the load instead of being dropped.
RegValue value_from_json(const json& j) {
    RegType t = type_from_name(j.at("type").get<std::string>());
    const json& data = j.at("data");
    switch (t) {
        case RegType::String: return RegValue::string(data.get<std::string>());
        case RegType::ExpandString: return RegValue::string(data.get<std::string>(), true);
        case RegType::MultiString: return RegValue::multi(data.get<std::vector<std::string>>());
        case RegType::Binary: {
            const std::string& s = data.get_ref<const std::string&>();
            // Two digits make one byte, so an even length is needed before the loop may read s[i +
            // 1].
            if (s.size() % 2 != 0) throw std::runtime_error("binary data of odd length");
            std::vector<std::uint8_t> b;
            b.reserve(s.size() / 2);
            for (std::size_t i = 0; i < s.size(); i += 2) {
                const int hi = hex_digit(s[i]), lo = hex_digit(s[i + 1]);
                if (hi < 0 || lo < 0) throw std::runtime_error("binary data that is not hex");
                // The first digit is the high half: "1a" gives 1 and 10, hence 1 * 16 + 10 = 26.
                b.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
            }
            return RegValue::binary(std::move(b));
        }
        // The bound passed to stored_number is what makes the narrowing cast lossless: 4294967295
        // is accepted and 4294967296 throws.
        case RegType::Dword: return RegValue::dword(static_cast<std::uint32_t>(stored_number(data, 0xFFFFFFFFu)));
        case RegType::Qword: return RegValue::qword(stored_number(data, ~std::uint64_t{0}));
    }
    return {};
}

// UTF-8 <-> UTF-16LE for the hex(2) and hex(7) forms of the export text.
std::vector<std::uint8_t> utf16le(const std::string& s) {
    std::vector<std::uint8_t> out;
    std::size_t i = 0;
    while (i < s.size()) {
        unsigned char c = s[i];
        std::uint32_t cp;
        int len;
        // The leading bits of the first byte give the sequence length, and the mask keeps its
        // payload bits. For the euro sign, E2 82 AC, the length is 3 and the code point 0x20AC,
        // written as AC 20.
        if (c < 0x80) { cp = c; len = 1; }
        else if ((c >> 5) == 6) { cp = c & 0x1f; len = 2; }
        else if ((c >> 4) == 14) { cp = c & 0x0f; len = 3; }
        else { cp = c & 0x07; len = 4; }
        // The second condition stops at the end of the string, so a sequence cut short does not
        // read past it.
        for (int k = 1; k < len && i + k < s.size(); ++k) cp = (cp << 6) | (s[i + k] & 0x3f);
        i += len;
        auto put = [&](std::uint32_t u) {
            out.push_back(u & 0xff);
            out.push_back((u >> 8) & 0xff);
        };
        // Code points from 0x10000 up need two units. U+1F600 less 0x10000 is 0xF600; its upper
        // ten bits, 0x3D, give 0xD83D and its lower ten, 0x200, give 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            put(0xd800 + (cp >> 10));
            put(0xdc00 + (cp & 0x3ff));
        } else {
            put(cp);
        }
    }
    return out;
}

// Decodes the bytes in the half-open range from..to, so the caller can pick one string out of a
// longer list and leave its terminator out. A single byte left over at the end is ignored.
std::string from_utf16le(const std::vector<std::uint8_t>& b, std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t i = from; i + 1 < to; i += 2) {
        std::uint32_t u = b[i] | (b[i + 1] << 8);
        if (u >= 0xd800 && u < 0xdc00 && i + 3 < to) {
            std::uint32_t lo = b[i + 2] | (b[i + 3] << 8);
            // Joins the pair again: 0xD83D and 0xDE00 give 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600. The extra step of i skips the second unit.
            u = 0x10000 + ((u - 0xd800) << 10) + (lo - 0xdc00);
            i += 2;
        }
        if (u < 0x80) out += static_cast<char>(u);
        else if (u < 0x800) { out += static_cast<char>(0xc0 | (u >> 6)); out += static_cast<char>(0x80 | (u & 0x3f)); }
        else if (u < 0x10000) {
            out += static_cast<char>(0xe0 | (u >> 12));
            out += static_cast<char>(0x80 | ((u >> 6) & 0x3f));
            out += static_cast<char>(0x80 | (u & 0x3f));
        } else {
            out += static_cast<char>(0xf0 | (u >> 18));
            out += static_cast<char>(0x80 | ((u >> 12) & 0x3f));
            out += static_cast<char>(0x80 | ((u >> 6) & 0x3f));
            out += static_cast<char>(0x80 | (u & 0x3f));
        }
    }
    return out;
}

std::string hex_list(const std::vector<std::uint8_t>& b) { return to_hex(b.data(), b.size(), ","); }

// Escapes just the backslash and the quote, the counterpart of parse_quoted, which takes whatever
// character follows a backslash literally. The path C:\a is written as "C:\\a".
std::string quote(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out + "\"";
}

// Writes the data part of an export line, the text after the equals sign. Strings and dwords have
// readable forms; the other types become comma-separated bytes whose prefix tells parse_data how
// to read them back.
std::string export_value(const RegValue& v) {
    char buf[32];
    switch (v.type) {
        case RegType::String: return quote(*v.as_string());
        case RegType::Dword:
            // Eight digits, padded with zeros: 26 becomes dword:0000001a. With its terminator that
            // takes 15 of the 32 bytes in buf.
            std::snprintf(buf, sizeof buf, "dword:%08x", static_cast<unsigned>(*v.as_number()));
            return buf;
        case RegType::Qword: {
            std::vector<std::uint8_t> b;
            std::uint64_t n = *v.as_number();
            // Lowest byte first, the order parse_data expects for hex(b); 258 starts with 02,01.
            for (int i = 0; i < 8; ++i) b.push_back((n >> (8 * i)) & 0xff);
            return "hex(b):" + hex_list(b);
        }
        case RegType::Binary: return "hex:" + hex_list(*v.as_binary());
        case RegType::ExpandString: {
            auto b = utf16le(*v.as_string());
            b.push_back(0);
            b.push_back(0);
            return "hex(2):" + hex_list(b);
        }
        case RegType::MultiString: {
            std::vector<std::uint8_t> b;
            // Each string ends with a zero pair, and one more pair closes the list. "A" and "B"
            // become 41,00,00,00,42,00,00,00,00,00.
            for (const auto& s : *v.as_multi()) {
                auto part = utf16le(s);
                b.insert(b.end(), part.begin(), part.end());
                b.push_back(0);
                b.push_back(0);
            }
            b.push_back(0);
            b.push_back(0);
            return "hex(7):" + hex_list(b);
        }
    }
    return "\"\"";
}

// Reads comma-separated bytes. Blanks, line ends and backslashes are skipped, and an empty entry
// adds no byte, so a trailing comma does no harm. More than two digits between commas is an error.
std::vector<std::uint8_t> parse_hex_bytes(const std::string& s) {
    std::vector<std::uint8_t> out;
    std::string cur;
    auto flush = [&] {
        if (cur.empty()) return;
        if (cur.size() > 2) throw std::runtime_error("bad hex byte '" + cur + "'");
        out.push_back(static_cast<std::uint8_t>(std::stoul(cur, nullptr, 16)));
        cur.clear();
    };
    for (char c : s) {
        if (c == ',') flush();
        else if (std::isxdigit(static_cast<unsigned char>(c))) cur += c;
        else if (c == ' ' || c == '\t' || c == '\\' || c == '\r' || c == '\n') continue;
        else throw std::runtime_error(std::string("bad character in hex data: ") + c);
    }
    // The last byte has no comma after it, so it is still waiting in cur.
    flush();
    return out;
}

// Parses a quoted string at s[pos] == '"'; pos ends after the closing quote.
std::string parse_quoted(const std::string& s, std::size_t& pos) {
    std::string out;
    ++pos;
    while (pos < s.size()) {
        char c = s[pos++];
        if (c == '\\' && pos < s.size()) {
            out += s[pos++];
        } else if (c == '"') {
            return out;
        } else {
            out += c;
        }
    }
    throw std::runtime_error("unterminated string");
}

// Chooses the type from the prefix of the data and throws on a form it does not know. Since
// import_text parses the whole text before it touches the store, a throw here leaves the tree and
// the file unchanged.
RegValue parse_data(const std::string& d) {
    if (!d.empty() && d[0] == '"') {
        std::size_t pos = 0;
        std::string s = parse_quoted(d, pos);
        return RegValue::string(s);
    }
    if (d.rfind("dword:", 0) == 0) {
        std::string h = d.substr(6);
        // The check comes before stoul, which by itself would accept a sign, leading blanks or
        // trailing text. At most eight digits also guarantees that the value fits 32 bits.
        if (h.empty() || h.size() > 8 || h.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
            throw std::runtime_error("bad dword '" + d + "'");
        return RegValue::dword(static_cast<std::uint32_t>(std::stoul(h, nullptr, 16)));
    }
    if (d.rfind("hex:", 0) == 0) return RegValue::binary(parse_hex_bytes(d.substr(4)));
    if (d.rfind("hex(", 0) == 0) {
        auto close = d.find("):");
        if (close == std::string::npos) throw std::runtime_error("bad hex type in '" + d + "'");
        // In "hex(b):01,..." the text between the parentheses is the type, here "b", and the bytes
        // start two characters after the closing one. Folding lets hex(B) through as well.
        std::string kind = fold(d.substr(4, close - 4));
        auto bytes = parse_hex_bytes(d.substr(close + 2));
        if (kind == "b") {
            if (bytes.size() != 8) throw std::runtime_error("a qword needs 8 bytes");
            std::uint64_t n = 0;
            // Starts at the last byte because the lowest comes first in the text; each step moves
            // the earlier bytes up by eight bits.
            for (int i = 7; i >= 0; --i) n = (n << 8) | bytes[i];
            return RegValue::qword(n);
        }
        if (kind == "2") {
            // Drops the terminating zero pairs so they do not become part of the string:
            // 41,00,00,00 shrinks from 4 bytes to 2 and decodes to "A".
            std::size_t end = bytes.size();
            while (end >= 2 && bytes[end - 1] == 0 && bytes[end - 2] == 0) end -= 2;
            return RegValue::string(from_utf16le(bytes, 0, end), true);
        }
        if (kind == "7") {
            std::vector<std::string> items;
            std::size_t start = 0;
            // Goes by whole 16-bit units, so a zero byte inside a character such as 41,00 is not
            // taken for an end. For 41,00,00,00,42,00,00,00,00,00 it adds "A" at i = 2 and "B" at
            // i = 6, then stops at i = 8, where the string would be empty.
            for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
                if (bytes[i] == 0 && bytes[i + 1] == 0) {
                    if (i == start) break;  // the closing empty string
                    items.push_back(from_utf16le(bytes, start, i));
                    start = i + 2;
                }
            }
            return RegValue::multi(items);
        }
        if (kind == "0" || kind == "3") return RegValue::binary(bytes);
        if (kind == "4") {
            if (bytes.size() != 4) throw std::runtime_error("a dword needs 4 bytes");
            // Lowest byte first, so 01,02,00,00 is 513. The last byte is cast before its shift
            // because 0x80 or more moved up by 24 bits does not fit a signed int.
            return RegValue::dword(bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<std::uint32_t>(bytes[3]) << 24);
        }
        throw std::runtime_error("unsupported value type hex(" + kind + ")");
    }
    throw std::runtime_error("bad value data '" + d + "'");
}

}  // namespace

RegValue RegValue::string(std::string s, bool expand) {
    return RegValue{expand ? RegType::ExpandString : RegType::String, std::move(s)};
}
RegValue RegValue::multi(std::vector<std::string> v) { return RegValue{RegType::MultiString, std::move(v)}; }
RegValue RegValue::binary(std::vector<std::uint8_t> b) { return RegValue{RegType::Binary, std::move(b)}; }
// Dwords and qwords share one 64-bit alternative of the data, which is why as_number serves both;
// the type tag alone tells them apart.
RegValue RegValue::dword(std::uint32_t v) { return RegValue{RegType::Dword, static_cast<std::uint64_t>(v)}; }
RegValue RegValue::qword(std::uint64_t v) { return RegValue{RegType::Qword, v}; }

// Gives nullopt for values that hold no number, without converting text such as "5".
std::optional<std::uint64_t> RegValue::as_number() const {
    if (auto p = std::get_if<std::uint64_t>(&data)) return *p;
    return std::nullopt;
}

// Gives the canonical spelling of a path: full root name, single backslashes, no separator at
// either end. "hklm/Software/" becomes HKEY_LOCAL_MACHINE\Software. The case of the parts below
// the root stays as given.
std::string normalize_key_path(const std::string& key) {
    auto parts = split_key(key);
    std::string out;
    for (const auto& p : parts) {
        if (!out.empty()) out += '\\';
        out += p;
    }
    return out;
}

RegistryStore& RegistryStore::instance() {
    // The path is chosen once, at the first call, so a later change of the variable has no effect.
    // An unset or empty variable selects settings/registry.json under the working directory. If
    // loading throws, the static stays unconstructed and the next call tries again.
    static RegistryStore store([] {
        const char* env = std::getenv("KORVELL_REGISTRY_FILE");
        return env && *env ? fs::path(env) : fs::path("settings") / "registry.json";
    }());
    return store;
}

RegistryStore::RegistryStore(fs::path file) : file_(std::move(file)), root_(std::make_shared<Node>()) {
    std::lock_guard lock(mutex_);
    load_locked();
}

// A change is one read-change-write of the file: under the lock on the lock file beside it, the
// file is read again, so the change lands on what other programs wrote, and nobody writes between
// that read and this write.
std::unique_ptr<FileLock> RegistryStore::begin_change_locked() const {
    // The lock file lies beside the store, so the folder has to exist before the lock can be
    // taken.
    if (!file_.parent_path().empty()) fs::create_directories(file_.parent_path());
    LockWait wait;
    wait.purpose = tr("保存注册表文件");
    auto held = std::make_unique<FileLock>(fs::path(file_.string() + ".lock"), wait);
    load_locked();
    return held;
}

void RegistryStore::reload() {
    std::lock_guard lock(mutex_);
    load_locked();
}

namespace {
// Modification time in nanoseconds plus size; the size also catches a write that leaves the time
// unchanged. A file that cannot be examined gives -1, -1, which is a stamp like any other, so a
// store without a file is not loaded again at each access.
std::pair<long long, long long> file_stamp(const fs::path& file) {
    struct stat st{};
    if (::stat(file.c_str(), &st) != 0) return {-1, -1};
    return {static_cast<long long>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
            static_cast<long long>(st.st_size)};
}
}  // namespace

// Another program (the launcher, the runner) may have written the file since: pick that up
// before reading or changing anything, so neither overwrites the other's values.
void RegistryStore::refresh_locked() const {
    if (file_stamp(file_) != stamp_) load_locked();
}

namespace {

// A stamp no file has: the next access reads the file again.
constexpr std::pair<long long, long long> kUnread{-2, -2};

// The list under `field` of a stored key (empty when absent), read in place.
const json& list_field(const json& j, const char* field) {
    // Static because a reference to it is returned and must outlive the call.
    static const json empty = json::array();
    if (!j.is_object()) throw std::runtime_error("a key that is not an object");
    auto it = j.find(field);
    if (it == j.end()) return empty;
    if (!it->is_array()) throw std::runtime_error(std::string("\"") + field + "\" that is not a list");
    return *it;
}

// Reads one stored key (at `path`) and its subtree. Names the export text cannot carry (empty, or
// holding a path separator) and names repeated up to case are refused: they would move or merge
// values on the next export and import.
void read_node(RegistryStore::Node& node, const json& j, const std::string& path, std::size_t depth) {
    if (depth > kMaxKeyDepth) throw std::runtime_error("keys nested deeper than 512 levels");
    std::vector<std::string> seen;
    for (const auto& v : list_field(j, "values")) {
        std::string value_name = v.at("name").get<std::string>();
        const std::string folded = fold(value_name);
        if (std::find(seen.begin(), seen.end(), folded) != seen.end())
            throw std::runtime_error("value \"" + value_name + "\" repeated in key " + path);
        seen.push_back(folded);
        node.values.emplace_back(std::move(value_name), value_from_json(v));
    }
    seen.clear();
    for (const auto& c : list_field(j, "subkeys")) {
        auto child = std::make_shared<RegistryStore::Node>();
        if (!c.is_object()) throw std::runtime_error("a key that is not an object under " + path);
        auto name = c.find("name");
        // A missing or non-text name becomes an empty one, which the check below refuses with the
        // path in its message.
        child->name = name != c.end() && name->is_string() ? name->get<std::string>() : std::string();
        const std::string child_path = path.empty() ? child->name : path + "\\" + child->name;
        if (child->name.empty() || child->name.find_first_of("\\/") != std::string::npos)
            throw std::runtime_error("key name that a path cannot hold: \"" + child_path + "\"");
        const std::string folded = fold(child->name);
        if (std::find(seen.begin(), seen.end(), folded) != seen.end())
            throw std::runtime_error("key " + child_path + " repeated (names differ only in case)");
        seen.push_back(folded);
        read_node(*child, c, child_path, depth + 1);
        node.children.push_back(std::move(child));
    }
}

}  // namespace

// Replaces the whole tree, so every Node pointer taken earlier is dead afterwards. A missing or
// empty file is a valid empty store; one that exists but cannot be read or parsed throws.
void RegistryStore::load_locked() const {
    // The stamp is taken before the read, so a write in between is read again next time; and a
    // file that could not be read keeps no stamp, so no later call takes the empty tree for it.
    const auto stamp = file_stamp(file_);
    // Set before anything can throw: whichever way the load fails, the next access sees a
    // different stamp and tries again.
    stamp_ = kUnread;
    root_ = std::make_shared<Node>();
    std::error_code ec;
    // Asked separately because a failed read alone does not tell a missing file, which is fine,
    // from an unreadable one, which is an error.
    const bool exists = fs::exists(file_, ec);
    auto text = try_read_file(file_);
    if (!text && exists) throw std::runtime_error("注册表文件 " + file_.string() + " 无法读取");
    if (!text || text->empty()) {
        stamp_ = stamp;
        return;
    }
    // A broken store is an error, never silently emptied or written over; the message names the file.
    try {
        // The nesting is bounded while parsing, before a deep document is built.
        const json doc = json::parse(*text, [](int depth, json::parse_event_t, json&) {
            // One key level takes two JSON levels, its object and the subkeys list around the
            // next, so 512 keys need 1024. The 8 more leave room for the outer object and for the
            // lists and objects of the deepest values. read_node then applies the exact limit.
            if (static_cast<std::size_t>(depth) > 2 * kMaxKeyDepth + 8)
                throw std::runtime_error("keys nested deeper than 512 levels");
            return true;
        });
        auto root = std::make_shared<Node>();
        if (auto name = doc.is_object() ? doc.find("name") : doc.end(); name != doc.end() && name->is_string())
            root->name = name->get<std::string>();
        read_node(*root, doc, "", 0);
        // Reached only when the whole document was read, so root_ does not point to a partly
        // loaded tree.
        root_ = std::move(root);
        stamp_ = stamp;
    } catch (const std::exception& e) {
        root_ = std::make_shared<Node>();
        throw std::runtime_error("注册表文件 " + file_.string() + " 无法读取: " + e.what());
    }
}

// Writes the whole tree, not just the changed key, so it must follow a reload under the same file
// lock; otherwise it would put back old values over those of another program.
void RegistryStore::save_locked() const {
    // A std::function because the lambda calls itself for each child, which a plain auto lambda
    // cannot do by its own name.
    std::function<json(const Node&)> write = [&](const Node& node) {
        json j;
        j["name"] = node.name;
        json values = json::array();
        for (const auto& [name, v] : node.values) {
            json jv = value_to_json(v);
            jv["name"] = name;
            values.push_back(jv);
        }
        j["values"] = std::move(values);
        json subs = json::array();
        for (const auto& c : node.children) subs.push_back(write(*c));
        j["subkeys"] = std::move(subs);
        return j;
    };
    if (!file_.parent_path().empty()) fs::create_directories(file_.parent_path());
    // The text is complete before atomic_write is called, so an error while building it leaves the
    // file alone. Mode 0600 gives access to the owner only.
    atomic_write(file_, write(*root_).dump(1), 0600);
    // Taken while the caller still holds the file lock, so the store's own write does not cause a
    // reload at the next read.
    stamp_ = file_stamp(file_);
}

// Returns null when a part of the path is missing and throws when the path itself is invalid. The
// pointer belongs to the current tree: use it under mutex_ and not after another load.
RegistryStore::Node* RegistryStore::find_locked(const std::string& key) const {
    Node* node = root_.get();
    for (const auto& part : split_key(key)) {
        std::string f = fold(part);
        Node* next = nullptr;
        for (const auto& c : node->children)
            if (fold(c->name) == f) next = c.get();
        if (!next) return nullptr;
        node = next;
    }
    return node;
}

// Walks like find_locked but adds each missing part, spelled as the caller gave it. Existing keys
// keep their spelling. It changes memory only; the caller has to save.
RegistryStore::Node& RegistryStore::ensure_locked(const std::string& key) {
    Node* node = root_.get();
    for (const auto& part : split_key(key)) {
        std::string f = fold(part);
        Node* next = nullptr;
        for (const auto& c : node->children)
            if (fold(c->name) == f) next = c.get();
        if (!next) {
            auto child = std::make_shared<Node>();
            child->name = part;
            node->children.push_back(child);
            next = child.get();
        }
        node = next;
    }
    return *node;
}

bool RegistryStore::key_exists(const std::string& key) const {
    std::lock_guard lock(mutex_);
    refresh_locked();
    return find_locked(key) != nullptr;
}

// Creates missing parents too. For an existing key the tree stays the same, though the file is
// still written.
void RegistryStore::create_key(const std::string& key) {
    std::lock_guard lock(mutex_);
    const auto held = begin_change_locked();
    ensure_locked(key);
    save_locked();
}

// Removes the key with its subtree and returns false, without writing, when the key or its parent
// does not exist.
bool RegistryStore::delete_key(const std::string& key) {
    std::lock_guard lock(mutex_);
    const auto held = begin_change_locked();
    auto parts = split_key(key);
    // The roots hang from the nameless top node, so a root has no parent path that find_locked
    // could look up.
    if (parts.size() < 2) throw std::invalid_argument("cannot delete a registry root");
    std::string parent;
    // Joins all parts but the last: HKEY_CURRENT_USER, Software, App gives
    // HKEY_CURRENT_USER\Software.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) parent += (i ? "\\" : "") + parts[i];
    Node* p = find_locked(parent);
    if (!p) return false;
    std::string f = fold(parts.back());
    auto it = std::find_if(p->children.begin(), p->children.end(), [&](const auto& c) { return fold(c->name) == f; });
    if (it == p->children.end()) return false;
    p->children.erase(it);
    save_locked();
    return true;
}

// An empty list means either no such key or a key without children; key_exists tells the two
// apart.
std::vector<std::string> RegistryStore::subkeys(const std::string& key) const {
    std::lock_guard lock(mutex_);
    refresh_locked();
    std::vector<std::string> out;
    if (Node* n = find_locked(key))
        for (const auto& c : n->children) out.push_back(c->name);
    return out;
}

// Returns a copy, which stays valid after the lock is released and the tree is replaced. An empty
// name asks for the default value.
std::optional<RegValue> RegistryStore::get(const std::string& key, const std::string& name) const {
    std::lock_guard lock(mutex_);
    refresh_locked();
    Node* n = find_locked(key);
    if (!n) return std::nullopt;
    std::string f = fold(name);
    for (const auto& [vn, v] : n->values)
        if (fold(vn) == f) return v;
    return std::nullopt;
}

// Creates the key if needed. An existing value takes the new type along with the new data but
// keeps the spelling of its name.
void RegistryStore::set(const std::string& key, const std::string& name, const RegValue& value) {
    std::lock_guard lock(mutex_);
    const auto held = begin_change_locked();
    Node& n = ensure_locked(key);
    std::string f = fold(name);
    bool done = false;
    for (auto& [vn, v] : n.values) {
        if (fold(vn) == f) {
            v = value;
            done = true;
        }
    }
    if (!done) n.values.emplace_back(name, value);
    save_locked();
}

// Returns false and leaves the file unwritten when there is nothing to remove. A key that loses
// its last value stays.
bool RegistryStore::delete_value(const std::string& key, const std::string& name) {
    std::lock_guard lock(mutex_);
    const auto held = begin_change_locked();
    Node* n = find_locked(key);
    if (!n) return false;
    std::string f = fold(name);
    auto it = std::find_if(n->values.begin(), n->values.end(), [&](const auto& p) { return fold(p.first) == f; });
    if (it == n->values.end()) return false;
    n->values.erase(it);
    save_locked();
    return true;
}

std::vector<std::string> RegistryStore::value_names(const std::string& key) const {
    std::lock_guard lock(mutex_);
    refresh_locked();
    std::vector<std::string> out;
    if (Node* n = find_locked(key))
        for (const auto& [name, v] : n->values) out.push_back(name);
    return out;
}

// Writes the key and its whole subtree, each parent before its children, in the form import_text
// reads. A missing key throws, unlike in the list functions, which return nothing for it.
std::string RegistryStore::export_text(const std::string& key) const {
    std::lock_guard lock(mutex_);
    refresh_locked();
    Node* n = find_locked(key);
    if (!n) throw std::runtime_error("registry key not found: " + key);
    std::string out = "Windows Registry Editor Version 5.00\r\n\r\n";
    std::function<void(const Node&, const std::string&)> emit = [&](const Node& node, const std::string& path) {
        out += "[" + path + "]\r\n";
        // The default value has no name to quote and is written as a bare @.
        for (const auto& [name, v] : node.values)
            out += (name.empty() ? std::string("@") : quote(name)) + "=" + export_value(v) + "\r\n";
        out += "\r\n";
        for (const auto& c : node.children) emit(*c, path + "\\" + c->name);
    };
    // Keep the stored spelling of every part of the path.
    std::string path;
    // Every part has a match here, since find_locked has just walked the same path under the same
    // lock. Asking for hkcu\software thus heads the text with HKEY_CURRENT_USER\Software if that
    // is how the key is stored.
    Node* walk = root_.get();
    for (const auto& part : split_key(key)) {
        std::string f = fold(part);
        for (const auto& c : walk->children)
            if (fold(c->name) == f) {
                walk = c.get();
                break;
            }
        path += (path.empty() ? "" : "\\") + walk->name;
    }
    emit(*n, path);
    return out;
}

// Merges an export into the store: listed values are set or removed, and the rest of each key
// stays. The text is first turned into a list of operations without any lock; these are then
// applied in order to a copy of the tree and saved together.
void RegistryStore::import_text(const std::string& text) {
    // Parse everything first; apply only a text that parsed whole.
    struct Op {
        std::string key;
        bool delete_key = false;
        std::vector<std::pair<std::string, std::optional<RegValue>>> values;
    };
    std::vector<Op> ops;
    std::string t = text;
    // Removes the three-byte UTF-8 mark, which would otherwise make the header line fail its
    // comparison.
    if (t.rfind("\xEF\xBB\xBF", 0) == 0) t = t.substr(3);
    // Join continuation lines (a trailing backslash).
    std::vector<std::string> lines;
    {
        std::istringstream ss(t);
        std::string line, acc;
        while (std::getline(ss, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (!acc.empty()) {
                auto b = line.find_first_not_of(" \t");
                line = b == std::string::npos ? "" : line.substr(b);
            }
            if (!line.empty() && line.back() == '\\' && (!acc.empty() || line.find("=hex") != std::string::npos)) {
                acc += line.substr(0, line.size() - 1);
                continue;
            }
            lines.push_back(acc + line);
            acc.clear();
        }
        if (!acc.empty()) lines.push_back(acc);
    }
    bool header = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (line.empty() || line[0] == ';') continue;
        // The first line that is neither blank nor a comment has to be the header; nothing else is
        // looked at before it.
        if (!header) {
            if (line != "Windows Registry Editor Version 5.00" && line != "REGEDIT4")
                throw std::runtime_error("not a registry export: missing header");
            header = true;
            continue;
        }
        if (line[0] == '[') {
            if (line.back() != ']') throw std::runtime_error("bad key line " + std::to_string(i + 1));
            Op op;
            std::string k = line.substr(1, line.size() - 2);
            // A minus after the bracket asks for the key's removal. Value lines below such a key
            // are still parsed, and can still fail, but are not applied.
            if (!k.empty() && k[0] == '-') {
                op.delete_key = true;
                k = k.substr(1);
            }
            op.key = normalize_key_path(k);
            ops.push_back(op);
            continue;
        }
        if (ops.empty()) throw std::runtime_error("value outside a key at line " + std::to_string(i + 1));
        std::string name;
        std::size_t pos = 0;
        if (line[0] == '@') {
            pos = 1;
        } else if (line[0] == '"') {
            // Leaves pos just after the closing quote, where the equals sign must stand. An equals
            // sign inside the name therefore does not split the line.
            name = parse_quoted(line, pos);
        } else {
            throw std::runtime_error("bad value line " + std::to_string(i + 1));
        }
        if (pos >= line.size() || line[pos] != '=') throw std::runtime_error("bad value line " + std::to_string(i + 1));
        std::string data = line.substr(pos + 1);
        // A bare minus removes the value, kept as nullopt; the string "-" has its quotes and goes
        // to parse_data.
        if (data == "-")
            ops.back().values.emplace_back(name, std::nullopt);
        else
            ops.back().values.emplace_back(name, parse_data(data));
    }
    if (!header) throw std::runtime_error("not a registry export: missing header");

    std::lock_guard lock(mutex_);
    const auto held = begin_change_locked();
    // Keeps the tree just loaded from the file, which is what the store returns to if an operation
    // or the save throws.
    auto backup = root_;
    // Work on a deep copy so a failure leaves the store as it was.
    std::function<std::shared_ptr<Node>(const Node&)> clone = [&](const Node& n) {
        auto c = std::make_shared<Node>();
        c->name = n.name;
        c->values = n.values;
        for (const auto& ch : n.children) c->children.push_back(clone(*ch));
        return c;
    };
    root_ = clone(*backup);
    try {
        // The order of the text matters: a section that removes a key followed by one that names
        // it again leaves the key with just the values listed in the second.
        for (const auto& op : ops) {
            if (op.delete_key) {
                auto parts = split_key(op.key);
                std::string parent;
                for (std::size_t i = 0; i + 1 < parts.size(); ++i) parent += (i ? "\\" : "") + parts[i];
                if (Node* p = find_locked(parent)) {
                    std::string f = fold(parts.back());
                    std::erase_if(p->children, [&](const auto& c) { return fold(c->name) == f; });
                }
                // Removing a key that is not there is no error, so the same text can be imported
                // twice.
                continue;
            }
            Node& n = ensure_locked(op.key);
            for (const auto& [name, v] : op.values) {
                std::string f = fold(name);
                auto it = std::find_if(n.values.begin(), n.values.end(), [&](const auto& p) { return fold(p.first) == f; });
                if (!v) {
                    if (it != n.values.end()) n.values.erase(it);
                } else if (it != n.values.end()) {
                    it->second = *v;
                } else {
                    n.values.emplace_back(name, *v);
                }
            }
        }
        // Inside the try, so a failed write also brings the old tree back and memory does not show
        // values that were not saved.
        save_locked();
    } catch (...) {
        root_ = backup;
        throw;
    }
}

}  // namespace kv::platform
