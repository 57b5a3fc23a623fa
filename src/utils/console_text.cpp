/*
 * Turns program output that arrives in pieces into UTF-8 text, and strips terminal codes from
 * whole texts. StreamDecoder sends each piece through convert() and then unescape(). Either stage
 * may hold back an unfinished tail, pending_bytes_ for a cut character and pending_text_ for a cut
 * escape, and puts it in front of the next piece. Pieces must therefore be decoded in order, and
 * finish() has to come last to release what is still held.
 */
#include "utils/console_text.h"

#include <iconv.h>
#include <langinfo.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "utils/code_points.h"

namespace kv {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// ASCII is a subset of UTF-8, so its names, among them the one glibc reports for the "C" locale,
// count as UTF-8, as does an empty name. Subtracting 32 upper-cases a letter, so "utf-8" matches
// too.
bool is_utf8_name(std::string name) {
    for (auto& c : name) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    return name.empty() || name == "UTF-8" || name == "UTF8" || name == "ANSI_X3.4-1968" || name == "ASCII" ||
           name == "US-ASCII" || name == "646";
}

// The length of the valid UTF-8 sequence at `p` (up to `n` bytes available), 0 when the bytes
// there are invalid, or -k when the k available bytes are a valid but incomplete start.
int utf8_sequence(const unsigned char* p, std::size_t n) {
    // Reads the first byte unchecked, so n must be at least 1.
    const unsigned char c = p[0];
    if (c < 0x80) return 1;
    int len = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    for (int i = 1; i < len; ++i) {
        // The end is tested before the byte, so -i means that the i bytes present were all valid.
        // E4 BD alone gives -2, while E4 41 gives 0.
        if (static_cast<std::size_t>(i) >= n) return -i;
        const unsigned char b = p[i];
        const unsigned char l = i == 1 ? lo : 0x80;
        const unsigned char h = i == 1 ? hi : 0xBF;
        if (b < l || b > h) return 0;
    }
    return len;
}

// The length of the maximal invalid part at `p`: the longest prefix that could still have
// begun a character, at least one byte.
std::size_t invalid_length(const unsigned char* p, std::size_t n) {
    // In E4 BD 41 the first two bytes could have begun a character and the third rules that out,
    // so the result is 2 and the caller writes one replacement for both.
    std::size_t k = 1;
    while (k < n && k < 4 && utf8_sequence(p, k + 1) == -static_cast<int>(k + 1)) ++k;
    return k;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The code unit of "\uXXXX" at text[i], or -1.
long escape_at(std::string_view text, std::size_t i) {
    // The length test comes first, so an offset past the end of the text is allowed and gives -1;
    // unescape_unicode() relies on this when it looks for a low half.
    if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
    long v = 0;
    for (std::size_t k = 2; k < 6; ++k) {
        const int h = hex_value(text[i + k]);
        if (h < 0) return -1;
        v = v * 16 + h;
    }
    return v;
}

// How many bytes at the end of `text` may be the start of an escape (or of a surrogate pair's
// second half) that the next read completes.
std::size_t escape_tail(std::string_view text) {
    const std::size_t n = text.size();
    // "\", "\u", "\uX", "\uXX", "\uXXX"
    for (std::size_t len = 1; len <= 5 && len <= n; ++len) {
        const std::size_t s = n - len;
        if (text[s] != '\\') continue;
        bool prefix = true;
        if (len >= 2 && text[s + 1] != 'u') prefix = false;
        for (std::size_t k = 2; prefix && k < len; ++k)
            if (hex_value(text[s + k]) < 0) prefix = false;
        if (!prefix) continue;
        // A cut low half keeps its high surrogate with it.
        const bool after_high = s >= 6 && escape_at(text, s - 6) >= 0xD800 && escape_at(text, s - 6) <= 0xDBFF;
        return after_high ? len + 6 : len;
    }
    // A complete high surrogate at the very end waits for its low half.
    if (n >= 6) {
        const long v = escape_at(text, n - 6);
        if (v >= 0xD800 && v <= 0xDBFF) return 6;
    }
    return 0;
}

}  // namespace

std::string locale_encoding() {
    // Reports the locale in force, which is "C" until the process calls setlocale().
    const char* name = ::nl_langinfo(CODESET);
    if (!name || is_utf8_name(name)) return "UTF-8";
    return name;
}

StreamDecoder::StreamDecoder(std::string encoding)
    : encoding_(encoding.empty() ? locale_encoding() : std::move(encoding)) {
    if (is_utf8_name(encoding_)) {
        encoding_ = "UTF-8";
        return;
    }
    iconv_t cd = ::iconv_open("UTF-8", encoding_.c_str());
    // iconv_open() signals failure with -1, not null. An encoding it does not know is then read as
    // UTF-8; iconv_ is assigned only on success, and convert() chooses its path by it.
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        encoding_ = "UTF-8";
        return;
    }
    iconv_ = cd;
}

StreamDecoder::~StreamDecoder() {
    if (iconv_) ::iconv_close(static_cast<iconv_t>(iconv_));
}

std::string StreamDecoder::decode(std::string_view bytes) {
    // Bytes come first, escapes second: in encodings such as GBK or Shift_JIS the backslash value
    // can be the second byte of a character, so escapes can be recognised only in converted text.
    return unescape(convert(bytes, false), false);
}

std::string StreamDecoder::finish() {
    return unescape(convert({}, true), true);
}

std::string StreamDecoder::convert(std::string_view bytes, bool final) {
    return iconv_ ? convert_iconv(bytes, final) : convert_utf8(bytes, final);
}

std::string StreamDecoder::convert_utf8(std::string_view bytes, bool final) {
    std::string data;
    std::string_view in = bytes;
    if (!pending_bytes_.empty()) {
        // Copies only when bytes were held back, for example E4 from the last piece joined with BD
        // A0 from this one. Otherwise the input is read in place. A moved-from string has an
        // unspecified value, hence the clear().
        data = std::move(pending_bytes_);
        pending_bytes_.clear();
        data.append(bytes);
        in = data;
    }
    std::string out;
    out.reserve(in.size());
    const auto* p = reinterpret_cast<const unsigned char*>(in.data());
    const std::size_t n = in.size();
    std::size_t i = 0;
    while (i < n) {
        // Fast path over ASCII.
        std::size_t j = i;
        while (j < n && p[j] < 0x80) ++j;
        out.append(in.data() + i, j - i);
        i = j;
        if (i >= n) break;
        const int len = utf8_sequence(p + i, n - i);
        if (len > 0) {
            out.append(in.data() + i, static_cast<std::size_t>(len));
            i += static_cast<std::size_t>(len);
        } else if (len < 0) {
            // A negative length means the data ends inside a character. At the end of the stream
            // the whole tail becomes one replacement; before that its one to three bytes wait for
            // the next piece.
            if (final) {
                out += kReplacement;
            } else {
                pending_bytes_.assign(in.data() + i, n - i);
            }
            break;
        } else {
            out += kReplacement;
            i += invalid_length(p + i, n - i);
        }
    }
    return out;
}

std::string StreamDecoder::convert_iconv(std::string_view bytes, bool final) {
    std::string data = std::move(pending_bytes_);
    pending_bytes_.clear();
    data.append(bytes);
    auto cd = static_cast<iconv_t>(iconv_);
    std::string out;
    char* in = data.data();
    std::size_t in_left = data.size();
    char buf[4096];
    while (in_left > 0) {
        char* o = buf;
        std::size_t o_left = sizeof buf;
        const std::size_t r = ::iconv(cd, &in, &in_left, &o, &o_left);
        // Output is kept before the result is looked at, since iconv() may have converted part of
        // the input before it stopped. E2BIG only means that buf is full, and the next round
        // starts with it empty.
        out.append(buf, static_cast<std::size_t>(o - buf));
        if (r != static_cast<std::size_t>(-1)) continue;
        if (errno == E2BIG) continue;
        if (errno == EINVAL && !final) {  // incomplete sequence at the end: wait for the rest
            pending_bytes_.assign(in, in_left);
            break;
        }
        // Invalid (or incomplete at the very end): one replacement, one byte on.
        out += kReplacement;
        // iconv() leaves the input at the offending byte, so without this step the loop would
        // never end. The call that follows puts the converter back into its initial shift state.
        ++in;
        --in_left;
        ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    return out;
}

std::string StreamDecoder::unescape(std::string text, bool final) {
    if (!pending_text_.empty()) {
        text.insert(0, pending_text_);
        pending_text_.clear();
    }
    if (!final) {
        const std::size_t keep = escape_tail(text);
        if (keep > 0) {
            pending_text_ = text.substr(text.size() - keep);
            text.resize(text.size() - keep);
        }
    }
    if (text.find("\\u") == std::string::npos) return text;
    return unescape_unicode(text);
}

std::string unescape_unicode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t b = text.find('\\', i);
        if (b == std::string_view::npos) {
            out.append(text.substr(i));
            break;
        }
        out.append(text.substr(i, b - i));
        const long v = escape_at(text, b);
        if (v < 0) {
            out += '\\';
            i = b + 1;
            continue;
        }
        if (v >= 0xD800 && v <= 0xDBFF) {
            const long low = escape_at(text, b + 6);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The pair takes up
                // twelve characters of input.
                append_utf8(out, 0x10000 + ((static_cast<std::uint32_t>(v) - 0xD800) << 10) +
                                     (static_cast<std::uint32_t>(low) - 0xDC00));
                i = b + 12;
                continue;
            }
            // A high half without its partner becomes U+FFFD. Only its own six characters are
            // consumed, so what follows is read on its own.
            out += kReplacement;
        } else if (v >= 0xDC00 && v <= 0xDFFF) {
            out += kReplacement;
        } else {
            append_utf8(out, static_cast<std::uint32_t>(v));
        }
        i = b + 6;
    }
    return out;
}

namespace {

bool is_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The length of a complete escape sequence at text[i] (text[i] is ESC), 0 when incomplete.
std::size_t escape_sequence(std::string_view text, std::size_t i) {
    const std::size_t n = text.size();
    if (i + 1 >= n) return 0;
    const auto c = static_cast<unsigned char>(text[i + 1]);
    // After "ESC[" come parameter bytes, then intermediate bytes, then one final byte. "ESC[1;31m"
    // has length 7, counting ESC as one.
    if (c == '[') {
        std::size_t j = i + 2;
        while (j < n && static_cast<unsigned char>(text[j]) >= 0x30 && static_cast<unsigned char>(text[j]) <= 0x3F) ++j;
        while (j < n && static_cast<unsigned char>(text[j]) >= 0x20 && static_cast<unsigned char>(text[j]) <= 0x2F) ++j;
        if (j < n && static_cast<unsigned char>(text[j]) >= 0x40 && static_cast<unsigned char>(text[j]) <= 0x7E)
            return j - i + 1;
        return 0;
    }
    // Two-character sequences; "[" is left out of the ranges because it was handled above. Other
    // followers, such as "(", give 0, and the ESC stays in the text.
    if ((c >= 0x40 && c <= 0x5A) || (c >= 0x5C && c <= 0x5F)) return 2;
    return 0;
}

// The length of an orphaned colour sequence at text[i] (text[i] is "["), 0 when none.
std::size_t orphan_sequence(std::string_view text, std::size_t i) {
    const std::size_t n = text.size();
    std::size_t j = i + 1;
    std::size_t digits = 0;
    while (j < n && digits < 3 && is_digit(text[j])) ++j, ++digits;
    // At least one digit is required, so "[INFO]" stays. A letter must follow the numbers, so
    // "[12]" stays as well, while "[0m" and "[1;31m" match.
    if (digits == 0) return 0;
    while (j + 1 < n && text[j] == ';' && is_digit(text[j + 1])) {
        std::size_t k = j + 1;
        std::size_t d = 0;
        while (k < n && d < 3 && is_digit(text[k])) ++k, ++d;
        j = k;
    }
    if (j < n && is_letter(text[j])) return j - i + 1;
    return 0;
}

}  // namespace

std::string strip_terminal_codes(std::string_view text) {
    if (text.find('\x1b') == std::string_view::npos && text.find('[') == std::string_view::npos)
        return std::string(text);
    // Works in two passes: the first drops complete sequences that still have their ESC, the
    // second drops colour codes whose ESC was lost earlier.
    std::string pass;
    pass.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == '\x1b') {
            if (const std::size_t len = escape_sequence(text, i)) {
                i += len;
                continue;
            }
        }
        pass += text[i++];
    }
    std::string out;
    out.reserve(pass.size());
    for (std::size_t i = 0; i < pass.size();) {
        // A "[" right after a remaining ESC is not an orphan and is kept.
        if (pass[i] == '[' && (i == 0 || pass[i - 1] != '\x1b')) {
            if (const std::size_t len = orphan_sequence(pass, i)) {
                i += len;
                continue;
            }
        }
        out += pass[i++];
    }
    return out;
}

}  // namespace kv
