// A screens.json of any bytes: the screen graph's loader reads it or refuses it with its name.
#include <exception>

#include "fuzz_support.h"
#include "module/screen/screen.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto file = kv::fuzz::work_dir() / "screens.json";
    kv::fuzz::write_bytes(file, kv::fuzz::view(data, size));
    try {
        kv::Screen::check_file(file);
    } catch (const std::exception&) {
    }
    return 0;
}
