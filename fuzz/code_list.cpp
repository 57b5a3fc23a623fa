// The published list of redemption codes, of any bytes, as a service answers it and as the local
// copy holds it: the valid codes of a server, or a failure, never a crash.
#include <chrono>
#include <exception>
#include <string>

#include "answering_client.h"
#include "fuzz_support.h"
#include "module/logger/logger.h"
#include "tasks/activity/redemption_codes.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto& dir = kv::fuzz::work_dir();
    if (size < 1) return 0;
    static kv::Logger logger("ERROR", 30, dir / "logs");
    const std::string_view bytes = kv::fuzz::view(data + 1, size - 1);
    kv::fuzz::AnsweringClient http;
    http.body = std::string(bytes);
    http.content_type = data[0] & 2 ? "text/plain" : "application/json";
    kv::CodeListSources sources;
    sources.client = &http;
    sources.logger = &logger;
    sources.local_copy = dir / "codes.json";
    if (data[0] & 4) sources.urls = {"http://127.0.0.1:9/codes.json"};
    kv::fuzz::write_bytes(sources.local_copy, bytes);
    try {
        (void)kv::valid_codes_for_server(data[0] & 1 ? "cn" : "global",
                                         std::chrono::system_clock::time_point(std::chrono::hours(24 * 20000)),
                                         sources);
    } catch (const std::exception&) {
    }
    return 0;
}
