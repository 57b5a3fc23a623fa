// A generic webhook: a JSON or text body template, or a plain form when none is set.
#include <stdexcept>

#include "module/notification/channel_support.h"
#include "module/notification/channels.h"
#include "module/notification/log_sink.h"
#include "module/notification/notifier.h"
#include "module/notification/notify_text.h"

namespace kv::channels {

namespace {

// Replaces "{title}", "{content}" and "{image}" in one pass, so a placeholder that arrives
// inside the title or content is left as it is.
std::string fill_template(const std::string& templ, const std::string& title, const std::string& content,
                          const std::string& image) {
    static const std::pair<const char*, int> names[] = {{"{title}", 0}, {"{content}", 1}, {"{image}", 2}};
    std::string out;
    std::size_t i = 0;
    while (i < templ.size()) {
        bool replaced = false;
        if (templ[i] == '{') {
            for (const auto& [name, which] : names) {
                std::size_t len = std::char_traits<char>::length(name);
                // The comparison stops at the end of templ, so a cut-off placeholder there does
                // not match. For "{title}!" with title "A", the match at 0 adds "A" and moves i to
                // 7, where the "!" is copied.
                if (templ.compare(i, len, name) == 0) {
                    out += which == 0 ? title : which == 1 ? content : image;
                    i += len;
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced) out += templ[i++];
    }
    return out;
}

// Returns a filled copy and leaves v as it was, so one template serves every send. Strings are
// filled at any depth; object keys, numbers, booleans and null stay unchanged. Filling parsed
// values instead of JSON text means that a quote or line break in the title is escaped later by
// dump and cannot break the body.
nlohmann::json fill_json(const nlohmann::json& v, const std::string& t, const std::string& c, const std::string& img) {
    if (v.is_string()) return fill_template(v.get<std::string>(), t, c, img);
    if (v.is_object()) {
        nlohmann::json out = nlohmann::json::object();
        for (const auto& [k, e] : v.items()) out[k] = fill_json(e, t, c, img);
        return out;
    }
    if (v.is_array()) {
        nlohmann::json out = nlohmann::json::array();
        for (const auto& e : v) out.push_back(fill_json(e, t, c, img));
        return out;
    }
    return v;
}

// The settings are parsed once, in the constructor; each send then builds a fresh request from
// them.
class WebhookNotifier final : public Notifier {
public:
    WebhookNotifier(const Params& p, LogSink& log, const NotifierServices& s) : Notifier(p, log, true), s_(s) {
        auto url = channel::text(params_, "url");
        // A missing address fails at construction, before a send can be tried.
        if (!url) throw std::invalid_argument("URL is required for WebhookNotifier");
        url_ = *url;
        method_ = channel::text(params_, "method").value_or("POST");
        // toupper is undefined for negative values other than EOF, hence the cast to unsigned char
        // first.
        for (auto& ch : method_) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        if (params_.contains("headers")) {
            const auto& h = params_["headers"];
            if (h.is_object()) {
                headers_ = h;
            } else if (h.is_string() && !h.get<std::string>().empty()) {
                auto parsed = nlohmann::json::parse(h.get<std::string>(), nullptr, false);
                // Valid JSON that is not an object is refused like malformed text, and headers_
                // keeps its empty object. The warning shows asterisks in place of the header text,
                // which keeps its contents out of the log.
                if (parsed.is_object()) headers_ = parsed;
                else logger_.warning(trf("无法解析 headers JSON: {headers}，将使用空headers", fmt::arg("headers", "***")));
            }
        }
        if (params_.contains("body")) {
            const auto& b = params_["body"];
            if (b.is_string()) {
                auto parsed = nlohmann::json::parse(b.get<std::string>(), nullptr, false);
                // Text that parses becomes a structured template, otherwise it stays plain text.
                // For example, "{title}: {content}" is not JSON and stays a string, while an
                // object with "{title}" as a quoted value is filled field by field.
                body_ = parsed.is_discarded() ? b : parsed;
            } else {
                body_ = b;
            }
        }
    }

    // A failure raises, so the hub logs it as this channel's failure; the address in the text is
    // masked.
    void send(const std::string& title, const std::string& content, const std::optional<std::string>& image) override {
        try {
            HttpRequest req = build(title, content, image);
            channel::send_checked(s_, req);
        } catch (const HttpError& e) {
            // Exceptions thrown from a handler are not caught by the handlers beside it, so the
            // timeout text leaves send without being wrapped by failure.
            if (e.timed_out())
                throw std::runtime_error(
                    trf("Webhook 通知发送超时 ({url})", fmt::arg("url", channel::masked_url(url_))));
            throw failure(e.what());
        } catch (const std::exception& e) {
            throw failure(e.what());
        }
        logger_.info(trf("Webhook 通知发送成功: {url}", fmt::arg("url", channel::masked_url(url_))));
    }

private:
    // Only builds the exception; the caller throws it.
    std::runtime_error failure(const std::string& error) const {
        return std::runtime_error(trf("Webhook 通知发送失败 ({url}): {error}",
                                      fmt::arg("url", channel::masked_url(url_)), fmt::arg("error", error)));
    }

    HttpRequest build(const std::string& title, const std::string& content, const std::optional<std::string>& image) {
        std::string image_text = image ? channel::base64(*image) : "";
        // Null, an empty string and an empty object count as no template. Without one, the
        // configured method is ignored and the request is a POST.
        bool has_template = !(body_.is_null() || (body_.is_string() && body_.get<std::string>().empty()) ||
                              (body_.is_object() && body_.empty()));
        HttpRequest req = channel::request(s_, has_template ? method_ : "POST", url_);
        bool has_content_type = false;
        for (const auto& [k, v] : headers_.items()) {
            // Header values must be text, so a number such as 5 is written as "5".
            req.headers.emplace_back(k, v.is_string() ? v.get<std::string>() : v.dump());
            has_content_type = has_content_type || k == "Content-Type";
        }
        if (has_template) {
            nlohmann::json filled = fill_json(body_, title, content, image_text);
            // A text body is sent as it is, with no Content-Type added here; any other JSON value
            // is serialised and gets the JSON type unless the headers already set one.
            if (filled.is_string()) {
                req.body = filled.get<std::string>();
            } else {
                if (!has_content_type) req.headers.emplace_back("Content-Type", "application/json");
                req.body = filled.dump();
            }
        } else if (image) {
            // The form carries the image's raw bytes; the base64 text is only for templates.
            req.multipart.push_back({"title", title, "", ""});
            req.multipart.push_back({"content", content, "", ""});
            req.multipart.push_back({"image", *image, "image.jpg", "image/jpeg"});
        } else {
            if (!has_content_type) req.headers.emplace_back("Content-Type", "application/json");
            req.body = nlohmann::json{{"title", title}, {"content", content}}.dump();
        }
        return req;
    }

    NotifierServices s_;
    std::string url_;
    std::string method_;
    nlohmann::json headers_ = nlohmann::json::object();
    // Stays null when no body is configured, which build reads as no template.
    nlohmann::json body_;
};

}  // namespace

std::unique_ptr<Notifier> webhook(const Params& p, LogSink& l, const NotifierServices& s) {
    return std::make_unique<WebhookNotifier>(p, l, s);
}

}  // namespace kv::channels
