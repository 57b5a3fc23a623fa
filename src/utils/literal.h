#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace kv {

// Reads a typed text as one literal value of the configuration: whole numbers (sign, 0x/0o/0b
// prefixes, `_` digit groups), decimals (point and/or exponent), True, False, None, texts in
// single or double quotes with backslash escapes, lists [..] and maps {'key': ..} (trailing comma
// allowed), with blanks around every token. The text is parsed, never evaluated. Anything else
// gives nullopt: an empty text, a bare word, an expression or call, a decimal whole number with a
// leading zero ("0123"), a whole number outside 64 bits, a map key that is not a text, nesting
// deeper than 64 levels and texts longer than 64 KiB.
std::optional<nlohmann::json> parse_literal(std::string_view text);

// Writes a value in the same notation: texts in single quotes with escapes, True/False/None,
// decimals always with a point or an exponent, lists and maps with ", " between items.
// parse_literal(format_literal(v)) gives v back for every value the reader produces.
std::string format_literal(const nlohmann::json& value);

// The text an edit box shows for a stored value: a text as it stands, anything else in literal
// notation (numbers in decimal, True/False, None, lists and maps with quoted texts inside).
std::string literal_edit_text(const nlohmann::json& value);

}  // namespace kv
