// Chat-bot channels: KOOK, Lark, MeoW, OneBot, go-cqhttp, ServerChan 3, Telegram, WeCom.
#include <ctime>
#include <regex>
#include <stdexcept>

#include "module/notification/channel_support.h"
#include "module/notification/channels.h"
#include "module/notification/log_sink.h"
#include "module/notification/notifier.h"
#include "module/notification/notify_text.h"
#include "module/notification/push_client.h"
#include "utils/pac_proxy.h"

namespace kv::channels {

namespace {

using channel::join_text;
using channel::text;

// Fetches a setting the channel cannot work without. The message is looked up in the UI language
// here, at the moment of the throw, so callers pass the source text.
std::string required(const Params& p, const std::string& key, std::string_view message) {
    auto v = text(p, key);
    if (!v) throw std::runtime_error(tr(message));
    return *v;
}

// Sends the text first and the image as a second message. A text failure throws; an image failure
// is only logged, because by then the text has been delivered.
class KOOKNotifier final : public Notifier {
public:
    KOOKNotifier(const Params& p, LogSink& log, const NotifierServices& s) : Notifier(p, log, true), s_(s) {}

    void send(const std::string& title, const std::string& content, const std::optional<std::string>& image) override {
        // Settings are read at send time, so a missing token shows up as a failed send and not
        // when the notifier is created.
        std::string token = required(params_, "token", tr_noop("KOOK token 未配置"));
        std::string target = required(params_, "target_id", tr_noop("KOOK target_id 未配置"));
        std::string chat_type = text(params_, "chat_type").value_or("1");
        // Any other value would be passed on to the service, so it is replaced by the default and
        // the send continues.
        if (chat_type != "1" && chat_type != "9") {
            logger_.warning(trf("无效的 chat_type: {chat_type}，使用默认值 '1'", fmt::arg("chat_type", chat_type)));
            chat_type = "1";
        }
        // With both parts the title becomes a bold first line: title A and content B give **A**, a
        // line break and B. With one part empty, the other is sent alone without the bold marks.
        std::string body_text = !title.empty() && !content.empty() ? "**" + title + "**\n" + content
                                : content.empty()                  ? title
                                                                   : content;
        post_message(token, chat_type, target, body_text, false);
        if (!image) return;
        // Everything about the image stays inside this block, so nothing that goes wrong with it
        // can turn the delivered text into a failed send.
        try {
            HttpRequest up = channel::request(s_, "POST", s_.hosts.kook + "/api/v3/asset/create");
            up.headers.emplace_back("Authorization", "Bot " + token);
            up.multipart.push_back({"file", *image, "image.jpg", "image/jpeg"});
            nlohmann::json answer;
            // Gives transport and parse errors the upload wording. The exception then reaches the
            // outer catch, which logs it as a warning.
            try {
                answer = channel::json_body(channel::send_checked(s_, up));
            } catch (const std::exception& e) {
                throw std::runtime_error(trf("KOOK图片上传失败: {error}", fmt::arg("error", e.what())));
            }
            if (!succeeded(answer))
                throw std::runtime_error(trf("KOOK图片上传失败: {message}", fmt::arg("message", message_of(answer))));
            // A missing data object or url leaves this empty, which is treated as a failure
            // although the answer reported success.
            std::string url;
            if (answer.contains("data") && answer["data"].is_object()) url = answer["data"].value("url", "");
            if (url.empty()) throw std::runtime_error(tr("KOOK图片上传成功但未返回图片URL"));
            post_message(token, chat_type, target, url, true);
        } catch (const std::exception& e) {
            logger_.warning(trf("KOOK图片处理失败: {error}", fmt::arg("error", e.what())));
        }
    }

private:
    // The answer's code; anything but the number 0 (a string "0" included) is a failure.
    static bool succeeded(const nlohmann::json& answer) {
        return channel::code_is(answer, "code", 0);
    }

    static std::string message_of(const nlohmann::json& answer) {
        // A missing, empty or non-string message gives the translated "unknown error", so the
        // caller can always build its text.
        auto it = answer.find("message");
        return it != answer.end() && it->is_string() && !it->get<std::string>().empty() ? it->get<std::string>()
                                                                                       : tr("未知错误");
    }

    // Shared by both steps of send. image_step decides how failures are treated: for the text they
    // throw, for the image a refusal by the service is only logged.
    void post_message(const std::string& token, const std::string& type, const std::string& target,
                      const std::string& content, bool image_step) {
        HttpRequest req = channel::json_request(
            s_, s_.hosts.kook + "/api/v3/message/create", {{"type", type}, {"target_id", target}, {"content", content}});
        req.headers.emplace_back("Authorization", "Bot " + token);
        nlohmann::json answer;
        try {
            answer = channel::json_body(channel::send_checked(s_, req));
        } catch (const std::exception& e) {
            // Rethrown as it is, because the catch in send adds the wording for images.
            if (image_step) throw;
            throw std::runtime_error(trf("KOOK通知发送失败: {error}", fmt::arg("error", e.what())));
        }
        if (!succeeded(answer)) {
            if (image_step) logger_.warning(trf("KOOK图片发送失败: {message}", fmt::arg("message", message_of(answer))));
            else throw std::runtime_error(trf("KOOK消息发送失败: {message}", fmt::arg("message", message_of(answer))));
        }
    }

    NotifierServices s_;
};

// Sends a single post that holds text and image together. The image must therefore be uploaded
// first, and a failed upload stops the send before the text goes out, unlike in KOOKNotifier.
class LarkNotifier final : public Notifier {
public:
    LarkNotifier(const Params& p, LogSink& log, const NotifierServices& s) : Notifier(p, log, true), s_(s) {}

    void send(const std::string& title, const std::string& content_in, const std::optional<std::string>& image) override {
        std::string webhook = required(params_, "webhook", tr_noop("飞书 webhook 未配置"));
        // The text element is never empty: a lone dot stands in for missing content.
        std::string content = content_in.empty() ? "." : content_in;
        // json::array is spelled out because nlohmann reads a brace list made of string-led pairs
        // as an object. The inner braces rely on that rule; the outer level must be an array.
        nlohmann::json line = nlohmann::json::array({{{"tag", "text"}, {"text", content}}});
        // The app credentials are required only on this path. Sending text alone needs nothing but
        // the webhook.
        if (channel::flag(params_, "imageenable", false) && image) {
            std::string appid = required(params_, "appid", tr_noop("飞书 appid 未配置"));
            std::string secret = required(params_, "secret", tr_noop("飞书 secret 未配置"));
            HttpRequest token_req =
                channel::json_request(s_, s_.hosts.lark + "/open-apis/auth/v3/tenant_access_token/internal",
                                      {{"app_id", appid}, {"app_secret", secret}}, "application/json; charset=utf-8");
            // The webhook cannot take image bytes, so the image goes through the app API, which
            // needs this token. It is requested again for each send with an image; nothing is
            // cached.
            std::string token = channel::json_body(channel::send_checked(s_, token_req)).value("tenant_access_token", "");
            HttpRequest up = channel::request(s_, "POST", s_.hosts.lark + "/open-apis/im/v1/images");
            up.headers.emplace_back("Authorization", "Bearer " + token);
            up.multipart.push_back({"image_type", "message", "", ""});
            up.multipart.push_back({"image", *image, "image.jpg", "image/jpeg"});
            // Sent directly rather than through send_checked, so that the body of a non-2xx answer
            // can be logged before the exception. Only statuses from 400 up throw; others go on to
            // the JSON parser.
            HttpResponse res = s_.http.send(up);
            if (res.status < 200 || res.status >= 300) {
                logger_.error(res.body);
                if (res.status >= 400)
                    throw std::runtime_error(redact_url(up.url) + " answered HTTP " + std::to_string(res.status));
            }
            nlohmann::json answer = channel::json_body(res);
            std::string key;
            if (answer.contains("data") && answer["data"].is_object()) key = answer["data"].value("image_key", "");
            if (auto keyword = text(params_, "keyword")) content += "\n" + *keyword;
            // The line is rebuilt, not extended, because content may just have gained the keyword.
            line = nlohmann::json::array({{{"tag", "text"}, {"text", content}}, {{"tag", "img"}, {"image_key", key}}});
        }
        // The inner content is an array of lines, each an array of elements. There is one line
        // here, so text and image share it.
        nlohmann::json message = {
            {"msg_type", "post"},
            {"content", {{"post", {{"zh_cn", {{"title", title}, {"content", nlohmann::json::array({line})}}}}}}}};
        if (auto sign = text(params_, "sign")) {
            // The same string goes into the message and into the signature. The receiver
            // recomputes the signature from the timestamp it gets, so the two must not differ.
            std::string ts = std::to_string(static_cast<long long>(std::time(nullptr)));
            message["timestamp"] = ts;
            message["sign"] = gen_sign(ts, *sign);
        }
        channel::send_checked(s_, channel::json_request(s_, webhook, message));
    }

    // Lark signs with the secret in the key and an empty message.
    static std::string gen_sign(const std::string& timestamp, const std::string& secret) {
        // For timestamp 1700000000 and secret demo the key is 1700000000, a line break and demo.
        return channel::hmac_sha256_base64(timestamp + "\n" + secret, "");
    }

private:
    NotifierServices s_;
};

// Posts title and text as JSON to an address that ends in the nickname. The image argument of send
// is unnamed and ignored.
class MeoWNotifier final : public Notifier {
public:
    MeoWNotifier(const Params& p, LogSink& log, const NotifierServices& s) : Notifier(p, log, false), s_(s) {
        auto nick = text(params_, "nickname");
        // Checked at construction, so a notifier without a nickname never exists and send can use
        // the field without a test.
        if (!nick) throw std::invalid_argument("Nickname is required for MeoWNotifier");
        nickname_ = *nick;
    }

    void send(const std::string& title, const std::string& content, const std::optional<std::string>&) override {
        nlohmann::json answer;
        try {
            // The nickname becomes a path segment, so characters such as a slash or a space have
            // to be encoded.
            HttpRequest req = channel::json_request(s_, s_.hosts.meow + "/" + url_encode(nickname_),
                                                    {{"title", title}, {"msg", content}}, "application/json;charset=utf-8");
            answer = channel::json_body(channel::send_checked(s_, req));
        } catch (const std::exception& e) {
            throw std::runtime_error(trf("MeoW3 通知发送失败: {error}", fmt::arg("error", e.what())));
        }
        // The service reports its own status inside the JSON, apart from the HTTP status. The test
        // stands outside the try block so that its exception is not wrapped in the same wording
        // twice.
        if (!channel::code_is(answer, "status", 200)) {
            // dump works for a msg of whatever JSON type, though strings keep their quotes.
            // Without a msg the whole answer is shown.
            std::string msg = answer.contains("msg") ? answer["msg"].dump() : answer.dump();
            throw std::runtime_error(trf("MeoW3 通知发送失败: {message}", fmt::arg("message", msg)));
        }
    }

private:
    NotifierServices s_;
    std::string nickname_;
};

// Sends text and optional image as segments of one message, to a user, a group or both.
class OnebotNotifier final : public Notifier {
public:
    OnebotNotifier(const Params& p, LogSink& log, const NotifierServices& s) : Notifier(p, log, true), s_(s) {}

    void send(const std::string& title, const std::string& content, const std::optional<std::string>& image) override {
        std::string url = text(params_, "endpoint").value_or("");
        while (!url.empty() && url.back() == '/') url.pop_back();
        const std::string tail = "/send_msg";
        // Appends the action only when it is not there yet. Trailing slashes are gone by now, so
        // host/, host/send_msg and host/send_msg/ all end up as host/send_msg.
        if (url.size() < tail.size() || url.compare(url.size() - tail.size(), tail.size(), tail) != 0) url += tail;
        auto token = text(params_, "token");
        nlohmann::json segments = nlohmann::json::array({{{"type", "text"}, {"data", {{"text", join_text(title, content)}}}}});
        // The image bytes travel inside the message, so the receiving server needs no access to a
        // file on this machine.
        if (image)
            segments.push_back({{"type", "image"}, {"data", {{"file", "base64://" + channel::base64(*image)}}}});
        auto user = text(params_, "user_id");
        auto group = text(params_, "group_id");
        // Tested before the first post, so a configuration without a receiver sends nothing.
        if (!user && !group) throw std::runtime_error(tr("必须提供 user_id 与 group_id 其中之一"));
        auto post = [&](nlohmann::json body) {
            HttpRequest req = channel::json_request(s_, url, body);
            req.headers.emplace_back("Authorization", token ? "Bearer " + *token : "");
            channel::send_checked(s_, req);
        };
        // With both ids set, two separate messages go out, the private one first. An exception
        // there skips the group message.
        if (user) post({{"message", segments}, {"user_id", *user}, {"message_type", "private"}});
        if (group) post({{"message", segments}, {"group_id", *group}, {"message_type", "group"}});
    }

private:
    NotifierServices s_;
};

// Leaves the request to the shared push client and only prepares its parameters.
class GocqhttpNotifier final : public Notifier {
public:
    GocqhttpNotifier(const Params& p, LogSink& log, const NotifierServices& s) : Notifier(p, log, true), s_(s) {}

    void send(const std::string& title, const std::string& content, const std::optional<std::string>& image) override {
        std::string body = content;
        // The image is embedded in the text as a CQ code, so it travels in the same message as the
        // content.
        if (image) body += "[CQ:image,file=base64://" + channel::base64(*image) + "]";
        // Works on a copy: params_ must keep the configured values for the next send. The two
        // assignments below replace a title or content that the configuration may hold.
        Params all = params_;
        all["title"] = title;
        all["content"] = body;
        s_.push.send("gocqhttp", all, s_);
    }

private:
    NotifierServices s_;
};

// Serves two kinds of sendkey, which differ only in the address built by url(); request and answer
// are handled alike. Images are ignored.
class ServerChanNotifier final : public Notifier {
public:
    ServerChanNotifier(const Params& p, LogSink& log, const NotifierServices& s) : Notifier(p, log, false), s_(s) {
        // As with the MeoW nickname, a missing key fails at construction and not at the first
        // send.
        auto key = text(params_, "sendkey");
        if (!key) throw std::invalid_argument("Sendkey is required for ServerChanNotifier");
        sendkey_ = *key;
    }

    void send(const std::string& title, const std::string& content, const std::optional<std::string>&) override {
        nlohmann::json answer;
        try {
            // url() runs inside the try block, so a malformed sendkey is reported with this
            // channel's wording too.
            HttpRequest req = channel::json_request(s_, url(), {{"title", title}, {"desp", content}},
                                                    "application/json;charset=utf-8");
            answer = channel::json_body(channel::send_checked(s_, req));
        } catch (const std::exception& e) {
            throw std::runtime_error(trf("ServerChan3 通知发送失败: {error}", fmt::arg("error", e.what())));
        }
        // Success is the number 0 in the answer's own code field. As above, this stays outside the
        // try block to avoid double wording.
        if (!channel::code_is(answer, "code", 0)) {
            std::string msg = answer.contains("message") ? answer["message"].dump() : answer.dump();
            throw std::runtime_error(trf("ServerChan3 通知发送失败: {message}", fmt::arg("message", msg)));
        }
    }

    std::string url() const {
        // True only when the key starts with sctp. Other keys skip this block and use the turbo
        // host below.
        if (sendkey_.rfind("sctp", 0) == 0) {
            std::smatch m;
            static const std::regex form("^sctp(\\d+)t");
            // The prefix alone is not enough: digits and a t must follow. A key such as sctpabc
            // passes the first test and throws here instead of going to the turbo host.
            if (!std::regex_search(sendkey_, m, form)) throw std::runtime_error("Invalid sendkey format for Server酱3");
            const std::string& domain = s_.hosts.serverchan3;
            // The number from the key has to go in front of the host name, so the scheme is split
            // off first and put back afterwards. A domain without a scheme gets https.
            auto scheme_end = domain.find("://");
            std::string scheme = scheme_end == std::string::npos ? "https://" : domain.substr(0, scheme_end + 3);
            std::string rest = scheme_end == std::string::npos ? domain : domain.substr(scheme_end + 3);
            // A key sctp123tabc yields the capture 123, so the host is 123.push. plus the
            // configured domain and the path is /send/sctp123tabc.send.
            return scheme + m[1].str() + ".push." + rest + "/send/" + url_encode(sendkey_) + ".send";
        }
        return s_.hosts.serverchan_turbo + "/" + url_encode(sendkey_) + ".send";
    }

private:
    NotifierServices s_;
    std::string sendkey_;
};

// Makes one request per send: a photo with the text as its caption, or a plain text message.
class TelegramNotifier final : public Notifier {
public:
    TelegramNotifier(const Params& p, LogSink& log, const NotifierServices& s) : Notifier(p, log, true), s_(s) {}

    void send(const std::string& title, const std::string& content, const std::optional<std::string>& image) override {
        std::string token = required(params_, "token", tr_noop("Telegram token 未配置"));
        std::string userid = required(params_, "userid", tr_noop("Telegram userid 未配置"));
        std::string host = text(params_, "api_url").value_or(s_.hosts.telegram);
        // A bare host is HTTPS; an address with its own scheme is kept (a local Bot API server).
        std::string root = host.find("://") == std::string::npos ? "https://" + host : host;
        while (!root.empty() && root.back() == '/') root.pop_back();
        // Matched against the final root, so a configured api_url takes part in the choice of
        // proxy just as the default host does.
        auto proxy = match_proxy(text(params_, "proxies"), root + "/", s_.http, s_.registry, s_.timeout_s);
        HttpRequest req;
        // Both branches assign a whole new request, so settings common to both, such as the proxy,
        // must come after them.
        if (image) {
            req = channel::request(s_, "POST", root + "/bot" + token + "/sendPhoto");
            req.multipart.push_back({"photo", *image, "image.jpg", "image/jpeg"});
            req.multipart.push_back({"chat_id", userid, "", ""});
            req.multipart.push_back({"caption", join_text(title, content), "", ""});
        } else {
            req = channel::request(s_, "POST", root + "/bot" + token + "/sendMessage");
            req.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
            // Both values are encoded because an & or = in the text would otherwise split the form
            // body into wrong fields.
            req.body = "chat_id=" + url_encode(userid) + "&text=" + url_encode(join_text(title, content));
        }
        // Without a match the request keeps its default proxy setting.
        if (proxy) req.proxy = {ProxySetting::Mode::Manual, *proxy};
        channel::send_checked(s_, req);
    }

private:
    NotifierServices s_;
};

// Throws the service's errmsg, or the whole answer when there is none. WeChatWorkBotNotifier makes
// the same test itself so that it can say whether text or image failed.
void check_errcode(const nlohmann::json& answer) {
    if (!channel::code_is(answer, "errcode", 0)) throw std::runtime_error(answer.value("errmsg", answer.dump()));
}

// Runs up to four requests in order: access token, text message, image upload, image message. Each
// answer is checked before the next step uses it. An image failure throws out of send even though
// the text has already been delivered.
class WeChatworkappNotifier final : public Notifier {
public:
    WeChatworkappNotifier(const Params& p, LogSink& log, const NotifierServices& s) : Notifier(p, log, true), s_(s) {}

    void send(const std::string& title, const std::string& content, const std::optional<std::string>& image) override {
        std::string corpid = required(params_, "corpid", tr_noop("企业微信应用 corpid 未配置"));
        std::string secret = required(params_, "corpsecret", tr_noop("企业微信应用 corpsecret 未配置"));
        std::string agentid = required(params_, "agentid", tr_noop("企业微信应用 agentid 未配置"));
        std::string touser = required(params_, "touser", tr_noop("企业微信应用 touser 未配置"));
        const std::string& host = s_.hosts.wecom;
        nlohmann::json tok = channel::json_body(channel::send_checked(
            s_, channel::request(s_, "GET",
                                 host + "/cgi-bin/gettoken?corpid=" + url_encode(corpid) + "&corpsecret=" + url_encode(secret))));
        // Must come before the token is read: an error answer would otherwise give an empty token,
        // and the next request would fail with a misleading reason.
        check_errcode(tok);
        std::string token = tok.value("access_token", "");
        std::string send_url = host + "/cgi-bin/message/send?access_token=" + url_encode(token);
        // Converted once and used in both messages, so text and image name the same agent in the
        // same JSON type.
        nlohmann::json agent = agent_value(agentid);
        check_errcode(channel::json_body(channel::send_checked(
            s_, channel::json_request(s_, send_url,
                                      {{"touser", touser}, {"msgtype", "text"}, {"agentid", agent},
                                       {"text", {{"content", join_text(title, content)}}}, {"safe", 0}}))));
        // The text is out at this point; without an image there is nothing left to do.
        if (!image) return;
        HttpRequest up = channel::request(
            s_, "POST", host + "/cgi-bin/media/upload?access_token=" + url_encode(token) + "&type=image");
        up.multipart.push_back({"media", *image, "image.jpg", "image/jpeg"});
        nlohmann::json media = channel::json_body(channel::send_checked(s_, up));
        // The media_id below is valid only if the upload succeeded, so this check cannot move
        // after the image message.
        check_errcode(media);
        check_errcode(channel::json_body(channel::send_checked(
            s_, channel::json_request(s_, send_url,
                                      {{"touser", touser}, {"msgtype", "image"}, {"agentid", agent},
                                       {"image", {{"media_id", media.value("media_id", "")}}}, {"safe", 0}}))));
    }

private:
    // The agent id is numeric in WeCom's API; keep it a number when it reads as one.
    static nlohmann::json agent_value(const std::string& id) {
        // At most 17 digits pass, which fits a long long, so stoll cannot overflow. 1000002
        // becomes a number, while app1 or a longer row of digits stays a string.
        if (!id.empty() && id.find_first_not_of("0123456789") == std::string::npos && id.size() < 18)
            return std::stoll(id);
        return id;
    }
    NotifierServices s_;
};

// Posts to a group webhook, which needs no access token: text first, then the image as a second
// message.
class WeChatWorkBotNotifier final : public Notifier {
public:
    WeChatWorkBotNotifier(const Params& p, LogSink& log, const NotifierServices& s) : Notifier(p, log, true), s_(s) {}

    void send(const std::string& title, const std::string& content, const std::optional<std::string>& image) override {
        std::string url;
        // key wins when both settings are present. It is only the key part and is encoded into the
        // standard address, while webhook_url is taken whole and unchanged.
        if (auto key = text(params_, "key")) url = s_.hosts.wecom + "/cgi-bin/webhook/send?key=" + url_encode(*key);
        else if (auto hook = text(params_, "webhook_url")) url = *hook;
        else throw std::runtime_error(tr("企业微信机器人配置缺少必要参数: key 或 webhook_url"));
        nlohmann::json a = channel::json_body(channel::send_checked(
            s_, channel::json_request(s_, url, {{"msgtype", "text"}, {"text", {{"content", join_text(title, content)}}}})));
        // Checked before the image is sent, so a refused text ends the send and no image arrives
        // without it.
        if (!channel::code_is(a, "errcode", 0))
            throw std::runtime_error(trf("企业微信机器人发送文本失败: {errmsg}", fmt::arg("errmsg", a.value("errmsg", a.dump()))));
        if (!image) return;
        // The image is carried in the message itself. The md5 is taken over the raw bytes, not
        // over the base64 text.
        nlohmann::json b = channel::json_body(channel::send_checked(
            s_, channel::json_request(s_, url,
                                      {{"msgtype", "image"},
                                       {"image", {{"base64", channel::base64(*image)}, {"md5", channel::md5_hex(*image)}}}})));
        // Separate wording from the text step, which tells the reader of the error that the text
        // did arrive.
        if (!channel::code_is(b, "errcode", 0))
            throw std::runtime_error(trf("企业微信机器人发送图片失败: {errmsg}", fmt::arg("errmsg", b.value("errmsg", b.dump()))));
    }

private:
    NotifierServices s_;
};

}  // namespace

// The classes above are local to this file, so these functions are the way to create them. Each
// returns an owning pointer typed as the base class.
std::unique_ptr<Notifier> kook(const Params& p, LogSink& l, const NotifierServices& s) { return std::make_unique<KOOKNotifier>(p, l, s); }
std::unique_ptr<Notifier> lark(const Params& p, LogSink& l, const NotifierServices& s) { return std::make_unique<LarkNotifier>(p, l, s); }
// May throw std::invalid_argument, because the constructor insists on a nickname.
std::unique_ptr<Notifier> meow(const Params& p, LogSink& l, const NotifierServices& s) { return std::make_unique<MeoWNotifier>(p, l, s); }
std::unique_ptr<Notifier> onebot(const Params& p, LogSink& l, const NotifierServices& s) { return std::make_unique<OnebotNotifier>(p, l, s); }
std::unique_ptr<Notifier> gocqhttp(const Params& p, LogSink& l, const NotifierServices& s) { return std::make_unique<GocqhttpNotifier>(p, l, s); }
// May throw std::invalid_argument as well, when the sendkey is missing; its format is checked only
// when a message is sent.
std::unique_ptr<Notifier> serverchan3(const Params& p, LogSink& l, const NotifierServices& s) { return std::make_unique<ServerChanNotifier>(p, l, s); }
std::unique_ptr<Notifier> telegram(const Params& p, LogSink& l, const NotifierServices& s) { return std::make_unique<TelegramNotifier>(p, l, s); }
std::unique_ptr<Notifier> wechatworkapp(const Params& p, LogSink& l, const NotifierServices& s) { return std::make_unique<WeChatworkappNotifier>(p, l, s); }
std::unique_ptr<Notifier> wechatworkbot(const Params& p, LogSink& l, const NotifierServices& s) { return std::make_unique<WeChatWorkBotNotifier>(p, l, s); }

}  // namespace kv::channels
