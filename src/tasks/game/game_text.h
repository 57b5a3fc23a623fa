#pragma once

#include <initializer_list>
#include <string>
#include <utility>

namespace kv {

// Puts values into the named placeholders of a (translated) text: "{error}" and the like.
inline std::string fill(std::string text, std::initializer_list<std::pair<const char*, std::string>> values) {
    for (const auto& [name, value] : values) {
        const std::string key = std::string("{") + name + "}";
        for (std::size_t pos = text.find(key); pos != std::string::npos; pos = text.find(key, pos + value.size()))
            text.replace(pos, key.size(), value);
    }
    return text;
}

}  // namespace kv
