// A gacha record file to import (SRGF or UIGF JSON of any bytes): imported or refused.
#include <exception>

#include "app/tools/warp_file.h"
#include "app/tools/warp_formats.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const kv::WarpExport store = kv::import_warp_text(kv::fuzz::view(data, size), 0, "1.0");
        (void)store;
    } catch (const std::exception&) {
    }
    try {
        const auto doc = nlohmann::ordered_json::parse(kv::fuzz::view(data, size));
        if (kv::detect_format(doc) == "srgf") (void)kv::srgf_to_uigf_hkrpg(doc);
        if (kv::detect_format(doc) == "uigf") (void)kv::uigf_to_srgf_hkrpg(doc);
    } catch (const std::exception&) {
    }
    return 0;
}
