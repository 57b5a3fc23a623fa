#pragma once

#include <string>
#include <string_view>

namespace kv {

// The character encoding of the process's locale as iconv names it ("UTF-8" for the C and
// POSIX locales, which only promise ASCII).
std::string locale_encoding();

// Turns a child's output, arriving in reads of any size, into UTF-8 text. A character cut
// between two reads is carried to the next read instead of being broken; only bytes that are
// really invalid become U+FFFD. Escapes a child printed as a backslash, "u" and four hex digits
// become their character (a surrogate pair becomes one character, a lone surrogate U+FFFD); an
// escape cut at the end of a read waits for the rest.
class StreamDecoder {
public:
    // `encoding` empty: the locale's. An encoding iconv does not know is read as UTF-8.
    explicit StreamDecoder(std::string encoding = {});
    ~StreamDecoder();
    StreamDecoder(const StreamDecoder&) = delete;
    StreamDecoder& operator=(const StreamDecoder&) = delete;

    // The text of this read that is complete so far.
    std::string decode(std::string_view bytes);
    // Everything still held, at the end of the output: incomplete bytes as U+FFFD, a cut escape
    // as written.
    std::string finish();

    const std::string& encoding() const { return encoding_; }

private:
    std::string convert(std::string_view bytes, bool final);
    std::string convert_utf8(std::string_view bytes, bool final);
    std::string convert_iconv(std::string_view bytes, bool final);
    std::string unescape(std::string text, bool final);

    std::string encoding_;
    void* iconv_ = nullptr;  // iconv_t when the encoding is not UTF-8
    std::string pending_bytes_;
    std::string pending_text_;
};

// Replaces each escape "\uXXXX" (either case) by its character; no carrying between calls.
std::string unescape_unicode(std::string_view text);

// Removes terminal control sequences: every complete escape sequence (ESC and one character
// from @ to Z or \ to _, or ESC [ parameters, intermediates and a final character), then every
// colour sequence that lost its ESC: "[", one to three digits, further ";" groups of one to
// three digits, and one letter ("[32m", "[1;31m", "[2K"; "[Error]" stays).
std::string strip_terminal_codes(std::string_view text);

}  // namespace kv
