#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace kv {

class HttpClient;
struct NotifierServices;

// A multi-channel push client: named channels ("custom", "gocqhttp", "gotify", "pushplus",
// "pushdeer", "serverchanturbo", "bark", "dingtalk", "discord"), each sent with named parameters
// (title and content among them).
class PushClient {
public:
    virtual ~PushClient() = default;
    // Throws std::runtime_error for an unknown channel, missing parameters or a failed request.
    virtual void send(const std::string& channel, const nlohmann::json& params, const NotifierServices& services) = 0;
};

// The channels over HTTP.
class HttpPushClient final : public PushClient {
public:
    explicit HttpPushClient(HttpClient& http) : http_(http) {}
    void send(const std::string& channel, const nlohmann::json& params, const NotifierServices& services) override;

private:
    HttpClient& http_;
};

}  // namespace kv
