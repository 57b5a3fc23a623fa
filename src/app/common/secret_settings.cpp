/*
 * Decides from the name of a configuration key alone, without seeing its value, whether the
 * setting is secret.
 */
#include "app/common/secret_settings.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace kv {

bool is_secret_setting(std::string_view key) {
    if (key == "mirrorchyan_cdk") return true;
    constexpr std::string_view prefix = "notify_";
    if (key.substr(0, prefix.size()) != prefix) return false;
    const std::string_view rest = key.substr(prefix.size());
    const auto cut = rest.find('_');
    // Both the name and the parameter must be non-empty. "notify_mail_Token" splits into "mail"
    // and "Token", while "notify_mail" and "notify_mail_" are not secret.
    if (cut == std::string_view::npos || cut == 0 || cut + 1 >= rest.size()) return false;
    std::string parameter(rest.substr(cut + 1));
    std::transform(parameter.begin(), parameter.end(), parameter.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const std::string_view word : {"token", "password", "secret", "key", "sign", "webhook"}) {
        if (parameter.find(word) != std::string::npos) return true;
    }
    return false;
}

}  // namespace kv
