#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

namespace kv {

// Where DevTools commands go: the cloud front end, which passes them to the browser driver of
// the moment. Throws when there is no browser.
class CdpCommandSender {
public:
    virtual ~CdpCommandSender() = default;
    virtual nlohmann::json execute_cdp_cmd(const std::string& method, const nlohmann::json& params) = 0;
};

}  // namespace kv
