#pragma once

#include <optional>
#include <string>

namespace kv {

// One board slot's content in currency wars: a character's name, where it may stand ("forward",
// "backward" or "all") and its value (the cost read from its panel, or a strategy's value).
// A record with neither name nor position is an empty slot.
struct CurrencyWarsCharacter {
    std::optional<std::string> name;
    std::optional<std::string> pos;
    int money = 1;

    bool empty() const { return !name && !pos; }
    bool named() const { return name.has_value(); }
    bool operator==(const CurrencyWarsCharacter&) const = default;
};

}  // namespace kv
