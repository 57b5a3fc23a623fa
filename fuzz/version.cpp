// Version texts of release answers against the installed one, both ways.
#include <string>

#include "fuzz_support.h"
#include "module/update/version_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(kv::fuzz::view(data, size));
    (void)kv::is_update_available(text, "v2.7.0");
    (void)kv::is_update_available("v2.7.0", text);
    (void)kv::is_update_available(text, text);
    (void)kv::normalize_sha256(text);
    return 0;
}
