#include "module/notification/channel_support.h"
#include "platform/hex.h"
#include "utils/crypto_api.h"

#include <stdexcept>

namespace kv::channel {

std::optional<std::string> text(const nlohmann::json& params, const std::string& key) {
    if (!params.is_object()) return std::nullopt;
    auto it = params.find(key);
    if (it == params.end() || it->is_null()) return std::nullopt;
    std::string value = it->is_string() ? it->get<std::string>() : it->dump();
    if (value.empty()) return std::nullopt;
    return value;
}

bool flag(const nlohmann::json& params, const std::string& key, bool def) {
    if (!params.is_object()) return def;
    auto it = params.find(key);
    if (it == params.end() || it->is_null()) return def;
    if (it->is_boolean()) return it->get<bool>();
    if (it->is_number()) return it->get<double>() != 0;
    if (it->is_string()) {
        std::string v = it->get<std::string>();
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
    return base64(std::string(reinterpret_cast<char*>(digest), len));
}

HttpRequest request(const NotifierServices& services, const std::string& method, const std::string& url) {
    HttpRequest req;
    req.method = method;
    req.url = url;
    req.timeout_s = services.timeout_s;
    req.connect_timeout_s = std::min(10.0, services.timeout_s);
    req.ca_bundle = services.ca_bundle;
    return req;
}

HttpRequest json_request(const NotifierServices& services, const std::string& url, const nlohmann::json& body,
                         const std::string& content_type) {
    HttpRequest req = request(services, "POST", url);
    req.headers.emplace_back("Content-Type", content_type);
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
    auto parsed = nlohmann::json::parse(response.body, nullptr, false);
    return parsed.is_object() ? parsed : nlohmann::json::object();
}

std::string masked_url(const std::string& url) {
    std::string base = redact_url(url);
    return base.size() < url.size() ? base + "/***" : base;
}

}  // namespace kv::channel
