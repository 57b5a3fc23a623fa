#pragma once

#include <optional>
#include <string>

#include "module/update/download_proxy.h"
#include "utils/http_client.h"

namespace kv {

// The HTTP client's proxy setting for a URL under the update proxy mapping: the mapping's entry
// for the URL's scheme, or no proxy at all when the mapping has none.
inline ProxySetting proxy_setting_for(const std::string& url, const std::optional<ProxyMapping>& mapping) {
    ProxySetting setting;
    if (!mapping) {
        setting.mode = ProxySetting::Mode::None;
        return setting;
    }
    std::string scheme = url.substr(0, url.find("://"));
    auto it = mapping->find(scheme);
    if (it == mapping->end()) {
        setting.mode = ProxySetting::Mode::None;
        return setting;
    }
    setting.mode = ProxySetting::Mode::Manual;
    setting.url = it->second;
    return setting;
}

}  // namespace kv
