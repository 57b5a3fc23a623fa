/*
 * Converts Markdown to HTML through md4c, and escapes plain text so that it shows literally when
 * placed in Markdown.
 */
#include "app/common/markdown_html.h"

#include <md4c-html.h>

#include <stdexcept>

namespace kv {

namespace {

// md4c delivers the HTML in pieces through this callback; `out` is the string that
// markdown_to_html hands over as user data.
void append_html(const MD_CHAR* text, MD_SIZE size, void* out) {
    static_cast<std::string*>(out)->append(text, size);
}

}  // namespace

std::string markdown_to_html(std::string_view markdown, bool tables) {
    std::string html;
    const unsigned flags = MD_DIALECT_COMMONMARK | (tables ? MD_FLAG_TABLES : 0u);
    if (md_html(markdown.data(), static_cast<MD_SIZE>(markdown.size()), &append_html, &html, flags, 0) != 0)
        throw std::runtime_error("Markdown conversion failed");
    return html;
}

std::string escape_markdown_text(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 8);
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
            case '<':
                out += "&lt;";
                continue;
            case '>':
                out += "&gt;";
                continue;
            case '&':
                out += "&amp;";
                continue;
            case '"':
                out += "&quot;";
                continue;
            default:
                break;
        }
        // The four characters above never get here, as `continue` moves on to the next one, so "<"
        // gets no backslash. "a*b" becomes "a\*b"; bytes from 0x80 up belong to UTF-8 sequences
        // and stay as they are.
        if (u < 0x20 || u == 0x7f) {
            out += ' ';
        } else if (u < 0x80 && ((u >= 0x21 && u <= 0x2f) || (u >= 0x3a && u <= 0x40) || (u >= 0x5b && u <= 0x60) ||
                                (u >= 0x7b && u <= 0x7e))) {
            out += '\\';
            out += c;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace kv
