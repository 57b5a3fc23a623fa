/*
 * Turns a channel name and its parameters into a channel object, using hosts, a CA bundle and a
 * time-out common to all channels. load_settings refreshes these in services_ from the
 * configuration, and create_notifier passes them to the builder chosen by name, so the settings
 * must be loaded before channels are created. Names without a test of their own end at the general
 * push channel.
 */
#include "module/notification/notifier_factory.h"

#include "module/notification/channels.h"
#include "module/notification/notifier.h"

namespace kv {

ServiceHosts ServiceHosts::from_config(const nlohmann::json& config) {
    ServiceHosts h;
    if (!config.is_object()) return h;
    auto it = config.find("notify_service_hosts");
    if (it == config.end() || !it->is_object()) return h;
    auto take = [&](const char* key, std::string& field) {
        auto v = it->find(key);
        if (v != it->end() && v->is_string() && !v->get<std::string>().empty()) {
            field = v->get<std::string>();
            while (field.size() > 1 && field.back() == '/') field.pop_back();
        }
    };
    take("kook", h.kook);
    take("lark", h.lark);
    take("meow", h.meow);
    take("serverchan3", h.serverchan3);
    take("serverchan_turbo", h.serverchan_turbo);
    take("wecom", h.wecom);
    // The built-in value has no scheme; an override is stored as written, apart from trailing
    // slashes.
    take("telegram", h.telegram);
    take("pushplus", h.pushplus);
    take("pushdeer", h.pushdeer);
    take("gotify", h.gotify);
    take("bark", h.bark);
    take("dingtalk", h.dingtalk);
    return h;
}

void NotifierFactory::load_settings(const nlohmann::json& config) {
    // Everything returns to its default first, so a setting removed from the document does not
    // survive a reload.
    services_.hosts = ServiceHosts::from_config(config);
    services_.ca_bundle.clear();
    services_.timeout_s = 30;
    if (!config.is_object()) return;
    auto ca = config.find("notify_ca_bundle");
    if (ca != config.end() && ca->is_string()) services_.ca_bundle = ca->get<std::string>();
    auto timeout = config.find("notify_timeout");
    // Zero, negative and non-numeric values keep the 30 seconds; a fraction such as 0.5 is
    // accepted.
    if (timeout != config.end() && timeout->is_number() && timeout->get<double>() > 0)
        services_.timeout_s = timeout->get<double>();
}

std::unique_ptr<Notifier> NotifierFactory::create_notifier(const std::string& name, const nlohmann::json& params,
                                                           LogSink& logger) {
    const auto& s = services_;
    // Names are compared exactly, so "Telegram" would miss its test and end at the last line.
    if (name == "gotify" || name == "pushplus" || name == "pushdeer") return channels::onepush(name, params, logger, s, true);
    if (name == "telegram") return channels::telegram(params, logger, s);
    if (name == "matrix") return channels::matrix(params, logger, s);
    if (name == "onebot") return channels::onebot(params, logger, s);
    if (name == "smtp") return channels::smtp(params, logger, s);
    if (name == "gocqhttp") return channels::gocqhttp(params, logger, s);
    if (name == "wechatworkapp") return channels::wechatworkapp(params, logger, s);
    if (name == "wechatworkbot") return channels::wechatworkbot(params, logger, s);
    if (name == "custom") return channels::custom(params, logger, s);
    if (name == "lark") return channels::lark(params, logger, s);
    if (name == "serverchan3") return channels::serverchan3(params, logger, s);
    if (name == "kook") return channels::kook(params, logger, s);
    if (name == "webhook") return channels::webhook(params, logger, s);
    if (name == "meow") return channels::meow(params, logger, s);
    return channels::onepush(name, params, logger, s, false);
}

}  // namespace kv
