#pragma once

#include <cstddef>
#include <string>

namespace kv {

// Lower-case hexadecimal of a byte run, optionally with a separator between bytes.
inline std::string to_hex(const void* data, std::size_t size, const char* separator = "") {
    static const char* digits = "0123456789abcdef";
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
        if (i) out += separator;
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

}  // namespace kv
