// Mail over SMTP: STARTTLS, implicit TLS or plain.
#include <chrono>
#include <random>
#include <stdexcept>

#include <fmt/format.h>

#include "module/notification/channel_support.h"
#include "module/notification/channels.h"
#include "module/notification/notifier.h"
#include "module/notification/notify_text.h"
#include "utils/smtp_client.h"

namespace kv::channels {

namespace {

// Works in one pass over the input, so the ampersands it writes are not escaped again: "a<b"
// becomes "a&lt;b".
std::string html_escape(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

// RFC 2047 encoded word; long titles are split on character boundaries.
std::string encoded_word(const std::string& text) {
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        // 45 bytes become 60 base64 characters, and with the 12 characters of framing a word is 72
        // long, below the limit of 75 in RFC 2047.
        std::size_t end = std::min(text.size(), i + 45);
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
        // A line break followed by a space continues the header. Mail readers drop the white space
        // between neighbouring encoded words, so the title comes back without gaps.
        if (!out.empty()) out += "\r\n ";
        out += "=?utf-8?b?" + channel::base64(text.substr(i, end - i)) + "?=";
        i = end;
    }
    return out.empty() ? std::string("=?utf-8?b?") + "?=" : out;
}

// MIME allows at most 76 characters on a base64 line. 100 characters give lines of 76 and 24, and
// the line break after the last one lets the next boundary start on its own line.
std::string wrap76(const std::string& b64) {
    std::string out;
    for (std::size_t i = 0; i < b64.size(); i += 76) out += b64.substr(i, 76) + "\r\n";
    return out;
}

// Header values never carry line breaks from settings.
std::string header_safe(std::string v) {
    // A line break would end the header, and the rest of the value would be read as another header
    // or as the body.
    for (auto& c : v)
        if (c == '\r' || c == '\n') c = ' ';
    return v;
}

// Builds one mail per send() from the current parameters and passes it to the SMTP client. The
// settings are read at sending time, so a missing host or a bad port found here surfaces as an
// exception from send().
class SMTPNotifier final : public Notifier {
public:
    SMTPNotifier(const Params& p, LogSink& log, const NotifierServices& s) : Notifier(p, log, true), s_(s) {}

    void send(const std::string& title, const std::string& content, const std::optional<std::string>& image) override {
        auto host = channel::text(params_, "host");
        if (!host) throw std::runtime_error(tr("SMTP host 未配置"));
        SmtpEnvelope env;
        env.host = *host;
        // text() also writes out numbers, so 465 and "465" in the settings mean the same.
        std::string port = channel::text(params_, "port").value_or("465");
        try {
            env.port = std::stoi(port);
        } catch (const std::exception&) {
            throw std::runtime_error(trf("SMTP port 无效: {port}", fmt::arg("port", port)));
        }
        env.user = channel::text(params_, "user").value_or("");
        env.password = channel::text(params_, "password").value_or("");
        // Sender and recipient both fall back to the login name, so with only `user` set the mail
        // goes from that account to itself.
        env.from = channel::text(params_, "From").value_or(env.user);
        std::string to = channel::text(params_, "To").value_or(env.user);
        env.to = {to};
        // `starttls` wins over `ssl`. With neither set, `ssl` counts as true and implicit TLS is
        // used, which fits the default port 465; plain SMTP needs `ssl` turned off explicitly.
        if (channel::flag(params_, "starttls", false)) env.security = SmtpEnvelope::Security::StartTls;
        else if (channel::flag(params_, "ssl", true)) env.security = SmtpEnvelope::Security::ImplicitTls;
        else env.security = SmtpEnvelope::Security::Plain;
        env.verify_tls = !channel::flag(params_, "ssl_unverified", false);
        env.ca_bundle = s_.ca_bundle;
        env.timeout_s = s_.timeout_s * 2;
        s_.smtp.send(env, build_message(title, content, image, env.from, to));
    }

    static std::string build_message(const std::string& title, const std::string& content,
                                     const std::optional<std::string>& image, const std::string& from, const std::string& to) {
        std::mt19937_64 rng(static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count()));
        // The boundary must not appear inside a part. Both parts are base64, which contains no
        // "-", so no line of them can look like a "--" delimiter.
        std::string boundary = fmt::format("=============={:016x}==", rng());
        std::string m;
        m += "Content-Type: multipart/related; boundary=\"" + boundary + "\"\r\n";
        m += "MIME-Version: 1.0\r\n";
        m += "Subject: " + encoded_word(title) + "\r\n";
        m += "From: " + header_safe(from) + "\r\n";
        // The second line break makes the blank line that ends the headers; anything added after
        // it would belong to the body.
        m += "To: " + header_safe(to) + "\r\n\r\n";
        if (image) {
            m += "--" + boundary + "\r\n";
            m += "Content-Type: image/jpeg\r\nMIME-Version: 1.0\r\nContent-Transfer-Encoding: base64\r\n";
            // This id must stay the same as the one in the "cid:image1" reference of the HTML
            // part, or the picture is not shown in the text.
            m += "Content-ID: <image1>\r\n\r\n";
            m += wrap76(channel::base64(*image));
        }
        std::string html = "<p>" + html_escape(content) + "<br>" + (image ? "<img src=\"cid:image1\">" : "") + "</br></p>";
        m += "--" + boundary + "\r\n";
        m += "Content-Type: text/html; charset=\"utf-8\"\r\nMIME-Version: 1.0\r\nContent-Transfer-Encoding: base64\r\n\r\n";
        m += wrap76(channel::base64(html));
        // The two closing dashes mark the end of the whole multipart body, not the start of
        // another part.
        m += "--" + boundary + "--\r\n";
        return m;
    }

private:
    NotifierServices s_;
};

}  // namespace

std::unique_ptr<Notifier> smtp(const Params& p, LogSink& l, const NotifierServices& s) {
    return std::make_unique<SMTPNotifier>(p, l, s);
}

}  // namespace kv::channels
