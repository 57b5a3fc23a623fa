// What the browser's DevTools port sends, of any bytes: the WebSocket stream cut in chunks of any
// size gives messages or a protocol error, and every text message read as an answer gives its
// id, its result or its capture's bytes, or raises; never a crash or a hang.
#include <exception>
#include <string>

#include "fuzz_support.h"
#include "utils/devtools_socket.h"
#include "utils/webdriver.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::size_t step = 1 + data[0] % 64;
    const std::size_t limit = data[1] % 2 ? 1u << 20 : 256;
    const std::string_view stream = kv::fuzz::view(data + 2, size - 2);
    kv::WsFrameReader reader(limit);
    try {
        for (std::size_t at = 0; at < stream.size(); at += step) {
            reader.feed(stream.substr(at, step));
            while (auto m = reader.next()) {
                if (m->kind != kv::WsFrameReader::Kind::Text) continue;
                (void)kv::devtools_message_id(m->data);
                try {
                    (void)kv::devtools_capture_bytes(m->data);
                } catch (const std::exception&) {
                }
            }
        }
    } catch (const std::runtime_error&) {
    }
    return 0;
}
