// The YAML reader and writer: a document that reads is written back to a text that reads as the
// same value.
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>

#include "fuzz_support.h"
#include "utils/yaml_document.h"

namespace {

// Value equality where a NaN equals a NaN (".nan" reads back as a NaN, which equals nothing).
bool same(const nlohmann::ordered_json& a, const nlohmann::ordered_json& b) {
    if (a.is_number_float() && b.is_number_float() && std::isnan(a.get<double>()) && std::isnan(b.get<double>()))
        return true;
    if (a.type() != b.type() || a.size() != b.size()) return false;
    if (a.is_array()) {
        for (std::size_t i = 0; i < a.size(); ++i)
            if (!same(a[i], b[i])) return false;
        return true;
    }
    if (a.is_object()) {
        for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y)
            if (x.key() != y.key() || !same(x.value(), y.value())) return false;
        return true;
    }
    return a == b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::optional<kv::YamlDocument> doc;
    try {
        doc = kv::YamlDocument::parse(kv::fuzz::view(data, size));
    } catch (const std::exception&) {
        return 0;
    }
    std::string written;
    try {
        written = doc->dump();
    } catch (const std::exception&) {
        return 0;  // a value the writer refuses (text that is no UTF-8): refused, not mangled
    }
    try {
        const kv::YamlDocument again = kv::YamlDocument::parse(written);
        if (!same(again.value(), doc->value())) {
            std::fprintf(stderr, "written (%zu bytes):\n", written.size());
            std::fwrite(written.data(), 1, written.size(), stderr);
            std::abort();
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "written text does not read: %s\n%s\n", e.what(), written.c_str());
        std::abort();
    }
    return 0;
}
