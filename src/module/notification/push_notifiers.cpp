// Channels served by the push client: the passthrough, the custom request and its template.
#include <stdexcept>

#include "module/notification/channel_support.h"
#include "module/notification/channels.h"
#include "module/notification/notifier.h"
#include "module/notification/notify_text.h"
#include "module/notification/push_client.h"

namespace kv::channels {

namespace {

// Python-style format of a "text" or "file" value: {message} and {image}, doubled braces for
// single ones; any other placeholder is an error.
std::string format_template(const std::string& templ, const std::string& message, const std::string& image) {
    std::string out;
    for (std::size_t i = 0; i < templ.size(); ++i) {
        char c = templ[i];
        if (c == '{') {
            // Doubled braces are tested before placeholders, so {{message}} comes out as the
            // literal {message}: the first pair yields one brace, the name is copied as plain text
            // and the last pair yields the closing brace.
            if (i + 1 < templ.size() && templ[i + 1] == '{') {
                out += '{';
                ++i;
                continue;
            }
            // For {message} at i = 0 the closing brace is at 8, so the name is substr(1, 7).
            auto close = templ.find('}', i);
            if (close == std::string::npos) throw std::runtime_error("Single '{' encountered in format string");
            std::string name = templ.substr(i + 1, close - i - 1);
            if (name == "message") out += message;
            else if (name == "image") out += image;
            else throw std::runtime_error("unknown placeholder {" + name + "} in custom template");
            // Resumes on the closing brace, which the loop's increment then steps over. The
            // inserted text is not scanned, so braces inside a message raise no error.
            i = close;
        } else if (c == '}') {
            if (i + 1 < templ.size() && templ[i + 1] == '}') {
                out += '}';
                ++i;
                continue;
            }
            throw std::runtime_error("Single '}' encountered in format string");
        } else {
            out += c;
        }
    }
    return out;
}

// Edits v in place, at any depth. Only a string directly under a key text or file is treated as a
// template; strings elsewhere, including those in an array under such a key, are left alone, so
// stray braces there do not throw.
void fill(nlohmann::json& v, const std::string& message, const std::string& image) {
    if (v.is_object()) {
        for (auto& [k, e] : v.items()) {
            if ((k == "text" || k == "file") && e.is_string()) e = format_template(e.get<std::string>(), message, image);
            else fill(e, message, image);
        }
    } else if (v.is_array()) {
        for (auto& e : v) fill(e, message, image);
    }
}

// A template given as JSON text in the settings, or already structured.
nlohmann::json structured(const nlohmann::json& v) {
    if (v.is_string()) {
        // With exceptions turned off, text that is not JSON gives a discarded value, and the
        // original string is then used unchanged.
        auto parsed = nlohmann::json::parse(v.get<std::string>(), nullptr, false);
        return parsed.is_discarded() ? v : parsed;
    }
    return v;
}

class CustomNotifier final : public Notifier {
public:
    CustomNotifier(const Params& p, LogSink& log, const NotifierServices& s) : Notifier(p, log, true), s_(s) {}

    void send(const std::string& title, const std::string& content, const std::optional<std::string>& image) override {
        // Any other datatype, or none, ends the call without a request or an error.
        if (channel::text(params_, "datatype").value_or("") != "json") return;
        nlohmann::json data = params_.contains("data") ? structured(params_["data"]) : nlohmann::json::object();
        std::string message = channel::join_text(title, content);
        std::string image_text = image ? channel::base64(*image) : "";
        if (image) {
            nlohmann::json segment = params_.contains("image") ? structured(params_["image"]) : nlohmann::json("");
            // The segment goes in before fill runs, so an {image} in its file value is replaced by
            // the base64 text. Data without a message array gets no segment, but {image} under its
            // own text and file keys is still filled.
            if (data.is_object() && data.contains("message") && data["message"].is_array()) data["message"].push_back(segment);
        }
        fill(data, message, image_text);
        // A copy is changed, so params_ keeps the unfilled template for the next send.
        nlohmann::json all = params_;
        all["data"] = data;
        s_.push.send("custom", all, s_);
    }

private:
    NotifierServices s_;
};

class OnepushNotifier final : public Notifier {
public:
    OnepushNotifier(std::string name, const Params& p, LogSink& log, const NotifierServices& s, bool require_content)
        : Notifier(p, log, false), name_(std::move(name)), s_(s), require_content_(require_content) {}

    void send(const std::string& title, const std::string& content, const std::optional<std::string>&) override {
        // Title and content replace configured parameters of the same names; the image is not
        // used.
        nlohmann::json all = params_;
        all["title"] = title;
        // The whole && is the condition: empty content becomes a single dot only when
        // require_content_ is set.
        all["content"] = require_content_ && content.empty() ? "." : content;
        s_.push.send(name_, all, s_);
    }

private:
    std::string name_;
    NotifierServices s_;
    bool require_content_;
};

}  // namespace

std::unique_ptr<Notifier> custom(const Params& p, LogSink& l, const NotifierServices& s) {
    return std::make_unique<CustomNotifier>(p, l, s);
}

std::unique_ptr<Notifier> onepush(const std::string& name, const Params& p, LogSink& l, const NotifierServices& s,
                                  bool require_content) {
    return std::make_unique<OnepushNotifier>(name, p, l, s, require_content);
}

}  // namespace kv::channels
