#include "module/notification/push_client.h"

#include <stdexcept>

#include "module/notification/channel_support.h"
#include "module/notification/notifier_factory.h"
#include "module/notification/notify_text.h"

namespace kv {

namespace {

using channel::text;

std::string need(const nlohmann::json& p, const std::string& channel, const std::string& key) {
    auto v = text(p, key);
    if (!v) throw std::runtime_error(channel + ": " + trf("缺少参数 {key}", fmt::arg("key", key)));
    return *v;
}

std::string trimmed_base(std::string url) {
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

}  // namespace

void HttpPushClient::send(const std::string& name, const nlohmann::json& p, const NotifierServices& s) {
    std::string title = text(p, "title").value_or("");
    std::string content = text(p, "content").value_or("");
    if (name == "custom") {
        std::string url = need(p, name, "url");
        std::string method = text(p, "method").value_or("POST");
        for (auto& c : method) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        HttpRequest req = channel::request(s, method, url);
        req.headers.emplace_back("Content-Type", "application/json");
        req.body = (p.contains("data") ? p["data"] : nlohmann::json::object()).dump();
        channel::send_checked(s, req);
    } else if (name == "gocqhttp") {
        std::string base = trimmed_base(need(p, name, "endpoint"));
        std::string type = text(p, "message_type").value_or("private");
        nlohmann::json body = {{"message_type", type}, {"message", channel::join_text(title, content)}};
        if (type == "group") body["group_id"] = need(p, name, "group_id");
        else body["user_id"] = need(p, name, "user_id");
        HttpRequest req = channel::json_request(s, base + "/send_msg", body);
        if (auto token = text(p, "token")) req.headers.emplace_back("Authorization", "Bearer " + *token);
        nlohmann::json answer = channel::json_body(channel::send_checked(s, req));
        if (answer.contains("status") && answer["status"] == "failed")
            throw std::runtime_error("gocqhttp: " + answer.value("wording", answer.value("msg", std::string("failed"))));
    } else if (name == "gotify") {
        std::string base = trimmed_base(text(p, "url").value_or(s.hosts.gotify));
        if (base.empty()) throw std::runtime_error("gotify: " + trf("缺少参数 {key}", fmt::arg("key", "url")));
        nlohmann::json body = {{"title", title}, {"message", content}};
        if (auto prio = text(p, "priority")) body["priority"] = std::stoi(*prio);
        HttpRequest req = channel::json_request(s, base + "/message", body);
        // The application token goes in a header, never in the address.
        req.headers.emplace_back("X-Gotify-Key", need(p, name, "token"));
        channel::send_checked(s, req);
    } else if (name == "pushplus") {
        nlohmann::json body = {{"token", need(p, name, "token")}, {"title", title}, {"content", content}};
        if (auto topic = text(p, "topic")) body["topic"] = *topic;
        body["template"] = text(p, "template").value_or("html");
        nlohmann::json answer = channel::json_body(channel::send_checked(s, channel::json_request(s, s.hosts.pushplus + "/send", body)));
        if (answer.value("code", 200) != 200) throw std::runtime_error("pushplus: " + answer.value("msg", answer.dump()));
    } else if (name == "pushdeer") {
        std::string base = trimmed_base(text(p, "server").value_or(s.hosts.pushdeer));
        HttpRequest req = channel::request(s, "POST", base + "/message/push");
        req.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
        req.body = "pushkey=" + url_encode(need(p, name, "pushkey")) + "&text=" + url_encode(title) +
                   "&desp=" + url_encode(content) + "&type=markdown";
        nlohmann::json answer = channel::json_body(channel::send_checked(s, req));
        if (answer.value("code", 0) != 0) throw std::runtime_error("pushdeer: " + answer.value("error", answer.dump()));
    } else {
        throw std::runtime_error(trf("未知的推送通道: {name}", fmt::arg("name", name)));
    }
}

}  // namespace kv
