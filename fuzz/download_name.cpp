// A download's file name from the server's Content-Disposition header.
#include <cstdlib>

#include "fuzz_support.h"
#include "module/update/downloader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string header(kv::fuzz::view(data, size));
    if (const auto name = kv::resolve_filename_from_content_disposition(header)) {
        if (name->find('/') != std::string::npos || *name == ".." || *name == ".") std::abort();
    }
    (void)kv::plain_file_name(header);
    return 0;
}
