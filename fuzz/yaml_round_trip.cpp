// The YAML reader and writer: a document that reads is written back to a text that reads as the
// same value.
#include <cstdlib>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>

#include "fuzz_support.h"
#include "utils/yaml_document.h"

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
        if (again.value() != doc->value()) {
            std::fprintf(stderr, "written:\n%s\n", written.c_str());
            std::abort();
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "written text does not read: %s\n%s\n", e.what(), written.c_str());
        std::abort();
    }
    return 0;
}
