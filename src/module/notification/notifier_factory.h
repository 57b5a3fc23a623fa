#pragma once

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace kv {

class HttpClient;
class SmtpClient;
class PushClient;
class LogSink;
class Notifier;
namespace platform {
class RegistryStore;
}

// Addresses of the services whose hosts are fixed by the service; each is a setting
// (`notify_service_hosts`) so tests and private deployments can point elsewhere.
struct ServiceHosts {
    std::string kook = "https://www.kookapp.cn";
    std::string lark = "https://open.feishu.cn";
    std::string meow = "https://api.chuckfang.com";
    std::string serverchan3 = "https://ft07.com";       // key "sctp{n}t...": https://{n}.push.ft07.com
    std::string serverchan_turbo = "https://sctapi.ftqq.com";
    std::string wecom = "https://qyapi.weixin.qq.com";
    std::string telegram = "api.telegram.org";
    std::string pushplus = "https://www.pushplus.plus";
    std::string pushdeer = "https://api2.pushdeer.com";
    std::string bark = "https://api.day.app";            // or the channel's own `url`
    std::string dingtalk = "https://oapi.dingtalk.com";
    std::string gotify;                                   // self-hosted: the channel's `url`

    // Overlays the mapping `notify_service_hosts` of a configuration document.
    static ServiceHosts from_config(const nlohmann::json& config);
};

// What every channel reaches the outside through.
struct NotifierServices {
    HttpClient& http;
    SmtpClient& smtp;
    PushClient& push;
    platform::RegistryStore& registry;   // Internet Settings for the system PAC address
    ServiceHosts hosts;
    std::string ca_bundle;               // `notify_ca_bundle`; empty: the system's
    double timeout_s = 30;               // `notify_timeout`: every request of every channel
};

// Builds channels by name.
class NotifierFactory {
public:
    explicit NotifierFactory(NotifierServices services) : services_(std::move(services)) {}

    // Picks up hosts, CA bundle and time-out from a configuration document.
    void load_settings(const nlohmann::json& config);
    const NotifierServices& services() const { return services_; }

    // A known name gets its channel; "gotify", "pushplus", "pushdeer", "serverchanturbo", "bark",
    // "dingtalk", "discord" and any other name the push client (which fails at send time for names it does not know). Throws when the
    // channel refuses its parameters.
    std::unique_ptr<Notifier> create_notifier(const std::string& notifier_name, const nlohmann::json& params,
                                              LogSink& logger);

private:
    NotifierServices services_;
};

}  // namespace kv
