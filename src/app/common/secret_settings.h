#pragma once

#include <string_view>

namespace kv {

// Whether a configuration key holds a secret that is never shown in the clear, logged or put on a
// card's content line: the mirror service's key, and every notification parameter
// "notify_<name>_<parameter>" whose parameter name holds "token", "password", "secret", "key",
// "sign" or "webhook" in any letter case.
bool is_secret_setting(std::string_view key);

}  // namespace kv
