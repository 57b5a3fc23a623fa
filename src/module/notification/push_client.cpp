/*
 * Sends one message through the HTTP interface of the service picked by name. The branches for
 * known services read their parameters, build a request and pass it to send_checked; where the
 * service reports its result in the reply body, that is checked too. Missing required parameters
 * and refused messages surface as exceptions, the former before a request goes out.
 * HttpPushClient::send keeps no state between calls: its input is the parameters and the
 * NotifierServices.
 */
#include "module/notification/push_client.h"

#include <chrono>
#include <initializer_list>
#include <stdexcept>
#include <utility>

#include "module/notification/channel_support.h"
#include "module/notification/notifier_factory.h"
#include "module/notification/notify_text.h"

namespace kv {

namespace {

using channel::text;

// Reads a required parameter. The exception names channel and key, so a log line shows which
// setting to fill in; optional parameters go through text directly.
std::string need(const nlohmann::json& p, const std::string& channel, const std::string& key) {
    auto v = text(p, key);
    if (!v) throw std::runtime_error(channel + ": " + trf("缺少参数 {key}", fmt::arg("key", key)));
    return *v;
}

std::string trimmed_base(std::string url) {
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

// "0x3498db", "#3498db" or a decimal number.
long long colour_value(const std::string& text) {
    try {
        // used counts the characters stoll consumed and then the prefix, so it equals the full
        // length only if nothing is left over. "0x3498db" gives 6 + 2 = 8 and the value 3447003,
        // while "12px" stops at 2 of 4 and is refused.
        std::size_t used = 0;
        long long v = 0;
        if (text.rfind("0x", 0) == 0 || text.rfind("0X", 0) == 0) v = std::stoll(text.substr(2), &used, 16), used += 2;
        else if (text.rfind('#', 0) == 0) v = std::stoll(text.substr(1), &used, 16), used += 1;
        else v = std::stoll(text, &used, 10);
        // A number outside 0 to 0xFFFFFF falls through to the same error as text that stoll cannot
        // read.
        if (used == text.size() && v >= 0 && v <= 0xFFFFFF) return v;
    } catch (const std::exception&) {
    }
    throw std::runtime_error("discord: " + trf("颜色值无效: {color}", fmt::arg("color", text)));
}

// Bark: POST {server}/push with the device key and the message as JSON; with a cipher key the
// message goes encrypted (AES, key length 16/24/32 chosen by the key, CBC with a fresh IV or ECB)
// as `ciphertext` to {server}/{device key}.
void send_bark(const nlohmann::json& p, const std::string& title, const std::string& content,
               const NotifierServices& s) {
    // The channel's own address wins over the configured host.
    const std::string base = trimmed_base(text(p, "url").value_or(s.hosts.bark));
    const std::string key = need(p, "bark", "key");
    nlohmann::json body = {{"title", title}, {"body", content}};
    for (const auto& [param, field] : std::initializer_list<std::pair<const char*, const char*>>{
             {"group", "group"}, {"icon", "icon"}, {"sound", "sound"}, {"copy", "copy"}})
        if (auto v = text(p, param)) body[field] = *v;
    // These two are set apart from the loop because the JSON fields are spelled with a capital
    // letter that the parameter names lack.
    if (auto v = text(p, "isarchive")) body["isArchive"] = *v;
    if (auto v = text(p, "autocopy")) body["autoCopy"] = *v;
    // The device key is not in the body at this point: the encrypted form carries it in the
    // address, and the plain form adds it further down.
    if (auto cipher = text(p, "cipherkey")) {
        const std::string method = text(p, "ciphermethod").value_or("cbc");
        const std::string iv = method == "ecb" ? std::string() : channel::random_text(16);
        HttpRequest req = channel::request(s, "POST", base + "/" + url_encode(key));
        req.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
        // Base64 can contain "+", "/" and "=", and a bare "+" in a form body is read as a space,
        // so the ciphertext must be encoded.
        req.body = "ciphertext=" + url_encode(channel::aes_base64(*cipher, method, iv, body.dump()));
        // The receiver needs the IV to decrypt; ECB uses none, so the field is left out.
        if (!iv.empty()) req.body += "&iv=" + url_encode(iv);
        channel::send_checked(s, req);
        // Without this return the message would also go out unencrypted through /push.
        return;
    }
    body["device_key"] = key;
    nlohmann::json answer = channel::json_body(channel::send_checked(s, channel::json_request(s, base + "/push", body)));
    // The error shows the reply's `message`, or the whole reply when that field is absent.
    if (!channel::code_is(answer, "code", 200, 200)) throw std::runtime_error("bark: " + answer.value("message", answer.dump()));
}

}  // namespace

void HttpPushClient::send(const std::string& name, const nlohmann::json& p, const NotifierServices& s) {
    // A missing title or content becomes an empty string, not an error.
    std::string title = text(p, "title").value_or("");
    std::string content = text(p, "content").value_or("");
    if (name == "custom") {
        std::string url = need(p, name, "url");
        std::string method = text(p, "method").value_or("POST");
        // The cast to unsigned char is required: toupper is undefined for negative values, which a
        // plain char can hold. "post" becomes "POST".
        for (auto& c : method) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        HttpRequest req = channel::request(s, method, url);
        req.headers.emplace_back("Content-Type", "application/json");
        // The body is the `data` parameter alone, or {} without it; title and content are not
        // added. The contains test is needed because reading a missing key from a const JSON
        // object is undefined.
        req.body = (p.contains("data") ? p["data"] : nlohmann::json::object()).dump();
        channel::send_checked(s, req);
    } else if (name == "gocqhttp") {
        std::string base = trimmed_base(need(p, name, "endpoint"));
        std::string type = text(p, "message_type").value_or("private");
        nlohmann::json body = {{"message_type", type}, {"message", channel::join_text(title, content)}};
        // Only "group" selects group_id; any other type needs user_id. The parameter for the other
        // case may be missing.
        if (type == "group") body["group_id"] = need(p, name, "group_id");
        else body["user_id"] = need(p, name, "user_id");
        HttpRequest req = channel::json_request(s, base + "/send_msg", body);
        if (auto token = text(p, "token")) req.headers.emplace_back("Authorization", "Bearer " + *token);
        nlohmann::json answer = channel::json_body(channel::send_checked(s, req));
        // The contains test keeps the lookup from inserting a null `status` into the reply. The
        // error text prefers `wording`, then `msg`, then "failed".
        if (answer.contains("status") && answer["status"] == "failed")
            throw std::runtime_error("gocqhttp: " + answer.value("wording", answer.value("msg", std::string("failed"))));
    } else if (name == "gotify") {
        std::string base = trimmed_base(text(p, "url").value_or(s.hosts.gotify));
        // The built-in gotify host is empty, so the address must come from `url` or the host
        // setting. Without this check the request would go to a bare "/message".
        if (base.empty()) throw std::runtime_error("gotify: " + trf("缺少参数 {key}", fmt::arg("key", "url")));
        nlohmann::json body = {{"title", title}, {"message", content}};
        // The priority is sent as a JSON number, so the text "5" becomes 5. Text that does not
        // start with a number throws before the request is made.
        if (auto prio = text(p, "priority")) body["priority"] = std::stoi(*prio);
        HttpRequest req = channel::json_request(s, base + "/message", body);
        // The application token goes in a header, never in the address.
        req.headers.emplace_back("X-Gotify-Key", need(p, name, "token"));
        channel::send_checked(s, req);
    } else if (name == "pushplus") {
        nlohmann::json body = {{"token", need(p, name, "token")}, {"title", title}, {"content", content}};
        // `topic` is the parameter's older name, still read from stored settings.
        if (auto topic = text(p, "topic")) body["topic"] = *topic;
        // Optional fields are sent only when set, which leaves their defaults to the service.
        for (const char* key : {"channel", "webhook", "callbackUrl"})
            if (auto v = text(p, key)) body[key] = *v;
        body["template"] = text(p, "template").value_or("html");
        // The host is used without trimming here because ServiceHosts::from_config has already cut
        // its trailing slashes.
        nlohmann::json answer = channel::json_body(channel::send_checked(s, channel::json_request(s, s.hosts.pushplus + "/send", body)));
        if (!channel::code_is(answer, "code", 200, 200)) throw std::runtime_error("pushplus: " + answer.value("msg", answer.dump()));
    } else if (name == "pushdeer") {
        // `token` and `url`; stored settings may still hold the older names `pushkey` and `server`.
        std::string base = trimmed_base(text(p, "url").value_or(text(p, "server").value_or(s.hosts.pushdeer)));
        auto key = text(p, "token");
        if (!key) key = text(p, "pushkey");
        if (!key) throw std::runtime_error("pushdeer: " + trf("缺少参数 {key}", fmt::arg("key", "token")));
        HttpRequest req = channel::request(s, "POST", base + "/message/push");
        req.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
        // Each value is encoded on its own; a "&" or "=" in the message would otherwise end the
        // field early.
        req.body = "pushkey=" + url_encode(*key) + "&text=" + url_encode(title) + "&desp=" + url_encode(content) +
                   "&type=markdown";
        nlohmann::json answer = channel::json_body(channel::send_checked(s, req));
        // Success is code 0 here, not 200 as for pushplus and bark.
        if (!channel::code_is(answer, "code", 0, 0)) throw std::runtime_error("pushdeer: " + answer.value("error", answer.dump()));
    } else if (name == "serverchanturbo") {
        // The send key is part of the address: error texts show scheme and host only.
        const std::string url = trimmed_base(s.hosts.serverchan_turbo) + "/" + url_encode(need(p, name, "sctkey")) + ".send";
        HttpRequest req = channel::request(s, "POST", url);
        req.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
        req.body = "title=" + url_encode(title) + "&desp=" + url_encode(content);
        for (const char* key : {"channel", "openid"})
            if (auto v = text(p, key)) req.body += std::string("&") + key + "=" + url_encode(*v);
        nlohmann::json answer = channel::json_body(channel::send_checked(s, req));
        if (!channel::code_is(answer, "code", 0, 0))
            throw std::runtime_error("serverchanturbo: " + answer.value("message", answer.dump()));
    } else if (name == "bark") {
        send_bark(p, title, content, s);
    } else if (name == "dingtalk") {
        // The token is part of the query, so the address already has its "?" and the signature
        // below can be appended with "&".
        std::string url = trimmed_base(s.hosts.dingtalk) + "/robot/send?access_token=" + url_encode(need(p, name, "token"));
        if (auto secret = text(p, "secret")) {
            // The robot's signed mode: HMAC-SHA256 over "{milliseconds}\n{secret}", keyed with the secret.
            const std::string ts = std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                      std::chrono::system_clock::now().time_since_epoch())
                                                      .count());
            // The timestamp in the address must be the very string that was signed, so it is taken
            // once and used for both. The signature is Base64 and needs encoding for the query.
            url += "&timestamp=" + ts + "&sign=" + url_encode(channel::hmac_sha256_base64(*secret, ts + "\n" + *secret));
        }
        nlohmann::json body = {{"msgtype", "text"}, {"text", {{"content", channel::join_text(title, content)}}}};
        nlohmann::json answer = channel::json_body(channel::send_checked(s, channel::json_request(s, url, body)));
        if (!channel::code_is(answer, "errcode", 0, 0)) throw std::runtime_error("dingtalk: " + answer.value("errmsg", answer.dump()));
    } else if (name == "discord") {
        // The webhook is the complete address, so no host setting or path is involved.
        const std::string url = need(p, name, "webhook");
        nlohmann::json body = {{"content", channel::join_text(title, content)}};
        // An invalid colour throws here, before anything is sent.
        if (auto color = text(p, "color")) {
            // A colour turns the message into an embed of that colour.
            body = {{"embeds", nlohmann::json::array({{{"title", title}, {"description", content}, {"color", colour_value(*color)}}})}};
        }
        // Added after the colour step, because that step replaces the whole body and would drop
        // them.
        if (auto user = text(p, "username")) body["username"] = *user;
        if (auto avatar = text(p, "avatar_url")) body["avatar_url"] = *avatar;
        channel::send_checked(s, channel::json_request(s, url, body));
    } else {
        // An unknown name is noticed only here, when a message is sent, since the factory accepts
        // any name.
        throw std::runtime_error(trf("未知的推送通道: {name}", fmt::arg("name", name)));
    }
}

}  // namespace kv
