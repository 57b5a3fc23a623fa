/*
 * Gives the notification channels their common steps: reading settings out of JSON parameters,
 * computing digests, cipher text and random text through crypto_api(), building HTTP requests and
 * judging the answers. On the HTTP path json_request() builds on request(), send_checked() turns
 * error statuses into exceptions, and json_body() yields an object whose result code code_is() can
 * test. The functions keep nothing between calls; time-outs, CA bundle and HTTP client arrive with
 * the services argument. Failed crypto calls and HTTP errors throw std::runtime_error, while
 * absent settings and unreadable JSON come back as a default or an empty value.
 */
#include "module/notification/channel_support.h"
#include "utils/json_depth.h"
#include "platform/hex.h"
#include "utils/crypto_api.h"

#include <stdexcept>

namespace kv::channel {

// Treating an empty string as absent lets callers write value_or(default) and have a blank setting
// fall back too. The number 25 becomes "25" through dump(), and an array or object becomes its
// JSON text.
std::optional<std::string> text(const nlohmann::json& params, const std::string& key) {
    if (!params.is_object()) return std::nullopt;
    auto it = params.find(key);
    if (it == params.end() || it->is_null()) return std::nullopt;
    std::string value = it->is_string() ? it->get<std::string>() : it->dump();
    if (value.empty()) return std::nullopt;
    return value;
}

// Unlike text(), an empty string counts here as false and not as absent. A word outside both
// lists, such as "maybe", gives `def`, as do arrays and objects.
bool flag(const nlohmann::json& params, const std::string& key, bool def) {
    if (!params.is_object()) return def;
    auto it = params.find(key);
    if (it == params.end() || it->is_null()) return def;
    if (it->is_boolean()) return it->get<bool>();
    if (it->is_number()) return it->get<double>() != 0;
    if (it->is_string()) {
        std::string v = it->get<std::string>();
        // std::tolower is undefined for negative values, so bytes above 127 must pass through
        // unsigned char first.
        for (auto& c : v) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (v == "true" || v == "1" || v == "yes" || v == "on") return true;
        if (v == "false" || v == "0" || v == "no" || v == "off" || v.empty()) return false;
    }
    return def;
}

std::string join_text(const std::string& title, const std::string& content) {
    if (content.empty()) return title;
    if (title.empty()) return content;
    return title + "\n" + content;
}

std::string base64(const std::string& bytes) {
    const CryptoApi& crypto = crypto_api();
    // Four characters for each started group of three bytes: 5 bytes give 4 * ((5 + 2) / 3) = 8.
    // EVP_EncodeBlock also writes a closing NUL, which lands on the string's own terminator; the
    // returned count leaves it out.
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    int n = crypto.EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::string md5_hex(const std::string& bytes) {
    const CryptoApi& crypto = crypto_api();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // EVP_Digest sets `len` to the real digest size, 16 for MD5, while the buffer has room for the
    // largest digest.
    if (!crypto.EVP_Digest(bytes.data(), bytes.size(), digest, &len, crypto.EVP_md5(), nullptr)) throw std::runtime_error("MD5 failed");
    return to_hex(digest, len);
}

std::string hmac_sha256_base64(const std::string& key, const std::string& message) {
    const CryptoApi& crypto = crypto_api();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!crypto.HMAC(crypto.EVP_sha256(), key.data(), static_cast<int>(key.size()),
              reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest, &len))
        throw std::runtime_error("HMAC failed");
    // Encodes the raw digest bytes, not their hex form: 32 bytes become 44 characters.
    return base64(std::string(reinterpret_cast<char*>(digest), len));
}

std::string aes_base64(const std::string& key, const std::string& method, const std::string& iv,
                       const std::string& plain) {
    const CryptoApi& crypto = crypto_api();
    const bool cbc = method == "cbc";
    // The method is compared exactly, so "CBC" in capitals is refused. All argument checks come
    // before the context is created, so their exceptions have nothing to free.
    if (!cbc && method != "ecb") throw std::runtime_error("unsupported cipher method: " + method);
    const EVP_CIPHER* cipher = nullptr;
    switch (key.size()) {
        case 16: cipher = cbc ? crypto.EVP_aes_128_cbc() : crypto.EVP_aes_128_ecb(); break;
        case 24: cipher = cbc ? crypto.EVP_aes_192_cbc() : crypto.EVP_aes_192_ecb(); break;
        case 32: cipher = cbc ? crypto.EVP_aes_256_cbc() : crypto.EVP_aes_256_ecb(); break;
        default: throw std::runtime_error("the cipher key must be 16, 24 or 32 characters long");
    }
    // ECB takes no IV, so whatever is in `iv` is ignored for it.
    if (cbc && iv.size() != 16) throw std::runtime_error("the cipher IV must be 16 characters long");
    EVP_CIPHER_CTX* ctx = crypto.EVP_CIPHER_CTX_new();
    if (!ctx) throw std::runtime_error("cipher unavailable");
    // PKCS#7 adds 1 to 16 bytes, so 32 spare bytes are enough even when the text already fills its
    // last block.
    std::string out(plain.size() + 32, '\0');
    int n = 0, tail = 0;
    // The chain stops at the first failing step and only records the result, so the context is
    // freed on both paths before anything throws. The final block goes right behind the `n` bytes
    // already written.
    const bool ok =
        crypto.EVP_EncryptInit_ex(ctx, cipher, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                                  cbc ? reinterpret_cast<const unsigned char*>(iv.data()) : nullptr) == 1 &&
        crypto.EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n,
                                 reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size())) == 1 &&
        crypto.EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + n, &tail) == 1;
    crypto.EVP_CIPHER_CTX_free(ctx);
    if (!ok) throw std::runtime_error("encryption failed");
    // For 20 bytes of text, n is 16 and tail is 16, so 32 bytes remain and the unused rest is cut
    // off before encoding.
    out.resize(static_cast<std::size_t>(n + tail));
    return base64(out);
}

std::string random_text(std::size_t n) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string bytes(n, '\0');
    if (crypto_api().RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(n)) != 1)
        throw std::runtime_error("no random bytes");
    // `sizeof` counts the closing NUL, hence the - 1 that leaves 62 characters. A byte of 200
    // gives 200 % 62 = 14, the letter O; without the unsigned cast a negative char would give a
    // wrong index.
    for (auto& c : bytes) c = kAlphabet[static_cast<unsigned char>(c) % (sizeof kAlphabet - 1)];
    return bytes;
}

HttpRequest request(const NotifierServices& services, const std::string& method, const std::string& url) {
    HttpRequest req;
    req.method = method;
    req.url = url;
    req.timeout_s = services.timeout_s;
    // Connecting may take at most 10 seconds, and no longer than the whole request: a time-out of
    // 30 gives 10, one of 5 gives 5.
    req.connect_timeout_s = std::min(10.0, services.timeout_s);
    req.ca_bundle = services.ca_bundle;
    return req;
}

HttpRequest json_request(const NotifierServices& services, const std::string& url, const nlohmann::json& body,
                         const std::string& content_type) {
    HttpRequest req = request(services, "POST", url);
    req.headers.emplace_back("Content-Type", content_type);
    // dump() throws when a string in the body is not valid UTF-8, so such a message fails here
    // before anything is sent.
    req.body = body.dump();
    return req;
}

HttpResponse send_checked(const NotifierServices& services, const HttpRequest& req) {
    HttpResponse res = services.http.send(req);
    if (res.status >= 400)
        throw std::runtime_error(redact_url(req.url) + " answered HTTP " + std::to_string(res.status));
    return res;
}

nlohmann::json json_body(const HttpResponse& response) {
    // The nesting is measured on the raw text, so an answer that is too deep is dropped before the
    // parser sees it.
    if (json_nesting_depth(response.body) > kMaxJsonDepth) return nlohmann::json::object();
    // With exceptions switched off, bad JSON yields a discarded value; it is not an object, so the
    // check below covers it as well.
    auto parsed = nlohmann::json::parse(response.body, nullptr, false);
    if (!parsed.is_object()) return nlohmann::json::object();
    return parsed;
}

bool code_is(const nlohmann::json& answer, const std::string& key, long long expected,
             std::optional<long long> when_missing) {
    const auto it = answer.is_object() ? answer.find(key) : answer.end();
    // An empty `when_missing` equals no integer, so a missing key is then a failure. An answer
    // that is not an object is handled like one without the key.
    if (!answer.is_object() || it == answer.end()) return when_missing == expected;
    // This test must come before the signed one, because is_number_integer() is true for unsigned
    // values too. Read as signed, 18446744073709551615 would turn into -1 and match an expected
    // -1.
    if (it->is_number_unsigned()) return expected >= 0 && it->get<unsigned long long>() == static_cast<unsigned long long>(expected);
    return it->is_number_integer() && it->get<long long>() == expected;
}

std::string masked_url(const std::string& url) {
    std::string base = redact_url(url);
    // The mask is added only when redact_url() shortened the address, so one with nothing removed
    // is shown without it.
    return base.size() < url.size() ? base + "/***" : base;
}

}  // namespace kv::channel
