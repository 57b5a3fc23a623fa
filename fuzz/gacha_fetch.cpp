// What the gacha record service answers, of any bytes: a fetch of every pool merges records, stops
// with a message, or raises, never crashes or pages forever.
#include <exception>
#include <string>

#include "answering_client.h"
#include "app/tools/warp_export.h"
#include "app/tools/warp_fetch.h"
#include "fuzz_support.h"
#include "platform/fake_clock.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto& dir = kv::fuzz::work_dir();
    if (size < 1) return 0;
    kv::fuzz::AnsweringClient http;
    http.status = data[0] & 1 ? 200 : 200 + (data[0] >> 1) * 2;
    http.body = std::string(kv::fuzz::view(data + 1, size - 1));
    kv::platform::FakeClock clock;
    kv::WarpExport store;
    kv::WarpFetch fetch(store, http, clock, dir);
    try {
        (void)fetch.fetch_data("http://127.0.0.1:9", "authkey=K&lang=zh-cn",
                               data[0] & 2 ? kv::WarpFetchMode::Full : kv::WarpFetchMode::Normal);
    } catch (const std::exception&) {
    }
    return 0;
}
