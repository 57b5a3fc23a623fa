#pragma once

#include <string>
#include <string_view>

namespace kv {

// Markdown to HTML on md4c (CommonMark; `tables` adds the table extension). Throws
// std::runtime_error when the converter fails.
std::string markdown_to_html(std::string_view markdown, bool tables = false);

// Makes an outside text safe to place in Markdown text: HTML's special characters become
// entities, other ASCII punctuation is escaped with a backslash and line breaks, tabs and other
// control characters become spaces, so the text can neither open a block, a link, an image or
// emphasis nor inject markup.
std::string escape_markdown_text(std::string_view text);

}  // namespace kv
