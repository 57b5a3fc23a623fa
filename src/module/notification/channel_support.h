#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "module/notification/notifier_factory.h"
#include "utils/http_client.h"

// Helpers shared by the channel implementations.
namespace kv::channel {

// A parameter as text: strings as they are, numbers and booleans written out; none when
// absent, null or empty.
std::optional<std::string> text(const nlohmann::json& params, const std::string& key);
bool flag(const nlohmann::json& params, const std::string& key, bool def);
// Title alone, content alone, or both on two lines.
std::string join_text(const std::string& title, const std::string& content);

std::string base64(const std::string& bytes);
std::string md5_hex(const std::string& bytes);
std::string hmac_sha256_base64(const std::string& key, const std::string& message);
// AES with PKCS#7 padding, base64 of the cipher text: the key's length (16, 24, 32) picks the
// strength, `method` "cbc" (with the 16-byte `iv`) or "ecb". Throws on another key length or method.
std::string aes_base64(const std::string& key, const std::string& method, const std::string& iv,
                       const std::string& plain);
// `n` random letters and digits.
std::string random_text(std::size_t n);

// A request with the channels' time-outs and CA bundle.
HttpRequest request(const NotifierServices& services, const std::string& method, const std::string& url);
HttpRequest json_request(const NotifierServices& services, const std::string& url, const nlohmann::json& body,
                         const std::string& content_type = "application/json");
// Sends; an HTTP error status (400 and up) throws. Error texts show scheme and host only.
HttpResponse send_checked(const NotifierServices& services, const HttpRequest& req);
// The body as a JSON object; an empty object when it is not one.
nlohmann::json json_body(const HttpResponse& response);
// Whether the answer's `key` holds the integer `expected`. Only a JSON integer can: 0.5, 1e99,
// "0" and true never equal 0. An answer without the key reads as `when_missing` (none: a failure).
bool code_is(const nlohmann::json& answer, const std::string& key, long long expected,
             std::optional<long long> when_missing = std::nullopt);
// Scheme + host of an address with "***" for whatever follows, for log lines.
std::string masked_url(const std::string& url);

}  // namespace kv::channel
